#!/usr/bin/env bash
# Builds the diagnosis benchmark (Release, build-bench/), then times reading
# and diagnosing a log in a child process against `pcre2grep -c -f patterns.txt`
# on the two generated logs. Extra arguments go to diagnose_bench (--runs N, --dir DIR).
source "$(dirname "${BASH_SOURCE[0]}")/prelude.sh"
command -v pcre2grep >/dev/null || { echo "pcre2grep is missing: run scripts/install-deps" >&2; exit 1; }
build_bench diagnose_bench
"$bench_bin/diagnose_bench" "$@"

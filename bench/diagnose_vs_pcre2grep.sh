#!/usr/bin/env bash
# Builds pl-probe and the diagnosis benchmark (Release, build-bench/), then
# times `pl-probe build diagnose` against `pcre2grep -c -f patterns.txt` on the
# two generated logs. Extra arguments go to diagnose_bench (--runs N, --dir DIR).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
command -v pcre2grep >/dev/null || { echo "pcre2grep is missing: run scripts/install-deps" >&2; exit 1; }
cmake -S "$here" -B "$here/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPL_BENCH=ON -DPL_TESTS=ON >/dev/null
cmake --build "$here/build-bench" --target pl-probe diagnose_bench -j2 >/dev/null
"$here/build-bench/bin/diagnose_bench" --probe "$here/build-bench/bin/pl-probe" "$@"

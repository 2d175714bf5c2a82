#!/usr/bin/env bash
# Builds the publish history benchmark (Release, build-bench/), then compares
# reading and appending to a history of 10,000 records with `jq -c .` on the
# same file.
source "$(dirname "${BASH_SOURCE[0]}")/prelude.sh"
build_bench publish_history_bench
doc="$("$bench_bin/publish_history_bench" --write-sample "$here/build-bench/history-sample")"
echo "jq -c . publish-history.json (5 runs):"
time_runs 5 jq -c . "$doc"
"$bench_bin/publish_history_bench" "$@"

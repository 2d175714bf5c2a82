#!/usr/bin/env bash
# Builds the JSON benchmark (Release, build-bench/), then compares reading and
# writing the 5 MB sample with `jq -c .` on the same file.
source "$(dirname "${BASH_SOURCE[0]}")/prelude.sh"
build_bench json_bench
sample="$here/build-bench/library-sample.json"
"$bench_bin/json_bench" --write-sample "$sample"
echo "jq -c . (5 runs):"
time_runs 5 jq -c . "$sample"
"$bench_bin/json_bench" "$@"

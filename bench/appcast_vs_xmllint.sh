#!/usr/bin/env bash
# Builds the appcast benchmark (Release, build-bench/), then compares reading
# the 20,000-item sample with `xmllint --stream --noout` on the same file.
source "$(dirname "${BASH_SOURCE[0]}")/prelude.sh"
build_bench appcast_bench
sample="$here/build-bench/appcast-sample.xml"
"$bench_bin/appcast_bench" --write-sample "$sample"
echo "xmllint --stream --noout (5 runs, $(stat -c %s "$sample") bytes):"
time_runs 5 xmllint --stream --noout "$sample"
"$bench_bin/appcast_bench" --benchmark_filter=appcast "$@"

#!/usr/bin/env bash
# Builds the publish request benchmark (Release, build-bench/), then compares
# filing one request on a store of 500 job records and 200 pending requests
# with `cat jobs/*.json approvals/*.json | jq -c .` on the same store.
source "$(dirname "${BASH_SOURCE[0]}")/prelude.sh"
build_bench publish_request_bench
store="$("$bench_bin/publish_request_bench" --write-sample "$here/build-bench/request-sample")"
echo "cat jobs/*.json approvals/*.json | jq -c . (5 runs):"
time_runs 5 bash -c "cat '$store'/jobs/*.json '$store'/approvals/*.json | jq -c ."
"$bench_bin/publish_request_bench" "$@"

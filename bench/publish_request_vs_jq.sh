#!/usr/bin/env bash
# Builds the publish request benchmark (Release, build-bench/), then compares
# filing one request on a store of 500 job records and 200 pending requests
# with `cat jobs/*.json approvals/*.json | jq -c .` on the same store.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cmake -S "$here" -B "$here/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPL_BENCH=ON -DPL_TESTS=OFF >/dev/null
cmake --build "$here/build-bench" --target publish_request_bench >/dev/null
store="$("$here/build-bench/bin/publish_request_bench" --write-sample "$here/build-bench/request-sample")"
echo "cat jobs/*.json approvals/*.json | jq -c . (5 runs):"
for _ in 1 2 3 4 5; do
  /usr/bin/time -f "  %e s" bash -c "cat '$store'/jobs/*.json '$store'/approvals/*.json | jq -c . >/dev/null"
done
"$here/build-bench/bin/publish_request_bench" "$@"

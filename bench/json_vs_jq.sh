#!/usr/bin/env bash
# Builds the JSON benchmark (Release, build-bench/), then compares reading and
# writing the 5 MB sample with `jq -c .` on the same file.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cmake -S "$here" -B "$here/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPL_BENCH=ON -DPL_TESTS=OFF >/dev/null
cmake --build "$here/build-bench" --target json_bench >/dev/null
sample="$here/build-bench/library-sample.json"
"$here/build-bench/bin/json_bench" --write-sample "$sample"
echo "jq -c . (5 runs):"
for _ in 1 2 3 4 5; do
  /usr/bin/time -f "  %e s" jq -c . "$sample" >/dev/null
done
"$here/build-bench/bin/json_bench" "$@"

#!/usr/bin/env bash
# Builds the appcast benchmark (Release, build-bench/), then compares reading
# the 20,000-item sample with `xmllint --stream --noout` on the same file.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cmake -S "$here" -B "$here/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPL_BENCH=ON -DPL_TESTS=OFF >/dev/null
cmake --build "$here/build-bench" --target appcast_bench >/dev/null
sample="$here/build-bench/appcast-sample.xml"
"$here/build-bench/bin/appcast_bench" --write-sample "$sample"
echo "xmllint --stream --noout (5 runs, $(stat -c %s "$sample") bytes):"
for _ in 1 2 3 4 5; do
  /usr/bin/time -f "  %e s" xmllint --stream --noout "$sample"
done
"$here/build-bench/bin/appcast_bench" --benchmark_filter=appcast "$@"

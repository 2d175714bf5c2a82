#!/usr/bin/env bash
# Builds the publish history benchmark (Release, build-bench/), then compares
# reading and appending to a history of 10,000 records with `jq -c .` on the
# same file.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cmake -S "$here" -B "$here/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPL_BENCH=ON -DPL_TESTS=OFF >/dev/null
cmake --build "$here/build-bench" --target publish_history_bench >/dev/null
doc="$("$here/build-bench/bin/publish_history_bench" --write-sample "$here/build-bench/history-sample")"
echo "jq -c . publish-history.json (5 runs):"
for _ in 1 2 3 4 5; do
  /usr/bin/time -f "  %e s" jq -c . "$doc" >/dev/null
done
"$here/build-bench/bin/publish_history_bench" "$@"

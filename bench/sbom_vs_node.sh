#!/usr/bin/env bash
# Builds the lockfile benchmark (Release, build-bench/), then compares reading a
# 50 MB package-lock.json with Node's JSON.parse, and the licence report of
# 2,000 installed packages with reading their package.json files with find.
source "$(dirname "${BASH_SOURCE[0]}")/prelude.sh"
build_bench sbom_bench
sample="$here/build-bench/sbom-sample"
[ -d "$sample" ] || "$bench_bin/sbom_bench" --write-sample "$sample"
echo "node JSON.parse (3 runs):"
for _ in 1 2 3; do
  /usr/bin/time -f "  %e s, %M KB" node -e 'JSON.parse(require("fs").readFileSync(process.argv[1],"utf8"))' \
    "$sample/lock/package-lock.json"
done
echo "find + cat (3 runs):"
for _ in 1 2 3; do
  (cd "$sample/modules" && /usr/bin/time -f "  %e s" find node_modules -maxdepth 2 -name package.json -exec cat {} + >/dev/null)
done
"$bench_bin/sbom_bench" "$sample"

#!/usr/bin/env bash
# `portlark detect --json` of a browser add-on whose webpack configuration
# holds one long line (a regular-expression literal, a bare token the readers
# cannot skip as a string or a comment) of 1 MB, 4 MB and 8 MB, against
# `wc -c` of the same file. Goal: the time per byte stays flat, the 8 MB case
# under 8 times the 1 MB case. PORTLARK=path/to/portlark skips the Release
# build; RUNS=N samples each command N times (default 5).
source "$(dirname "${BASH_SOURCE[0]}")/prelude.sh"
use_portlark
use_work
runs="${RUNS:-5}"
export PORTLARK_HOME="$work/store" PORTLARK_SECRETS=memory PORTLARK_NO_SHELL_PATH=1

# One add-on for each size: its tooling package builds it with webpack, and
# the long line stands before the output the readers look for.
for mb in 1 4 8; do
  python3 - "$work/addon-$mb" "$mb" <<'PY'
import json, os, sys
root, mb = sys.argv[1], int(sys.argv[2])
os.makedirs(os.path.join(root, "src"))
def put(name, text):
    with open(os.path.join(root, name), "w") as f:
        f.write(text)
put("package.json", json.dumps({"name": "lark-addon", "version": "0.0.0", "private": True,
    "scripts": {"build": "webpack --mode production --env browser=firefox"},
    "devDependencies": {"webpack": "5", "webpack-cli": "5", "copy-webpack-plugin": "12", "zip-webpack-plugin": "4"}}))
put("src/manifest.json", json.dumps({"manifest_version": 3, "name": "Lark", "version": "1.4.0",
    "background": {"service_worker": "background.ts"}}))
put("src/background.ts", "chrome.tabs.query({});\n")
pattern = "/" + ("a1b2c3d4e5" * (mb * 100_000)) + "/"
put("webpack.config.js",
    "const path = require('path');\nconst CopyPlugin = require('copy-webpack-plugin');\n"
    "const ZipPlugin = require('zip-webpack-plugin');\n\n"
    "module.exports = (env, argv) => ({\n  entry: { background: './src/background.ts' },\n"
    "  module: { rules: [{ test: " + pattern + ", use: 'ts-loader' }] },\n"
    "  output: { path: path.resolve(__dirname, 'dist', env.browser) },\n"
    "  plugins: [\n    new CopyPlugin({ patterns: [{ from: 'src/manifest.json', to: '.' }] }),\n"
    "    new ZipPlugin({ filename: `lark-${argv.mode}.zip` }),\n  ],\n});\n")
PY
done

# The median wall time of RUNS samples of one command, in seconds.
median() {
  local command="$1" out="$work/out" i
  for i in $(seq "$runs"); do sample 1 "$command" "$out"; done | sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'
}

echo "portlark detect of an add-on whose webpack configuration holds one long line, against wc -c of that file"
echo "  median of $runs runs each; $(nproc) cores"
printf '  %-6s %12s %12s %14s %s\n' "line" "detect" "wc -c" "detect/byte" "output"
declare -A took
for mb in 1 4 8; do
  dir="$work/addon-$mb"
  bytes=$(stat -c %s "$dir/webpack.config.js")
  d=$(median "'$PORTLARK' detect '$dir' --json")
  w=$(median "wc -c '$dir/webpack.config.js'")
  output=$("$PORTLARK" detect "$dir" --json | python3 -c 'import json,sys; print(json.load(sys.stdin)["targets"][0]["outputs"][0])')
  took[$mb]=$d
  awk -v mb="$mb" -v d="$d" -v w="$w" -v b="$bytes" -v o="$output" \
    'BEGIN {printf "  %-6s %10.4f s %10.4f s %11.2f ns %s\n", mb " MB", d, w, d * 1e9 / b, o}'
done
awk -v a="${took[1]}" -v b="${took[8]}" 'BEGIN {printf "  8 MB / 1 MB: %.2f (goal: under 8)\n", b / a}'

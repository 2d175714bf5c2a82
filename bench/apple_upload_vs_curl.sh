#!/usr/bin/env bash
# Uploads a .pkg of SIZE_MB megabytes (default 1024) in PARTS parts (default
# 100) through the App Store Connect client to a loopback stand-in, then sends
# the same file with `curl -T` to the same stand-in (apple_upload_bench).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
size_mb="${1:-1024}"
parts="${2:-100}"
cmake -S "$here" -B "$here/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPL_BENCH=ON -DPL_TESTS=OFF >/dev/null
cmake --build "$here/build-bench" --target apple_upload_bench >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
head -c "$((size_mb * 1000 * 1000))" /dev/urandom >"$work/App.pkg"
cat "$work/App.pkg" >/dev/null  # both runs read from the page cache
"$here/build-bench/bin/apple_upload_bench" "$work/App.pkg" "$parts"

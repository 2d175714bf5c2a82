#!/usr/bin/env bash
# Uploads a .pkg of SIZE_MB megabytes (default 1000) in PARTS parts (default
# 100) through the App Store Connect client to a loopback stand-in, then sends
# the same file with `curl -T` to the same stand-in (apple_upload_bench).
source "$(dirname "${BASH_SOURCE[0]}")/prelude.sh"
size_mb="${1:-1000}"
parts="${2:-100}"
build_bench apple_upload_bench
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
head -c "$((size_mb * 1000 * 1000))" /dev/urandom >"$work/App.pkg"
cat "$work/App.pkg" >/dev/null  # both runs read from the page cache
"$bench_bin/apple_upload_bench" "$work/App.pkg" "$parts"

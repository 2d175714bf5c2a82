#!/usr/bin/env bash
# The checksum file of 50 packages of 20 MB each ("SHA256SUMS", merged under
# its lock) against `sha256sum` of the same files into a file. Goal: hold
# about a third of the peer (the files are hashed on every core).
# PROBE=path/to/pl-probe skips the Release build.
source "$(dirname "${BASH_SOURCE[0]}")/prelude.sh"
use_probe
use_work
mkdir -p "$work/out"
list="["
for i in $(seq -w 1 50); do
  head -c $((20 << 20)) /dev/urandom >"$work/out/app-$i.zip"
  list+="{\"path\":\"$work/out/app-$i.zip\",\"kind\":\"zip\",\"platform\":\"linux\",\"size\":20971520},"
done
list="${list%,}]"
printf '%s' "$list" >"$work/artifacts.json"
ratio 5 1 "checksum file of 50 x 20 MB" \
  "'$PROBE' checksum write '$work/out' \"\$(cat '$work/artifacts.json')\"" \
  "cd '$work/out' && sha256sum app-*.zip > '$work/peer-sums'"

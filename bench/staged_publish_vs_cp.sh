#!/usr/bin/env bash
# Publishes one file of SIZE_MB megabytes (default 1024) to this computer as
# an approved publish runs it (`pl-probe publish run-approved`: the request
# filed and approved, the private copy of the approved file checked against
# its SHA-256, then the release folder's copy and its SHA256SUMS), against
# `cp` of the file followed by `sha256sum` of the copy. farm-bench times the
# two in turn and gives the ratio pair by pair. Goal: the staged publish at
# most 1.5 times cp + sha256sum, with flat memory.
source "$(dirname "${BASH_SOURCE[0]}")/prelude.sh"
size_mb="${1:-1024}"
runs="${RUNS:-5}"
use_probe
use_work
mkdir -p "$work/src" "$work/cp" "$work/store"
head -c "$((size_mb * 1024 * 1024))" /dev/urandom >"$work/src/App.dmg"
digest="$(sha256sum "$work/src/App.dmg" | cut -d' ' -f1)"
cat >"$work/in.json" <<JSON
{"product":{"id":"acme","name":"Acme","root":"$work","source":{"kind":"local"},"added":"2024-01-01T00:00:00Z"},
 "config":{"kind":"this-mac","label":"This Mac","settings":{"folder":"$work/out"}},"version":"1.0.0",
 "artifacts":[{"path":"$work/src/App.dmg","kind":"dmg","platform":"mac_o_s","size":$((size_mb * 1024 * 1024)),
 "sha256":"$digest"}],"notes":"","channel":"stable"}
JSON
cat "$work/src/App.dmg" >/dev/null  # both read from the page cache
echo "staged publish of ${size_mb} MB to this computer, against cp + sha256sum of it:"
PORTLARK_HOME="$work/store" PORTLARK_SECRETS=memory farm-bench -n "$runs" --timeout 3600 \
  --vs "sh -c 'cp $work/src/App.dmg $work/cp/App.dmg && sha256sum $work/cp/App.dmg >/dev/null'" \
  -- "$PROBE" publish run-approved "$work/in.json"
if [ "$digest  App.dmg" = "$(cat "$work/out/Acme/1.0.0/SHA256SUMS")" ] && cmp -s "$work/src/App.dmg" "$work/out/Acme/1.0.0/App.dmg"; then
  echo "  the release folder holds the file and its SHA-256"
else
  echo "  THE RELEASE FOLDER DOES NOT HOLD THE APPROVED FILE" >&2
  exit 1
fi
if [ -n "$(ls -A "$work/store/tmp" 2>/dev/null | grep '^stage-' || true)" ]; then
  echo "  A PRIVATE COPY WAS LEFT BEHIND" >&2
  exit 1
fi

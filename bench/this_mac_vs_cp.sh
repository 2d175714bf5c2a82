#!/usr/bin/env bash
# Publishes one file of SIZE_MB megabytes (default 2048) to the release
# folder with `pl-probe dest execute` (copy, then the copy's SHA-256), and
# times it against `cp` of the file followed by `sha256sum` of the copy.
# Goal: at most 1.3 times their wall time, with flat memory.
source "$(dirname "${BASH_SOURCE[0]}")/prelude.sh"
size_mb="${1:-2048}"
build_bench pl-probe
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src" "$work/cp" "$work/store"
head -c "$((size_mb * 1024 * 1024))" /dev/urandom >"$work/src/App.dmg"
cat "$work/src/App.dmg" >/dev/null  # both runs read from the page cache
cat >"$work/in.json" <<JSON
{"product":{"id":"acme","name":"Acme","root":"$work","source":{"kind":"local"},"added":"2024-01-01T00:00:00Z"},
 "config":{"kind":"this-mac","label":"This Mac","settings":{"folder":"$work/out"}},"version":"1.0.0",
 "artifacts":[{"path":"$work/src/App.dmg","kind":"dmg","platform":"mac_o_s","size":$((size_mb * 1024 * 1024))}],
 "notes":"","channel":"stable"}
JSON
echo "cp, then sha256sum of the copy (${size_mb} MB):"
/usr/bin/time -f "  %e s, max RSS %M kB" bash -c "cp '$work/src/App.dmg' '$work/cp/App.dmg' && sha256sum '$work/cp/App.dmg' >'$work/cp.sum'"
rm -f "$work/cp/App.dmg"
echo "pl-probe dest execute:"
PORTLARK_HOME="$work/store" PORTLARK_SECRETS=memory \
  /usr/bin/time -f "  %e s, max RSS %M kB" "$bench_bin/pl-probe" dest execute "$work/in.json" >/dev/null
if [ "$(cut -d' ' -f1 "$work/cp.sum")" = "$(cut -d' ' -f1 "$work/out/Acme/1.0.0/SHA256SUMS")" ]; then
  echo "  same digest as sha256sum"
else
  echo "  DIGESTS DIFFER" >&2
  exit 1
fi

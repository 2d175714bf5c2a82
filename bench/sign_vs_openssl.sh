#!/usr/bin/env bash
# Signs a file of SIZE_MB megabytes (default 1024) with one Ed25519 key, once
# through sparkle_sign's file signing and once with `openssl pkeyutl -sign
# -rawin`, and checks that both give the same signature.
source "$(dirname "${BASH_SOURCE[0]}")/prelude.sh"
size_mb="${1:-1024}"
build_bench appcast_bench
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
openssl genpkey -algorithm ed25519 -out "$work/k.pem" 2>/dev/null
# The raw 32-byte seed ends the PKCS#8 DER form.
seed="$(openssl pkey -in "$work/k.pem" -outform DER | tail -c 32 | base64 -w0)"
head -c "$((size_mb * 1024 * 1024))" /dev/urandom >"$work/file.dmg"
cat "$work/file.dmg" >/dev/null  # both runs read from the page cache
echo "openssl pkeyutl -sign -rawin (${size_mb} MB):"
/usr/bin/time -f "  %e s, max RSS %M kB" openssl pkeyutl -sign -rawin -inkey "$work/k.pem" -in "$work/file.dmg" -out "$work/sig.bin"
echo "sparkle file signing:"
out="$(printf '%s' "$seed" | "$bench_bin/appcast_bench" --sign-file "$work/file.dmg")"
echo "  $(sed -n 2p <<<"$out")"
if [ "$(head -1 <<<"$out")" = "$(base64 -w0 "$work/sig.bin")" ]; then
  echo "  same signature as openssl"
else
  echo "  SIGNATURES DIFFER" >&2
  exit 1
fi

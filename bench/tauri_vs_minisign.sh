#!/usr/bin/env bash
# Tauri updater speed. 1) sign_with on a file of SIZE_MB megabytes (default
# 1024) against `b2sum` on the same file (BLAKE2b-512 is nearly all of the
# work); goal: at least 0.95 times its throughput. 2) Opening a key file made
# by `minisign -G` with its defaults (scrypt, 1 GiB) against `minisign -S` with
# the same key and password on a 1-byte file; goal: at most 1.1 times its time.
source "$(dirname "${BASH_SOURCE[0]}")/prelude.sh"
size_mb="${1:-1024}"
build_bench tauri_bench
bench="$bench_bin/tauri_bench"
[ -x "$bench" ] || bench="$(find "$here/build-bench" -name tauri_bench -type f -perm -u+x | head -1)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

best() {  # best wall time of three runs of a command, in seconds
  local best=""
  for _ in 1 2 3; do
    local s e t
    s=$(date +%s.%N); "$@" >/dev/null 2>&1 </dev/null || true; e=$(date +%s.%N)
    t=$(echo "$e - $s" | bc -l)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
  done
  printf '%.3f\n' "$best"
}

head -c "$((size_mb * 1024 * 1024))" /dev/urandom >"$work/bundle.tar.gz"
cat "$work/bundle.tar.gz" >/dev/null  # both read from the page cache
b2=$(best b2sum "$work/bundle.tar.gz")
ours=$("$bench" --sign "$work/bundle.tar.gz")
echo "signing ${size_mb} MB: b2sum ${b2} s, sign_with ${ours} s, throughput ratio $(echo "scale=3; $b2 / $ours" | bc -l) (goal >= 0.95)"

printf 'pw\npw\n' | minisign -G -p "$work/k.pub" -s "$work/k.key" >/dev/null
printf 'x' >"$work/one"
ms=""
for _ in 1 2 3; do
  s=$(date +%s.%N); printf 'pw\n' | minisign -S -s "$work/k.key" -m "$work/one" >/dev/null; e=$(date +%s.%N)
  t=$(echo "$e - $s" | bc -l)
  if [ -z "$ms" ] || [ "$(echo "$t < $ms" | bc -l)" = 1 ]; then ms=$t; fi
done
ours=$(printf 'pw\n' | "$bench" --open "$work/k.key")
echo "opening a default key: minisign -S $(printf '%.3f' "$ms") s, open_secret_key ${ours} s, time ratio $(echo "scale=3; $ours / $ms" | bc -l) (goal <= 1.1)"

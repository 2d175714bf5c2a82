#!/usr/bin/env bash
# Opens portlark-desktop on a virtual display with its self test, on a fresh
# store and on a store root that is a regular file, and checks what it says
# and the snapshot it writes.
set -euo pipefail
program="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export DBUS_SESSION_BUS_ADDRESS=disabled: NO_AT_BRIDGE=1 PORTLARK_SECRETS=memory PORTLARK_NO_SHELL_PATH=1
export HOME="$work/home"
mkdir -p "$HOME"
echo "not a folder" > "$work/file"
for root in "$work/store" "$work/file"; do
  out="$(PORTLARK_HOME="$root" xvfb-run -a "$program" --selftest "$work/shot.png")"
  expected="title Portlark
size 1240x800
ready
snapshot $work/shot.png"
  if [ "$out" != "$expected" ]; then
    echo "unexpected output for $root:"; echo "$out"; exit 1
  fi
  width=$(od -An -tu1 -j16 -N4 "$work/shot.png" | awk '{print $1*16777216+$2*65536+$3*256+$4}')
  if [ "$width" != 1240 ]; then echo "snapshot is $width pixels wide"; exit 1; fi
  rm -f "$work/shot.png"
done
echo ok

#!/usr/bin/env bash
# The SHA-256 of one 1 GiB file against `openssl dgst -sha256`. Goal: at most
# 1.05 of the peer. PROBE=path/to/pl-probe skips the Release build; MB=N
# changes the size.
source "$(dirname "${BASH_SOURCE[0]}")/prelude.sh"
use_probe
use_work
head -c "$(( ${MB:-1024} << 20 ))" /dev/urandom >"$work/big.bin"
ratio 5 1 "SHA-256 of one ${MB:-1024} MiB file" \
  "'$PROBE' artifact sha256 '$work/big.bin'" \
  "openssl dgst -sha256 '$work/big.bin'"

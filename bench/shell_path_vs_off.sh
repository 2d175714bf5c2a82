#!/usr/bin/env bash
# The first program a process runs, with the person's PATH from a login shell
# that takes a second to start, against the same with PORTLARK_NO_SHELL_PATH=1.
# The first process of the day waits for the shell; every later one reads the
# kept PATH and costs nothing more. Goal: +0 after the first.
# PROBE=path/to/pl-probe skips the Release build.
source "$(dirname "${BASH_SOURCE[0]}")/prelude.sh"
use_probe
use_work
cat >"$work/slow-shell" <<'SH'
#!/bin/sh
sleep 1
printf '__PLPATH__/usr/local/bin:/usr/bin:/bin__PLPATH__'
SH
chmod +x "$work/slow-shell"
export PORTLARK_HOME="$work/store" PORTLARK_SECRETS=memory SHELL="$work/slow-shell"
mkdir -p "$work/proj"
cd "$work/proj"
s=$(date +%s%N)
env -u PORTLARK_NO_SHELL_PATH "$PROBE" run -- true >/dev/null
echo "the first process of the day (the shell read): $(( ($(date +%s%N) - s) / 1000000 )) ms"
ratio 5 5 "every later process against the shell switched off" \
  "env -u PORTLARK_NO_SHELL_PATH '$PROBE' run -- true" \
  "PORTLARK_NO_SHELL_PATH=1 '$PROBE' run -- true"

#!/usr/bin/env bash
# `cat` of a build log through the runner with its secrets masked (pl-probe
# run, every line printed) against `grep -F -f secrets log > out`, which reads
# the whole file and writes its matches. Three cases: a 200 MB log of
# 100-byte lines with 30 and with 407 secrets, and a 60 MB log of 60-byte lines
# with 30 secrets. Goals: at most 1.0 of grep for 30 and 407 secrets, at most
# 1.5 on the short lines. PROBE=path/to/pl-probe skips the Release build; MB=N
# shrinks the 200 MB log (the short-line log is 0.3 of it).
source "$(dirname "${BASH_SOURCE[0]}")/prelude.sh"
use_probe
use_work
mb="${MB:-200}"
# make LOG MB LINE_BYTES SECRETS: a log with colour codes, CR LF endings and
# about one secret in 66,000 lines; the secrets one a line in LOG.secrets.
make_log() {
  python3 - "$@" <<'PY'
import random, sys
log, mb, width, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
rng = random.Random(7)
alnum = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
secrets = []
for i in range(count):
    head = ["ghp_", "sk-", "AKIA", ""][i % 4]
    secrets.append(head + "".join(rng.choice(alnum) for _ in range(12 + i % 29)))
with open(log + ".secrets", "w") as f:
    f.write("\n".join(secrets) + "\n")
lines, n, size = [], 0, 0
with open(log, "w", newline="") as f:
    while size < mb << 20:
        body = "[%3d%%] Building CXX object src/m_%05d/file_%06d.cpp.o -O2 -g " % (n % 100, n % 4096, n)
        body = (body * (width // len(body) + 1))[: width - 2]
        if n % 7 == 0:
            body = "\x1b[32m" + body + "\x1b[0m"
        if rng.randrange(66000) == 0:
            body += " token=" + rng.choice(secrets)
        line = body + ("\r\n" if n % 5 == 0 else "\n")
        lines.append(line)
        size += len(line)
        n += 1
        if len(lines) == 10000:
            f.write("".join(lines))
            lines = []
    f.write("".join(lines))
PY
}
# one LOG: both sides over LOG with its secrets.
one() {
  local log="$1" label="$2" args=()
  while IFS= read -r s; do args+=(--secret "$s"); done <"$log.secrets"
  printf '%q ' "${args[@]}" >"$log.args"
  cat "$log" >/dev/null
  ratio 3 1 "$label" \
    "'$PROBE' run \$(cat '$log.args') -- cat '$log'" \
    "grep -F -f '$log.secrets' '$log'"
}
make_log "$work/long30" "$mb" 100 30
one "$work/long30" "a $mb MB log of 100-byte lines, 30 secrets (goal: at most 1.0)"
# What a pipe from the program into the output file costs with no runner at
# all: the least any runner that prints every line can take.
ratio 3 1 "the same log through a pipe into a file, no masking" \
  "cat '$work/long30' | cat" "grep -F -f '$work/long30.secrets' '$work/long30'"
rm -f "$work/long30"
make_log "$work/long407" "$mb" 100 407
one "$work/long407" "a $mb MB log of 100-byte lines, 407 secrets (goal: at most 1.0)"
rm -f "$work/long407"
make_log "$work/short30" "$(( mb * 3 / 10 ))" 60 30
one "$work/short30" "a $(( mb * 3 / 10 )) MB log of 60-byte lines, 30 secrets (goal: at most 1.5)"

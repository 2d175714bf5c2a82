#!/usr/bin/env bash
# The folder digest of a tree of 100,000 small files in 1,000 folders against
# `find … -print0 | sort -z | xargs -0 sha256sum`, which reads and hashes the
# same files on one core: once on every core this process may use and once on
# two of them (taskset). Goals: at most 0.3 of the peer on 8 cores or more, at
# most 0.7 on 2. PROBE=path/to/pl-probe skips the Release build; FILES=N
# changes the count, TWO_CPUS=a,b the two cores.
source "$(dirname "${BASH_SOURCE[0]}")/prelude.sh"
use_probe
use_work
python3 - "$work/tree" "${FILES:-100000}" <<'PY'
import os, random, sys
root, n = sys.argv[1], int(sys.argv[2])
rng = random.Random(7)
for i in range(n):
    d = os.path.join(root, "m%03d" % (i % 1000), "s%d" % (i % 7))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "f%06d.txt" % i), "wb") as f:
        f.write(rng.randbytes(rng.randrange(200, 12000)))
PY
tree="$work/tree"
"$PROBE" artifact sha256-dir "$tree" >/dev/null  # the page cache warm for both
peer="cd '$tree' && find . -type f -print0 | sort -z | xargs -0 sha256sum"
ratio 5 1 "SHA-256 of a ${FILES:-100000}-file tree on $(nproc) cores (goal: at most 0.3 on 8 or more)" \
  "'$PROBE' artifact sha256-dir '$tree'" "$peer"
# The first two CPUs this shell may use, or TWO_CPUS=a,b.
two="${TWO_CPUS:-$(for r in $(taskset -c -p $$ | sed 's/.*: //' | tr ',' ' '); do
  if [[ "$r" == *-* ]]; then seq "${r%-*}" "${r#*-}"; else echo "$r"; fi
done | head -2 | paste -sd,)}"
if [[ "$two" == *,* ]]; then
  CORES=2 ratio 5 1 "SHA-256 of a ${FILES:-100000}-file tree on 2 cores (goal: at most 0.7)" \
    "taskset -c $two '$PROBE' artifact sha256-dir '$tree'" "taskset -c $two sh -c \"$peer\""
fi

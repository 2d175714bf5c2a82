#!/usr/bin/env bash
# `portlark detect --json` of a tree of 103,000 entries (a web project with a
# deep node_modules) against `find` of the same tree, which prints every entry.
# Goal: at most 0.5 of find. PORTLARK=path/to/portlark skips the Release
# build.
source "$(dirname "${BASH_SOURCE[0]}")/prelude.sh"
use_portlark
use_work
root="$work/app"
python3 - "$root" <<'PY'
import json, os, sys
root = sys.argv[1]
os.makedirs(root)
json.dump({"name": "app", "version": "1.0.0", "scripts": {"build": "vite build"},
           "devDependencies": {"vite": "^5.0.0"}}, open(os.path.join(root, "package.json"), "w"))
open(os.path.join(root, "vite.config.js"), "w").write("export default {}\n")
count = 2
for p in range(1000):
    d = os.path.join(root, "node_modules", "pkg%04d" % p, "lib")
    os.makedirs(d)
    count += 3
    for f in range(50):
        open(os.path.join(d, "f%02d.js" % f), "w").close()
        count += 1
for s in range(100):
    d = os.path.join(root, "src", "m%03d" % s)
    os.makedirs(d)
    for f in range(20):
        open(os.path.join(d, "c%02d.ts" % f), "w").close()
print("entries:", count + 2100)
PY
export PORTLARK_HOME="$work/store" PORTLARK_SECRETS=memory PORTLARK_NO_SHELL_PATH=1
find "$root" >/dev/null
ratio 7 1 "portlark detect of a 103,000-entry tree" "'$PORTLARK' detect '$root' --json" "find '$root'"

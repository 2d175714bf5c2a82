#!/usr/bin/env bash
# The readiness report on a repository of 50,000 files, 20,000 of them
# modified and 25,000 untracked (a quarter of those build outputs),
# against `git status --porcelain --ignore-submodules=dirty` alone in the same
# repository. Goal: the whole report within 2 times git's wall time.
# PROBE=path/to/pl-probe skips the Release build.
source "$(dirname "${BASH_SOURCE[0]}")/prelude.sh"
if [[ -z "${PROBE:-}" ]]; then
  build_bench pl-probe
  PROBE="$bench_bin/pl-probe"
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
repo="$work/demo"
mkdir -p "$repo"
git -C "$repo" init -q -b main
git -C "$repo" config user.name Bench
git -C "$repo" config user.email bench@example.com
git -C "$repo" config commit.gpgsign false

# 25,000 tracked files in 250 folders, 20,000 of them changed after the commit.
for d in $(seq 0 249); do
  mkdir -p "$repo/src/m$d"
  for f in $(seq 0 99); do printf 'v1\n' >"$repo/src/m$d/f$f.txt"; done
done
mkdir -p "$repo/out"
printf 'kept\n' >"$repo/out/README"
git -C "$repo" add -A
git -C "$repo" commit -q -m "feat: start"
git -C "$repo" tag v1.0.0
for d in $(seq 0 199); do
  for f in $(seq 0 99); do printf 'v2\n' >"$repo/src/m$d/f$f.txt"; done
done
# 25,000 untracked files inside tracked folders, so git lists each one:
# 18,800 beside the sources and 6,200 build outputs matched by a pattern.
for d in $(seq 0 187); do
  for f in $(seq 0 99); do printf 'x\n' >"$repo/src/m$d/u$f.txt"; done
done
for f in $(seq 0 6199); do printf 'x\n' >"$repo/out/a$f.bin"; done

export PORTLARK_HOME="$work/store" PORTLARK_SECRETS=memory PORTLARK_NO_SHELL_PATH=1
cat >"$work/product.json" <<JSON
{"id":"demo","name":"Demo","root":"$repo","source":{"kind":"local"},"added":"2024-01-01T00:00:00Z",
 "targets":[{"id":"web","name":"Web","platform":"web","stack":"vite","build":[{"program":"true","args":[]}],
             "outputs":["$repo/out/*.bin"],"requires":[],"enabled":true}]}
JSON
"$PROBE" store save-product "$work/product.json"

lines=$(git -C "$repo" status --porcelain --ignore-submodules=dirty | wc -l)
echo "git status --porcelain --ignore-submodules=dirty ($lines lines; 5 runs):"
time_runs 5 git -C "$repo" status --porcelain --ignore-submodules=dirty
echo "pl-probe ready report (5 runs):"
(cd "$repo" && time_runs 5 "$PROBE" ready report demo)
"$PROBE" ready report demo | grep -o '"id":"git"[^}]*'

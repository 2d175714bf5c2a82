#!/usr/bin/env bash
# Compares the README's destinations table with the one the registry gives,
# then runs its checked commands (the fenced blocks right after a
# "<!-- checked -->" line) as a newcomer would, one shell for all of them,
# over an empty home folder, in a clone-like folder whose entries are links to
# the repository's own. `./run` there is the real script: it installs what it
# needs, configures its own build/ from nothing as on a fresh clone and asks
# ninja what building portlark takes (a dry run, which fails on anything a
# real build would miss). Only the compiling itself is left out: a stand-in
# for `cmake --build` hands over the programs this test build made (BIN_DIR)
# as build/bin. A `./run` line must succeed.
# Usage: check.sh README BIN_DIR
set -euo pipefail
readme="$1"
bin="$(cd "$2" && pwd)"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The table between the markers is what scripts/destinations-table prints.
want="$("$here/scripts/destinations-table" "$bin/pl-probe")"
have="$(sed -n '/<!-- destinations:begin -->/,/<!-- destinations:end -->/p' "$readme" | sed '1d;$d')"
if [ "$want" != "$have" ]; then
  echo "README.md's destinations table differs from the registry; run scripts/destinations-table and paste it:"
  diff <(echo "$have") <(echo "$want") || true
  exit 1
fi
echo "destinations table: matches the registry"

commands="$(awk '/<!-- checked -->/ {armed = 1; next}
                 armed && /^```/ { if (inside) { inside = 0; armed = 0 } else inside = 1; next }
                 inside { print }' "$readme")"
[ -n "$commands" ] || { echo "README.md has no checked commands"; exit 1; }

mkdir -p "$work/home" "$work/repo" "$work/tools"
shopt -s nullglob
for entry in "$here"/* "$here"/.[!.]*; do
  case "$(basename "$entry")" in build | build-* | .git) continue ;; esac
  ln -s "$entry" "$work/repo/$(basename "$entry")"
done
cmake_program="$(command -v cmake)"
cat > "$work/tools/cmake" <<SCRIPT
#!/bin/sh
# cmake, but a build is ninja's dry run, then the programs the tests built.
if [ "\$1" = --build ]; then
  "$cmake_program" "\$@" -- -n >/dev/null || exit \$?
  rm -rf "\$2/bin" && ln -s "$bin" "\$2/bin"
  exit 0
fi
exec "$cmake_program" "\$@"
SCRIPT
chmod +x "$work/tools/cmake"
# One shell for all, so `export` and `cd` carry over. A command may answer 1
# (what it finds may be the person's to fix), but not ./run; a usage error
# (2), a signal or a sanitizer report (86) fails the check.
script=""
while IFS= read -r line; do
  [ -n "$line" ] || continue
  least=2
  [[ "$line" == ./run* ]] && least=1
  script+="printf '+ %s\n' $(printf '%q' "$line")"$'\n'
  script+="$line"$'\n'
  script+="s=\$?; if [ \$s -ge $least ]; then echo \"failed with status \$s: \"$(printf '%q' "$line"); exit 1; fi"$'\n'
done <<< "$commands"
cd "$work/repo"
env -u PORTLARK_HOME -u XDG_DATA_HOME HOME="$work/home" PORTLARK_NO_SHELL_PATH=1 PATH="$work/tools:$PATH" \
  ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}:exitcode=86" UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1}:exitcode=86" \
  bash -c "$script" 2>&1 | tee "$work/said"
# A program ./run left out of the build is a dead end the exit status hides.
if grep -q "Install Portlark again" "$work/said"; then
  echo "a README command met a part ./run did not build"
  exit 1
fi
echo "README commands: all ran"

#!/usr/bin/env bash
# Runs the README's checked commands (the fenced blocks right after a
# "<!-- checked -->" line) as a newcomer would, one shell for all of them, in a
# copy of the repository's entry points over an empty home folder: `./run` is
# the built portlark and build/bin holds the built programs. Then compares the
# destinations table with the one the registry gives.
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

mkdir -p "$work/home" "$work/repo/build"
ln -s "$bin" "$work/repo/build/bin"
printf '#!/bin/sh\nexec "%s/portlark" "$@"\n' "$bin" > "$work/repo/run"
chmod +x "$work/repo/run"
# One shell for all, so `export` and `cd` carry over. A command may answer 1
# (a build that waits for the person's yes does); a usage error (2), a signal
# or a sanitizer report (86) fails the check.
script=""
while IFS= read -r line; do
  [ -n "$line" ] || continue
  script+="printf '+ %s\n' $(printf '%q' "$line")"$'\n'
  script+="$line"$'\n'
  script+="s=\$?; if [ \$s -ge 2 ]; then echo \"failed with status \$s: \"$(printf '%q' "$line"); exit 1; fi"$'\n'
done <<< "$commands"
cd "$work/repo"
env -u PORTLARK_HOME HOME="$work/home" PORTLARK_NO_SHELL_PATH=1 \
  ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}:exitcode=86" UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1}:exitcode=86" \
  bash -c "$script"
echo "README commands: all ran"

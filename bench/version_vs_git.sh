#!/usr/bin/env bash
# The start-up of `portlark --version` against `git --version`, 100 runs a
# sample. Goal: at most 2 times git. PORTLARK=path/to/portlark skips the
# Release build.
source "$(dirname "${BASH_SOURCE[0]}")/prelude.sh"
use_portlark
ratio 7 100 "portlark --version (goal: at most 2)" "'$PORTLARK' --version" "git --version"
loaded() { LD_DEBUG=files "$@" --version 2>&1 >/dev/null | grep -c 'calling init:' || true; }
echo "shared objects at start-up: $(ldd "$PORTLARK" | wc -l) (git: $(ldd "$(command -v git)" | wc -l)); initialised when run: $(loaded "$PORTLARK") (git: $(loaded git))"
echo "the dynamic loader's own statistics, portlark then git:"
for program in "$PORTLARK" "$(command -v git)"; do
  LD_DEBUG=statistics "$program" --version 2>&1 >/dev/null | grep -E 'total startup time|time needed for relocation|time needed to load objects' || true
done

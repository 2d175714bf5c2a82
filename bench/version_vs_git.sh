#!/usr/bin/env bash
# The start-up of `portlark --version` against `git --version`, 100 runs a
# sample. Goal: at most 2 times git. PORTLARK=path/to/portlark skips the
# Release build.
source "$(dirname "${BASH_SOURCE[0]}")/prelude.sh"
use_portlark
ratio 7 100 "portlark --version" "'$PORTLARK' --version" "git --version"
echo "libraries loaded: $(LD_DEBUG=statistics "$PORTLARK" --version 2>&1 | grep -c 'object' || true)"
LD_DEBUG=statistics "$PORTLARK" --version 2>&1 | grep -E 'total startup time|time needed for relocation|number of relocations:|objects loaded' || true

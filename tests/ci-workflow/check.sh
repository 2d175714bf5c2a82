#!/usr/bin/env bash
# Validates the golden CI workflow texts with action-validator, the GitHub
# Actions schema check. Installs its package with npm ci when missing; exit 77
# (skipped) without Node.js or when npm cannot fetch it.
set -euo pipefail
golden="$1"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then echo "skipped: node or npm is not installed"; exit 77; fi
validator="$here/node_modules/.bin/action-validator"
if [ ! -x "$validator" ]; then
  if ! (cd "$here" && npm ci --no-audit --no-fund >/dev/null 2>&1); then
    echo "skipped: npm ci could not install action-validator in $here (is the registry reachable?)"; exit 77
  fi
fi
count=0
for file in "$golden"/*.yml; do
  "$validator" "$file"
  echo "valid: $(basename "$file")"
  count=$((count + 1))
done
[ "$count" -gt 0 ] || { echo "no workflow texts in $golden"; exit 1; }

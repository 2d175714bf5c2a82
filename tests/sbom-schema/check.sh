#!/usr/bin/env bash
# Validates the bills of materials of the fixture projects against the
# CycloneDX 1.5 schema, in both object orders. Exit 77 (skipped) without Node.js
# or without the validator's packages (./test installs them with npm ci).
set -euo pipefail
probe="$1" fixtures="$2"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
if ! command -v node >/dev/null; then echo "skipped: node is not installed"; exit 77; fi
if [ ! -d "$here/node_modules/@cyclonedx/cyclonedx-library" ]; then
  echo "skipped: run npm ci --no-audit --no-fund in $here first"; exit 77
fi
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/empty"
for project in "$fixtures"/* "$tmp/empty"; do
  for order in "" --sorted; do
    out="$("$probe" sbom write $order "$project" "Notes" "1.2.0" "$tmp/out")"
    node "$here/validate.mjs" "$out"
    echo "valid: $(basename "$project") ${order:-insertion order}"
  done
done

#!/usr/bin/env bash
# Runs the official MCP TypeScript SDK client against `portlark mcp`. Exit 77
# (skipped) without Node.js or without the client's packages (./test installs
# them with npm ci).
set -euo pipefail
portlark="$1"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
if ! command -v node >/dev/null; then echo "skipped: node is not installed"; exit 77; fi
if [ ! -d "$here/node_modules/@modelcontextprotocol/sdk" ]; then
  echo "skipped: run npm ci --no-audit --no-fund in $here first"; exit 77
fi
cd "$here"
PORTLARK_BIN="$portlark" exec node --test client.test.mjs

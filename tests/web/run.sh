#!/usr/bin/env bash
# The browser test of the supervising page: node's test runner over this
# directory, with playwright-core installed from the lock file when it is not
# there yet. DORVANE_BUILD_DIR names the build that holds the programs
# (default build/release); DORVANE_WEB_SCREENSHOT, when set, receives a
# picture of the page in mid-run.
set -euo pipefail
cd "$(dirname "$0")"
if ! node -e 'process.exit(Number(process.versions.node.split(".")[0]) >= 18 ? 0 : 1)'; then
  echo "tests/web needs Node.js 18 or later (playwright-core); this is $(node --version)" >&2
  exit 1
fi
if [ ! -f node_modules/playwright-core/package.json ]; then
  npm ci --no-audit --no-fund
fi
exec node --test "$@"

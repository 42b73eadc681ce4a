#!/bin/sh
# Runs d3_tick.mjs on a graph file with d3-force installed from the npm
# registry (the version pinned by package-lock.json) into WORK, once. Prints
# the milliseconds per tick, or a line starting with "skipped:" when node or
# npm is missing or the package cannot be installed.
#
#   run_d3.sh WORK GRAPH TICKS
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$1
graph=$2
ticks=$3
if ! command -v node >/dev/null 2>&1; then
  echo "skipped: node is not installed"
  exit 0
fi
if ! command -v npm >/dev/null 2>&1; then
  echo "skipped: npm is not installed"
  exit 0
fi
mkdir -p "$work"
if ! cmp -s "$here/package-lock.json" "$work/package-lock.json" || [ ! -d "$work/node_modules/d3-force" ]; then
  cp "$here/package.json" "$here/package-lock.json" "$work/"
  if ! (cd "$work" && npm ci --no-audit --no-fund --loglevel=error >"$work/npm.log" 2>&1); then
    echo "skipped: d3-force could not be installed from the npm registry (see $work/npm.log)"
    exit 0
  fi
fi
cp "$here/d3_tick.mjs" "$work/"
exec node "$work/d3_tick.mjs" "$graph" "$ticks"

#!/bin/sh
# Runs d3_tick.cjs on a graph file with Debian's d3-force (node-d3-force,
# which scripts/setup installs with nodejs). Prints the milliseconds per
# tick, or a line starting with "skipped:" when node or the package is not
# installed.
#
#   run_d3.sh GRAPH TICKS
set -eu
here=$(cd "$(dirname "$0")" && pwd)
modules=/usr/share/nodejs
if ! command -v node >/dev/null 2>&1; then
  echo "skipped: node is not installed"
  exit 0
fi
if [ ! -f "$modules/d3-force/package.json" ]; then
  echo "skipped: d3-force is not installed (Debian's node-d3-force)"
  exit 0
fi
# Debian's d3 modules find each other (d3-quadtree, d3-dispatch, ...) in the
# one folder Debian installs them to.
NODE_PATH=$modules exec node "$here/d3_tick.cjs" "$modules/d3-force" "$1" "$2"

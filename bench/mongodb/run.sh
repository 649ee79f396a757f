#!/usr/bin/env bash
# Builds and runs the MongoDB sidecar benchmark: the sidecar against the fake Connector,
# and the same client straight to it, in one bounded run (about 30 s with the defaults).
#   bench/mongodb/run.sh [build dir] [ombrix-bench-mongodb flags...]
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/tools/lib/common.sh"
build=${1:-"$root/build"}
[ $# -gt 0 ] && shift
build_target "$build" ombrix-bench-mongodb
exec "$build/ombrix-bench-mongodb" "$@"

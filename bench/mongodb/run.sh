#!/bin/sh
# Builds and runs the MongoDB sidecar benchmark: the sidecar against the fake Connector,
# and the same client straight to it, in one bounded run (about 30 s with the defaults).
#   bench/mongodb/run.sh [build dir] [ombrix-bench-mongodb flags...]
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-"$root/build"}
[ $# -gt 0 ] && shift
[ -f "$build/build.ninja" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 --target ombrix-bench-mongodb >/dev/null
exec "$build/ombrix-bench-mongodb" "$@"

#!/usr/bin/env bash
# Secret scan after a test run: every log and output the tests kept in <build dir>/test-artifacts
# (and ctest's own log) is searched for the suite's secrets. Fails on any hit outside the
# outputs that print a secret by design.
#   tests/secrets/scan.sh <build dir> [--known FILE]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

if [ $# -lt 1 ]; then
  echo "usage: $0 <build dir> [--known FILE]" >&2
  exit 2
fi
build=$1
shift
known=$here/known.txt
if [ "${1:-}" = --known ] && [ $# -eq 2 ]; then
  known=$2
elif [ $# -ne 0 ]; then
  echo "usage: $0 <build dir> [--known FILE]" >&2
  exit 2
fi

artifacts=$build/test-artifacts
if [ ! -d "$artifacts" ]; then
  echo "secret scan: skipped, $artifacts does not exist (only ./run test keeps the tests' logs and outputs)"
  exit 0
fi

ctest_log=$build/Testing/Temporary/LastTest.log
if [ -f "$ctest_log" ]; then
  mkdir -p "$artifacts/ctest"
  cp "$ctest_log" "$artifacts/ctest/LastTest.log"
fi

exec python3 "$here/scan.py" "$artifacts" --known "$known"

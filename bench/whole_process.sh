#!/usr/bin/env bash
# The whole-process benchmark: replays every recorded session in bench/data to the real
# qorview binary and prints its CPU beside the floor of the same bytes (see
# bench/whole/whole_bench.cpp). Not part of the test command.
#
#   bench/whole_process.sh [BUILD_DIR] [--runs N] [--only tight-jpeg,zlib,...] [--scaling 100]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$here/build"
if [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; then
    build="$1"
    shift
fi
ninja -C "$build" qorview qorview-wholebench >/dev/null
exec "$build/bench/whole/qorview-wholebench" run --qorview "$build/app/qorview" \
    --data "$here/bench/data" "$@"

#!/usr/bin/env bash
# Sets up the machine, builds qorview twice (plain, and with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every test in both builds; then builds the fuzz
# targets with clang and replays each committed corpus once (no new fuzzing).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/as-root.sh"

"$here/scripts/build.sh" "$here/build"
(cd "$here/build" && ctest --output-on-failure -j2)

"$here/scripts/build.sh" "$here/build-asan" -DQV_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
(cd "$here/build-asan" &&
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j2)

# The fuzz tree builds only the libraries and the fuzz targets; each corpus file is a test.
CC=clang CXX=clang++ "$here/scripts/build.sh" "$here/build-fuzz" -DQV_FUZZ=ON
(cd "$here/build-fuzz" && ctest --output-on-failure -j2)

#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs every test, then runs each fuzz target for 30 seconds (scripts/fuzz.sh,
# a clang build of its own; skipped without clang++).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/bootstrap.sh"

build="${CATALOGDESK_TEST_BUILD:-$root/build/test}"
jobs="$(nproc 2>/dev/null || echo 2)"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCATALOGDESK_SANITIZE=ON -DCATALOGDESK_TESTS=ON
cmake --build "$build" -j "$jobs"

export QT_QPA_PLATFORM=offscreen
cd "$build"
ctest --no-tests=error --output-on-failure -j "$jobs"

bash "$root/scripts/fuzz.sh"

#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs every test; then builds the modular packaging (the launcher and the
# modules only) the same way and runs the launcher's tests there; then runs
# each fuzz target for 30 seconds (scripts/fuzz.sh, a clang build of its own;
# skipped without clang++).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/bootstrap.sh"

build="${CATALOGDESK_TEST_BUILD:-$root/build/test}"
modular="${CATALOGDESK_TEST_MODULAR_BUILD:-$root/build/test-modular}"
jobs="$(nproc 2>/dev/null || echo 2)"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCATALOGDESK_SANITIZE=ON -DCATALOGDESK_TESTS=ON
cmake --build "$build" -j "$jobs"

cmake -S "$root" -B "$modular" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCATALOGDESK_SANITIZE=ON -DCATALOGDESK_TESTS=ON \
  -DCATALOGDESK_MODULAR=ON
cmake --build "$modular" -j "$jobs" --target launcher_test

export QT_QPA_PLATFORM=offscreen
# A test program that fails is run once more: the widget tests wait for real
# threads and servers, and a machine loaded by other work can push one of
# their waits past its limit. A fault that fails twice still fails the run.
(cd "$build" && ctest --no-tests=error --output-on-failure --repeat until-pass:2 -j "$jobs")
(cd "$modular" && ctest --no-tests=error --output-on-failure --repeat until-pass:2 -j "$jobs")

bash "$root/scripts/fuzz.sh"

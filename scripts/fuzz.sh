#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build/fuzz) and runs each for
# FUZZ_SECONDS (30) from its seed corpus in tests/fuzz/corpus/. New inputs go
# to a scratch folder; a crash leaves its input in build/fuzz/crashes/ and
# fails the script. Without clang++ it says so and does nothing.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzzing skipped: clang++ is not installed"
  exit 0
fi

build="${CATALOGDESK_FUZZ_BUILD:-$root/build/fuzz}"
seconds="${FUZZ_SECONDS:-30}"
jobs="$(nproc 2>/dev/null || echo 2)"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCATALOGDESK_FUZZ=ON -DCATALOGDESK_TESTS=OFF -DCATALOGDESK_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target fuzz_targets

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$build/crashes"
targets=(fuzz_unpack_detail fuzz_record_reader fuzz_escape_repair fuzz_category_name fuzz_search_reply)
pids=()
for t in "${targets[@]}"; do
  mkdir -p "$scratch/$t"
  "$build/bin/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/crashes/$t-" "$scratch/$t" "$root/tests/fuzz/corpus/$t" >"$scratch/$t.log" 2>&1 &
  pids+=($!)
done
failed=0
for i in "${!targets[@]}"; do
  t="${targets[$i]}"
  if wait "${pids[$i]}"; then
    echo "$t: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$scratch/$t.log" | grep -o '[0-9]*$') runs, no crash"
  else
    failed=1
    echo "$t FAILED:"
    tail -n 40 "$scratch/$t.log"
  fi
done
exit "$failed"

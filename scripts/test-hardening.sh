#!/usr/bin/env bash
# The hardening job: the whole test suite built with AddressSanitizer and
# UndefinedBehaviorSanitizer (leak detection on) in build-asan, then each
# libFuzzer target of tests/fuzz run for a bounded time from its corpus.
# Runs after ./scripts/test.sh in CI.
#
#   VELMORA_FUZZ_SECONDS   seconds per fuzz target (default 45, 0 skips)
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh

root=$PWD
build=build-asan
fuzzSeconds=${VELMORA_FUZZ_SECONDS:-45}

# One clang build serves both: the sanitizers for the suite, and the
# coverage instrumentation libFuzzer steers by (harmless for the tests).
# The benchmarks are left out: they only print figures. -O1 with line
# tables only compiles faster than an optimised build with full debug
# information, and still names every frame of a report.
flags="-O1 -gline-tables-only -fsanitize=address,undefined,fuzzer-no-link"
flags+=" -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=None \
  -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DVELMORA_BUILD_BENCH=OFF -DVELMORA_BUILD_FUZZ=ON > /dev/null
nice cmake --build "$build"

export ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$root/tests/fuzz/lsan.supp:print_suppressions=0"
export QT_QPA_PLATFORM=offscreen

echo "== Test suite under AddressSanitizer + UndefinedBehaviorSanitizer"
ctest --test-dir "$build" --output-on-failure -j2

[ "$fuzzSeconds" -gt 0 ] || exit 0
echo "== Fuzzing, ${fuzzSeconds} s per target"
status=0
for target in image_load metadata sites_json inpaint_job best_match png_differential; do
  # New inputs go to a scratch folder; the repository's corpus is only read.
  work="$build/fuzz/$target"
  mkdir -p "$work/corpus" "$work/artifacts"
  echo "-- fuzz_$target"
  if ! "$build/tests/fuzz/fuzz_$target" -max_total_time="$fuzzSeconds" \
      -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$work/artifacts/" \
      "$work/corpus" "tests/fuzz/corpus/$target" > "$work/log.txt" 2>&1; then
    status=1
    tail -n 60 "$work/log.txt"
    echo "fuzz_$target failed; the input is in $work/artifacts (add it to" \
         "tests/fuzz/corpus/$target once the fault is mended)"
  else
    grep -E "^stat::number_of_executed_units|^Done" "$work/log.txt" || true
  fi
done
exit $status

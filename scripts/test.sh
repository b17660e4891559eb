#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: first the normal build
# (build/), then again under AddressSanitizer + UndefinedBehaviorSanitizer
# (build-asan/), then the extra checks in scripts/ci.d/, side by side.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ROOT"

scripts/deps.sh

JOBS="${JOBS:-$(nproc)}"
GEN=()
command -v ninja >/dev/null && GEN=(-G Ninja)

build_and_test() {
  local dir="$1"; shift
  echo "=== configure $dir"
  # Reuse an existing build directory only if it was made with the same generator.
  cmake -S . -B "$dir" "${GEN[@]}" "$@" >/dev/null
  echo "=== build $dir"
  cmake --build "$dir" -j "$JOBS"
  echo "=== test $dir"
  ctest --test-dir "$dir" --output-on-failure -j "$JOBS" --timeout 600
  skip_reasons "$dir/Testing/Temporary/LastTest.log"
}

# ctest lists skipped tests without their reason: print the reason each one
# gave (for instance a permission test that cannot work as root).
skip_reasons() {
  [ -f "$1" ] || return 0
  awk '
    /^[0-9]+\/[0-9]+ Test: / { name = $3 }
    /: Skipped$/ { grab = 1; reason = ""; next }
    grab && /^\[  SKIPPED \]/ {
      printf "skipped %s: %s\n", name, reason == "" ? "(no reason given)" : reason
      grab = 0; next
    }
    grab { reason = reason (reason == "" ? "" : " ") $0 }' "$1"
}

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
# Leaks of other people's libraries (fontconfig, amsynth) are listed in one file.
# The path in quotes: the sanitizers split their options at blanks.
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=\"$ROOT/tests/lsan.supp\"}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

# Line tables only (-g1): enough for stack traces, and about a third less
# compile and link time than full debug information on a small CI machine.
# The test programs' own files at -O1: a third less of their compile time
# (most of this tree's after the engine); the code they test keeps -O2.
# The lane kernels as plain code: six optimised links (the plug-ins, the
# engine benchmark, the golden renders) then take 10 CPU-seconds each, not 90.
build_and_test build -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" -DSORVELIN_TESTS=ON -DSORVELIN_TEST_COMPILE_OPTIONS=-O1 -DSORVELIN_KERNEL_LTO=OFF
# No benchmarks here: nothing runs them under the sanitizers. The test
# programs' own files at -O0: a sixth less compile time for a few seconds
# more test time (the code under test keeps -O1); and without UBSan's checks
# (half their compile time), which would look for undefined behaviour in the
# test bodies, not in the code under test. The engine's two kernel
# files at -Og with ASan's checks as calls (the same checks): their -O1 build
# took a third of this tree's compile time. In those two files, UBSan's checks
# that ASan already makes (null and object-size: such an access faults or ASan
# reports it) and its check for pointer sums that wrap around are off: they
# took nearly half of what the files still cost (lane_kernels.cpp 170 -> 93
# CPU-seconds); shift, bounds, alignment, vptr (an object of the wrong type
# behind a record), overflow and the rest stay.
build_and_test build-asan -DSORVELIN_TESTS=ON -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" "-DCMAKE_C_FLAGS_DEBUG=-O1 -g1" -DSORVELIN_SANITIZE=address,undefined "-DSORVELIN_TEST_COMPILE_OPTIONS=-O0;-fno-sanitize=undefined" -DSORVELIN_BENCHMARKS=OFF "-DSORVELIN_KERNEL_COMPILE_OPTIONS=-Og;--param=asan-instrumentation-with-call-threshold=0;-fno-sanitize=null,pointer-overflow,object-size"

# The extra checks share nothing but the trees (their own data folders,
# displays and scratch files; the ThreadSanitizer tree's builds take turns),
# so they run side by side, each into a log shown whole, in name order.
logs="$(mktemp -d)"
trap 'rm -rf "$logs"' EXIT
steps=() pids=()
for step in scripts/ci.d/*.sh; do
  [ -e "$step" ] || continue
  BUILD_DIR="$ROOT/build" ASAN_BUILD_DIR="$ROOT/build-asan" JOBS="$JOBS" \
    bash "$step" >"$logs/${#steps[@]}.log" 2>&1 &
  steps+=("$step") pids+=("$!")
done
failed=()
for i in "${!steps[@]}"; do
  step_status=0
  wait "${pids[$i]}" || step_status=$?
  echo "=== ${steps[$i]}"
  cat "$logs/$i.log"
  [ "$step_status" -eq 0 ] || failed+=("${steps[$i]} (exit $step_status)")
done
if [ "${#failed[@]}" -gt 0 ]; then
  printf '=== failed: %s\n' "${failed[@]}"
  exit 1
fi

echo "=== all tests passed"

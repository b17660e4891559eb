#!/usr/bin/env bash
# Runs our Audio Unit validator on the component: the normal build (and,
# quick, the component's second build), the AddressSanitizer build, and
# (quick) under ThreadSanitizer (in the TSan tree that 40-validate.sh
# configures). Its state checks fuzz saved states and preset texts.
# Env: BUILD_DIR, ASAN_BUILD_DIR, TSAN_BUILD_DIR, JOBS (from scripts/test.sh).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
ASAN_BUILD_DIR="${ASAN_BUILD_DIR:-$ROOT/build-asan}"
TSAN_BUILD_DIR="${TSAN_BUILD_DIR:-$ROOT/build-tsan}"
JOBS="${JOBS:-$(nproc)}"
COMPONENT=lib/SorvelinMk7AU.so
SORVELIN_DATA_DIR="$(mktemp -d)"
export SORVELIN_DATA_DIR
trap 'rm -rf "$SORVELIN_DATA_DIR"' EXIT
status=0

echo "--- Audio Unit validator (normal build)"
"$BUILD_DIR/bin/sorvelin-auval" "$BUILD_DIR/$COMPONENT" || status=1
echo "--- Audio Unit validator, the component's second build (view \"jPNV\")"
"$BUILD_DIR/bin/sorvelin-auval" "$BUILD_DIR/lib/SorvelinMk7AU_jPNV.so" --quick || status=1

if [ -x "$ASAN_BUILD_DIR/bin/sorvelin-auval" ] && [ -f "$ASAN_BUILD_DIR/$COMPONENT" ]; then
  echo "--- Audio Unit validator (AddressSanitizer + UBSan build)"
  "$ASAN_BUILD_DIR/bin/sorvelin-auval" "$ASAN_BUILD_DIR/$COMPONENT" --quick || status=1
fi

echo "--- Audio Unit threading checks under ThreadSanitizer"
source "$ROOT/scripts/tsan-tree.sh"
build_in_tsan_tree SorvelinMk7AU sorvelin-auval
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}"
"$TSAN_BUILD_DIR/bin/sorvelin-auval" "$TSAN_BUILD_DIR/$COMPONENT" --quick ||
  status=1
exit "$status"

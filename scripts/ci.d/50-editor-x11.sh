#!/usr/bin/env bash
# Editors in X11 windows, under a virtual X server this step starts itself:
# our editor host on amsynth's editor (a third-party X11 editor: shows that
# the host opens, draws, drives and reopens editors as Linux hosts do), on
# the toolkit's demonstration panel shown as a plug-in's editor through our
# X11 view (also 20 reopenings under AddressSanitizer), then on our
# instrument: open, screenshot, the scripted
# pointer actions of tests/editor_host/sorvelin.script when present, and 20
# reopenings in the AddressSanitizer build; the effect build's editor; then
# the Audio Unit's view through sorvelin-auhost --editor the same way
# (tests/editor_host/sorvelin-au.script), and under ThreadSanitizer opened,
# idled and closed on its own thread while an audio thread plays and a third
# thread sets parameters and restores states (in the TSan tree of
# 40-validate.sh).
# Env: BUILD_DIR, ASAN_BUILD_DIR, TSAN_BUILD_DIR, JOBS (from scripts/test.sh).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
ASAN_BUILD_DIR="${ASAN_BUILD_DIR:-$ROOT/build-asan}"
TSAN_BUILD_DIR="${TSAN_BUILD_DIR:-$ROOT/build-tsan}"
JOBS="${JOBS:-$(nproc)}"
HOST="$BUILD_DIR/bin/vst-editor-host"
SHOTS="$BUILD_DIR/editor-screens"
PLUGIN="$BUILD_DIR/lib/SorvelinMk7.so"
AMSYNTH=/usr/lib/vst/amsynth_vst.so

if [ ! -x "$HOST" ]; then
  echo "vst-editor-host is not built (no X11/XTest development files?)"
  exit 1
fi
if ! command -v Xvfb >/dev/null; then
  echo "Xvfb is not installed"
  exit 1
fi

work="$(mktemp -d)"
xvfb_pid=""
second_xvfb_pid=""
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null || true
  [ -n "$second_xvfb_pid" ] && kill "$second_xvfb_pid" 2>/dev/null && wait "$second_xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb writes its display number to FILE once it accepts connections.
display_ready() {
  for _ in $(seq 100); do
    [ -s "$1" ] && return 0
    sleep 0.1
  done
  return 1
}

# A free display.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
if ! display_ready "$work/display"; then
  echo "Xvfb did not start:"; cat "$work/xvfb.log"
  exit 1
fi
export DISPLAY=":$(head -n 1 "$work/display")"
mkdir -p "$SHOTS" "$work/home/.config" "$work/home/.local/share"
status=0

echo "--- editor host on amsynth's editor"
if [ -f "$AMSYNTH" ]; then
  HOME="$work/home" "$HOST" "$AMSYNTH" --screenshot "$SHOTS/amsynth.png" --expect-nonblank \
    --script "$ROOT/tests/editor_host/amsynth.script" 2>"$work/amsynth.err" || {
    status=1
    cat "$work/amsynth.err"
  }
else
  echo "amsynth's VST is not installed: skipped"
fi

echo "--- editor host on the toolkit's demonstration panel as a plug-in's editor"
DEMO="$BUILD_DIR/lib/vst_demo_editor.so"
if [ -f "$DEMO" ]; then
  "$HOST" "$DEMO" --screenshot "$SHOTS/demo-editor.png" --expect-nonblank \
    --script "$ROOT/tests/editor_host/demo_editor.script" >"$work/demo.log" 2>&1 || {
    status=1
    cat "$work/demo.log"
  }
  grep -E "^(PASS|FAIL|screenshot|reopened|editor host)" "$work/demo.log" || true
  if [ -x "$ASAN_BUILD_DIR/bin/vst-editor-host" ] && [ -f "$ASAN_BUILD_DIR/lib/vst_demo_editor.so" ]; then
    echo "--- the same editor closed and reopened 20 times (AddressSanitizer build)"
    "$ASAN_BUILD_DIR/bin/vst-editor-host" "$ASAN_BUILD_DIR/lib/vst_demo_editor.so" --settle 3 --reopen 20 \
      >"$work/demo-asan.log" 2>&1 || { status=1; cat "$work/demo-asan.log"; }
    tail -n 2 "$work/demo-asan.log"
  fi
fi

echo "--- editor host on the instrument"
SORVELIN_DATA_DIR="$work/data"
export SORVELIN_DATA_DIR
if [ ! -f "$PLUGIN" ]; then
  echo "SorvelinMk7.so is not built: skipped"
else
  args=(--screenshot "$SHOTS/sorvelin.png" --expect-nonblank)
  [ -f "$ROOT/tests/editor_host/sorvelin.script" ] && args+=(--script "$ROOT/tests/editor_host/sorvelin.script")
  cd "$SHOTS"
  rc=0
  # The script's own screenshots land beside the others.
  (cd "$SHOTS" && "$HOST" "$PLUGIN" "${args[@]}") || rc=$?
  if [ "$rc" -ne 0 ]; then
    status=1
  elif [ -x "$ASAN_BUILD_DIR/bin/vst-editor-host" ] && [ -f "$ASAN_BUILD_DIR/lib/SorvelinMk7.so" ]; then
    echo "--- the instrument's editor closed and reopened 20 times (AddressSanitizer build)"
    "$ASAN_BUILD_DIR/bin/vst-editor-host" "$ASAN_BUILD_DIR/lib/SorvelinMk7.so" --settle 3 --reopen 20 || status=1
  fi
fi
echo "--- two editors on one data folder: Save As in each, then a reorder and OK in the first"
# Each editor on its own display: clicks go to whichever window is on top.
if [ -f "$PLUGIN" ]; then
  Xvfb -displayfd 4 -screen 0 1280x1024x24 -nolisten tcp 4>"$work/display2" 2>"$work/xvfb2.log" &
  second_xvfb_pid=$!
  if ! display_ready "$work/display2"; then
    echo "the second Xvfb did not start:"; cat "$work/xvfb2.log"
    status=1
  else
    export SORVELIN_DATA_DIR="$work/two-editors-data"
    mkdir -p "$SORVELIN_DATA_DIR"
    "$HOST" "$PLUGIN" --script "$ROOT/tests/editor_host/two-editors-first.script" >"$work/first.log" 2>&1 &
    first_pid=$!
    DISPLAY=":$(head -n 1 "$work/display2")" "$HOST" "$PLUGIN" \
      --script "$ROOT/tests/editor_host/two-editors-second.script" >"$work/second.log" 2>&1 || status=1
    wait "$first_pid" || status=1
    grep -E "^(PASS|FAIL|editor host)" "$work/first.log" "$work/second.log" || true
    export SORVELIN_DATA_DIR="$work/data"
  fi
fi
echo "--- editor host on the effect build"
EFFECT="$BUILD_DIR/lib/SorvelinMk7Efx.so"
if [ -f "$EFFECT" ]; then
  # Same panel, drawn from the effect's own resources folder.
  (cd "$SHOTS" && "$HOST" "$EFFECT" --screenshot "$SHOTS/sorvelin-efx.png" --expect-nonblank) \
    >"$work/efx.log" 2>&1 || { status=1; cat "$work/efx.log"; }
  grep -E "^(PASS|FAIL|screenshot|editor host)" "$work/efx.log" || true
fi
echo "--- the Audio Unit's view through sorvelin-auhost's editor mode"
AUHOST="$BUILD_DIR/bin/sorvelin-auhost"
AU="$BUILD_DIR/lib/SorvelinMk7AU.so"
if [ ! -x "$AUHOST" ] || [ ! -f "$AU" ]; then
  echo "sorvelin-auhost or SorvelinMk7AU.so is not built: skipped"
else
  cd "$SHOTS"
  SORVELIN_DATA_DIR="$work/au-data" "$AUHOST" --component "$AU" --editor --screenshot "$SHOTS/sorvelin-au.png" \
    --expect-nonblank --script "$ROOT/tests/editor_host/sorvelin-au.script" || status=1
  if [ -x "$ASAN_BUILD_DIR/bin/sorvelin-auhost" ] && [ -f "$ASAN_BUILD_DIR/lib/SorvelinMk7AU.so" ]; then
    echo "--- the Audio Unit's view closed and reopened 20 times (AddressSanitizer build)"
    SORVELIN_DATA_DIR="$work/au-data-asan" "$ASAN_BUILD_DIR/bin/sorvelin-auhost" \
      --component "$ASAN_BUILD_DIR/lib/SorvelinMk7AU.so" --editor --settle 3 --reopen 20 || status=1
  fi
fi
echo "--- the Audio Unit's view under ThreadSanitizer while the host plays, automates and restores states"
if [ -x "$AUHOST" ] && [ -f "$AU" ]; then
  source "$ROOT/scripts/tsan-tree.sh"
  build_in_tsan_tree SorvelinMk7AU Sorvelin_CocoaUIView sorvelin-auhost >/dev/null
  (cd "$work" && SORVELIN_DATA_DIR="$work/au-data-tsan" \
    TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}" \
    "$TSAN_BUILD_DIR/bin/sorvelin-auhost" --component "$TSAN_BUILD_DIR/lib/SorvelinMk7AU.so" --editor \
    --settle 10 --reopen 5 --busy-host) >"$work/au-tsan.log" 2>&1 || { status=1; cat "$work/au-tsan.log"; }
  grep -E "^(busy host|reopened|editor host)" "$work/au-tsan.log" || true
fi
exit "$status"

#!/usr/bin/env bash
# Runs the tests in which host, editor and audio threads meet (patch loads
# while another thread renders, the library caught up on one thread while a
# host thread loads, the editor's idle step against automation and render
# calls, the Audio Unit's present preset named by its view while the host
# reads it) under ThreadSanitizer, in the tree the other steps share. The
# single-threaded sweeps of those programs are left to the normal trees:
# under the sanitizer they take minutes and find nothing it could.
# Env: TSAN_BUILD_DIR, JOBS (from scripts/test.sh).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
TSAN_BUILD_DIR="${TSAN_BUILD_DIR:-$ROOT/build-tsan}"
JOBS="${JOBS:-$(nproc)}"
SORVELIN_DATA_DIR="$(mktemp -d)"
export SORVELIN_DATA_DIR SORVELIN_TEST_FIXTURES="$ROOT/tests/fixtures"
trap 'rm -rf "$SORVELIN_DATA_DIR"' EXIT
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}"

source "$ROOT/scripts/tsan-tree.sh"
build_in_tsan_tree instrument_logic instrument_state_equivalence instrument_tables instrument_two_instances \
  panel_editor au_component >/dev/null

status=0
run() {
  local program="$1" filter="$2"
  echo "--- $program under ThreadSanitizer"
  (cd "$TSAN_BUILD_DIR" && "./bin/$program" --gtest_brief=1 --gtest_filter="$filter") || status=1
}
run instrument_logic 'PatchBridge.*:RenderLoop.RenderingWhileAnotherThreadLoadsPatches:MidiDispatch.ControllersSentDuringAPatchChangeActOnTheNewPatch:ParameterJumps.APatchChangeInTheAudioUnitFadesWithoutACut-PatchBridge.EveryParameterSet*:PatchBridge.KeyboardOverridesSetByTheHost*:PatchBridge.SwitchesSetBetweenPositions*'
run instrument_state_equivalence 'InstrumentTest.ALoadOnAHostThread*'
run instrument_tables 'MidiEventQueue.*'
run instrument_two_instances '*'
run panel_editor 'HostThreads.*:Editor.AnEditorThread*:Editor.ValuesFromOtherThreads*:LiveEditor.*'
run au_component 'AuTest.ConcurrentPatchLoadsFollowOneAnother:AuTest.ThePresentPresetReadOnAHostThread*'
exit "$status"

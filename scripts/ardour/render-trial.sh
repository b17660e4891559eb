#!/usr/bin/env bash
# Renders the same automated two-instance session in a real DAW several
# ways and compares them: Ardour 7 from Debian (apt-get install ardour
# python3-numpy; not needed by CI) with its dummy back end, headless.
# render-session.lua says what each step does. The session is made at
# 48 kHz; exported (freewheel) at blocks of 64, 1024 and 4096 frames;
# recorded in real time at 256 frames; reopened at 44.1 and 96 kHz; a plug-in
# deactivated and activated while recording; its state changed and put back
# through a preset; an instance removed and added anew.
# Prints each render's per-note level, strongest frequency and largest
# sample-to-sample step, NaN and silence checks, the difference between the
# renders that should agree, and whether the state Ardour saved after a
# reopen at another rate is the one it was made with.
# Everything Ardour writes goes into a scratch HOME (KEEP=1 keeps it).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
source "$ROOT/scripts/ardour/trial-home.sh"

# step <session folder> <step> <block> [more]: one run of render-session.lua.
step() {
  local log="$scratch/$(basename "$1")-$2.log"
  ardour_run "$ROOT/scripts/ardour/render-session.lua" "$log" 180 "^(exported|recorded)" "$@"
  grep -E "^(rate|values|at |Error)" "$log" || true
}
copy() { copy_session "$1" "$2"; }
set_rate() { session_rate "$1/eve.ardour" "$2"; }

s="$scratch/sessions"
mkdir -p "$s"
echo "=== make (48 kHz, 1024)"; step "$s/base" make 1024 48000
for b in 64 4096; do copy "$s/base" "$s/x$b"; echo "=== export at $b"; step "$s/x$b" export "$b"; done
copy "$s/base" "$s/rt"; echo "=== real time at 256"; step "$s/rt" realtime 256
for r in 44100 96000; do
  copy "$s/base" "$s/r$r"; set_rate "$s/r$r" "$r"; echo "=== reopen at $r"; step "$s/r$r" export 1024
done
copy "$s/base" "$s/tog"; echo "=== deactivate and activate while recording"; step "$s/tog" toggle 256
copy "$s/base" "$s/undo"; echo "=== state changed and put back"; step "$s/undo" undo 1024
copy "$s/base" "$s/readd"; echo "=== removed and added anew"; step "$s/readd" readd 1024

"$PYTHON" "$ROOT/scripts/ardour/render-compare.py" "$s"

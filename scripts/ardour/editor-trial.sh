#!/usr/bin/env bash
# Opens the instrument's editor inside a real DAW's own window: Ardour 7 from
# Debian (apt-get install ardour xdotool x11-utils imagemagick; not needed by
# CI, too slow and too dependent on Ardour's window layout for it)
# under Xvfb with its dummy audio back end. A session made headless holds
# "Sorvelin Mk7" on a MIDI track; Ardour opens it, and the script opens the
# plug-in's window from the mixer strip, drags the VCF frequency slider and
# clicks a switch, saves the session and prints the values Ardour recorded,
# closes the plug-in's window as a window manager's close button does and
# opens it again. Screenshots of the whole screen go to the folder given
# (default build/ardour-editor/); look at them.
# The pointer positions are those of this session at 1600 x 1000 and the
# factory patch "Duo Lead" (VCF frequency 0.3).
# Everything Ardour writes goes into a scratch HOME.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
OUT="$(mkdir -p "${1:-$BUILD_DIR/ardour-editor}" && cd "${1:-$BUILD_DIR/ardour-editor}" && pwd)"
for tool in ardour ardour7-lua Xvfb xdotool xwininfo import python3; do
  command -v "$tool" >/dev/null ||
    { echo "$tool not found (apt-get install ardour xdotool x11-utils imagemagick xvfb)"; exit 2; }
done

scratch="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  sleep 1
  for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT
export HOME="$scratch/home" SORVELIN_DATA_DIR="$scratch/data/"
mkdir -p "$HOME/.lxvst" "$HOME/.config/ardour7"
cp "$BUILD_DIR/lib/SorvelinMk7.so" "$HOME/.lxvst/"
cp -r "$BUILD_DIR/lib/SorvelinMk7.resources" "$HOME/.lxvst/"
# Whole seconds: Ardour's scan cache counts a later fraction as a change.
touch -d "@$(($(date +%s) - 2))" "$HOME"/.lxvst/*.so
echo "<Ardour><Config><Option name=\"plugin-path-lxvst\" value=\"$HOME/.lxvst\"/></Config></Ardour>" \
  >"$HOME/.config/ardour7/config"
LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst-scanner "$HOME/.lxvst/SorvelinMk7.so" >/dev/null 2>&1 || true

session="$scratch/session"
timeout 120 ardour7-lua "$ROOT/scripts/ardour/editor-session.lua" "$session" >"$scratch/session.log" 2>&1 ||
  { cat "$scratch/session.log"; exit 1; }
grep "^instrument: Sorvelin Mk7" "$scratch/session.log" || { cat "$scratch/session.log"; exit 1; }

# No first-run wizard (.a7), and the dummy back end started without asking.
touch "$HOME/.config/ardour7/.a7"
cat >"$HOME/.config/ardour7/config" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="plugin-path-lxvst" value="$HOME/.lxvst"/>
    <Option name="hide-dummy-backend" value="0"/>
    <Option name="try-autostart-engine" value="1"/>
  </Config>
  <Extra>
    <AudioMIDISetup>
      <EngineStates>
        <State backend="None (Dummy)" driver="Normal Speed" device="Silence" input-device="" output-device=""
               sample-rate="44100" buffer-size="1024" n-periods="0" input-latency="0" output-latency="0"
               lm-input="" lm-output="" active="1" use-buffered-io="0" midi-option="1 in, 1 out, Silence"
               lru="1"><MIDIDevices/></State>
      </EngineStates>
    </AudioMIDISetup>
  </Extra>
</Ardour>
XML

# Xvfb picks a free display and writes its number.
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$scratch/display" >"$scratch/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$scratch/display" ] && break; sleep 0.2; done
[ -s "$scratch/display" ] || { echo "Xvfb did not start"; cat "$scratch/xvfb.log"; exit 1; }
export DISPLAY=":$(head -1 "$scratch/display")"

ardour -n -a "$session/editor.ardour" >"$scratch/ardour.log" 2>&1 &
pids+=($!)

shot() { import -window root "$OUT/$1.png"; echo "screenshot $OUT/$1.png"; }
# WM_DELETE_WINDOW, as a window manager's close button sends it.
close_window() {
  python3 - "$1" <<'PY'
import ctypes, ctypes.util, sys
x = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
x.XOpenDisplay.restype = ctypes.c_void_p
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]
class XEvent(ctypes.Union):
    _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(XEvent)]
x.XFlush.argtypes = x.XCloseDisplay.argtypes = [ctypes.c_void_p]
display = x.XOpenDisplay(None)
event = XEvent()
event.xclient.type = 33  # ClientMessage
event.xclient.window = int(sys.argv[1])
event.xclient.message_type = x.XInternAtom(display, b"WM_PROTOCOLS", 0)
event.xclient.format = 32
event.xclient.data[0] = x.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
x.XSendEvent(display, event.xclient.window, 0, 0, ctypes.byref(event))
x.XFlush(display)
x.XCloseDisplay(display)
PY
}
mapped() { xwininfo -id "$1" 2>/dev/null | grep -q "IsViewable"; }
# Waits up to $2 seconds for a viewable window whose name matches $1.
wait_window() {
  local w
  for _ in $(seq "$2"); do
    for w in $(xdotool search --name "$1" 2>/dev/null); do
      mapped "$w" && { echo "$w"; return 0; }
    done
    sleep 1
  done
  return 1
}
# A parameter's value as the saved session holds it.
saved_value() { sed -n "s/.*<Controllable name=\"$1\"[^>]*value=\"\([^\"]*\)\".*/\1/p" "$session/editor.ardour"; }

main=$(wait_window "editor - Ardour" 120) || { shot "0-no-main-window"; tail -20 "$scratch/ardour.log"; exit 1; }
sleep 5
shot "0-session-open"
# The mixer (Alt+M), then a double click on the plug-in in the track's strip.
xdotool key --window "$main" alt+m 2>/dev/null
sleep 2
open_editor() {
  xdotool mousemove 334 195 click --repeat 2 --delay 80 1
  wait_window "Sorvelin Mk7" 15
}
editor=$(open_editor) || { shot "0-no-editor"; tail -20 "$scratch/ardour.log"; exit 1; }
sleep 3  # the panel's first idle steps
shot "1-editor-open"
# The panel's own X window, inside Ardour's socket.
panel_window() { xwininfo -tree -id "$1" | awk '/1010x6[0-9][0-9]\+0\+0/ { id = $1 } END { print id }'; }
eval "$(xdotool getwindowgeometry --shell "$editor")"
echo "plug-in window ${WIDTH}x${HEIGHT} at $X,$Y"
panel=$(panel_window "$editor")
[ -n "$panel" ] || { echo "the panel's own window was not found"; exit 1; }
X=$(xwininfo -id "$panel" | sed -n 's/.*Absolute upper-left X: *//p')
top=$(xwininfo -id "$panel" | sed -n 's/.*Absolute upper-left Y: *//p')
echo "the panel's window: $(xwininfo -id "$panel" | sed -n 's/.*-geometry //p') (the panel is 1010 x 623)"

for name in "VCF Coarse Freq" "Ring Modulator Audio-DC"; do
  echo "$name in the saved session: $(saved_value "$name")"
done
# The VCF frequency slider (535, 48, 88, 24) with its handle at 0.3.
xdotool mousemove $((X + 565)) $((top + 60)) mousedown 1 sleep 0.3 mousemove $((X + 585)) $((top + 60)) \
  sleep 0.2 mousemove $((X + 600)) $((top + 60)) sleep 0.3 mouseup 1
sleep 1
# A click on the ring modulator's audio/DC switch (105, 290, 9, 24).
xdotool mousemove $((X + 109)) $((top + 302)) click 1
sleep 1
shot "2-slider-dragged-switch-clicked"
xdotool key --window "$main" ctrl+s 2>/dev/null
sleep 3
for name in "VCF Coarse Freq" "Ring Modulator Audio-DC"; do
  echo "$name after the drag and the click, saved by Ardour: $(saved_value "$name")"
done

panel_before=$panel
close_window "$editor"
sleep 2
mapped "$editor" && echo "the plug-in window is still shown after close" || echo "plug-in window closed"
shot "3-editor-closed"

if editor=$(open_editor); then
  echo "plug-in window open again"
  if [ "$(panel_window "$editor")" = "$panel_before" ]; then
    echo "the same panel window: Ardour only hid the editor (no editor close and open)"
  else
    echo "a new panel window: Ardour closed the editor and opened it anew"
  fi
  sleep 2
  xdotool mousemove 1500 950  # away from the panel: no value tip
  sleep 1
  shot "4-editor-reopened"
else
  shot "4-no-editor-after-reopen"
  exit 1
fi
kill -0 "${pids[1]}" && echo "Ardour still running"

# Sourced by the headless Ardour trials after ROOT and BUILD_DIR: checks for
# Ardour and a python3 with numpy (PYTHON), makes the scratch folder
# (scratch; KEEP=1 keeps it) with a HOME of its own whose Ardour finds only
# the built plug-ins named in TRIAL_PLUGINS (default the instrument), and
# scans them once.
command -v ardour7-lua >/dev/null || { echo "ardour7-lua not found (apt-get install ardour)"; exit 2; }
PYTHON=
for candidate in python3 /usr/bin/python3; do
  if "$candidate" -c "import numpy" 2>/dev/null; then PYTHON="$candidate"; break; fi
done
[ -n "$PYTHON" ] || { echo "no python3 with numpy (apt-get install python3-numpy)"; exit 2; }

scratch="$(mktemp -d)"
if [ "${KEEP:-0}" = 1 ]; then echo "scratch: $scratch"; else trap 'rm -rf "$scratch"' EXIT; fi
export HOME="$scratch/home" SORVELIN_DATA_DIR="$scratch/data/"
mkdir -p "$HOME/.lxvst" "$HOME/.config/ardour7/scripts"
for plugin in ${TRIAL_PLUGINS:-SorvelinMk7}; do
  cp "$BUILD_DIR/lib/$plugin.so" "$HOME/.lxvst/"
  cp -r "$BUILD_DIR/lib/$plugin.resources" "$HOME/.lxvst/"
done
cp "$ROOT/scripts/ardour/trial-notes.lua" "$HOME/.config/ardour7/scripts/"
echo "<Ardour><Config><Option name=\"plugin-path-lxvst\" value=\"$HOME/.lxvst\"/></Config></Ardour>" \
  >"$HOME/.config/ardour7/config"
# Whole seconds: Ardour's scan cache counts a later fraction as a change.
touch -d "@$(($(date +%s) - 2))" "$HOME"/.lxvst/*.so
for plugin in "$HOME"/.lxvst/*.so; do
  LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst-scanner "$plugin" >/dev/null 2>&1 || true
done

# ardour_run LUA LOG SECONDS DONE [ARGS...]: one ardour7-lua run of LUA with
# ARGS, its output in LOG. Ardour's headless export now and then dies in its
# own clean-up, so a run without a line matching DONE (or with an Error line)
# is made once more; a second such run shows the log's end and stops the trial.
ardour_run() {
  local lua="$1" log="$2" seconds="$3" done="$4"
  shift 4
  for attempt in 1 2; do
    timeout "$seconds" ardour7-lua "$lua" "$@" >"$log" 2>&1 || true
    if grep -qE "$done" "$log" && ! grep -q "^Error" "$log"; then return 0; fi
  done
  echo "--- $(basename "$log" .log) failed:"
  tail -20 "$log"
  exit 1
}
# copy_session FROM TO; session_rate SESSION_FILE RATE: the dummy back end
# opens a session at the rate in its file.
copy_session() { rm -rf "$2"; cp -r "$1" "$2"; }
session_rate() { sed -i "s/<Session \(.*\)sample-rate=\"[0-9]*\"/<Session \1sample-rate=\"$2\"/" "$1"; }

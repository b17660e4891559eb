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

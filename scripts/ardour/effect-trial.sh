#!/usr/bin/env bash
# Tries the effect build in a real DAW, headless: Ardour 7 from Debian
# (apt-get install ardour python3-numpy; not needed by CI) loads build/lib/SorvelinMk7Efx.so
# as a Linux VST on an audio track, and the instrument on a MIDI track, and
# exports the mix. Prints the levels of the track's sine after the effect
# against an unprocessed reference sine, patched and as loaded, and the same
# patched effect rendered by our own host for comparison.
# Everything Ardour writes (its settings, plug-in scan cache, sessions) goes
# into a scratch HOME (KEEP=1 keeps it).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
TRIAL_PLUGINS="SorvelinMk7 SorvelinMk7Efx"
source "$ROOT/scripts/ardour/trial-home.sh"

# Levels of the 220 Hz sine after the effect, read against the 1 kHz
# reference sine made at -6 dBFS (Ardour's export may scale the mix).
levels() {
  "$PYTHON" - "$1" "$ROOT/scripts/ardour" <<'PY'
import math, sys
import numpy as np
sys.path.insert(0, sys.argv[2])
from trial_audio import read
rate, x = read(sys.argv[1])
channels = x.shape[1]
def level(channel, hz):  # dB of the hz component over the second second
    i = np.arange(rate, 2 * rate)
    s = x[rate:2 * rate, channel]
    re = float(np.sum(s * np.cos(2 * math.pi * hz * i / rate)))
    im = float(np.sum(s * np.sin(2 * math.pi * hz * i / rate)))
    amplitude = 2 * math.hypot(re, im) / rate
    return 20 * math.log10(amplitude) if amplitude > 0 else -math.inf
for channel in range(channels):
    ref = level(channel, 1000)
    # The reference was made at -6 dBFS: the export may scale the mix.
    print("channel %d: 220 Hz through the effect %.1f dBFS, its 3rd harmonic %.1f dBFS "
          "(the 220 Hz sine went in at -6.0 dBFS)" % (channel + 1, level(channel, 220) - ref - 6,
                                                      level(channel, 660) - ref - 6))
PY
}

for mode in patched as-loaded; do
  echo "--- Sorvelin Mk7 Efx $mode"
  # Ardour 7.3's headless export now and then aborts in its own loudness
  # analysis (a double free in the Vamp adapter's clean-up, in a core dump of
  # it), or hangs while closing: the finished export decides, and a session
  # that did not finish one is made once more.
  for attempt in 1 2; do
    rm -rf "$scratch/$mode"
    timeout 120 ardour7-lua "$ROOT/scripts/ardour/effect-session.lua" "$scratch/$mode" "$mode" \
      >"$scratch/$mode.log" 2>&1 || echo "(ardour7-lua ended with status $?)"
    if grep -q "^exported" "$scratch/$mode.log" || [ "$attempt" = 2 ]; then break; fi
    echo "(no finished export; once more)"
  done
  grep -E "^(effect|instrument|exported|Error)" "$scratch/$mode.log" || true
  [ -f "$scratch/$mode/out/trial.wav" ] || { echo "no export"; exit 1; }
  levels "$scratch/$mode/out/trial.wav"
done

echo "--- the same through sorvelin-render (the same parameters, the sines mixed the same way)"
python3 - "$scratch/sines.wav" <<'PY'
import math, struct, sys
rate, frames = 44100, 3 * 44100
# Left and right: the 220 Hz sine at -6 dBFS; the reference is added after
# rendering, as Ardour's mix adds its own track.
data = b''.join(struct.pack('<ff', *(2 * [0.5 * math.sin(2 * math.pi * 220 * i / rate)])) for i in range(frames))
fmt = struct.pack('<HHIIHH', 3, 2, rate, rate * 8, 8, 32)
open(sys.argv[1], 'wb').write(b'RIFF' + struct.pack('<I', 36 + len(data)) + b'WAVE' + b'fmt ' +
                             struct.pack('<I', 16) + fmt + b'data' + struct.pack('<I', len(data)) + data)
PY
"$BUILD_DIR/bin/sorvelin-render" --plugin "$BUILD_DIR/lib/SorvelinMk7Efx.so" --in "$scratch/sines.wav" \
  --out "$scratch/rendered.wav" --format pcm16 --tail 0 --quiet \
  --param 107=0.054 --param 106=0.053 --param 23=0.6 --param 26=0.5 --param 27=0.5 --param 28=0 \
  --param 29=0 --param 30=0 --param 46=0.8 --param 47=0 --param 48=0.2 --param 49=0.2 >/dev/null
python3 - "$scratch/rendered.wav" <<'PY'
import math, struct, sys
path = sys.argv[1]
data = bytearray(open(path, 'rb').read())
at = 12
while at + 8 <= len(data):
    kind, size = bytes(data[at:at + 4]), struct.unpack('<I', data[at + 4:at + 8])[0]
    if kind == b'data':
        count = size // 2
        values = list(struct.unpack('<%dh' % count, data[at + 8:at + 8 + size]))
        for i in range(count):  # add the 1 kHz reference at -6 dBFS
            frame = i // 2
            v = values[i] + 0.5 * 32767 * math.sin(2 * math.pi * 1000 * frame / 44100)
            values[i] = max(-32768, min(32767, int(round(v))))
        data[at + 8:at + 8 + size] = struct.pack('<%dh' % count, *values)
    at += 8 + size + (size & 1)
open(path, 'wb').write(data)
PY
levels "$scratch/rendered.wav"

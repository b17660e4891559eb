#!/usr/bin/env bash
# A musician's day with the instrument in a real DAW, headless: Ardour 7 from
# Debian (apt-get install ardour python3-numpy; not needed by CI) with its
# dummy back end. Two instances of build/lib/SorvelinMk7.so on two MIDI
# tracks share one data folder; day-session.lua says what each step does:
# different programs, a parameter changed and saved as an Ardour preset, the
# session reopened at 96 kHz (the dummy back end opens a session at the rate
# in its file, so the file's rate is changed), the preset loaded into the
# other instance, automation, bypass, a duplicated track, an instance removed
# while the transport rolls, and a loop recorded through a track.
# Prints what Ardour recorded and, for each export, each note's level, its
# strongest frequency and the largest sample-to-sample step, and for the loop
# the level and largest step in each 50 ms around the loop points. Read
# them: a note's frequency is the same at every rate and its level within a
# fraction of a dB; the automated note falls by 12 dB (volume 1 -> 0.25); a
# click shows as a step well above the note's own.
# Everything Ardour writes goes into a scratch HOME (KEEP=1 keeps it).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
source "$ROOT/scripts/ardour/trial-home.sh"

# step <session folder> <step> [arguments]: one run of day-session.lua.
step() {
  local log="$scratch/$2.log"
  ardour_run "$ROOT/scripts/ardour/day-session.lua" "$log" 180 "^(exported|recorded)" "$@"
  grep -E "^(rate|values|removed|Error)" "$log" || true
  grep -vE "^(rate|values|exported|recorded|removed)" "$log" | grep -iE "sorvelin|vst|plugin|warn|error" |
    sort | uniq -c || true
}
copy() { copy_session "$1" "$2"; }
set_rate() { session_rate "$1/day.ardour" "$2"; }

s="$scratch/sessions"
mkdir -p "$s"
echo "=== make (44.1 kHz)"; step "$s/day" make
copy "$s/day" "$s/96k"; set_rate "$s/96k" 96000
echo "=== reopen at 96 kHz"; step "$s/96k" reopen
echo "=== preset"; copy "$s/day" "$s/preset"; step "$s/preset" preset
echo "=== automate"; copy "$s/day" "$s/auto"; step "$s/auto" automate
# The duplicate is made from Synth1's Route node, as a route template.
"$PYTHON" - "$s/day/day.ardour" "$scratch/synth1.template" <<'PY'
import sys, xml.etree.ElementTree as ET
for route in ET.parse(sys.argv[1]).getroot().iter('Route'):
    if route.get('name') == 'Synth1':
        ET.ElementTree(route).write(sys.argv[2], xml_declaration=True, encoding='UTF-8')
PY
echo "=== edit"; copy "$s/day" "$s/edit"; step "$s/edit" edit "$scratch/synth1.template"
# Loop 1..2 s: Synth2's note starts at 1.5 s and is held over the loop point.
copy "$s/day" "$s/loop"
sed -i 's|<Locations/>|<Locations><Location id="99999" name="Loop" start="a282240000" end="a564480000" flags="IsAutoLoop,IsHidden" locked="0" timestamp="0" cue="0"/></Locations>|' \
  "$s/loop/day.ardour"
echo "=== loop 1..2 s, recorded"; step "$s/loop" loop

"$PYTHON" - "$s" "$ROOT/scripts/ardour" <<'PY'
import base64, glob, sys, xml.etree.ElementTree as ET
import numpy as np
root = sys.argv[1]

sys.path.insert(0, sys.argv[2])
from trial_audio import db, strongest, read as read_all

def read(path):
    rate, x = read_all(path)
    return rate, x[:, 0]

print('=== exports: note 1 (0.45..1.2 s; from "Synth1 copy" after the duplicate), note 2 (1.7..2.45 s), '
      'silence (2.9..3 s)')
for path in sorted(glob.glob(root + '/*/out/*.wav')):
    session, name = path[len(root) + 1:].split('/out/')
    if session != 'day' and name in ('programs.wav', 'edited.wav'):
        continue  # copied with the session from the first step
    rate, s = read(path)
    cells = []
    for a, b in ((0.45, 1.2), (1.7, 2.45)):
        part = s[int(a * rate):int(b * rate)]
        level = db(np.sqrt(np.mean(part ** 2)))
        hz = strongest(part, rate) if level > -60 else 0
        cells.append('%7.2f dB %7.2f Hz step %.4f' % (level, hz, np.abs(np.diff(part)).max()))
    tail = s[int(2.9 * rate):]
    print('%-22s %6d | %s | %s | %.1f dB' % (session + ' ' + name, rate, cells[0], cells[1], db(np.sqrt(np.mean(tail ** 2)))))

print('=== automated note 2, 100 ms windows (volume 1 until 1.8 s, 0.25 from 2.2 s)')
rate, s = read(root + '/auto/out/automated.wav')
print(' '.join('%.1f:%.1f' % (t, db(np.sqrt(np.mean(s[int(t * rate):int((t + 0.1) * rate)] ** 2))))
               for t in np.arange(1.6, 2.5, 0.1)))

print('=== loop recording: 50 ms windows, level and largest step (loop points every 1 s of recording)')
files = glob.glob(root + '/loop/interchange/*/audiofiles/*%L.wav')
rate, s = read(files[0])
w = int(0.05 * rate)
rows = ['%.2f %6.1f dB %.4f' % (i * w / rate, db(np.sqrt(np.mean(s[i * w:(i + 1) * w] ** 2))),
                                 np.abs(np.diff(s[i * w:(i + 1) * w])).max())
        for i in range(len(s) // w)]
for i in range(0, len(rows), 4): print(' | '.join(rows[i:i + 4]))

print('=== states: Ardour-recorded values and chunks against the first session')
def states(path):
    out = {}
    for route in ET.parse(path).getroot().iter('Route'):
        for proc in route.iter('Processor'):
            chunk = proc.find('.//chunk')
            if chunk is not None:
                out[route.get('name')] = (base64.b64decode(chunk.text),
                                          {c.get('parameter'): c.get('value') for c in proc.iter('Controllable')})
    return out
first = states(root + '/day/day.ardour')
for other in ('96k', 'edit'):
    for name, (chunk, values) in states(root + '/' + other + '/day.ardour').items():
        base = first.get(name.replace(' copy', ''))
        print('%-5s %-12s chunk %s, values %s' % (other, name, 'same' if base and base[0] == chunk else 'DIFFERS',
                                               'same' if base and base[1] == values else 'DIFFER'))
PY

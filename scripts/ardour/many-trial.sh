#!/usr/bin/env bash
# Sixteen instances in one real DAW session, headless: Ardour 7 from Debian
# (apt-get install ardour python3-numpy; not needed by CI) with its dummy back
# end. many-session.lua says what each step does. The data folder does not
# exist when the session is made, so the sixteen instances make the factory
# library together; RACE=1 also makes three such sessions in three Ardour
# processes at once on a second empty data folder.
# Prints what the instances and Ardour said, the time each step took, for
# each export the largest slot level difference from the first export and,
# against the lone-instance reference (whose patches follow one another, so
# tails and voice choice differ), level, strongest frequency and largest
# step, and an audit of each data folder (lists
# against files, left-overs, doubled entries).
# Everything Ardour writes goes into a scratch HOME (KEEP=1 keeps it).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
source "$ROOT/scripts/ardour/trial-home.sh"
rm -rf "$SORVELIN_DATA_DIR"  # the scan made it; the session's instances make it anew

step() {
  local log="$scratch/$(basename "$1")-$2.log"
  ardour_run "$ROOT/scripts/ardour/many-session.lua" "$log" 300 "^timing step" "$@"
  grep -E "^(rate|timing|replaced|Error)" "$log" || true
  grep -vE "^(rate|timing|replaced|exported)" "$log" | grep -iE "sorvelin|patch library|vst|plugin|warn|error|xrun|crash" |
    sort | uniq -c || true
}
copy() { copy_session "$1" "$2"; }
set_rate() { session_rate "$1/many.ardour" "$2"; }

s="$scratch/sessions"
mkdir -p "$s"
echo "=== make (44.1 kHz, 16 instances, no data folder yet)"; step "$s/many" make
copy "$s/many" "$s/again"; echo "=== reopen, replace three instances"; step "$s/again" reopen
copy "$s/many" "$s/r96"; set_rate "$s/r96" 96000; echo "=== reopen at 96 kHz"; step "$s/r96" reopen
echo "=== reference: one instance"; step "$s/ref" ref
if [ "${RACE:-0}" = 1 ]; then
  export SORVELIN_DATA_DIR="$scratch/data2/"
  echo "=== race: three processes of 16 instances on an empty data folder"
  for k in 1 2 3; do
    timeout 300 ardour7-lua "$ROOT/scripts/ardour/many-session.lua" "$s/race$k" make >"$scratch/race$k.log" 2>&1 &
  done
  wait
  for k in 1 2 3; do grep -E "^(timing step|Error)" "$scratch/race$k.log" || echo "race$k: no closing line"; done
  cat "$scratch"/race?.log | grep -vE "^(rate|timing|exported)" | grep -iE "sorvelin|patch library|error" | sort | uniq -c || true
fi

"$PYTHON" - "$s" "$ROOT/scripts/ardour" "$scratch" "$ROOT/data/defaultLibrary" <<'PY'
import glob, os, re, sys
import numpy as np
root, scratch = sys.argv[1], sys.argv[3]
sys.path.insert(0, sys.argv[2])
from trial_audio import db, strongest, read

def slots(path):
    rate, x = read(path)
    out = []
    for n in range(16):
        a = n * 0.6 + 0.1
        part = x[int((a + 0.05) * rate):int((a + 0.35) * rate), 0]
        level = db(np.sqrt(np.mean(part ** 2)))
        out.append((level, strongest(part, rate) if level > -60 else 0, np.abs(np.diff(x[int(a * rate):int((a + 0.6) * rate), 0])).max(),
                    bool(np.isfinite(x).all())))
    return rate, out

rate, ref = slots(root + '/ref/out/ref.wav')
print('=== slots: level dB / strongest Hz / largest step; ref is one instance playing every slot')
print('%-18s ' % 'ref' + ' '.join('%5.1f/%7.2f' % (l, f) for l, f, _, _ in ref[:13]))
for path in sorted(glob.glob(root + '/*/out/*.wav')):
    name = path[len(root) + 1:].replace('/out/', ' ')
    if name.startswith('ref') or (not name.startswith('many') and name.endswith('made.wav')):
        continue
    r, got = slots(path)
    made = slots(root + '/many/out/made.wav')[1]
    to_made = max(abs(g[0] - m[0]) for g, m in zip(got[:13], made[:13]))
    worst_db = max(abs(g[0] - e[0]) for g, e in zip(got[:13], ref[:13]))
    worst_hz = max(abs(g[1] / e[1] - 1) * 1200 if e[1] else 0 for g, e in zip(got[:13], ref[:13]))
    print('%-18s %6d against made %.2f dB; against ref: worst level diff %.2f dB, worst pitch diff %.1f cents, silent slots %s, finite %s, steps %s' % (
        name, r, to_made, worst_db, worst_hz, ' '.join('%.0f' % g[0] for g in got[13:]), all(g[3] for g in got),
        ' '.join('%.2f' % g[2] for g in got[:13])))
    for n, (g, e) in enumerate(zip(got[:13], ref[:13])):
        if abs(g[0] - e[0]) > 1 or (e[1] and abs(g[1] / e[1] - 1) * 1200 > 5):
            print('   slot %2d: %.1f dB %.2f Hz, ref %.1f dB %.2f Hz' % (n + 1, g[0], g[1], e[0], e[1]))

factory = [l.split(':', 1)[1].strip() for l in open(sys.argv[4]) if l.startswith(('Group Dump', 'Category Dump', 'Start Patch'))]
def audit(data):
    problems, patches = [], 0
    def names(p):
        if not os.path.exists(p): problems.append('missing ' + p); return []
        return [l.strip() for l in open(p, errors='replace').read().replace('\r', '\n').split('\n') if l.strip()]
    for dirpath, dirs, files in os.walk(data):
        for f in dirs + files:
            if '.unlisted' in f or f.startswith('.~'): problems.append('left over ' + os.path.join(dirpath, f))
    groups = names(data + 'groupList')
    seen = []
    for g, gname in enumerate(groups):
        seen.append(gname)
        gdir = data + str(g)
        cats = names(gdir + '/catagoryList')
        for c, cname in enumerate(cats):
            seen.append(cname)
            cdir = '%s/%d' % (gdir, c)
            pl = names(cdir + '/patchList')
            for p, pname in enumerate(pl):
                seen.append(pname); patches += 1
                f = '%s/%d.qyx' % (cdir, p)
                if not os.path.isfile(f): problems.append('no file for ' + pname); continue
                m = re.search(r'^4 : PatchName = (.*)$', open(f, errors='replace').read(), re.M)
                if not m or m.group(1).strip() != pname: problems.append('%s names %r, list %r' % (f, m and m.group(1), pname))
            extra = sorted(set(os.listdir(cdir)) - {'patchList'} - {'%d.qyx' % p for p in range(len(pl))})
            if extra: problems.append('%s: extra %s' % (cdir, extra))
        extra = sorted(set(os.listdir(gdir)) - {'catagoryList'} - {str(c) for c in range(len(cats))})
        if extra: problems.append('%s: extra %s' % (gdir, extra))
    extra = sorted(e for e in set(os.listdir(data)) - {'groupList', 'defaultLibrary', 'qreset.qyx'} - {str(g) for g in range(len(groups))})
    if seen != factory: problems.append('tree differs from the factory library')
    print('%s: %d groups, %d patches, other entries %s, %s' % (data, len(groups), patches, extra, '; '.join(problems) or 'complete'))
print('=== data folders')
for d in sorted(glob.glob(scratch + '/data*/')): audit(d)
PY

"""Measures and compares the renders of render-trial.sh (argument: its
sessions folder)."""
import base64, glob, os, sys, xml.etree.ElementTree as ET
import numpy as np
from trial_audio import db, read, strongest

root = sys.argv[1]


def describe(name, rate, x):
    s = x[:, 0]
    cells = ['NaN %d' % np.isnan(x).sum(), 'peak %.3f' % np.abs(x).max()]
    for a, b in ((0.3, 1.2), (1.55, 2.45)):
        part = s[int(a * rate):int(b * rate)]
        level = db(np.sqrt(np.mean(part ** 2)))
        hz = strongest(part, rate) if level > -60 else 0
        cells.append('%6.2f dB %7.2f Hz step %.4f' % (level, hz, np.abs(np.diff(part)).max()))
    # Where each note should be, no 10 ms window silent; after both, silence.
    w = rate // 100
    for a, b, label in ((0.26, 1.24, 'n1'), (1.51, 2.49, 'n2')):
        quiet = [i for i in range(int(a * rate), int(b * rate) - w, w) if np.abs(s[i:i + w]).max() < 1e-4]
        if quiet: cells.append('%s silent at %.2f s' % (label, quiet[0] / rate))
    cells.append('tail %.1f dB' % db(np.sqrt(np.mean(s[int(2.9 * rate):int(3 * rate)] ** 2))))
    print('%-22s %6d | %s' % (name, rate, ' | '.join(cells)))


renders = {}
for path in sorted(glob.glob(root + '/*/out/*.wav')):
    session, name = path[len(root) + 1:].split('/out/')
    if session != 'base' and name == 'made.wav': continue
    renders[session + ' ' + name[:-4]] = read(path)
for path in sorted(glob.glob(root + '/*/interchange/*/audiofiles/*Tape*%L.wav')):
    session = path[len(root) + 1:].split('/')[0]
    left = read(path)
    right = read(path.replace('%L.wav', '%R.wav'))
    renders[session + ' tape'] = (left[0], np.hstack([left[1], right[1]]))

print('=== renders: note 1 (0.3..1.2 s, automated), note 2 (1.55..2.45 s, program 7), tail 2.9..3 s')
for name, (rate, x) in renders.items(): describe(name, rate, x)


def envelope(rate, x, a=0.25, b=2.6):
    w = rate // 100
    s = x[:, 0]
    return np.array([db(np.sqrt(np.mean(s[i:i + w] ** 2))) for i in range(int(a * rate), int(b * rate), w)])


# The oscillators run freely, so renders differ sample by sample; their
# 10 ms envelopes should not. Note 2's program change fades the old patch
# out and the new one in: the time it is back up shows a hole.
print('=== 10 ms envelopes against "base made" (48 kHz, exported at 1024), 0.25..2.6 s')
rate, ref = renders['base made']
base = envelope(rate, ref)
for name, (r, x) in renders.items():
    e = envelope(r, x)
    n = min(len(e), len(base))
    loud = (base[:n] > -40) & (e[:n] > -40)
    d = np.abs(e[:n] - base[:n]) * loud
    s = x[:, 0]
    w = r // 100
    at = int(1.56 * r)
    while at < int(2.4 * r) and db(np.sqrt(np.mean(s[at:at + w] ** 2))) > -45: at += w  # the old patch fading
    while at < int(2.4 * r) and db(np.sqrt(np.mean(s[at:at + w] ** 2))) < -30: at += w  # the hole
    print('%-22s largest envelope difference %5.1f dB at %.2f s | note 2 back above -30 dB at %.2f s'
          % (name, d.max(), 0.25 + int(np.argmax(d)) / 100, at / r))


def states(path):
    out = {}
    for route in ET.parse(path).getroot().iter('Route'):
        for proc in route.iter('Processor'):
            chunk = proc.find('.//chunk')
            if chunk is not None:
                out[route.get('name')] = (base64.b64decode(chunk.text),
                                          {c.get('parameter'): c.get('value') for c in proc.iter('Controllable')
                                           if c.get('parameter')})
    return out


print('=== states saved after a reopen, against the first session')
first = states(root + '/base/eve.ardour')
for other in ('r44100', 'r96000', 'x64', 'readd'):
    path = root + '/' + other + '/eve.ardour'
    if not os.path.exists(path): continue
    for name, (chunk, values) in states(path).items():
        base_chunk, base_values = first[name]
        differ = sorted((k for k in values if values[k] != base_values.get(k)), key=int)
        chunk_note = 'same' if chunk == base_chunk else 'DIFFERS'
        if chunk != base_chunk:
            a, b = base_chunk.decode('latin-1').splitlines(), chunk.decode('latin-1').splitlines()
            lines = [(x, y) for x, y in zip(a, b) if x != y][:4]
            chunk_note += ' %s' % lines
        print('%-7s %-7s chunk %s; values differing: %s' % (other, name, chunk_note,
              ', '.join('%s %s->%s' % (k, base_values.get(k), values[k]) for k in differ[:8]) or 'none'))

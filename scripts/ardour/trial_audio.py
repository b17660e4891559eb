"""What the Ardour trials measure in the WAV files Ardour exports: the
samples (any of its PCM or float formats), levels in dB and a part's
strongest frequency."""
import struct
import numpy as np


def read(path):
    d = open(path, 'rb').read()
    at, fmt, data = 12, None, None
    while at + 8 <= len(d):
        kind, size = d[at:at + 4], struct.unpack('<I', d[at + 4:at + 8])[0]
        if kind == b'fmt ': fmt = d[at + 8:at + 8 + size]
        if kind == b'data': data = d[at + 8:at + 8 + size]
        at += 8 + size + (size & 1)
    tag, channels, rate = struct.unpack('<HHI', fmt[:8])
    bits = struct.unpack('<H', fmt[14:16])[0]
    if tag == 3 or (tag == 0xFFFE and bits == 32 and fmt[24:26] == b'\x03\x00'):
        x = np.frombuffer(data, '<f4').astype(float)
    elif bits == 16: x = np.frombuffer(data, '<i2') / 32768.0
    elif bits == 32: x = np.frombuffer(data, '<i4') / 2147483648.0
    else:
        b = np.frombuffer(data, np.uint8).reshape(-1, 3).astype(np.int32)
        x = ((b[:, 0] | (b[:, 1] << 8) | (b[:, 2] << 16)) << 8 >> 8) / 8388608.0
    return rate, x.reshape(-1, channels)


def db(v): return 20 * np.log10(max(v, 1e-12))


def strongest(s, rate):
    spectrum = np.abs(np.fft.rfft(s * np.hanning(len(s)), 1 << 22))
    k = int(np.argmax(spectrum[1:])) + 1
    a, b, c = np.log(spectrum[k - 1:k + 2] + 1e-20)
    return (k + 0.5 * (a - c) / (a - 2 * b + c)) * rate / (1 << 22)

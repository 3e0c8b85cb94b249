"""Where an exported impulse response starts (after the impulse at one second) and whether it carries
a room: the share of its energy after the first 5 ms, and how many samples are not silent. The
unchanged impulse shows as a peak of 1 with no energy after it."""
import array
import struct
import sys


def read_float_wav(path):
    data = open(path, "rb").read()
    position, layout, samples = 12, None, None
    while position < len(data):
        chunk = data[position:position + 4]
        size = struct.unpack("<I", data[position + 4:position + 8])[0]
        if chunk == b"fmt ":
            tag, channels, rate = struct.unpack("<HHI", data[position + 8:position + 16])
            bits = struct.unpack("<H", data[position + 22:position + 24])[0]
            layout = (tag, channels, rate, bits)
        if chunk == b"data":
            samples = data[position + 8:position + 8 + size]
            break
        position += 8 + size + (size & 1)
    tag, channels, rate, bits = layout
    if tag not in (3, 0xFFFE) or bits != 32:
        raise SystemExit("not a 32-bit float WAV: %r" % (layout,))
    values = array.array("f")
    values.frombytes(samples)
    return [values[c::channels] for c in range(channels)], rate


def main():
    for path in sys.argv[1:]:
        channels, rate = read_float_wav(path)
        length = len(channels[0])
        onset = min(next((n for n, x in enumerate(c) if abs(x) > 1e-4), length) for c in channels)
        peak = max(max(abs(x) for x in c) for c in channels)
        after = sum(x * x for c in channels for x in c[onset + int(0.005 * rate):onset + int(0.5 * rate)])
        total = sum(x * x for c in channels for x in c) or 1e-30
        sounding = sum(1 for c in channels for x in c if abs(x) > 1e-6)
        print("onset %.2f ms after 1 s, peak %.3f, energy after the first 5 ms %.1f %%, samples above -120 dBFS %d"
              % ((onset / rate - 1.0) * 1000.0, peak, 100.0 * after / total, sounding))


if __name__ == "__main__":
    main()

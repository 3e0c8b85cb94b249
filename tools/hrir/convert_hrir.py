#!/usr/bin/env python3
"""Builds the head-related response tables of resources/hrir/ from the compact KEMAR data set.

Input: earplug_data.txt as Debian's pd-earplug package ships it: 368 directions, each introduced by a
line naming its file ("H<elevation>e<azimuth>a.wav"), then 256 values with the left and the right
ear interleaved (left first), 128 taps per ear at 44.1 kHz. The directions cover azimuths 0 to 180
degrees on each elevation row; the other half of every row follows from the head's mirror symmetry.

Output, in the output folder:
- hrir_left_<rate>.f32 for 44100, 48000, 88200 and 96000 Hz: the left-ear responses of the 710
  real directions in slot order (row by row, azimuth entries ascending), the rate's tap count of
  little-endian 32-bit floats each. Zero slots and the right ear are not stored: the right-ear
  response at entry k of a row is the left-ear response at entry (count - k) mod count.
- HrirData.cpp: embeds the files with the assembler, building the eight 1008-slot tables (zero
  slots included, right ear by the mirror rule) as the symbols declared in room/HrirTables.h.

The conversion uses only the standard library and is deterministic: running it again on the same
input reproduces every output file bit for bit.
"""

import hashlib
import math
import re
import struct
import sys
from pathlib import Path

# The table grid: azimuth counts of the 14 elevation rows (-40 ... 90 degrees in 10-degree steps).
ELEVATIONS = list(range(-40, 91, 10))
AZIMUTH_COUNTS = [56, 60, 72, 72, 72, 72, 72, 60, 56, 45, 36, 24, 12, 1]
MAX_AZIMUTHS = 72
SLOT_COUNT = len(ELEVATIONS) * MAX_AZIMUTHS

SOURCE_RATE = 44100
SOURCE_TAPS = 128
RATES = [44100, 48000, 88200, 96000]

# Band-limited interpolation: Kaiser-windowed sinc with its cut-off at the source's Nyquist
# frequency, so that it passes the source samples through unchanged at whole-sample positions.
HALF_WIDTH = 32  # source samples on each side
KAISER_BETA = 8.6


def tap_count(rate):
    return (SOURCE_TAPS * rate + SOURCE_RATE // 2) // SOURCE_RATE


def azimuth_step(count):
    return 6.43 if count == 56 else 360.0 / count


def read_source(path):
    """Returns {(elevation, file azimuth): (left taps, right taps)} with the taps as exact floats."""
    directions = {}
    current = None
    for line in Path(path).read_text().splitlines():
        if line.startswith("*"):
            match = re.search(r"H(-?\d+)e(\d+)a\.wav", line)
            if match is None:
                sys.exit(f"unexpected header line: {line!r}")
            current = (int(match.group(1)), int(match.group(2)))
            if current in directions:
                sys.exit(f"direction listed twice: {current}")
            directions[current] = []
        elif line.strip():
            if current is None:
                sys.exit("values before the first header line")
            directions[current].extend(line.split())
    result = {}
    for key, texts in directions.items():
        if len(texts) != 2 * SOURCE_TAPS:
            sys.exit(f"{key}: {len(texts)} values, expected {2 * SOURCE_TAPS}")
        # The file prints 16-bit samples divided by 32768 to six decimals; rounding back to the
        # integer recovers each sample exactly (the printing error is at most 0.0164 of a step).
        samples = []
        for text in texts:
            scaled = float(text) * 32768.0
            integer = round(scaled)
            if abs(scaled - integer) > 0.02:
                sys.exit(f"{key}: {text} is not a 16-bit sample")
            samples.append(integer / 32768.0)
        result[key] = (samples[0::2], samples[1::2])
    return result


def build_left_table(source):
    """The left-ear responses of the 710 real slots, in slot order."""
    slots = []
    used = set()
    for elevation, count in zip(ELEVATIONS, AZIMUTH_COUNTS):
        row = sorted(az for (el, az) in source if el == elevation)
        stored = count // 2 + 1  # entries 0 ... count / 2 lie within 0 ... 180 degrees
        if len(row) != stored:
            sys.exit(f"elevation {elevation}: {len(row)} directions, expected {stored}")
        for k, file_azimuth in enumerate(row):
            if count > 1 and abs(k * azimuth_step(count) - file_azimuth) > 0.5:
                sys.exit(f"elevation {elevation}: file azimuth {file_azimuth} does not match entry {k}")
        for k in range(count):
            if k < stored:
                left, right = source[(elevation, row[k])]
                if (k == 0 or 2 * k == count) and left != right:
                    sys.exit(f"elevation {elevation}, entry {k}: ears differ on the median plane")
                slots.append(left)
                used.add((elevation, row[k]))
            else:
                # The mirrored direction: this ear hears what the other ear hears there.
                slots.append(source[(elevation, row[count - k])][1])
    if len(used) != len(source):
        sys.exit("the input holds directions outside the grid")
    return slots


def bessel_i0(x):
    total, term, k = 1.0, 1.0, 1
    while term > 1e-17 * total:
        term *= (x / (2.0 * k)) ** 2
        total += term
        k += 1
    return total


def kaiser(position):
    """Kaiser window over -HALF_WIDTH ... HALF_WIDTH source samples."""
    ratio = position / HALF_WIDTH
    if abs(ratio) >= 1.0:
        return 0.0
    return bessel_i0(KAISER_BETA * math.sqrt(1.0 - ratio * ratio)) / bessel_i0(KAISER_BETA)


def phase_kernel(fraction):
    """Weights of source samples n0 - HALF_WIDTH + 1 ... n0 + HALF_WIDTH for the time n0 + fraction."""
    sine = math.sin(math.pi * fraction)
    weights = []
    for m in range(-HALF_WIDTH + 1, HALF_WIDTH + 1):
        offset = fraction - m  # sin(pi (fraction - m)) = (-1)^m sin(pi fraction)
        sign = -1.0 if m % 2 else 1.0
        weights.append(sign * sine / (math.pi * offset) * kaiser(offset))
    return weights


def phase_kernels(rate):
    """The interpolation weights of every fractional position that the taps of a rate meet, keyed
    by the remainder of j * 44100 / rate."""
    kernels = {}
    for j in range(tap_count(rate)):
        remainder = (j * SOURCE_RATE) % rate
        if remainder and remainder not in kernels:
            kernels[remainder] = phase_kernel(remainder / rate)
    return kernels


def resample(taps, rate, kernels):
    """Tap j of the result is the band-limited source at time j / rate, scaled by 44100 / rate.

    Tap 0 of every rate sits at the source's tap 0, so the responses keep their time alignment;
    the scaling keeps the sum of the taps (the response at 0 Hz) and makes the energy scale by
    44100 / rate. Samples outside the source's 128 taps count as zero.
    """
    scale = SOURCE_RATE / rate
    result = []
    for j in range(tap_count(rate)):
        whole, remainder = divmod(j * SOURCE_RATE, rate)
        if remainder == 0:
            # A whole source sample: passed through exactly (at 88.2 kHz every even tap is half
            # the source tap, to the last bit).
            result.append(scale * taps[whole])
            continue
        weights = kernels[remainder]
        value = 0.0
        first = whole - HALF_WIDTH + 1
        for i, weight in enumerate(weights):
            n = first + i
            if 0 <= n < SOURCE_TAPS:
                value += weight * taps[n]
        result.append(scale * value)
    return result


def pack_floats(values):
    return struct.pack(f"<{len(values)}f", *values)


def assembly_source(digests):
    lines = [
        "// Generated by tools/hrir/convert_hrir.py (run tools/hrir/regenerate.sh); do not edit.",
        "//",
        "// Embeds the head-related response tables declared in room/HrirTables.h. The data files hold",
        "// the left-ear responses of the 710 real directions per rate; the assembler lays out the",
        "// 1008-slot tables, fills the unused slots with zeros and builds each right-ear row from the",
        "// left-ear row by the mirror rule (right entry k = left entry (count - k) mod count).",
        "// ZELT_HRIR_DIR, the absolute path of resources/hrir, comes from room/CMakeLists.txt. The",
        "// digests inside the assembly text make compiler caches see every change of the data files.",
        "",
        "#ifndef ZELT_HRIR_DIR",
        "#error ZELT_HRIR_DIR must name the folder of the head-related data files",
        "#endif",
        "",
        "// clang-format off",
        "asm(",
    ]

    def emit(text):
        lines.append(f'    "{text}\\n"')

    for name, digest in digests:
        emit(f"# {name} sha256 {digest}")
    emit(".pushsection .rodata")
    emit(".macro zelt_hrir_left_row file, bytes, first, count")
    emit("  .incbin \\\"\\\\file\\\", (\\\\first) * (\\\\bytes), (\\\\count) * (\\\\bytes)")
    emit(f"  .if (\\\\count) < {MAX_AZIMUTHS}")
    emit(f"  .zero ({MAX_AZIMUTHS} - (\\\\count)) * (\\\\bytes)")
    emit("  .endif")
    emit(".endm")
    emit(".macro zelt_hrir_right_row file, bytes, first, count")
    emit("  .incbin \\\"\\\\file\\\", (\\\\first) * (\\\\bytes), \\\\bytes")
    emit("  .set .Lzelt_hrir_slot, (\\\\first) + (\\\\count) - 1")
    emit("  .rept (\\\\count) - 1")
    emit("  .incbin \\\"\\\\file\\\", .Lzelt_hrir_slot * (\\\\bytes), \\\\bytes")
    emit("  .set .Lzelt_hrir_slot, .Lzelt_hrir_slot - 1")
    emit("  .endr")
    emit(f"  .if (\\\\count) < {MAX_AZIMUTHS}")
    emit(f"  .zero ({MAX_AZIMUTHS} - (\\\\count)) * (\\\\bytes)")
    emit("  .endif")
    emit(".endm")
    for rate in RATES:
        size = 4 * tap_count(rate)
        path = f'\\"" ZELT_HRIR_DIR "/hrir_left_{rate}.f32\\"'
        for ear in ("Left", "Right"):
            symbol = f"hrir{ear}{rate}"
            emit(".balign 64")
            emit(f".globl {symbol}")
            emit(f".hidden {symbol}")  # shared inside the module, not exported from it
            emit(f".type {symbol}, @object")
            emit(f".size {symbol}, {SLOT_COUNT * size}")
            emit(f"{symbol}:")
            first = 0
            for count in AZIMUTH_COUNTS:
                emit(f"zelt_hrir_{ear.lower()}_row {path}, {size}, {first}, {count}")
                first += count
    emit(".purgem zelt_hrir_left_row")
    emit(".purgem zelt_hrir_right_row")
    emit(".popsection")
    lines.append(");")
    lines.append("// clang-format on")
    return "\n".join(lines) + "\n"


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: convert_hrir.py <earplug_data.txt> <output folder>")
    output = Path(sys.argv[2])
    output.mkdir(parents=True, exist_ok=True)

    left = build_left_table(read_source(sys.argv[1]))

    digests = []
    for rate in RATES:
        if rate == SOURCE_RATE:
            responses = left
        else:
            kernels = phase_kernels(rate)
            responses = [resample(taps, rate, kernels) for taps in left]
        data = b"".join(pack_floats(taps) for taps in responses)
        name = f"hrir_left_{rate}.f32"
        (output / name).write_bytes(data)
        digests.append((name, hashlib.sha256(data).hexdigest()))
    (output / "HrirData.cpp").write_text(assembly_source(digests))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Compares the samples of two float WAV files. "same" passes when they are equal bit for bit;
"channels" prints each channel's peak and its largest difference from the reference."""
import struct
import sys


def read_float_wav(path):
    with open(path, "rb") as f:
        data = f.read()
    pos, channels, fmt, bits, samples = 12, 0, 0, 0, b""
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], int.from_bytes(data[pos + 4:pos + 8], "little")
        body = data[pos + 8:pos + 8 + size]
        if cid == b"fmt ":
            fmt, channels = struct.unpack_from("<HH", body)
            bits = struct.unpack_from("<H", body, 14)[0]
            if fmt == 0xFFFE:
                fmt = struct.unpack_from("<H", body, 24)[0]
        elif cid == b"data":
            samples = body
        pos += 8 + size + (size & 1)
    if fmt != 3 or bits != 32:
        sys.exit("%s: not a 32-bit float WAV file (format %d, %d bits)" % (path, fmt, bits))
    values = struct.unpack("<%df" % (len(samples) // 4), samples)
    return [values[c::channels] for c in range(channels)], samples


def main():
    mode, reference, actual = sys.argv[1:4]
    ref, ref_bytes = read_float_wav(reference)
    out, out_bytes = read_float_wav(actual)
    for c, channel in enumerate(out):
        peak = max((abs(v) for v in channel), default=0.0)
        against = ref[c] if c < len(ref) else [0.0] * len(channel)
        diff = max((abs(a - b) for a, b in zip(channel, against)), default=0.0)
        print("channel %d: %d frames, peak %.6f, largest difference %.6g" % (c, len(channel), peak, diff))
    if mode == "same" and (len(ref) != len(out) or ref_bytes != out_bytes):
        sys.exit("%s differs from %s" % (actual, reference))


if __name__ == "__main__":
    main()

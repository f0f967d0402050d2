#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""The example firmware image: 64 KiB of deterministic bytes.

A banner at offset 0, then a xorshift32 stream from a fixed seed, so that
every build makes the same image and every page has other bytes.
"""
import sys

SIZE = 64 * 1024
BANNER = b"TALMERO example firmware 1.06\0"
SEED = 0x1A2B3C4D


def image() -> bytes:
    out = bytearray(BANNER)
    state = SEED
    while len(out) < SIZE:
        state ^= (state << 13) & 0xFFFFFFFF
        state ^= state >> 17
        state ^= (state << 5) & 0xFFFFFFFF
        out += state.to_bytes(4, "little")
    return bytes(out[:SIZE])


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: example_image.py OUTPUT")
    with open(sys.argv[1], "wb") as f:
        f.write(image())

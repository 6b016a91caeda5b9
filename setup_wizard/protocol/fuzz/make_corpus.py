#!/usr/bin/python3
# Writes the seed corpus in corpus/ beside this script: one well-formed reply per handler, so the
# fuzzer starts inside the attribute walks. The files are committed; run this only to change them.
# Input layout (see fuzz_replies.cpp): byte 0 selects the exchange, bytes 1-8 are the key, the
# rest is the reply payload, a list of attributes (16-bit id, 32-bit length, value; little endian).
import os
import struct
import sys


def attr(i, v):
    return struct.pack("<HI", i, len(v)) + v


seeds = {
    "discover": bytes([0x00]) + bytes(8) + attr(0x0102, b"NAS1") + attr(0x0201, bytes([192, 168, 1, 100])) +
    attr(0x0101, bytes(6)) + attr(0x0601, b"1.1.1.1\r\n2.2.2.2") + attr(0x0001, b"\x01"),
    "info": bytes([0x81]) + bytes([1, 2, 3, 4, 5, 6, 7, 0]) + attr(0x0203, b"\x01") + attr(0x0004, b"\x01") +
    attr(0x0104, struct.pack("<i", 976760000)) + attr(0x0204, b"HD") + attr(0x0005, b"J") +
    attr(0x0105, struct.pack("<i", 5)) + attr(0x010B, b"1"),
    "conf": bytes([0x02]) + bytes([7, 0, 7, 0, 7, 0, 7, 0]) + attr(0x0100, b"\x01") + attr(0x0203, b"\x01") +
    attr(0x0201, bytes([10, 0, 0, 5])),
    "upgrade": bytes([0x13]) + bytes([3] * 8) + attr(0x0100, b"\x01") + attr(0x020B, b"\x01"),
    "install": bytes([0x0B]) + bytes(8) + attr(0x0100, b"\x01") + attr(0x050B, b"\x00"),
}

out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
os.makedirs(out, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(out, "seed-" + name), "wb") as f:
        f.write(data)

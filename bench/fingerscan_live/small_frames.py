#!/usr/bin/env python3
"""Writes a classic pcap of N small Ethernet frames (60 bytes: IPv4, UDP or
TCP, from a few hundred sources, DNS-looking and short payloads), the load
of the live benchmark.

usage: small_frames.py OUT.pcap [N]   (default 1000000)
"""
import random
import struct
import sys


def checksum(header):
    total = sum(struct.unpack("!10H", header))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def main():
    out, n = sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 1000000
    rng = random.Random(7)
    frames = []
    for i in range(4096):  # distinct frames, repeated in turn
        source = (10 << 24) | rng.randrange(400)
        proto = 17 if i % 3 else 6
        ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 46, i, 0, 64, proto, 0,
                         struct.pack("!I", source), bytes([192, 0, 2, 1]))
        ip = ip[:10] + struct.pack("!H", checksum(ip)) + ip[12:]
        if proto == 17:
            dport = 53 if i % 2 else rng.choice((123, 161, 5353))
            l4 = struct.pack("!HHHH", rng.randrange(1024, 65536), dport, 26, 0)
            l4 += struct.pack("!HHHHHH", i, 0x0100, 1, 0, 0, 0) + b"\x03www\x00"[:6]
        else:
            l4 = struct.pack("!HHIIBBHHH", rng.randrange(1024, 65536), 80, i, 0, 0x50, 0x02,
                             1024, 0, 0) + b"GET / "
        eth = b"\x02\x00\x00\x00\x00\x02" + b"\x02\x00\x00\x00\x00\x01" + b"\x08\x00"
        frame = (eth + ip + l4)[:60].ljust(60, b"\0")
        frames.append(frame)
    with open(out, "wb") as f:
        f.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 262144, 1))
        for i in range(n):
            f.write(struct.pack("<IIII", 1700000000 + i // 1000000, i % 1000000, 60, 60))
            f.write(frames[i % len(frames)])


if __name__ == "__main__":
    main()

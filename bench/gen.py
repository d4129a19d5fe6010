#!/usr/bin/env python3
"""Work for the benchmark: a netmail area of stored messages, and inbound
bundles (or bare packets) of type-2 packets, all addressed within net 250.

    gen.py area DIR COUNT NODES          DIR/N.msg, N from 2, to 250/100...
    gen.py packets DIR COUNT NODES       DIR/<8 hex>.pkt, one per sender,
                                         from 250/100... to 250/5

The texts are 200 bytes to 4 KB of printable lines ended by CR, from a
fixed seed, so every round and every program sees the same bytes.
"""
import os
import random
import struct
import sys

OURNET, OURNODE = 250, 5
FIRSTNODE = 100
LOCAL = 0x0100
DATE = b"23 Dec 26  22:40:00"


def field(text, width):
    return text[:width - 1].ljust(width, b"\0")


def msgtext(rng, n):
    size = rng.randint(200, 4096)
    out = bytearray(b"Benchmark message %d.\r" % n)
    words = [b"netmail", b"bundle", b"packet", b"node", b"route", b"echo", b"area", b"sysop", b"point", b"zone"]
    while len(out) < size:
        line = b" ".join(rng.choice(words) for _ in range(rng.randint(4, 12)))
        out += line + b"\r"
    return bytes(out[:size - 1]) + b"\r"


def storedmsg(rng, n, destnode):
    hdr = field(b"Bench Sender", 36) + field(b"Sysop", 36) + field(b"Benchmark %d" % n, 72) + field(DATE, 20)
    # timesread, destnode, orignode, cost, orignet, destnet
    hdr += struct.pack("<hhhhhh", 0, destnode, OURNODE, 0, OURNET, OURNET)
    hdr += b"\0" * 8 + struct.pack("<hHh", 0, LOCAL, 0)
    assert len(hdr) == 190
    return hdr + msgtext(rng, n) + b"\0"


def area(d, count, nodes):
    rng = random.Random(count * 7919 + nodes)
    os.makedirs(d, exist_ok=True)
    for i in range(count):
        n = i + 2  # the peer never exports 1.msg
        with open(os.path.join(d, "%d.msg" % n), "wb") as f:
            f.write(storedmsg(rng, n, FIRSTNODE + i % nodes))


def packets(d, count, nodes):
    rng = random.Random(count * 104729 + nodes)
    os.makedirs(d, exist_ok=True)
    per = [[] for _ in range(nodes)]
    for i in range(count):
        per[i % nodes].append(i)
    for s, msgs in enumerate(per):
        if not msgs:
            continue
        node = FIRSTNODE + s
        # orignode destnode year month day hour minute second baud type orignet destnet
        ph = struct.pack("<12h", node, OURNODE, 2026, 11, 23, 22, 40, 0, 0, 2, OURNET, OURNET)
        ph += bytes([0xFE, 0]) + b"\0" * 8 + struct.pack("<hh", 2, 2) + b"\0" * 20
        assert len(ph) == 58
        body = bytearray(ph)
        for i in msgs:
            body += struct.pack("<7h", 2, node, OURNODE, OURNET, OURNET, 0, 0)
            body += DATE + b"\0" + b"Sysop\0" + b"Bench Sender\0" + b"Inbound %d\0" % i
            body += msgtext(rng, i) + b"\0"
        body += b"\0\0"
        with open(os.path.join(d, "%04x%04x.pkt" % (s + 1, node)), "wb") as f:
            f.write(body)


if __name__ == "__main__":
    if len(sys.argv) != 5 or sys.argv[1] not in ("area", "packets"):
        sys.exit(__doc__)
    {"area": area, "packets": packets}[sys.argv[1]](sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))

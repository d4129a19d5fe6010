#!/usr/bin/env python3
"""Writes the seeds of to_fuzz and from_fuzz that start a run from what a
stopped run and a hostile sender leave (fuzz/corpus/{to,from}/left-*): an
existing seed's bytes, then files framed as fuzz/harness.h reads them
(FRAME, the index of a hidden name in LEFTOVERS, a suffix, a newline, the
file's bytes). Run it from anywhere; it rewrites those seeds only.

  fuzz/leftovers.py
"""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
FRAME = b"\x7ffzleft\x7f"
# The indexes of fuzz/harness.h's LEFTOVERS.
(PACKET, PACKED, NODEPACKET, NODEPACKED, MARKED, GROWING, GROWN, OUTBOUND, ATTACHMARK, NEWMSG, BASEPKT,
 UNPACKED, BUNDLEREC, EXTRACT, EXTRACT2, EXTRACTING, STOREDMARK, INBOUND, INLOCK, OUTLOCK) = range(20)


def frame(index, suffix, data):
    return FRAME + bytes([index]) + suffix + b"\n" + data


def seed(target, name):
    with open(os.path.join(HERE, "corpus", target, name), "rb") as f:
        return f.read()


def hdrsum(msg):
    """The checksum a `to` record keeps of a message header: 64-bit FNV-1a
    of its 190 bytes with the Sent bit clear."""
    raw = bytearray(msg[:190])
    struct.pack_into("<H", raw, 186, struct.unpack_from("<H", raw, 186)[0] & ~0x0008)
    h = 0xcbf29ce484222325
    for b in raw:
        h = ((h ^ b) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return h


def packet(orignode, destnode, net, msgs):
    """A type-2 packet of (subject, text) messages."""
    p = struct.pack("<12h", orignode, destnode, 2027, 0, 4, 2, 30, 0, 0, 2, net, net) + b"\0" * 34
    for subj, text in msgs:
        p += struct.pack("<7h", 2, orignode, destnode, net, net, 0, 0)
        p += b"04 Jan 27  02:30:00\0" + b"Sysop\0" + b"Sender\0" + subj + b"\0" + text + b"\0"
    return p + b"\0\0"


def tozip(name, data):
    """A stored zip of one member, as the bundles hold packets."""
    crc = zlib.crc32(data)
    n = name.encode()
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 10, 0, 0, 0, 0, crc, len(data), len(data), len(n), 0) + n
    central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 10, 0, 0, 0, 0, crc, len(data), len(data),
                          len(n), 0, 0, 0, 0, 0, 0) + n
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(central), len(local) + len(data), 0)
    return local + data + central + end


def toseeds():
    base = seed("to", "example0")          # options, then a message for 250/7
    msg = base[1:]
    node = b"00fa0007"
    rec = b"fardel packed\n0000abcd.PKT\n250 7\n1 %016x S\n.\n" % hdrsum(msg)
    hidden = packet(5, 7, 250, [(b"Hello", b"a packet a stopped run made")])
    bundle = tozip("0000abcd.PKT", hidden)
    out = {
        # A node's packet and its record, as a run stopped before its archiver.
        "left-record": base + frame(NODEPACKED, node + b"-0000abcd", rec)
        + frame(NODEPACKET, node + b"-0000abcd", hidden),
        # The pair of the version that named no packet, cut short.
        "left-old-pair": base + frame(PACKED, b"", rec[:30]) + frame(PACKET, b"", hidden[:70]),
        # The marks left for the disk, naming the record, and the record.
        "left-marked": base + frame(MARKED, b"", b"fardel marked\n00000000-dead-beef-0000-000000000001\n"
                                    b".fardel-packed-00fa0007-0000abcd\n.\n")
        + frame(NODEPACKED, node + b"-0000abcd", rec),
        # A bundle that was growing, its copy and the note of its size.
        "left-growing": base + frame(GROWING, b"", b"%d FARDEL\\0000fffe.MO0\n" % len(bundle))
        + frame(GROWN, b"", bundle) + frame(OUTBOUND, b"0000fffe.MO0", bundle[:40])
        + frame(NODEPACKED, node + b"-0000abcd", rec),
        # A hidden attach message name without its message, a bundle
        # nothing announces, a busy file and a flow file.
        "left-outbound": base + frame(ATTACHMARK, b"2-00ab", msg[:100])
        + frame(OUTBOUND, b"0000fffe.TU1", bundle) + frame(OUTBOUND, b"00fa0007.bsy", b"12345 fardel\n")
        + frame(OUTBOUND, b"00fa0007.flo", b"^FARDEL/0000fffe.TU1\n~FARDEL/0000fffe.TU0\n")
        + frame(NEWMSG, b"99-2.MSG", msg[:150]) + frame(OUTLOCK, b"", b""),
        # A packet of the base directory and a record beside nothing.
        "left-basepacket": base + frame(BASEPKT, b"0000abcd", hidden)
        + frame(NODEPACKED, b"00fa0008-0000abce", b"fardel packed\n0000abce.PKT\n250 8\n2 0 D\n.\n"),
    }
    return out


def fromseeds():
    two, short = seed("from", "two"), seed("from", "short")
    crc = zlib.crc32(two)
    entry = b"R 1a2b3c\nP %d %08x 00000001.PKT\n" % (len(two), crc)
    bundle = tozip("00000002.PKT", short)
    stored = (b"Sender".ljust(36, b"\0") + b"Sysop".ljust(36, b"\0") + b"Hello".ljust(72, b"\0")
              + b"05 Mar 92  14:07:33".ljust(20, b"\0") + b"\0" * 26)
    out = {
        # The packet's record: its first message stored, the second begun.
        "left-record": two + frame(UNPACKED, b"00000001.PKT.rec", entry + b"?0.1?1"),
        # A record of an earlier version, cut short in its entry line.
        "left-record-old": two + frame(UNPACKED, b"00000001.PKT.rec", b"P %d %08x 0000" % (len(two), crc)),
        # A bundle of the inbound, its record and what its unarchiver left.
        "left-bundle": short + frame(INBOUND, b"0000FFFE.SU0", short)
        + frame(BUNDLEREC, b"0000FFFE.SU0.rec", b"B %d 1767225600 inbound/0000FFFE.SU0\n" % len(short)
                + b"R 77\nP %d %08x 00000002.PKT\n.1" % (len(short), zlib.crc32(short)))
        + frame(EXTRACT, b"00000002.PKT", short[:80]) + frame(EXTRACT, b"NOTAPKT.TXT", b"x"),
        # A zip bundle, a second extraction directory and its leftover.
        "left-zip": short + frame(INBOUND, b"0000FFFE.MO1", bundle) + frame(EXTRACT2, b"", b"")
        + frame(EXTRACTING, b"", b"") + frame(INLOCK, b"", b""),
        # A message a power cut left cut short, its hidden name proving it
        # the stopped run's own, and its record's count.
        "left-cut-message": two + frame(STOREDMARK, b"1-1a2b3c", stored)
        + frame(UNPACKED, b"00000001.PKT.rec", entry + b"?0.1?1"),
        # A second packet in the base directory and a nameless message.
        "left-basepacket": short + frame(BASEPKT, b"0000abcd", two) + frame(NEWMSG, b"7-3.MSG", stored),
    }
    return out


def main():
    for target, seeds in (("to", toseeds()), ("from", fromseeds())):
        for name, data in seeds.items():
            with open(os.path.join(HERE, "corpus", target, name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()

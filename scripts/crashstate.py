#!/usr/bin/env python3
"""The crash-state check of both jobs: does a kill or a power cut at any
point lose, repeat, cut or leave unannounced a message?

  scripts/crashstate.py [--fardel build/fardel] [--rows ROW,ROW...]
                        [--sizes "10x2 50x5"] [--models kill,ext4,posix]
                        [--all-points] [--rerun] [--report] [--verbose]
                        [--rerun-all | --rerun-most N] [--rerun-mailer]
                        [--rerun-nested N [--rerun-nested-most M]] [--rerun-jobs J]
                        [--rerun-with BINARY] [--row-jobs R] [--keep DIR]

Each row runs one job over a fresh base directory under the trace checker
of tools/crashcheck (CRASHCHECK_DIR names another copy of it), which
builds the crash state that each persistence model allows after every
destructive step. The rows:

  to/attach, to/bso    `to` with attach messages, with flow files
  to/attach/grow, to/bso/grow
                       `to` run once before, so that the traced run adds
                       to bundles that hold mail already
  to/attach/killsent, to/bso/killsent
                       every third message has Kill/Sent: deleted once packed
  from                 `from` over zip bundles
  from/bare            `from` over packets left in the base directory
  from/bso/bare        `from` with flow files over a mailer's bare packets
                       in the inbound

The checker's judgement of a state knows where mail waits between runs
but not the records by which our next run decides which copy it takes; so
every state is first turned into what the next run will act on (see
`nextrun`), and only then judged by the checker.

A row passes when no state of any model loses a message, keeps one in two
places, holds a cut file or a bundle that nothing announces, and the run
itself left every message delivered (packed into a bundle for `to`, stored
for `from`). With --rerun, each crash state is also put on disk and the
job run on it once more: what that run leaves must hold every message in
one place, nothing cut or unannounced (a check of the judgement above that
does not rest on our reading of the records). --all-points takes a crash state after
every step, not only after destructive ones.

The checker's judge by outcome (see tools/crashcheck/README.md) runs the
job twice on every crash state (--rerun-all) or on an even sample of at
most N of them a model (--rerun-most N), in a private mount namespace
where the traced run had its base directory, after a power cut under a
new boot id; --rerun-mailer puts a mailer's session (`to`) or a tosser's
pass (`from`) between the crash and the runs, --rerun-nested N a second
crash in the run that completes N of the states. A row fails when any of
those states ends with a message lost, in two places, cut, in a bundle
that nothing announces, or (`from`) stored and still waiting inbound.

Exits 1 when a row fails, unless --report (then it only prints).
"""
import argparse
import io
import os
import re
import shutil
import subprocess
import struct
import sys
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
CHECKER = os.environ.get("CRASHCHECK_DIR") or os.path.join(ROOT, "tools", "crashcheck")

sys.dont_write_bytecode = True      # no compiled copies left in the checker's folder
sys.path.insert(0, CHECKER)
try:
    import crashcheck as cc
except ImportError:
    sys.exit("crashstate: no crash checker at %s (set CRASHCHECK_DIR)" % CHECKER)

# A bundle's extension is a day's (two letters and a digit or letter) or,
# with BASE36, three base-36 digits of the time ("T03" at some minutes of
# the day): the checker's own pattern takes only the first kind, so at
# those minutes it would find no mail in the bundles at all.
cc.BUNDLE = re.compile(r"^[0-9a-f]{8}\.(?!(?:bsy|csy|flo|clo|dlo|hlo|ilo|out|cut|dut|hut|iut|pkt|try|hld|req)$)"
                       r"[0-9a-z]{3}$", re.I)

PKTHDR, MSGHDR = 58, 190
# row -> (job, mailer, what else it sets up)
ROWS = {"to/attach": ("to", "attach", ""), "to/bso": ("to", "bso", ""), "from": ("from", "attach", ""),
        "to/attach/grow": ("to", "attach", "grow"), "to/bso/grow": ("to", "bso", "grow"),
        "from/bare": ("from", "attach", "bare"), "from/bso/bare": ("from", "bso", "bsobare"),
        "to/attach/killsent": ("to", "attach", "killsent"), "to/bso/killsent": ("to", "bso", "killsent")}
# The rows run when --rows names none.
DEFAULTROWS = ("to/attach", "to/bso", "from", "to/attach/grow", "to/bso/grow", "from/bare")
MODELS = ("kill", "ext4", "posix")


# ------------------------------------------------------------ the state
class State:
    """A crash state (native path -> bytes) seen from the base directory,
    with names found regardless of case, as the program finds them."""

    def __init__(self, root, files):
        self.root = root.rstrip("/")
        self.files = dict(files)
        self.folded = {}
        for p in sorted(self.files, reverse=True):
            self.folded[p.lower()] = p      # among several, the first in byte order

    def path(self, rel):
        return self.root + "/" + rel

    def find(self, rel):
        """The path of the file `rel` names: the exact name, else one that
        differs only in case."""
        p = self.path(rel)
        if p in self.files:
            return p
        q = self.folded.get(p.lower())
        return q if q in self.files else None

    def get(self, rel):
        p = self.find(rel)
        return None if p is None else self.files[p]

    def put(self, rel, blob):
        """The file `rel` names (made with that name when there is none) holds blob."""
        p = self.find(rel) or self.path(rel)
        self.files[p] = blob
        self.folded.setdefault(p.lower(), p)

    def drop(self, rel):
        p = self.find(rel)
        if p is not None:
            del self.files[p]
            if self.folded.get(p.lower()) == p:
                del self.folded[p.lower()]
                for q in sorted(self.files):
                    if q.lower() == p.lower():
                        self.folded[p.lower()] = q
                        break

    def where(self, d):
        """(file name, path) of every file right in the directory `d`."""
        pre = self.path(d) + "/" if d else self.root + "/"
        return [(p[len(pre):], p) for p in sorted(self.files)
                if p.startswith(pre) and "/" not in p[len(pre):]]


# ------------------------------------------------------------ packets
def msgstarts(blob):
    """Where the packed messages of a type-2 packet begin, then where the
    last whole one ends."""
    out = []
    at = PKTHDR
    while at + 2 <= len(blob) and struct.unpack_from("<h", blob, at)[0] == 2:
        nxt = at + 14
        for _ in range(5):          # date, to, from, subject, text
            e = blob.find(b"\0", nxt)
            if e < 0:
                return out + [at]
            nxt = e + 1
        out.append(at)
        at = nxt
    return out + [at]


def skipped(blob, stored):
    """The packet as a run that skips its first `stored` messages takes it."""
    if stored <= 0 or len(blob) < PKTHDR:
        return blob
    starts = msgstarts(blob)
    return blob[:PKTHDR] + blob[starts[min(stored, len(starts) - 1)]:starts[-1]] + b"\0\0"


def zipof(members):
    """A bundle of the members (name: bytes)."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED) as dst:
        for n, d in members.items():
            dst.writestr(n, d)
    return out.getvalue()


def addzip(blob, name, data):
    """The bundle with one member more (None when it cannot be read)."""
    try:
        src = zipfile.ZipFile(io.BytesIO(blob))
        got = {i.filename: src.read(i) for i in src.infolist()}
    except Exception:
        return None
    got[name] = data
    return zipof(got)


def rezip(blob, change):
    """The bundle with change(member name, bytes) applied to each member (None
    drops it); the bundle unchanged when it cannot be read."""
    try:
        src = zipfile.ZipFile(io.BytesIO(blob))
        out = io.BytesIO()
        with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED) as dst:
            for info in src.infolist():
                data = change(info.filename, src.read(info))
                if data is not None:
                    dst.writestr(info.filename, data)
        return out.getvalue()
    except Exception:
        return blob


# ------------------------------------------------------------ to
PACKING, PACKED, MARKED = ".fardel-packet", ".fardel-packed", ".fardel-marked"
GROWN, GROWING = "FARDEL/.fardel-grown", ".fardel-growing"
ARCHIVING, ARCHIVED, BUILDING = ".fardel-archiving", ".fardel-archived", ".fardel-building-"
NEXTRUN_FLOW = "FARDEL/crashstate-next-run.flo"
BUSY = re.compile(r"^[0-9a-fA-F]{8}\.[bB][sS][yY]$")
OURBUSY = re.compile(rb"^[1-9][0-9]* fardel [0-9a-fA-F-]+ [0-9-]+ [0-9a-f-]+ [0-9-]+\n$")


def hdrsum(blob, withtext=False):
    """The checksum a packed record keeps of a message: 64-bit FNV-1a of its
    190-byte header with the Sent bit clear, then (in a record of version 2)
    its text up to its NUL."""
    raw = bytearray(blob[:MSGHDR])
    attr = struct.unpack_from("<H", raw, 186)[0] & ~cc.SENT
    struct.pack_into("<H", raw, 186, attr)
    if withtext:
        raw += blob[MSGHDR:].split(b"\0", 1)[0]
    h = 0xcbf29ce484222325
    for b in raw:
        h = ((h ^ b) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return h


def packedrecord(text):
    """(packet name, net, node, [(number, checksum, delete, withtext)]) of
    a whole packed record, else None: a record without its end mark was cut
    short before the run that wrote it went on. A record of version 2 says
    so in its first line, and its checksums cover the text too."""
    ls = text.split(b"\n")
    if not ls or ls[-1] != b"":
        return None
    ls = ls[:-1]
    if len(ls) < 4 or ls[0] not in (b"fardel packed", b"fardel packed 2") or ls[-1] != b".":
        return None
    withtext = ls[0] == b"fardel packed 2"
    name = ls[1].decode("latin-1")
    if not name or any(c in name for c in "/\\:"):
        return None
    dest = ls[2].split()
    if len(dest) != 2:
        return None
    msgs = []
    for ln in ls[3:-1]:
        w = ln.split()
        # A fourth word: the message's flavour letter, for one not normal.
        if len(w) not in (3, 4) or w[2] not in (b"S", b"D") or (len(w) == 4 and w[3] not in (b"h", b"f", b"d", b"c", b"i")):
            return None
        msgs.append((int(w[0]), int(w[1], 16), w[2] == b"D", withtext))
    return name, int(dest[0]), int(dest[1]), msgs


def nextto(st, model):
    """What `to` makes of the packets that a stopped run was handing over.
    First the note of marks left for the disk: after a kill (the same boot)
    the marks it names are made, so their records go; after a power cut it
    counts for nothing. Then each whole record, in name order (a record of
    an earlier version under PACKED itself, with its packet under PACKING):
    its packet, still lying under its hidden name, is archived
    again, into the node's bundle (which only a working copy of it ever
    grew), replacing its copy there, unless a note of its round names it in
    a working copy that is gone (the copy took its bundle's place: the
    packet is in the bundle, or was sent with it); and the messages the
    record lists are marked. The notes, the working copies and an earlier
    version's copy of a growing bundle go. A record
    without its end mark, and a hidden packet without a whole record, go:
    their messages wait unmarked."""
    note = st.get(MARKED)
    if note is not None:
        ls = note.split(b"\n")
        if model == "kill" and len(ls) >= 4 and ls[0] == b"fardel marked" and ls[-2:] == [b".", b""]:
            for rec in ls[2:-2]:
                name = rec.decode("latin-1")
                if name.startswith(PACKED + "-") and "/" not in name:
                    st.drop(name)
        st.drop(MARKED)
    # The notes of rounds (in the outbound directory): a packet in a working
    # copy that is gone is in its bundle, and is never archived again; a
    # copy still there, and a note never renamed, are unfinished work that
    # goes (the bundle was never touched).
    inbundle = set()
    outbound = st.where("FARDEL")
    names = set(b for b, _ in outbound)
    for b, p in outbound:
        if b.startswith(ARCHIVED + "-"):
            ls = (st.files[p] or b"").split(b"\n")
            if len(ls) >= 3 and ls[0] == b"fardel archived 1" and ls[-2:] == [b".", b""]:
                work = None
                for ln in ls[1:-2]:
                    if ln.startswith(b"W "):
                        work = ln[2:].decode("latin-1")
                    elif ln.startswith(b"R ") and work is not None and work not in names:
                        inbundle.add(ln[2:].decode("latin-1"))
        if b.startswith(ARCHIVED + "-") or b.startswith(ARCHIVING + "-") or b.startswith(BUILDING):
            st.drop("FARDEL/" + b)
    here = [b for b, _ in st.where("")]
    records = sorted(b for b in here if b == PACKED or b.startswith(PACKED + "-"))
    kept = set()
    # A bundle that grew is put back once, before the first packet goes
    # into a bundle again: the copy is of the bundle of the last packet.
    putdone = False
    for recname in records:
        got = packedrecord(st.get(recname))
        if got is not None and recname != PACKED:
            name, net, node, _ = got
            if recname != packedname(PACKED, net, node, name):
                got = None
        if got is None:
            st.drop(recname)
            continue
        name, net, node, msgs = got
        hidden = PACKING if recname == PACKED else packedname(PACKING, net, node, name)
        kept.add(hidden)
        # Only the hidden packet tells that it is still to be archived: a
        # file of its own name may be another node's packet of that name.
        packing = st.get(hidden)
        if recname in inbundle:
            st.drop(hidden)
            packing = None
        if packing is not None:
            if not putdone:
                putback(st)
                putdone = True
            stem = "%04x%04x" % ((cc.OURNET - net) & 0xFFFF, (cc.OURNODE - node) & 0xFFFF)
            mine = [(b, p) for b, p in st.where("FARDEL") if cc.BUNDLE.match(b) and b[:8].lower() == stem]
            holders = [(b, p) for b, p in mine
                       if any(os.path.basename(n).lower() == name.lower() for n in members(st.files[p]))]
            # The archiver replaces the copy of that name in the node's bundle
            # it adds to; should two of the node's bundles hold one, both copies
            # are left to count.
            if len(holders) == 1:
                p = holders[0][1]
                st.files[p] = rezip(st.files[p], lambda n, d: None if os.path.basename(n).lower() == name.lower() else d)
            # The packet under its own name is the hidden one's second name
            # (the run left it before its archiver took it): it goes first.
            # Two nodes' packets may have one name, so each goes into its
            # node's bundle before the next: a bundle that holds a copy of
            # it, else one of the node's, else a new one (which the end of
            # the run announces).
            if st.get(name) == packing:
                st.drop(name)
            into = holders[0][1] if len(holders) == 1 else mine[0][1] if mine else None
            if into is None:
                st.put("FARDEL/%s.mo0" % stem, b"")
                into = st.find("FARDEL/%s.mo0" % stem)
            # An empty bundle (a power cut took its data) is made afresh.
            grown = addzip(st.files[into] or zipof({}), name, packing)
            if grown is None:
                st.put(name, packing)       # no bundle the archiver can add to
            else:
                st.files[into] = grown
            st.drop(hidden)
        for num, sm, delete, withtext in msgs:
            rel = "netmail/%d.MSG" % num
            blob = st.get(rel)
            if blob is None or len(blob) < MSGHDR or hdrsum(blob, withtext) != sm:
                continue                # gone, cut, or another message took the number
            if delete:
                st.drop(rel)
            else:
                raw = bytearray(blob)
                struct.pack_into("<H", raw, 186, struct.unpack_from("<H", raw, 186)[0] | cc.SENT)
                st.put(rel, bytes(raw))
        st.drop(recname)
    for b in here:
        if (b == PACKING or b.startswith(PACKING + "-")) and b not in kept:
            st.drop(b)
    st.drop(GROWN)
    st.drop(GROWING)


def packedname(prefix, net, node, packet):
    """The hidden name of a packet (PACKING) or of its record (PACKED): the
    node as the flow files name it, and the packet's name without its
    extension."""
    return "%s-%04x%04x-%s" % (prefix, net & 0xFFFF, node & 0xFFFF, packet.split(".", 1)[0])


def putback(st):
    """A bundle that an earlier version was growing when its run stopped is
    put back from its copy, when the note beside the record names it, the
    copy has the size the note gives (one the run was stopped in the middle
    of is no copy) and the bundle is still there; then the copy and the
    note go."""
    grown, note = st.get(GROWN), st.get(GROWING)
    m = re.match(rb"\s*([+-]?[0-9]+) ([^\n]+)\n", note or b"")
    if grown is not None and m and int(m.group(1)) == len(grown):
        bundle = m.group(2).decode("latin-1").replace("\\", "/")
        if bundle.startswith(st.root + "/"):
            bundle = bundle[len(st.root) + 1:]
        # Only while the bundle is still there: a mailer that took it has
        # sent what the copy holds.
        if not bundle.startswith("/") and st.find(bundle) != st.find(GROWN) and st.get(bundle) is not None:
            st.put(bundle, grown)
    st.drop(GROWN)
    st.drop(GROWING)


def announceleft(st, model):
    """The end of every `to` run announces each bundle of ours in the outbound
    that is not empty and that nothing names yet; with flow files, not for
    a node whose busy file someone holds. After a kill, the busy file the
    run held is of our form ("<pid> fardel <boot id> <pid namespace> <machine id> <start>") and
    names a process of this start of the system that has ended: the next
    run removes it. After a power cut no busy file proves its process gone
    (another boot id may be another system's that still runs): the user
    removes the busy files left from before the restart, as for any
    mailer's after a crash, before the next run; so the state is judged as
    that run finds it then, without them."""
    cfg = (st.get("FARDEL.CFG") or b"").upper().split(b"\n")
    flow = any(ln.split()[:2] == [b"MAILER", b"BSO"] for ln in cfg)
    for b, p in st.where("FARDEL"):
        if not cc.BUNDLE.match(b) or not st.files[p]:
            continue
        if flow and model == "kill":
            net = (cc.OURNET - int(b[:4], 16)) & 0xFFFF
            node = (cc.OURNODE - int(b[4:8], 16)) & 0xFFFF
            bsy = st.get("FARDEL/%04x%04x.bsy" % (net, node))
            if bsy is not None and not OURBUSY.match(bsy):
                continue
        st.put(NEXTRUN_FLOW, (st.get(NEXTRUN_FLOW) or b"") + b.encode("latin-1") + b"\n")


def members(blob):
    try:
        return zipfile.ZipFile(io.BytesIO(blob)).namelist()
    except Exception:
        return []


# ------------------------------------------------------------ from
BUNDLEREC, UNPACKEDREC, REC = ".fardel-bundle-", ".fardel-unpacked-", ".rec"
DOTS = re.compile(rb"^[.?0-9]+$")


def entryof(ln):
    """(packet name, size, crc) of an entry line "P <size> <crc> <name>", else None."""
    m = re.match(rb"P\s*([+-]?[0-9]+)\s*", ln)
    h = m and re.match(rb"[0-9a-fA-F]{1,8}", ln[m.end():])
    if not h:
        return None
    name = ln[m.end() + h.end():].lstrip(b" \t\r\v\f")
    return (name, int(m.group(1)), int(h.group(0), 16)) if name else None


class Entries:
    """A record's entry lines: an entry line names a packet; then, for each
    of its messages, "?<n>" (n: the highest message number) before the
    message is written and ".<k>" once it is stored as message k (an
    earlier version wrote the dot alone). A line of any other form (one cut
    short) counts for nothing. A dot naming a message that the next run
    removed as its own cut-short work (`removed`) ends the count of its
    packet."""

    def __init__(self, lines, removed=()):
        # Each run's entries follow a line "R <token>"; `removed` holds
        # (number, token) pairs.
        self.count = {}         # (packet name, size, crc) -> messages stored
        self.pending = None     # (that key, n) of a "?<n>" that ends the record
        self.counted = set()    # the message numbers its dots count
        holed = set()
        at = None
        token = b""
        for ln in lines:
            if not ln:
                continue
            if ln.startswith(b"R "):
                token, at, self.pending = ln[2:], None, None
                continue
            if DOTS.match(ln):
                i = 0
                while at is not None and i < len(ln):
                    if ln[i:i + 1] in (b".", b"?"):
                        num = re.match(rb"[0-9]*", ln[i + 1:]).group(0)
                        n = int(num) if 0 < len(num) < 7 else None
                        if ln[i:i + 1] == b"?":
                            self.pending = (at, n) if n is not None and at not in holed else None
                        else:
                            if n and (n, token) in removed:
                                holed.add(at)
                            if at not in holed:
                                self.count[at] += 1
                                if n:
                                    self.counted.add(n)
                            self.pending = None
                        i += 1 + len(num)
                    else:
                        i += 1
                continue
            self.pending = None
            at = entryof(ln)
            if at is not None:
                self.count.setdefault(at, 0)

    def stored(self, st, name, blob):
        """What the next run skips of this packet: the dots of its entries
        (believed only for a packet of that name, size and CRC), and the
        message after them too when a "?<n>" without its dot ends the
        record and a whole message numbered above n is that message."""
        key = (name.encode("latin-1"), len(blob), zlib.crc32(blob))
        n = self.count.get(key, 0)
        if self.pending and self.pending[0] == key:
            msgs = cc.parse_packet(blob)
            if n < len(msgs) and instore(st, msgs[n], self.pending[1]):
                n += 1
        return n


def instore(st, msg, above):
    """Whether a whole stored message numbered above `above` is `msg`."""
    subj, text = msg
    for rel, p in st.where("netmail"):
        m = re.match(r"^(\d+)\.msg$", rel, re.I)
        if m and int(m.group(1)) > above:
            got = cc.parse_msg(st.files[p])
            if got and got[3] and got[0] == subj and text in got[2]:
                return True
    return False


INMARK, OUTMARK = ".fardel-stored-", ".fardel-attach-"
MARKNAME = re.compile(r"^(%s|%s)([0-9]{1,5})(?:-(.*))?$" % (re.escape(INMARK), re.escape(OUTMARK)), re.S)


def wholemsg(blob):
    """What a reader takes for a whole stored message: a header that is not
    all NULs, and text ended by a NUL."""
    return len(blob) > MSGHDR and blob[:MSGHDR].strip(b"\0") != b"" and b"\0" in blob[MSGHDR:]


def settlemarks(st, mark):
    """At the start of a run: each message that a mark of the job (a second
    name of the very file, "netmail/<mark><n>-<its run's token>", made
    before the message's own) proves the job's own and that is not whole is
    removed, with its mark; a mark whose message is gone or another file
    goes. Gives (the (number, token) pairs removed, number -> bytes of the
    whole ones, which a later message of the same bytes counts as stored
    once)."""
    removed, copies = set(), {}
    for rel, p in st.where("netmail"):
        m = MARKNAME.match(rel)
        if not m or m.group(1) != mark:
            continue
        n, token = int(m.group(2)), m.group(3).encode("latin-1")
        msg = "netmail/%d.MSG" % n
        blob = st.get(msg)
        # Without inodes, the message whose bytes are the mark's is the file.
        if blob is None or blob != st.files[p]:
            st.drop("netmail/" + rel)
        elif wholemsg(blob):
            copies[n] = blob
        else:
            st.drop(msg)
            st.drop("netmail/" + rel)
            removed.add((n, token))
    return removed, copies


def restored(st, name, blob, ents, copies):
    """The packet as the next run takes it: past what the record counts,
    without the messages a whole copy left by the stopped run stands for
    (each copy for one message)."""
    for n in ents.counted:
        copies.pop(n, None)
    rest = skipped(blob, ents.stored(st, name, blob))
    if not copies or len(rest) < PKTHDR:
        return rest
    starts = msgstarts(rest)
    keep = []
    for a, b in zip(starts, starts[1:]):
        msg = cc.parse_packet(rest[:PKTHDR] + rest[a:b] + b"\0\0")
        hit = None
        for n, c in copies.items():
            got = cc.parse_msg(c)
            if msg and got and got[0] == msg[0][0] and got[2] == msg[0][1]:
                hit = n
                break
        if hit is None:
            keep.append(rest[a:b])
        else:
            del copies[hit]
    return rest[:PKTHDR] + b"".join(keep) + b"\0\0"


def nextfrom(st):
    """What `from` makes of its records: a bundle that is still there (the
    size its record gives) is extracted again and each of its packets
    unpacked past what the record counts; so is a packet of the base
    directory past the count of its own record. A record whose bundle or
    packet is gone is swept away: everything it counted was stored. First,
    the messages the marks prove cut short go (see `settlemarks`); each
    whole one stands for a message of its bytes, in a packet with a record
    or without one."""
    removed, copies = settlemarks(st, INMARK)
    recorded = set()
    for rel, p in st.where(""):
        if rel.startswith(BUNDLEREC) and rel.endswith(REC):
            ls = st.files[p].split(b"\n")
            head = ls[0].split(b" ", 3)
            if len(head) != 4 or head[0] != b"B" or not head[1].isdigit():
                continue
            bundle = head[3].decode("latin-1")
            blob = st.files.get(bundle)
            if blob is None or len(blob) != int(head[1]):
                continue            # not this bundle's: the next run starts it afresh
            ents = Entries(ls[1:], removed)
            recorded.add(bundle)
            st.files[bundle] = rezip(blob, lambda n, d: restored(st, os.path.basename(n), d, ents, copies)
                                     if n.lower().endswith(".pkt") else d)
        elif rel.startswith(UNPACKEDREC) and rel.endswith(REC):
            name = rel[len(UNPACKEDREC):-len(REC)]
            pkt = st.path(name)
            if pkt in st.files:
                ents = Entries(st.files[p].split(b"\n"), removed)
                recorded.add(pkt)
                st.files[pkt] = restored(st, name, st.files[pkt], ents, copies)
    # A packet or bundle whose record the stopped run had not written yet
    # (its writes wait while every message has its mark): the whole copies
    # the marks prove stand for its messages all the same.
    if copies:
        for rel, p in st.where(""):
            if p not in recorded and rel.lower().endswith(".pkt") and not rel.startswith("."):
                st.files[p] = restored(st, rel, st.files[p], Entries([]), copies)
        for rel, p in st.where("inbound"):
            if p not in recorded and not rel.startswith(".") and not rel.lower().endswith(".flo"):
                st.files[p] = rezip(st.files[p], lambda n, d: restored(st, os.path.basename(n), d, Entries([]), copies)
                                    if n.lower().endswith(".pkt") else d)


# ------------------------------------------------------------ the next run
def nextrun(job, root, state, model):
    """The crash state as the next run will act on it: our records applied
    the way the job's recovery reads them, after a crash of the model."""
    st = State(root, state)
    if job == "to":
        settlemarks(st, OUTMARK)
        nextto(st, model)
        announceleft(st, model)
    else:
        if bsobare:
            takebare(st)
        nextfrom(st)
    return st.files


def takebare(st):
    """`from` with flow files first moves the mailer's bare packets of the
    inbound into the base directory: under their own name, or a packet of
    the same bytes there already stands for one (a copy whose original a
    stopped run had not removed yet), or under the next free name of eight
    hex digits."""
    for rel, p in st.where("inbound"):
        if not rel.lower().endswith(".pkt"):
            continue
        blob = st.files[p]
        st.drop("inbound/" + rel)
        name, i = rel, 0
        while st.find(name) is not None and st.get(name) != blob:
            i += 1
            stem, _, ext = rel.rpartition(".")
            n = int(stem, 16) + i if len(stem) == 8 and re.match(r"^[0-9a-fA-F]{8}$", stem) else i - 1
            name = "%08x.%s" % (n & 0xFFFFFFFF, ext)
        if st.find(name) is None:
            st.put(name, blob)


def delivered(job, root, files, orig):
    """How many original messages the run left where its work puts them:
    for `to` in a readable bundle of the outbound, for `from` as a stored
    message of the netmail area."""
    root = root.rstrip("/")
    seen = set()
    for p, blob in files.items():
        rel = p[len(root) + 1:]
        d, base = os.path.dirname(rel), os.path.basename(rel)
        if job == "to" and d == "FARDEL" and cc.BUNDLE.match(base):
            for subj, text in cc.parse_zip(blob) or []:
                if subj in orig and orig[subj] in text:
                    seen.add(subj)
        if job == "from" and d == "netmail" and base.lower().endswith(".msg") and not base.startswith("."):
            m = cc.parse_msg(blob)
            if m and m[3] and m[0] in orig and orig[m[0]] in m[2]:
                seen.add(m[0])
    return len(seen)


# The shared judgement, given the state the next run will see. Its run()
# looks `check` up when it calls it, so this is where our records come in.
shared_check = cc.check


def check(job, root, state, orig, model=None):
    state = nextrun(job, root, state, model or crashmodel[0])
    c = shared_check(job, root, state, orig)
    if job == "to":
        # An empty file under a bundle name of the outbound is a bundle the
        # mailer has sent (it truncates what it sent): the next run starts
        # it afresh, and it holds no mail to lose. Not a cut file.
        cut = [f for f in c["damaged_files"]
               if not (f.startswith("FARDEL/") and cc.BUNDLE.match(os.path.basename(f))
                       and not state.get(root.rstrip("/") + "/" + f, b"x"))]
        c["damaged"] -= len(c["damaged_files"]) - len(cut)
        c["damaged_files"] = cut
    return c


cc.check = check

# The shared run() judges the state of each model right after asking its
# Models which operations persist in it, and the state the run really left
# (no crash: as after a kill) before any; so that is where `check` learns
# the model of the state it judges.
crashmodel = ["kill"]


class Models(cc.Models):
    def persisted(self, model, k):
        crashmodel[0] = model
        return super().persisted(model, k)


cc.Models = Models

# run() snapshots the base directory before the job and again after it (the
# second is what the run really left) and removes it when done; keep both.
shared_snapshot = cc.snapshot_dir
snapshots = []


def snapshot_dir(root):
    snap = shared_snapshot(root)
    snap["root"] = root.rstrip("/")
    snap["mtime"] = {p: os.stat(p).st_mtime_ns for p in snap["files"]}   # as the checker keeps them
    snapshots.append((root, snap))
    return snap


cc.snapshot_dir = snapshot_dir

# ... and the tracer's operations, to name the steps where a row fails.
tracers = []


class Tracer(cc.Tracer):
    def __init__(self, *a):
        super().__init__(*a)
        tracers.append(self)


cc.Tracer = Tracer


# A growing row runs `to` once before the traced run, so that every node's
# bundle is there and the traced run adds a packet to it; the mail those
# bundles hold counts as much as the new.
shared_make_base, shared_originals = cc.make_base, cc.originals
growing = []
bare = []
bsobare = []


def make_base(base, job, mailer, msgs, nodes, **kw):
    shared_make_base(base, job, mailer, msgs, nodes, **kw)
    if bare:
        # The packets lie in the base directory, as a stopped `to` or a
        # mailer that takes bare packets leaves them.
        inbound = os.path.join(base, "inbound")
        for n in os.listdir(inbound):
            with zipfile.ZipFile(os.path.join(inbound, n)) as z:
                for m in z.namelist():
                    with open(os.path.join(base, os.path.basename(m)), "wb") as f:
                        f.write(z.read(m))
            os.remove(os.path.join(inbound, n))
    if not growing:
        return
    # (Its exit status is the number of bundles it made.)
    subprocess.run([growing[0], "to", "ALL"], cwd=base, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    # The new messages take numbers above every one there, and subjects
    # of their own.
    area = os.path.join(base, "netmail")
    top = max(int(n[:-4]) for n in os.listdir(area) if n.lower().endswith(".msg"))
    fresh = os.path.join(base, "fresh")
    cc.gen_area(fresh, msgs, nodes, seed=3, hold=mailer == "bso")
    for n in os.listdir(fresh):
        num = int(n[:-4]) + top
        with open(os.path.join(fresh, n), "rb") as f:
            blob = bytearray(f.read())
        blob[72:144] = cc.field(b"Benchmark %d" % num, 72)
        with open(os.path.join(area, "%d.msg" % num), "wb") as f:
            f.write(blob)
    shutil.rmtree(fresh)


def originals(job, snapshot):
    out = shared_originals(job, snapshot)
    if bare or bsobare:
        for p, blob in snapshot["files"].items():
            if (os.path.dirname(p) in (snapshot["root"], snapshot["root"] + "/inbound")
                    and p.lower().endswith(".pkt")):
                out.update(cc.parse_packet(blob))
    if growing:
        # The attach messages of the first run wait for the mailer, not for us.
        out = {subj: text for subj, text in out.items() if subj.startswith(b"Benchmark ")}
        for p, blob in snapshot["files"].items():
            if "/FARDEL/" in p and cc.BUNDLE.match(os.path.basename(p)):
                for subj, text in cc.parse_zip(blob) or []:
                    out[subj] = text
    return out


cc.make_base, cc.originals = make_base, originals

# The judge by outcome takes the mail `from` must store from the inbound
# alone; the packets of the base directory count as much.
shared_rr_originals = cc.rr_originals


def rr_originals(job, files):
    out = shared_rr_originals(job, files)
    if job == "from":
        for rel, blob in files.items():
            if "/" not in rel and rel.lower().endswith(".pkt"):
                out.update(cc.rr_packet(blob)[0])
    return out


cc.rr_originals = rr_originals


# ------------------------------------------------------------ rows
def runrow(fardel, row, msgs, nodes, models, allpoints, again, judgeby, keep=None):
    job, mailer, what = ROWS[row]
    growing[:] = [fardel] if what == "grow" else []
    bare[:] = [True] if what == "bare" else []
    bsobare[:] = [True] if what == "bsobare" else []
    args = argparse.Namespace(fardel=fardel, job=job, mailer=mailer, msgs=msgs, nodes=nodes,
                              models=",".join(models), all_points=allpoints, keep=keep, json=None,
                              bare=what == "bsobare", killsent=what == "killsent", **judgeby)
    del snapshots[:]
    del tracers[:]
    crashmodel[0] = "kill"
    res = cc.run(args)
    (root, before), (_, after) = snapshots[0], snapshots[-1]
    orig = originals(job, before)
    res["delivered"] = delivered(job, root, after["files"], orig)
    res["grow"] = bool(growing)
    ops = tracers[-1].ops
    res["steps"] = lambda: failsteps(job, root, before, ops, orig, models, allpoints)
    if again:
        res["again"] = rerun(fardel, job, root, before, ops, orig, models, allpoints)
    return res


def crashpoints(ops, allpoints):
    return [i for i, op in enumerate(ops) if allpoints or cc.isdestructive(op)] + [len(ops) - 1]


def markof(root, p, state):
    """The message whose mark `p` is, when it is one: a mark is a second name
    of its message's file, which the state knows only by the same bytes."""
    rel = p[len(root.rstrip("/")) + 1:]
    m = MARKNAME.match(os.path.basename(rel))
    if os.path.dirname(rel) == "netmail" and m:
        msg = os.path.join(os.path.dirname(p), "%d.MSG" % int(m.group(2)))
        if state.get(msg) == state[p]:
            return msg
    return None


def rerun(fardel, job, root, snap, ops, orig, models, allpoints, most=3):
    """Each crash state put on disk where the run had its base directory
    (records name native paths), the job run on it again, and what that
    left judged: every message in one place, nothing cut or unannounced.
    The files the job found keep their times, which records may name; the
    busy files of a power-cut state are removed, as the user removes those
    left from before a restart.
    A state after which that run leaves mail for a later one, with
    nothing lost, repeated, cut or unannounced, counts as waiting."""
    out = {}
    mod = cc.Models(ops)
    for m in models:
        agg = {"states": 0, "bad": 0, "waiting": 0, "first": []}
        for k in crashpoints(ops, allpoints):
            state = cc.replay(snap, ops, mod.persisted(m, k))
            shutil.rmtree(root, ignore_errors=True)
            for d in ("inbound", "netmail", "FARDEL"):
                os.makedirs(os.path.join(root, d))
            marks = []
            for p, blob in state.items():
                if m != "kill" and BUSY.match(os.path.basename(p)):
                    continue
                os.makedirs(os.path.dirname(p), exist_ok=True)
                if markof(root, p, state):
                    marks.append(p)
                    continue
                with open(p, "wb") as f:
                    f.write(blob)
                if p in snap["mtime"]:
                    os.utime(p, ns=(snap["mtime"][p], snap["mtime"][p]))
            for p in marks:
                os.link(markof(root, p, state), p)
            subprocess.run([fardel, job, "ALL"], cwd=root, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=120)
            after = shared_snapshot(root)["files"]
            c = check(job, root, after, orig, "kill")   # what that run left: no crash
            agg["states"] += 1
            why = [key for key in ("lost", "dup", "damaged", "unannounced") if c[key]]
            if why:
                agg["bad"] += 1
                if len(agg["first"]) < most:
                    agg["first"].append("%s: after %s, then a run: %s" % (
                        m, cc.describe(ops[k], root), ", ".join("%s %d" % (w, c[w]) for w in why)))
            elif delivered(job, root, after, orig) < len(orig):
                agg["waiting"] += 1
        out[m] = agg
    shutil.rmtree(os.path.dirname(root), ignore_errors=True)
    return out


def failsteps(job, root, snap, ops, orig, models, allpoints, most=3):
    """The first few crash points of each model where a state fails, and how."""
    out = []
    mod = cc.Models(ops)
    for m in models:
        shown = {}
        for k in crashpoints(ops, allpoints):
            c = check(job, root, cc.replay(snap, ops, mod.persisted(m, k)), orig, m)
            for key in ("lost", "dup", "damaged", "unannounced"):
                if c[key] and shown.get(key, 0) < most:
                    shown[key] = shown.get(key, 0) + 1
                    out.append("%s: after %s: %s %d%s" % (m, cc.describe(ops[k], root), key, c[key],
                                                         " (%s)" % ", ".join(c["damaged_files"][:3])
                                                         if key == "damaged" else ""))
    return out


def judge(res, msgs, done):
    """The reasons a row fails, empty when it passes."""
    bad = []
    for m, a in res["models"].items():
        for key, what in (("states_losing", "lose"), ("states_dup", "duplicate"),
                          ("states_damaged", "hold a cut file"), ("states_unannounced", "leave a bundle unannounced")):
            if a[key]:
                bad.append("%s: %d states %s" % (m, a[key], what))
    for which in ("final_replayed", "final_real"):
        f = res[which]
        for key in ("lost", "dup", "damaged", "unannounced"):
            if f[key]:
                bad.append("%s: %s %d" % (which, key, f[key]))
    want = msgs * (2 if res.get("grow") else 1)
    if res["originals"] != want:
        bad.append("the work held %d messages, not %d" % (res["originals"], want))
    if done != want:
        bad.append("the run delivered %d of %d messages" % (done, want))
    for m, a in res.get("again", {}).items():
        if a["bad"]:
            bad.append("%s: %d states that the next run leaves losing, repeating, cut or unannounced"
                       % (m, a["bad"]))
    for m, a in res.get("rerun", {}).items():
        if not isinstance(a, dict):
            continue
        for key, what in OUTCOME:
            if a[key]:
                bad.append("by outcome, %s: %d of %d states %s" % (m, a[key], a["states"], what))
        if not m.startswith("nested_") and a["states"] == 0:
            bad.append("by outcome, %s: no state judged" % m)
    if res["warnings"]:
        bad.append("not modelled: " + "; ".join(res["warnings"]))
    return bad


# What the judge by outcome counts against a row.
OUTCOME = (("states_losing", "lose mail"), ("states_dup", "keep mail twice"), ("states_cut", "hold a cut file"),
           ("states_unannounced", "leave a bundle unannounced"),
           ("states_latent", "keep stored mail waiting in the inbound too"))


def outcomecell(r):
    """The judge by outcome's counts of a row: per model (and second crash),
    states judged, then those losing, duplicated, cut, unannounced, latent."""
    out = []
    for m, a in r.items():
        if isinstance(a, dict):
            out.append("%s %d: lost %d dup %d cut %d unann %d latent %d" % (
                m.replace("nested_", "nested "), a["states"], a["states_losing"], a["states_dup"],
                a["states_cut"], a["states_unannounced"], a["states_latent"]))
    return "; ".join(out)


def cell(a):
    return "%d (max %d lost; dup %d, cut %d, unann %d)" % (
        a["states_losing"], a["max_lost"], a["states_dup"], a["states_damaged"], a["states_unannounced"])


setup = []      # (args, fardel, models, judgeby) of the command line, for onerow


def onerow(task):
    """One row at one size: (its results, the reasons it fails); the first
    failing steps are named in res["steps"] with --verbose."""
    args, fardel, models, judgeby = setup[0]
    row, size = task
    msgs, nodes = (int(x) for x in size.split("x"))
    keep = None
    if args.keep:
        keep = os.path.join(os.path.abspath(args.keep), "%s-%s" % (row.replace("/", "-"), size))
        shutil.rmtree(keep, ignore_errors=True)
        os.makedirs(keep)
    res = runrow(fardel, row, msgs, nodes, models, args.all_points, args.rerun, judgeby, keep)
    bad = judge(res, msgs, res["delivered"])
    res["steps"] = res["steps"]() if bad and args.verbose else []
    return res, bad


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--fardel", default=os.path.join(ROOT, "build", "fardel"))
    ap.add_argument("--rows", default=",".join(DEFAULTROWS), help="rows: " + ", ".join(ROWS))
    ap.add_argument("--sizes", default="10x2")
    ap.add_argument("--models", default=",".join(MODELS))
    ap.add_argument("--all-points", action="store_true",
                    help="a crash state after every step, not only after destructive ones")
    ap.add_argument("--rerun", action="store_true",
                    help="also run the job again on every crash state and judge what it leaves")
    ap.add_argument("--rerun-all", action="store_true",
                    help="judge every crash state by outcome: the job run twice on it (tools/crashcheck)")
    ap.add_argument("--rerun-most", type=int, default=0, metavar="N",
                    help="as --rerun-all, on an even sample of at most N crash states a model")
    ap.add_argument("--rerun-mailer", action="store_true",
                    help="a mailer's session (to) or a tosser's pass (from) before those runs")
    ap.add_argument("--rerun-nested", type=int, default=0, metavar="N",
                    help="a second crash in the run that completes at most N of the states")
    ap.add_argument("--rerun-nested-most", type=int, default=0, metavar="M",
                    help="at most M crash states of each completing run")
    ap.add_argument("--rerun-jobs", type=int, default=4, metavar="J", help="states judged at once")
    ap.add_argument("--rerun-with", metavar="BINARY",
                    help="run this program on the states instead (a check of the judge: /bin/true must fail)")
    ap.add_argument("--row-jobs", type=int, default=1, metavar="R", help="rows run at once")
    ap.add_argument("--keep", metavar="DIR",
                    help="keep each row's work (base directory, trace.txt) in DIR/<row>-<size>")
    ap.add_argument("--report", action="store_true", help="print the table, never fail")
    ap.add_argument("--verbose", action="store_true", help="show the first failing steps")
    args = ap.parse_args()
    fardel = os.path.abspath(args.fardel)
    if not os.access(fardel, os.X_OK):
        sys.exit("crashstate: no fardel at %s (build it first)" % fardel)
    rows = [r.strip() for r in args.rows.split(",") if r.strip()]
    for r in rows:
        if r not in ROWS:
            sys.exit("crashstate: no row %r (rows: %s)" % (r, ", ".join(ROWS)))
    models = [m.strip() for m in args.models.split(",") if m.strip()]
    judgeby = {k: getattr(args, k) for k in ("rerun_all", "rerun_most", "rerun_mailer", "rerun_nested",
                                            "rerun_nested_most", "rerun_jobs", "rerun_with")}
    outcome = args.rerun_all or args.rerun_most > 0
    if (args.rerun_mailer or args.rerun_nested) and not outcome:
        sys.exit("crashstate: --rerun-mailer and --rerun-nested go with --rerun-all or --rerun-most")
    if outcome and os.geteuid() != 0:
        sys.exit("crashstate: the judge by outcome needs root (unshare -m, mount --bind)")
    print("| run | ops | crash points | " + " | ".join(
        "%s: states losing (max lost; dup, cut, unannounced)" % m for m in models) + " | the run left |"
        + (" then a run on each state |" if args.rerun else "")
        + (" by outcome%s%s: states, then losing, dup, cut, unann, latent | seconds |" % (
            ", after a mailer" if args.rerun_mailer else "",
            ", and a second crash" if args.rerun_nested else "") if outcome else ""))
    print("|" + "---|" * (len(models) + 4 + args.rerun + 2 * outcome))
    failed = []
    tasks = [(row, size) for size in args.sizes.split() for row in rows]
    setup[:] = [(args, fardel, models, judgeby)]
    if args.row_jobs > 1 and len(tasks) > 1:
        import concurrent.futures
        import multiprocessing
        # Each row in a process of its own (the judge by outcome starts its
        # own workers under it); the table keeps the order of the rows.
        pool = concurrent.futures.ProcessPoolExecutor(min(args.row_jobs, len(tasks)),
                                                      mp_context=multiprocessing.get_context("fork"))
        results = pool.map(onerow, tasks)
    else:
        pool = None
        results = map(onerow, tasks)
    for (row, size), (res, bad) in zip(tasks, results):
        done = res["delivered"]
        fr = res["final_real"]
        again = ""
        if "again" in res:
            again = " | " + ", ".join("%s %d bad, %d waiting" % (m, a["bad"], a["waiting"])
                                      for m, a in res["again"].items())
        if outcome:
            again += " | %s | %.0f" % (outcomecell(res.get("rerun", {})), res["seconds"])
        print("| %s %s | %d | %d | %s | lost %d dup %d, delivered %d/%d%s |" % (
            row, size, res["ops"], res["crash_points"],
            " | ".join(cell(res["models"][m]) for m in models),
            fr["lost"], fr["dup"], done, res["originals"], again), flush=True)
        if bad:
            failed.append((row, size, bad, res))
    if pool:
        pool.shutdown()
    for row, size, bad, res in failed:
        print("FAIL %s %s: %s" % (row, size, "; ".join(bad)))
        if args.verbose:
            for line in res["steps"]:
                print("    " + line)
            for a in res.get("again", {}).values():
                for line in a["first"]:
                    print("    " + line)
            for m, a in res.get("rerun", {}).items():
                for line in (a["first"] if isinstance(a, dict) else []):
                    print("    by outcome, %s: %s" % (m, line))
    if failed and not args.report:
        return 1
    if not failed:
        print("crash states: every row passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())

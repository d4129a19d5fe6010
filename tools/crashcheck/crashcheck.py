#!/usr/bin/env python3
"""crashcheck: a trace-based crash-consistency checker for fardel (in the
spirit of ALICE, Pillai et al., OSDI 2014).

  crashcheck.py run --fardel BUILD/fardel --job to|from [--mailer attach|bso]
                    [--msgs N] [--nodes N] [--all-points] [--keep DIR] [--json F]
                    [--grow] [--killsent] [--bare] [--rerun-all | --rerun-most N] ...

It makes a fresh base directory (netmail area of stored messages, or
inbound zip bundles of type-2 packets), snapshots it, runs the job under
strace -f (every file-changing call and its data, children included),
turns the trace into a list of logical file-system operations, and for
each crash point (after every destructive operation, or every operation
with --all-points) builds the crash state that three persistence models
allow, then checks every original message against it:

  kill   every operation called so far persisted (a SIGKILL; baseline);
  ext4   ext4 data=ordered with delayed allocation: every metadata
         operation called so far is committed (names, links, unlinks,
         renames, truncates), data written into blocks the file did not
         have on disk reaches disk only through an fsync of that file (or
         sync/syncfs, or a rename over an existing file: auto_da_alloc);
         overwrites of blocks already on disk may reach disk at any time
         and are taken as persisted (the adversarial choice);
  posix  nothing is persisted unless a barrier covers it (fsync of the
         file for its data, fsync of the directory for a name made in it,
         sync/syncfs for all), while every destructive operation called
         (unlink, rename, truncate, overwrite) is taken as persisted.

A message is kept in a state when it is whole, and will be acted on by the
next run, in at least one place: for `to`, unsent (Sent clear) in the
netmail area, in a *.PKT packet in the base directory, or in a packet in
a readable bundle in the outbound directory; for `from`, as a *.MSG file
in the netmail area, in a *.PKT in the base directory past the count of
its .fardel-unpacked- record, or in a readable bundle in the inbound
directory. It is lost when kept nowhere, duplicated when kept in two
places that will both deliver it. Cut message files (a *.MSG shorter than
its header or without its closing NUL) and bundles that no attach message
or flow file announces are counted too.

That judge knows where mail waits, not fardel's own records. The judge by
outcome (--rerun-all, or --rerun-most N for an even sample) trusts no model
of them: each crash state is written where the traced run had its base
directory, the same job is run on it twice, and what is left is counted
with our own readers (README.md tells the rules; --rerun-mailer and
--rerun-nested add a mailer session or a second crash before the count).
"""
import argparse
import bisect
import hashlib
import io
import json
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zipfile

# ---------------------------------------------------------------- work
OURNET, OURNODE, FIRSTNODE = 250, 5, 100
LOCAL, SENT, KILLSENT, HOLD = 0x0100, 0x0008, 0x0080, 0x0200
DATE = b"23 Dec 26  22:40:00"
WORDS = [b"netmail", b"bundle", b"packet", b"node", b"route", b"echo", b"area", b"sysop", b"point", b"zone"]


def field(text, width):
    return text[:width - 1].ljust(width, b"\0")


def msgtext(rng, n, tag):
    size = rng.randint(200, 4096)
    out = bytearray(b"%s message %d.\r" % (tag, n))
    while len(out) < size:
        out += b" ".join(rng.choice(WORDS) for _ in range(rng.randint(4, 12))) + b"\r"
    return bytes(out[:size - 1]) + b"\r"


def gen_area(d, count, nodes, seed=1, killsent=False, hold=False):
    """With `hold`, the mail of every second node is held for pickup: a
    flow-file mailer's bundles of those go in the hold flow file."""
    rng = random.Random(seed)
    os.makedirs(d, exist_ok=True)
    for i in range(count):
        n = i + 2
        hdr = field(b"Bench Sender", 36) + field(b"Sysop", 36) + field(b"Benchmark %d" % n, 72) + field(DATE, 20)
        hdr += struct.pack("<hhhhhh", 0, FIRSTNODE + i % nodes, OURNODE, 0, OURNET, OURNET)
        attr = LOCAL | (KILLSENT if killsent and i % 3 == 0 else 0)   # Kill/Sent: deleted once packed
        attr |= HOLD if hold and (i % nodes) % 2 == 1 else 0
        hdr += b"\0" * 8 + struct.pack("<hHh", 0, attr, 0)
        with open(os.path.join(d, "%d.msg" % n), "wb") as f:
            f.write(hdr + msgtext(rng, n, b"Outbound") + b"\0")


def gen_bundles(d, count, nodes, seed=2, bare=False):
    rng = random.Random(seed)
    os.makedirs(d, exist_ok=True)
    per = [[] for _ in range(nodes)]
    for i in range(count):
        per[i % nodes].append(i)
    for s, msgs in enumerate(per):
        if not msgs:
            continue
        node = FIRSTNODE + s
        ph = struct.pack("<12h", node, OURNODE, 2026, 11, 23, 22, 40, 0, 0, 2, OURNET, OURNET)
        ph += bytes([0xFE, 0]) + b"\0" * 8 + struct.pack("<hh", 2, 2) + b"\0" * 20
        body = bytearray(ph)
        for i in msgs:
            body += struct.pack("<7h", 2, node, OURNODE, OURNET, OURNET, 0, 0)
            body += DATE + b"\0" + b"Sysop\0" + b"Bench Sender\0" + b"Inbound %d\0" % i
            body += msgtext(rng, i, b"Inbound") + b"\0"
        body += b"\0\0"
        if bare:        # a flow-file mailer's bare packet
            with open(os.path.join(d, "%04x%04x.pkt" % (s + 1, node)), "wb") as f:
                f.write(bytes(body))
            continue
        name = "0000%04X.SU0" % ((node - OURNODE) & 0xFFFF)
        with zipfile.ZipFile(os.path.join(d, name), "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("%04x%04x.pkt" % (s + 1, node), bytes(body))


CFG = """NODE      250/5
MAIL      netmail
FILES     inbound
FARDEL    FARDEL
ARCHIVE   ZIP  zip -jmq %A %P
UNARCHIVE ZIP  unzip -Cjoq %A *.PKT
DEFAULT   ZIP  ZIP  BASE36
ARCHIVERS 4
"""


def make_base(base, job, mailer, msgs, nodes, bare=False, killsent=False):
    os.makedirs(os.path.join(base, "inbound"))
    os.makedirs(os.path.join(base, "netmail"))
    os.makedirs(os.path.join(base, "FARDEL"))
    cfg = CFG + ("MAILER    BSO\n" if mailer == "bso" else "")
    with open(os.path.join(base, "FARDEL.CFG"), "w") as f:
        f.write(cfg)
    if job == "to":
        gen_area(os.path.join(base, "netmail"), msgs, nodes, killsent=killsent, hold=mailer == "bso")
    else:
        gen_bundles(os.path.join(base, "inbound"), msgs, nodes, bare=bare)


# ---------------------------------------------------------------- trace
TRACED = ("openat,open,creat,write,pwrite64,writev,pwritev,pwritev2,read,pread64,readv,lseek,close,"
          "linkat,link,unlink,unlinkat,rename,renameat,renameat2,fsync,fdatasync,syncfs,sync,"
          "sync_file_range,ftruncate,truncate,chdir,fchdir,mkdir,mkdirat,rmdir,clone,clone3,vfork,"
          "fork,execve,dup,dup2,dup3,fcntl,sendfile,copy_file_range,mmap")

HEX = re.compile(r"\\x([0-9a-f]{2})")
RETSEP = re.compile(r"\)\s+= ")


def unhex(s):
    return bytes(int(h, 16) for h in HEX.findall(s))


def splitargs(s):
    out, depth, cur, q = [], 0, [], False
    for ch in s:
        if q:
            cur.append(ch)
            if ch == '"':
                q = False
            continue
        if ch == '"':
            q = True
        elif ch in "([{<":
            depth += 1
        elif ch in ")]}>":
            depth -= 1
        elif ch == "," and depth == 0:
            out.append("".join(cur).strip())
            cur = []
            continue
        cur.append(ch)
    if cur:
        out.append("".join(cur).strip())
    return out


def strarg(a):
    a = a.strip()
    i, j = a.find('"'), a.rfind('"')
    return unhex(a[i + 1:j]) if i >= 0 and j > i else b""


def annot(a):
    """The path strace -y printed for an fd or AT_FDCWD, and the number."""
    m = re.match(r"(-?\w+)<([^>]*)>", a.strip())
    if not m:
        return a.strip(), None
    return m.group(1), unhex(m.group(2)).decode("latin-1")


class Tracer:
    """Turns an strace -f -y -xx log into logical operations on inodes."""

    def __init__(self, root, snapshot):
        self.root = root.rstrip("/")
        self.names = {}      # abs path -> ino
        self.size = {}       # ino -> current logical size
        self.dsize = {}      # ino -> size known on disk (for overwrite vs new data)
        self.nextino = 0
        self.ops = []
        self.warn = []
        self.pids = {}       # pid -> {"cwd":..., "fds": {fd: entry}}
        self.lastclone = None
        seen = {}
        for path, data in snapshot["files"].items():
            key = snapshot.get("links", {}).get(path)
            ino = seen.get(key) if key else None
            if ino is None:
                ino = self.newino()
                if key:
                    seen[key] = ino
            self.names[path] = ino
            self.size[ino] = self.dsize[ino] = len(data)
            snapshot["ino"][path] = ino

    def newino(self):
        self.nextino += 1
        return self.nextino

    def mine(self, p):
        return p is not None and (p == self.root or p.startswith(self.root + "/"))

    def proc(self, pid, parent=None):
        if pid not in self.pids:
            src = self.pids.get(parent) or self.pids.get(self.lastclone)
            if src:
                self.pids[pid] = {"cwd": src["cwd"], "fds": {k: dict(v) for k, v in src["fds"].items()}}
            else:
                self.pids[pid] = {"cwd": self.root, "fds": {}}
        return self.pids[pid]

    def resolve(self, pr, dirann, path):
        path = path.decode("latin-1")
        if path.startswith("/"):
            p = path
        else:
            base = dirann if dirann else pr["cwd"]
            p = base + "/" + path
        return os.path.normpath(p)

    def emit(self, *op):
        self.ops.append(op)

    def fdent(self, pr, a):
        num, path = annot(a)
        try:
            return pr["fds"].get(int(num))
        except ValueError:
            return None

    def doopen(self, pr, dirann, path, flags, ret, retann):
        p = self.resolve(pr, dirann, path)
        fd = int(ret)
        if "O_TMPFILE" in flags:
            if not self.mine(p):
                return
            ino = self.newino()
            self.size[ino] = self.dsize[ino] = 0
            pr["fds"][fd] = {"ino": ino, "off": 0, "app": False, "dir": None, "cloexec": "O_CLOEXEC" in flags}
            return
        if "O_DIRECTORY" in flags or (retann and not self.mine(retann) and not self.mine(p)):
            pr["fds"][fd] = {"ino": None, "off": 0, "app": False, "dir": p, "cloexec": "O_CLOEXEC" in flags}
            return
        if not self.mine(p):
            pr["fds"][fd] = {"ino": None, "off": 0, "app": False, "dir": None, "cloexec": True}
            return
        if os.path.isdir(p) and p not in self.names:
            pr["fds"][fd] = {"ino": None, "off": 0, "app": False, "dir": p, "cloexec": "O_CLOEXEC" in flags}
            return
        ino = self.names.get(p)
        if ino is None:
            ino = self.newino()
            self.size[ino] = self.dsize[ino] = 0
            self.names[p] = ino
            self.emit("create", p, ino)
        elif "O_TRUNC" in flags and self.size[ino] > 0:
            self.emit("trunc", ino, 0)
            self.size[ino] = 0
            self.dsize[ino] = 0
        pr["fds"][fd] = {"ino": ino, "off": 0, "app": "O_APPEND" in flags, "dir": None,
                         "cloexec": "O_CLOEXEC" in flags}

    def dowrite(self, ent, data, off=None):
        ino = ent["ino"]
        if ino is None or not data:
            return
        if off is None:
            off = self.size[ino] if ent["app"] else ent["off"]
            ent["off"] = off + len(data)
        over = off + len(data) <= self.dsize[ino]
        self.emit("write", ino, off, data, over)
        self.size[ino] = max(self.size[ino], off + len(data))

    def line(self, pid, name, args, ret, retann):
        pr = self.proc(pid)
        a = splitargs(args)
        failed = ret.startswith("-1") or ret == "?"
        if name in ("clone", "clone3", "vfork", "fork"):
            self.lastclone = pid
            if not failed:
                self.proc(int(ret), parent=pid)
            return
        if failed:
            return
        if name == "execve":
            pr["fds"] = {k: v for k, v in pr["fds"].items() if not v.get("cloexec")}
            return
        if name in ("openat", "open", "creat"):
            if name == "openat":
                _, dann = annot(a[0])
                path, flags = strarg(a[1]), a[2]
            elif name == "open":
                dann, path, flags = None, strarg(a[0]), a[1]
            else:
                dann, path, flags = None, strarg(a[0]), "O_CREAT|O_TRUNC|O_WRONLY"
            self.doopen(pr, dann, path, flags, ret, retann)
            return
        if name == "close":
            try:
                pr["fds"].pop(int(annot(a[0])[0]), None)
            except ValueError:
                pass
            return
        if name in ("dup", "dup2", "dup3") or (name == "fcntl" and "F_DUPFD" in a[1]):
            ent = self.fdent(pr, a[0])
            if ent is not None:
                pr["fds"][int(ret)] = ent
            return
        if name in ("write", "pwrite64", "writev", "pwritev", "pwritev2"):
            ent = self.fdent(pr, a[0])
            if ent is None or ent["ino"] is None:
                return
            n = int(ret)
            if name in ("write", "pwrite64"):
                data = strarg(a[1])[:n]
            else:
                data = b"".join(unhex(m) for m in re.findall(r'iov_base="([^"]*)"', a[1]))[:n]
            if name in ("pwrite64", "pwritev", "pwritev2"):
                self.dowrite(ent, data, int(a[-1] if name == "pwrite64" else a[3]))
            else:
                self.dowrite(ent, data)
            return
        if name in ("read", "readv"):
            ent = self.fdent(pr, a[0])
            if ent is not None:
                ent["off"] += int(ret)
            return
        if name == "lseek":
            ent = self.fdent(pr, a[0])
            if ent is not None:
                ent["off"] = int(ret)
            return
        if name in ("ftruncate", "truncate"):
            if name == "ftruncate":
                ent = self.fdent(pr, a[0])
                ino = ent and ent["ino"]
            else:
                ino = self.names.get(self.resolve(pr, None, strarg(a[0])))
            if ino:
                ln = int(a[1])
                self.emit("trunc", ino, ln)
                self.size[ino] = ln
                self.dsize[ino] = min(self.dsize[ino], ln)
            return
        if name in ("linkat", "link"):
            if name == "linkat":
                _, od = annot(a[0])
                old = strarg(a[1])
                _, nd = annot(a[2])
                new = self.resolve(pr, nd, strarg(a[3]))
                flags = a[4]
            else:
                od, old, new, flags = None, strarg(a[0]), self.resolve(pr, None, strarg(a[1])), ""
            m = re.match(rb"/proc/(self|\d+)/fd/(\d+)$", old)
            if m:
                ent = pr["fds"].get(int(m.group(2)))
                ino = ent and ent["ino"]
            elif old == b"" and "AT_EMPTY_PATH" in flags:
                ent = self.fdent(pr, a[0])
                ino = ent and ent["ino"]
            else:
                ino = self.names.get(self.resolve(pr, od, old))
            if ino and self.mine(new):
                self.names[new] = ino
                self.emit("link", new, ino)
            return
        if name in ("unlink", "unlinkat"):
            if name == "unlinkat":
                _, d = annot(a[0])
                p = self.resolve(pr, d, strarg(a[1]))
                if "AT_REMOVEDIR" in a[2]:
                    return
            else:
                p = self.resolve(pr, None, strarg(a[0]))
            ino = self.names.pop(p, None)
            if ino is not None:
                self.emit("unlink", p, ino)
            return
        if name in ("rename", "renameat", "renameat2"):
            if name == "rename":
                src, dst = self.resolve(pr, None, strarg(a[0])), self.resolve(pr, None, strarg(a[1]))
            else:
                src = self.resolve(pr, annot(a[0])[1], strarg(a[1]))
                dst = self.resolve(pr, annot(a[2])[1], strarg(a[3]))
            ino = self.names.pop(src, None)
            if ino is None:
                return
            old = self.names.get(dst)
            self.names[dst] = ino
            self.emit("rename", src, dst, ino, old)
            return
        if name in ("fsync", "fdatasync"):
            ent = self.fdent(pr, a[0])
            if ent is None:
                return
            if ent["ino"] is not None:
                self.emit("fsync", ent["ino"])
                self.dsize[ent["ino"]] = self.size[ent["ino"]]
            elif ent["dir"] and self.mine(ent["dir"]):
                self.emit("fsyncdir", ent["dir"])
            return
        if name in ("sync", "syncfs"):
            self.emit("sync")
            for ino in self.size:
                self.dsize[ino] = self.size[ino]
            return
        if name == "chdir":
            pr["cwd"] = self.resolve(pr, None, strarg(a[0]))
            return
        if name == "fchdir":
            ent = self.fdent(pr, a[0])
            if ent and ent["dir"]:
                pr["cwd"] = ent["dir"]
            return
        if name in ("sendfile", "copy_file_range"):
            ent = self.fdent(pr, a[0] if name == "sendfile" else a[2])
            if ent and ent["ino"]:
                self.warn.append("%s into a traced file is not modelled" % name)
            return
        if name == "mmap":
            if "MAP_SHARED" in args and "PROT_WRITE" in args:
                ent = self.fdent(pr, a[4])
                if ent and ent["ino"]:
                    self.warn.append("shared writable mmap of a traced file is not modelled")
            return

    def parse(self, path):
        """Reads the log; a call strace split in two (another process's
        line came in between) is put together again."""
        pending = {}
        rx = re.compile(r"^(\d+)\s+(.*)$")
        with open(path, "r", encoding="latin-1") as f:
            for raw in f:
                m = rx.match(raw.rstrip("\n"))
                if not m:
                    continue
                pid, rest = int(m.group(1)), m.group(2)
                if rest.startswith("---") or rest.startswith("+++"):
                    continue
                if rest.endswith("<unfinished ...>"):
                    pending[pid] = rest[:-len("<unfinished ...>")]
                    nm = rest.split("(", 1)[0]
                    if nm in ("clone", "clone3", "vfork", "fork"):
                        self.lastclone = pid
                    continue
                if rest.startswith("<..."):
                    mm = re.match(r"<\.\.\. \w+ resumed>(.*)$", rest)
                    rest = pending.pop(pid, "") + (mm.group(1) if mm else "")
                # strace pads a short line (a resumed call's end, a call
                # with few arguments) with blanks before " = ".
                ends = list(RETSEP.finditer(rest))
                if not ends or "(" not in rest:
                    continue
                k = ends[-1].start()
                name, args = rest[:k].split("(", 1)
                retfull = rest[ends[-1].end():]
                rm = re.match(r"(-?\d+|\?)(?:<([^>]*)>)?", retfull)
                if not rm:
                    continue
                ret = rm.group(1)
                retann = unhex(rm.group(2)).decode("latin-1") if rm.group(2) else None
                try:
                    self.line(pid, name.strip(), args, ret, retann)
                except (ValueError, IndexError, KeyError) as e:
                    self.warn.append("unparsed: %s (%s)" % (rest[:120], e))


# ---------------------------------------------------------------- models
DESTRUCTIVE = ("unlink", "rename", "trunc")
# A bundle's extension: a day's (MO0..SU9, MOA..) or, with BASE36 (the
# configuration above), three base-36 digits of the time ("4GV", "T03").
BUNDLE = re.compile(r"^[0-9a-f]{8}\.(?!(?:bsy|csy|flo|clo|dlo|hlo|ilo|out|cut|dut|hut|iut|pkt|try|hld|req)$)[0-9a-z]{3}$", re.I)
META = ("create", "link", "unlink", "rename", "trunc")


def isdestructive(op):
    return op[0] in DESTRUCTIVE or (op[0] == "write" and op[4])


class Models:
    def __init__(self, ops):
        self.ops = ops
        self.fsyncs = {}   # ino -> sorted indices
        self.dsyncs = {}   # dir -> sorted indices
        self.syncs = []
        for i, op in enumerate(ops):
            if op[0] == "fsync":
                self.fsyncs.setdefault(op[1], []).append(i)
            elif op[0] == "fsyncdir":
                self.dsyncs.setdefault(op[1], []).append(i)
            elif op[0] == "sync":
                self.syncs.append(i)
        # auto_da_alloc: rename over an existing file pushes the source's data
        self.daalloc = {}
        for i, op in enumerate(ops):
            if op[0] == "rename" and op[4] is not None:
                self.daalloc.setdefault(op[3], []).append(i)

    @staticmethod
    def after(lst, i, k):
        if not lst:
            return False
        j = bisect.bisect_right(lst, i)
        return j < len(lst) and lst[j] <= k

    def datadurable(self, i, ino, k, ext4):
        if self.after(self.syncs, i, k) or self.after(self.fsyncs.get(ino), i, k):
            return True
        return ext4 and self.after(self.daalloc.get(ino), i, k)

    def namedurable(self, i, path, ino, k, ext4):
        if ext4:
            return True
        if self.after(self.syncs, i, k):
            return True
        return self.after(self.dsyncs.get(os.path.dirname(path)), i, k)

    def persisted(self, model, k):
        """Indices of operations 0..k that persist in this model's state."""
        ops = self.ops
        if model == "kill":
            return range(k + 1)
        if model == "remount":
            # The file system lost its cache but the system kept running (a
            # disk detached, a file system shut down and mounted again): as
            # a kill, except that an overwrite no flush covers keeps its old
            # bytes; the next runs see the same boot.
            return [i for i in range(k + 1)
                    if not (ops[i][0] == "write" and ops[i][4]) or self.datadurable(i, ops[i][1], k, False)]
        ext4 = model in ("ext4", "ext4lazy")
        # ext4lazy: as ext4, but an overwrite that no flush covers keeps the
        # old bytes (writeback had not come to it): the adversarial choice
        # for duplicates, where ext4 makes the one for losses.
        lazy = model == "ext4lazy"
        out = []
        for i in range(k + 1):
            op = ops[i]
            t = op[0]
            if t == "write":
                if (op[4] and not lazy) or self.datadurable(i, op[1], k, ext4):
                    out.append(i)
            elif t in ("unlink", "rename", "trunc"):
                out.append(i)
            elif t in ("create", "link"):
                if self.namedurable(i, op[1], op[2], k, ext4):
                    out.append(i)
        return out


def replay(snapshot, ops, idx):
    names = dict(snapshot["ino"])
    data = {ino: snapshot["files"][p] for p, ino in snapshot["ino"].items()}
    for i in idx:
        op = ops[i]
        t = op[0]
        if t == "create":
            names[op[1]] = op[2]
            data.setdefault(op[2], b"")
        elif t == "link":
            names[op[1]] = op[2]
            data.setdefault(op[2], b"")
        elif t == "unlink":
            if names.get(op[1]) == op[2]:
                del names[op[1]]
        elif t == "rename":
            src, dst, ino = op[1], op[2], op[3]
            if names.get(src) == ino:
                del names[src]
            names[dst] = ino
            data.setdefault(ino, b"")
        elif t == "trunc":
            d = data.get(op[1], b"")
            data[op[1]] = bytes(d[:op[2]]) + b"\0" * max(0, op[2] - len(d))
        elif t == "write":
            ino, off, w = op[1], op[2], op[3]
            d = data.get(ino, b"")
            if not isinstance(d, bytearray):
                d = bytearray(d)
                data[ino] = d
            if len(d) < off:
                d.extend(b"\0" * (off - len(d)))
            d[off:off + len(w)] = w
    return {p: bytes(data.get(ino, b"")) for p, ino in names.items()}


# ---------------------------------------------------------------- checker
_cache = {}


def cached(kind, blob, fn):
    key = (kind, hashlib.blake2b(blob, digest_size=16).digest())
    if key not in _cache:
        _cache[key] = fn(blob)
    return _cache[key]


def cstr(b, at):
    e = b.find(b"\0", at)
    if e < 0:
        return None, None
    return b[at:e], e + 1


def parse_packet(blob):
    """Whole packed messages of a type-2 packet: list of (subject, text)."""
    out = []
    if len(blob) < 58:
        return out
    at = 58
    while at + 2 <= len(blob):
        t = struct.unpack_from("<h", blob, at)[0]
        if t != 2 or at + 14 > len(blob):
            break
        at += 14
        date, at2 = cstr(blob, at)
        if date is None:
            break
        to, at2 = cstr(blob, at2)
        if to is None:
            break
        fr, at2 = cstr(blob, at2)
        if fr is None:
            break
        subj, at2 = cstr(blob, at2)
        if subj is None:
            break
        text, at2 = cstr(blob, at2)
        if text is None:
            break
        out.append((subj, text))
        at = at2
    return out


def parse_zip(blob):
    """Packed messages of every packet in a bundle; None when unreadable."""
    try:
        z = zipfile.ZipFile(io.BytesIO(blob))
        out = []
        for n in z.namelist():
            if n.lower().endswith(".pkt"):
                out.extend(parse_packet(z.read(n)))
        return out
    except Exception:
        return None


def parse_msg(blob):
    """(subject, attr, text, whole) of a stored message."""
    if len(blob) < 190:
        return None
    subj = blob[72:144].split(b"\0", 1)[0]
    attr = struct.unpack_from("<H", blob, 186)[0]
    body = blob[190:]
    e = body.find(b"\0")
    return subj, attr, (body[:e] if e >= 0 else body), e >= 0


def originals(job, snapshot):
    """subject -> text of every message the job should carry."""
    out = {}
    for p, blob in snapshot["files"].items():
        if job == "to" and "/netmail/" in p and p.lower().endswith(".msg"):
            m = parse_msg(blob)
            if m and not m[1] & SENT:
                out[m[0]] = m[2]
        if job == "from" and "/inbound/" in p:
            for subj, text in parse_zip(blob) or []:
                out[subj] = text
    return out


def contains(have, want):
    return want in have


def check(job, root, state, orig):
    places = {s: 0 for s in orig}
    damaged = 0
    dfiles = []
    announced = set()
    bundles = {}
    root = root.rstrip("/")
    records = {}
    for p, blob in state.items():
        rel = p[len(root) + 1:]
        base = os.path.basename(rel)
        if rel.startswith(".fardel-unpacked-"):
            records[rel[len(".fardel-unpacked-"):].upper()] = blob
    for p, blob in state.items():
        rel = p[len(root) + 1:]
        d, base = os.path.dirname(rel), os.path.basename(rel)
        low = base.lower()
        if d == "netmail" and low.endswith(".msg") and not base.startswith("."):
            m = cached("msg", blob, parse_msg)
            if m is None or not m[3]:
                damaged += 1
                dfiles.append(rel)
                continue
            subj, attr, text, _ = m
            if job == "to":
                if subj in orig and not attr & SENT and contains(text, orig[subj]):
                    places[subj] += 1
                if subj not in orig:     # an attach message names its bundle
                    announced.add(re.split(r"[\\/]", subj.decode("latin-1"))[-1].upper())
            else:
                if subj in orig and contains(text, orig[subj]):
                    places[subj] += 1
        elif d == "" and low.endswith(".pkt") and not base.startswith("."):
            msgs = cached("pkt", blob, parse_packet)
            skip = 0
            rec = records.get(base.upper())
            if job == "from" and rec is not None:
                head = b"%d\n" % len(blob)
                if rec.startswith(head):
                    skip = len(rec) - len(head)
            for subj, text in msgs[skip:]:
                if subj in orig and contains(text, orig[subj]):
                    places[subj] += 1
        elif (job == "to" and d == "FARDEL") or (job == "from" and d == "inbound"):
            if job == "to" and low.endswith((".flo", ".clo", ".dlo", ".hlo", ".ilo")):
                for ln in blob.split(b"\n"):
                    ln = ln.strip().lstrip(b"^#~")
                    if ln:
                        announced.add(re.split(r"[\\/]", ln.decode("latin-1"))[-1].upper())
                continue
            if not BUNDLE.match(base):
                continue
            msgs = cached("zip", blob, parse_zip)
            if msgs is None:
                if blob[:2] == b"PK" or len(blob) == 0:
                    damaged += 1
                    dfiles.append(rel)
                continue
            bundles[base.upper()] = len(msgs)
            for subj, text in msgs:
                if subj in orig and contains(text, orig[subj]):
                    places[subj] += 1
    lost = sum(1 for v in places.values() if v == 0)
    dup = sum(1 for v in places.values() if v > 1)
    unann = sum(1 for b, n in bundles.items() if n and job == "to" and b not in announced)
    return {"lost": lost, "dup": dup, "damaged": damaged, "unannounced": unann, "damaged_files": dfiles}


# ---------------------------------------------------------------- rerun judge
# The judge by outcome (--rerun-all, --rerun-most N): each crash state is
# put on disk where the traced run had its base directory (records may
# name native paths), with the hard links and the file times it had; the
# same job is run on it twice (the second run to reach quiet), and what
# they leave is counted with readers of our own, knowing nothing of the
# program's records. After a power cut (ext4, posix) the two runs see a
# new boot id (a private mount namespace binds a file over
# /proc/sys/kernel/random/boot_id) and every file the traced run made is
# dated before the system started; after a kill (kill) neither.
FILEATTACH = 0x0010
SAMEBOOT = ("kill", "remount")     # models whose next runs see the same boot
CTLEXT = {"bsy", "csy", "flo", "clo", "dlo", "hlo", "ilo", "out", "cut", "dut", "hut", "iut", "pkt", "try", "hld", "req"}
FLOEXT = ("flo", "clo", "dlo", "hlo", "ilo")
BUNDLENAME = re.compile(r"^[0-9a-f]{8}\.[0-9a-z]{3}$", re.I)
RERUN_SH = r'''
mount --bind "$RR_DIR" "$RR_BASE" || exit 97
if [ -n "$RR_BOOT" ]; then mount --bind "$RR_BOOT" /proc/sys/kernel/random/boot_id || exit 98; fi
cd "$RR_BASE" || exit 99
if [ -n "$RR_TRACE" ]; then
  timeout 120 strace -f -y -xx -s 16777216 -qq -o "$RR_TRACE" -e trace="$RR_TRACED" "$RR_FARDEL" "$RR_JOB" ALL \
    >"$RR_OUT.1" 2>&1; echo $? >"$RR_OUT.rc1"
  exit 0
fi
for i in 1 2; do
  timeout 120 "$RR_FARDEL" "$RR_JOB" ALL >"$RR_OUT.$i" 2>&1; echo $? >"$RR_OUT.rc$i"
done
'''


def rr_msg(blob):
    """(subject, attr, text) of a whole stored message; None when cut."""
    if len(blob) < 190:
        return None
    e = blob.find(b"\0", 190)
    if e < 0:
        return None
    return blob[72:144].split(b"\0", 1)[0], struct.unpack_from("<H", blob, 186)[0], blob[190:e]


def rr_packet(blob):
    """([(subject, text)], whole) of a type-2 packet: whole when every
    packed message is complete and the packet ends with its 0x0000."""
    out = []
    if len(blob) < 60:
        return out, False
    at = 58
    while True:
        if at + 2 > len(blob):
            return out, False
        t = struct.unpack_from("<H", blob, at)[0]
        if t == 0:
            return out, True
        if t != 2 or at + 14 + 20 > len(blob):
            return out, False
        at += 14 + 20                      # the packed header and its fixed date
        fields = []
        for _ in range(4):                 # to, from, subject, text
            e = blob.find(b"\0", at)
            if e < 0:
                return out, False
            fields.append(blob[at:e])
            at = e + 1
        out.append((fields[2], fields[3]))


def rr_zip(blob):
    """([(subject, text)], whole) of every packet in a bundle; None when the
    archive cannot be read (CRCs are checked)."""
    try:
        z = zipfile.ZipFile(io.BytesIO(blob))
        out, whole = [], True
        for n in z.namelist():
            msgs, w = rr_packet(z.read(n))
            out.extend(msgs)
            whole = whole and w and n.lower().endswith(".pkt")
        return out, whole
    except Exception:
        return None


def rr_names(blob):
    """Bundle names (upper case) an attach subject or a flow file announces."""
    out = []
    for w in re.split(rb"[\s]+", blob):
        if w:
            out.append(re.split(r"[\\/]", w.decode("latin-1"))[-1].upper())
    return out


def rr_originals(job, files):
    """subject -> text of every message the run must deliver: for `to` the
    unsent messages of the netmail area and (a grown bundle) the mail the
    outbound bundles hold already; for `from` the inbound bundles' mail."""
    out = {}
    for rel, blob in files.items():
        d, base = os.path.split(rel)
        if job == "to" and d == "netmail" and base.lower().endswith(".msg"):
            m = rr_msg(blob)
            if m and not m[1] & (SENT | FILEATTACH):
                out[m[0]] = m[2]
        elif (job == "to" and d == "FARDEL" and BUNDLENAME.match(base)) or (job == "from" and d == "inbound"):
            z = rr_zip(blob) if blob[:2] == b"PK" else rr_packet(blob)
            for subj, text in (z[0] if z else []):
                out[subj] = text
    return out


def rr_judge(job, files, orig, sent=None):
    """Counts by outcome in a directory (rel path -> bytes) the reruns left;
    `sent`: copies a mailer took away before the reruns (they count as
    delivered)."""
    where = {s: (sent or {}).get(s, 0) for s in orig}   # to: copies in bundles (or sent); from: stored *.MSG
    wait = {s: 0 for s in orig}        # to: unsent in netmail; from: still in the inbound / a packet
    stuck = {s: 0 for s in orig}       # in a packet left lying about (neither)
    cut, stray, bundles, ann = [], 0, [], {}
    for rel, blob in files.items():
        d, base = os.path.split(rel)
        low = base.lower()
        ext = low.rsplit(".", 1)[-1] if "." in low else ""
        if d == "netmail" and low.endswith(".msg") and not base.startswith("."):
            m = rr_msg(blob)
            if m is None:
                cut.append(rel)
                continue
            subj, attr, text = m
            if job == "to" and attr & FILEATTACH:
                if not attr & SENT:
                    for b in rr_names(subj):
                        ann[b] = ann.get(b, 0) + 1
                continue
            if subj not in orig:
                stray += 1
            elif text != orig[subj]:
                cut.append(rel)
            elif job == "from":
                where[subj] += 1
            elif not attr & SENT:
                wait[subj] += 1
        elif job == "to" and d == "FARDEL" and ext in FLOEXT:
            for ln in blob.split(b"\n"):
                ln = ln.strip()
                if ln and not ln.startswith(b"~"):
                    for b in rr_names(ln.lstrip(b"^#")):
                        ann[b] = ann.get(b, 0) + 1
        elif job == "to" and d == "FARDEL" and BUNDLENAME.match(base) and ext not in CTLEXT:
            bundles.append(base.upper())
            z = rr_zip(blob)
            if z is None or not z[1]:
                cut.append(rel)
            for subj, text in (z[0] if z else []):
                if subj in orig:
                    if text == orig[subj]:
                        where[subj] += 1
                    else:
                        cut.append(rel)
        elif job == "from" and d == "inbound":
            z = rr_zip(blob) if blob[:2] == b"PK" else (rr_packet(blob) if ext == "pkt" else None)
            if z is not None:
                for subj, text in z[0]:
                    if subj in orig and text == orig[subj]:
                        wait[subj] += 1
        elif d == "" and (ext == "pkt" or base.startswith(".fardel-packet")):
            for subj, text in rr_packet(blob)[0]:
                if subj in orig and text == orig[subj]:
                    (wait if job == "from" else stuck)[subj] += 1
    if job == "to":
        lost = [s for s in orig if where[s] + wait[s] == 0]
        dup = [s for s in orig if where[s] + wait[s] > 1]
        waiting = [s for s in orig if where[s] == 0 and wait[s] == 1]
        latent = []
    else:
        lost = [s for s in orig if where[s] == 0 and wait[s] == 0]
        dup = [s for s in orig if where[s] > 1]
        waiting = [s for s in orig if where[s] == 0 and wait[s] > 0]
        latent = [s for s in orig if where[s] == 1 and wait[s] > 0]
    unann = [b for b in bundles if not ann.get(b)]
    return {"lost": len(lost), "dup": len(dup), "cut": len(cut), "unannounced": len(unann),
            "waiting": len(waiting), "latent": len(latent), "stray": stray,
            "stuck": sum(1 for s in lost if stuck[s]), "twice_announced": sum(1 for b in bundles if ann.get(b, 0) > 1),
            "cut_files": sorted(set(cut))[:3], "unannounced_files": unann[:3],
            "lost_msgs": [x.decode("latin-1") for x in lost[:3]], "dup_msgs": [x.decode("latin-1") for x in dup[:3]]}


def rr_mailer(slot, orig):
    """A mailer's session between the crash and the next run (--rerun-mailer):
    every bundle that an unsent attach message or a flow-file line announces
    is sent and removed with its announcement (a flow file goes whole, an
    attach message is killed). subject -> copies sent."""
    sent = {}
    out = os.path.join(slot, "FARDEL")
    names = set()
    for n in os.listdir(out):
        if n.lower().rsplit(".", 1)[-1] in FLOEXT:
            with open(os.path.join(out, n), "rb") as f:
                for ln in f.read().split(b"\n"):
                    ln = ln.strip()
                    if ln and not ln.startswith(b"~"):
                        names.update(rr_names(ln.lstrip(b"^#")))
            os.remove(os.path.join(out, n))
    nm = os.path.join(slot, "netmail")
    for n in os.listdir(nm):
        if n.lower().endswith(".msg") and not n.startswith("."):
            with open(os.path.join(nm, n), "rb") as f:
                m = rr_msg(f.read())
            if m and m[1] & FILEATTACH and not m[1] & SENT:
                names.update(rr_names(m[0]))
                os.remove(os.path.join(nm, n))
    for n in os.listdir(out):
        if n.upper() in names and BUNDLENAME.match(n):
            with open(os.path.join(out, n), "rb") as f:
                z = rr_zip(f.read())
            for subj, text in (z[0] if z else []):
                if subj in orig and text == orig[subj]:
                    sent[subj] = sent.get(subj, 0) + 1
            os.remove(os.path.join(out, n))
    return sent


def rr_tosser(slot, orig):
    """A tosser's pass between the crash and the next run (--rerun-mailer with
    from): every whole stored message in the netmail area is taken away
    (its file removed). subject -> copies taken."""
    took = {}
    nm = os.path.join(slot, "netmail")
    for n in os.listdir(nm):
        if n.lower().endswith(".msg") and not n.startswith("."):
            with open(os.path.join(nm, n), "rb") as f:
                m = rr_msg(f.read())
            if m and m[0] in orig and m[2] == orig[m[0]]:
                took[m[0]] = took.get(m[0], 0) + 1
                os.remove(os.path.join(nm, n))
    return took


def replay_ino(snapshot, ops, idx):
    """Like replay, but keeps the inodes: (path -> ino, ino -> bytes)."""
    names = dict(snapshot["ino"])
    data = {ino: bytearray(snapshot["files"][p]) for p, ino in snapshot["ino"].items()}
    for i in idx:
        op = ops[i]
        t = op[0]
        if t in ("create", "link"):
            names[op[1]] = op[2]
            data.setdefault(op[2], bytearray())
        elif t == "unlink":
            if names.get(op[1]) == op[2]:
                del names[op[1]]
        elif t == "rename":
            if names.get(op[1]) == op[3]:
                del names[op[1]]
            names[op[2]] = op[3]
            data.setdefault(op[3], bytearray())
        elif t == "trunc":
            d = data.setdefault(op[1], bytearray())
            if len(d) > op[2]:
                del d[op[2]:]
            else:
                d.extend(b"\0" * (op[2] - len(d)))
        elif t == "write":
            d = data.setdefault(op[1], bytearray())
            if len(d) < op[2]:
                d.extend(b"\0" * (op[2] - len(d)))
            d[op[2]:op[2] + len(op[3])] = op[3]
    return names, data


def read_tree(root):
    out = {}
    for dp, dn, fn in os.walk(root):
        for n in fn:
            p = os.path.join(dp, n)
            if os.path.isfile(p):
                with open(p, "rb") as f:
                    out[os.path.relpath(p, root)] = f.read()
    return out


def materialize(dest, base, snap, names, data, stamp):
    """Writes a crash state under dest as it lay under base: one file per
    inode, further names as hard links; an original file unchanged keeps
    its time, everything else gets `stamp`."""
    shutil.rmtree(dest, ignore_errors=True)
    for d in ("inbound", "netmail", "FARDEL"):
        os.makedirs(os.path.join(dest, d))
    first = {}
    orig_ino = {ino: p for p, ino in snap["ino"].items()}
    for p in sorted(names):
        ino = names[p]
        q = os.path.join(dest, os.path.relpath(p, base))
        os.makedirs(os.path.dirname(q), exist_ok=True)
        if ino in first:
            os.link(first[ino], q)
            continue
        first[ino] = q
        blob = bytes(data.get(ino, b""))
        with open(q, "wb") as f:
            f.write(blob)
        op = orig_ino.get(ino)
        if op is not None and snap["files"][op] == blob:
            os.utime(q, ns=(snap["mtime"][op], snap["mtime"][op]))
        else:
            os.utime(q, (stamp, stamp))


def boottime():
    with open("/proc/stat") as f:
        for ln in f:
            if ln.startswith("btime "):
                return int(ln.split()[1])
    return int(time.time()) - 3600


_RR = {}          # what the rerun workers share (inherited through fork)


def _rr_init(slots):
    _RR["slot"] = slots.get()


def _rr_one(task):
    """One crash state: put on disk, the job run twice on it, judged."""
    model, k = task
    g, slot = _RR, _RR["slot"]
    args, base, snap, ops = g["args"], g["base"], g["snap"], g["ops"]
    names, data = replay_ino(snap, ops, g["models"].persisted(model, k))
    materialize(slot, base, snap, names, data, snap["t0"] if model in SAMEBOOT else g["preboot"])
    sent = {}
    if args.rerun_mailer:
        sent = (rr_mailer if args.job == "to" else rr_tosser)(slot, g["orig"])
    for i in (1, 2):
        for suffix in (".out.%d" % i, ".out.rc%d" % i):
            if os.path.exists(slot + suffix):
                os.remove(slot + suffix)
    env = dict(os.environ, RR_DIR=slot, RR_BASE=base, RR_FARDEL=os.path.abspath(args.rerun_with or args.fardel),
               RR_JOB=args.job, RR_OUT=slot + ".out", RR_BOOT="" if model in SAMEBOOT else g["fakeboot"])
    p = subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c", RERUN_SH], env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    rcs = []
    for i in (1, 2):
        try:
            rcs.append(int(open(slot + ".out.rc%d" % i).read()))
        except (OSError, ValueError):
            rcs.append(None)
    c = rr_judge(args.job, read_tree(slot), g["orig"], sent)
    c["rc"] = rcs if p.returncode == 0 else ["harness %d" % p.returncode]
    said = []
    for i in (1, 2):
        if os.path.exists(slot + ".out.%d" % i):
            said += [ln.strip() for ln in open(slot + ".out.%d" % i, errors="replace")
                     if re.search(r"Removed message|[Cc]ould not|[Cc]annot|[Ee]rror|failed", ln)]
    c["said"] = said[:4]
    if g["keepbad"] and any(c[x] for x in ("lost", "dup", "cut", "unannounced", "latent")):
        dest = os.path.join(g["keepbad"], "%s-%d" % (model, k))
        shutil.rmtree(dest, ignore_errors=True)
        materialize(dest, base, snap, names, data, snap["t0"] if model in SAMEBOOT else g["preboot"])
    return k, c


def _rr_exec(slot, model, boot, trace=None):
    g, args = _RR, _RR["args"]
    for i in (1, 2):
        for suffix in (".out.%d" % i, ".out.rc%d" % i):
            if os.path.exists(slot + suffix):
                os.remove(slot + suffix)
    env = dict(os.environ, RR_DIR=slot, RR_BASE=g["base"], RR_FARDEL=os.path.abspath(args.rerun_with or args.fardel),
               RR_JOB=args.job, RR_OUT=slot + ".out", RR_BOOT="" if model in SAMEBOOT else boot,
               RR_TRACE=trace or "", RR_TRACED=TRACED)
    subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c", RERUN_SH], env=env,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def _rr_nested(task):
    """A crash state, then a crash during the run that completes it: the
    first rerun is traced, each of its crash states (same model; a second
    power cut is a second new boot) is put on disk and run twice."""
    model, k = task
    g, slot = _RR, _RR["slot"]
    args, base, snap, ops = g["args"], g["base"], g["snap"], g["ops"]
    names, data = replay_ino(snap, ops, g["models"].persisted(model, k))
    materialize(slot, base, snap, names, data, snap["t0"] if model in SAMEBOOT else g["preboot"])
    nsnap = {"files": {}, "ino": {}, "mtime": {}, "links": {}}
    for dp, dn, fn in os.walk(slot):
        for n in fn:
            q = os.path.join(dp, n)
            p = os.path.join(base, os.path.relpath(q, slot))
            st = os.stat(q)
            with open(q, "rb") as f:
                nsnap["files"][p] = f.read()
            nsnap["mtime"][p] = st.st_mtime_ns
            nsnap["links"][p] = (st.st_dev, st.st_ino)
    nsnap["t0"] = time.time()
    trace = slot + ".trace"
    _rr_exec(slot, model, g["fakeboot"], trace)
    tr = Tracer(base, nsnap)
    tr.parse(trace)
    nops = tr.ops
    out = []
    if not nops:
        return k, out
    nm = Models(nops)
    npts = [i for i, op in enumerate(nops) if isdestructive(op)]
    if not npts or npts[-1] != len(nops) - 1:
        npts.append(len(nops) - 1)
    most = args.rerun_nested_most
    if most and len(npts) > most:
        npts = sorted(set(npts[round(i * (len(npts) - 1) / max(1, most - 1))] for i in range(most)))
    slot2 = slot + ".n"
    for k2 in npts:
        n2, d2 = replay_ino(nsnap, nops, nm.persisted(model, k2))
        materialize(slot2, base, nsnap, n2, d2, nsnap["t0"] if model in SAMEBOOT else g["preboot"])
        _rr_exec(slot2, model, g["fakeboot2"])
        c = rr_judge(args.job, read_tree(slot2), g["orig"])
        c["where"] = "after op %d (%s), then in the next run after op %d (%s)" % (
            k, describe(ops[k], base), k2, describe(nops[k2], base))
        out.append(c)
    shutil.rmtree(slot2, ignore_errors=True)
    return k, out


def rerun_judge(args, work, base, snap, ops, models, points):
    import multiprocessing
    orig = rr_originals(args.job, {os.path.relpath(p, base): b for p, b in snap["files"].items()})
    pts = points
    if args.rerun_most and len(points) > args.rerun_most:
        n = args.rerun_most
        pts = sorted(set(points[round(i * (len(points) - 1) / max(1, n - 1))] for i in range(n)))
    fakeboot = os.path.join(work, "fakeboot")
    with open(fakeboot, "w") as f:
        f.write("00000000-dead-beef-0000-%012x\n" % random.Random(os.getpid()).getrandbits(48))
    fakeboot2 = os.path.join(work, "fakeboot2")
    with open(fakeboot2, "w") as f:
        f.write("00000000-dead-beef-0002-%012x\n" % random.Random(os.getpid() + 1).getrandbits(48))
    jobs = max(1, args.rerun_jobs)
    _RR.update(fakeboot2=fakeboot2, args=args, base=base, snap=snap, ops=ops, models=models, orig=orig, fakeboot=fakeboot,
               preboot=boottime() - 3600, keepbad=args.rerun_keep)
    ctx = multiprocessing.get_context("fork")
    slotq = ctx.Queue()
    slots = [os.path.join(work, "rr%d" % i) for i in range(jobs)]
    for s in slots:
        slotq.put(s)
    out = {"points_judged": len(pts), "originals": len(orig)}
    with ctx.Pool(jobs, initializer=_rr_init, initargs=(slotq,)) as pool:
        for model in args.models.split(","):
            agg = {"states": 0, "states_losing": 0, "max_lost": 0, "states_dup": 0, "states_cut": 0,
                   "states_unannounced": 0, "states_waiting": 0, "states_latent": 0, "states_stray": 0,
                   "states_twice_announced": 0, "states_timeout": 0, "rcs": {}, "first": []}
            for k, c in pool.imap(_rr_one, [(model, k) for k in pts], chunksize=4):
                agg["states"] += 1
                agg["states_losing"] += bool(c["lost"])
                agg["max_lost"] = max(agg["max_lost"], c["lost"])
                for key in ("dup", "cut", "unannounced", "waiting", "latent", "stray", "twice_announced"):
                    agg["states_" + key] += bool(c[key])
                agg["states_timeout"] += any(r == 124 for r in c["rc"])
                rk = ",".join(str(r) for r in c["rc"])
                agg["rcs"][rk] = agg["rcs"].get(rk, 0) + 1
                bad = [key for key in ("lost", "dup", "cut", "unannounced", "latent") if c[key]]
                if bad and len(agg["first"]) < 6:
                    agg["first"].append("after op %d (%s): %s; %s%s%s" % (
                        k, describe(ops[k], base), ", ".join("%s %d" % (b, c[b]) for b in bad),
                        " ".join(c["cut_files"] + c["unannounced_files"]),
                        " lost " + ",".join(c["lost_msgs"]) if c["lost"] else "",
                        " said: " + " | ".join(c["said"]) if c["said"] else ""))
            out[model] = agg
        if args.rerun_nested:
            npts = pts
            if len(pts) > args.rerun_nested:
                n = args.rerun_nested
                npts = sorted(set(pts[round(i * (len(pts) - 1) / max(1, n - 1))] for i in range(n)))
            for model in args.models.split(","):
                agg = {"first_states": 0, "states": 0, "states_losing": 0, "max_lost": 0, "states_dup": 0,
                       "states_cut": 0, "states_unannounced": 0, "states_waiting": 0, "states_latent": 0, "first": []}
                for k, cs in pool.imap(_rr_nested, [(model, k) for k in npts]):
                    agg["first_states"] += 1
                    for c in cs:
                        agg["states"] += 1
                        agg["states_losing"] += bool(c["lost"])
                        agg["max_lost"] = max(agg["max_lost"], c["lost"])
                        for key in ("dup", "cut", "unannounced", "waiting", "latent"):
                            agg["states_" + key] += bool(c[key])
                        bad = [key for key in ("lost", "dup", "cut", "unannounced", "latent") if c[key]]
                        if bad and len(agg["first"]) < 6:
                            agg["first"].append("%s: %s; %s" % (c["where"], ", ".join("%s %d" % (b, c[b]) for b in bad),
                                                               " ".join(c["cut_files"] + c["unannounced_files"])))
                out["nested_" + model] = agg
    for s in slots:
        shutil.rmtree(s, ignore_errors=True)
    return out


# ---------------------------------------------------------------- driver
def snapshot_dir(root):
    files, mtime = {}, {}
    for dp, dn, fn in os.walk(root):
        for n in fn:
            p = os.path.join(dp, n)
            with open(p, "rb") as f:
                files[p] = f.read()
            mtime[p] = os.stat(p).st_mtime_ns
    return {"files": files, "ino": {}, "mtime": mtime}


def grow_base(base, args):
    """The netmail area packed once (untraced) into bundles, then --msgs new
    messages (numbers after the old ones, subjects "Growth N")."""
    if args.job != "to":
        sys.exit("crashcheck: --grow is for the job to")
    subprocess.run([os.path.abspath(args.fardel), "to", "ALL"], cwd=base,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    rng = random.Random(3)
    first = args.msgs + 100
    for i in range(args.msgs):
        n = first + i
        hdr = field(b"Bench Sender", 36) + field(b"Sysop", 36) + field(b"Growth %d" % n, 72) + field(DATE, 20)
        hdr += struct.pack("<hhhhhh", 0, FIRSTNODE + i % args.nodes, OURNODE, 0, OURNET, OURNET)
        hdr += b"\0" * 8 + struct.pack("<hHh", 0, LOCAL, 0)
        with open(os.path.join(base, "netmail", "%d.msg" % n), "wb") as f:
            f.write(hdr + msgtext(rng, n, b"Growth") + b"\0")
    time.sleep(2)          # past the bundles' time step, so that packet names do not wait


RUN_DEFAULTS = {"grow": False, "bare": False, "killsent": False, "rerun_all": False, "rerun_most": 0,
                "rerun_with": None, "rerun_jobs": 4, "rerun_keep": None, "rerun_mailer": False,
                "rerun_nested": 0, "rerun_nested_most": 0}


def run(args):
    # Callers that build their own argument set (scripts that import this
    # module) get the options added since as off.
    for k, v in RUN_DEFAULTS.items():
        if not hasattr(args, k):
            setattr(args, k, v)
    work = args.keep or tempfile.mkdtemp(prefix="crashcheck-")
    base = os.path.join(work, "base")
    if os.path.exists(base):
        shutil.rmtree(base)
    if args.bare and (args.job != "from" or args.mailer != "bso"):
        sys.exit("crashcheck: --bare is for the job from with --mailer bso")
    # Keywords only when asked for: importing scripts may replace make_base.
    kw = {k: True for k in ("bare", "killsent") if getattr(args, k)}
    make_base(base, args.job, args.mailer, args.msgs, args.nodes, **kw)
    if args.grow:
        grow_base(base, args)
    snap = snapshot_dir(base)
    snap["t0"] = time.time()
    trace = os.path.join(work, "trace.txt")
    env = dict(os.environ)
    t0 = time.time()
    rc = subprocess.run(["strace", "-f", "-y", "-xx", "-s", "16777216", "-qq", "-o", trace,
                         "-e", "trace=" + TRACED, os.path.abspath(args.fardel), args.job, "ALL"],
                        cwd=base, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env).returncode
    tr = Tracer(base, snap)
    tr.parse(trace)
    ops = tr.ops
    models = Models(ops)
    orig = originals(args.job, snap)
    counts = {}
    for op in ops:
        counts[op[0]] = counts.get(op[0], 0) + 1
    points = [i for i, op in enumerate(ops) if args.all_points or isdestructive(op)]
    if ops and (not points or points[-1] != len(ops) - 1):
        points.append(len(ops) - 1)
    res = {"job": args.job, "mailer": args.mailer, "msgs": args.msgs, "nodes": args.nodes, "grow": args.grow, "bare": args.bare, "killsent": args.killsent,
           "fardel_rc": rc, "ops": len(ops), "opcounts": counts, "crash_points": len(points),
           "originals": len(orig), "warnings": sorted(set(tr.warn))[:10], "models": {}}
    final = check(args.job, base, replay(snap, ops, range(len(ops))), orig)
    # What the run itself did, checked against the real directory too.
    real = check(args.job, base, snapshot_dir(base)["files"], orig)
    res["final_replayed"], res["final_real"] = final, real
    for model in args.models.split(","):
        agg = {"vulnerable_points": 0, "states_losing": 0, "states_dup": 0, "states_damaged": 0,
               "states_unannounced": 0, "max_lost": 0, "first_vulnerable": [], "first_damaged": []}
        for k in points:
            st = replay(snap, ops, models.persisted(model, k))
            c = check(args.job, base, st, orig)
            if c["lost"]:
                agg["vulnerable_points"] += 1
                agg["states_losing"] += 1
                agg["max_lost"] = max(agg["max_lost"], c["lost"])
                if len(agg["first_vulnerable"]) < 6:
                    agg["first_vulnerable"].append(describe(ops[k], base) + " -> %d lost" % c["lost"])
            agg["states_dup"] += bool(c["dup"])
            agg["states_damaged"] += bool(c["damaged"])
            if c["damaged"] and len(agg["first_damaged"]) < 4:
                agg["first_damaged"].append(describe(ops[k], base) + ": " + ", ".join(c["damaged_files"][:3]))
            agg["states_unannounced"] += bool(c["unannounced"])
        res["models"][model] = agg
    if args.rerun_all or args.rerun_most:
        res["rerun"] = rerun_judge(args, work, base, snap, ops, models, points)
    res["seconds"] = round(time.time() - t0, 1)
    if not args.keep:
        shutil.rmtree(work)
    return res


def describe(op, base):
    def r(p):
        return p[len(base) + 1:] if isinstance(p, str) and p.startswith(base) else p
    t = op[0]
    if t == "write":
        return "%s of ino %d at %d (%d bytes)" % ("overwrite" if op[4] else "write", op[1], op[2], len(op[3]))
    if t == "rename":
        return "rename %s -> %s" % (r(op[1]), r(op[2]))
    if t in ("unlink", "create", "link"):
        return "%s %s" % (t, r(op[1]))
    return t + " " + " ".join(str(x) for x in op[1:3])


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = ap.add_subparsers(dest="cmd", required=True)
    r = sub.add_parser("run")
    r.add_argument("--fardel", required=True)
    r.add_argument("--job", choices=("to", "from"), required=True)
    r.add_argument("--mailer", choices=("attach", "bso"), default="attach")
    r.add_argument("--msgs", type=int, default=10)
    r.add_argument("--nodes", type=int, default=2)
    r.add_argument("--models", default="kill,ext4,posix")
    r.add_argument("--all-points", action="store_true")
    r.add_argument("--keep")
    r.add_argument("--json")
    r.add_argument("--killsent", action="store_true",
                   help="to: every third message has Kill/Sent, so that it is deleted once packed")
    r.add_argument("--bare", action="store_true",
                   help="from (with --mailer bso): bare packets in the inbound, no bundles")
    r.add_argument("--grow", action="store_true",
                   help="to: run the job once before the traced run, then add --msgs new messages, "
                        "so that the traced run grows bundles that hold mail already")
    r.add_argument("--rerun-all", action="store_true",
                   help="also judge every crash state by outcome: put it on disk, run the job twice, count")
    r.add_argument("--rerun-most", type=int, default=0, metavar="N",
                   help="as --rerun-all, on an even sample of at most N crash points")
    r.add_argument("--rerun-with", metavar="BINARY",
                   help="run this binary on the states instead of --fardel (a check of the judge: /bin/true must fail it)")
    r.add_argument("--rerun-mailer", action="store_true",
                   help="before the reruns a mailer sends (and removes) every announced bundle (to), or a tosser "
                        "takes every whole stored message away (from); what they took counts as delivered")
    r.add_argument("--rerun-nested", type=int, default=0, metavar="N",
                   help="also a second crash: on an even sample of at most N crash states, the run that completes "
                        "it is traced and each of its crash states is judged by outcome")
    r.add_argument("--rerun-nested-most", type=int, default=0, metavar="M",
                   help="at most M (an even sample) of the crash states of each traced completing run")
    r.add_argument("--rerun-keep", metavar="DIR", help="keep each crash state the rerun judge fails in DIR/<model>-<op>")
    r.add_argument("--rerun-jobs", type=int, default=4, metavar="J", help="states rerun at once (default 4)")
    args = ap.parse_args()
    res = run(args)
    text = json.dumps(res, indent=1)
    if args.json:
        with open(args.json, "w") as f:
            f.write(text + "\n")
    print(text)


if __name__ == "__main__":
    main()

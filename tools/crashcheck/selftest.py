#!/usr/bin/env python3
"""A check of the tracer on a log of the shapes strace writes: a call split
in two by another process's line (its end padded with blanks before the
result) and a short line padded the same way must both come out as
operations. Exits 1 when one is missing.

  tools/crashcheck/selftest.py
"""
import os
import sys
import tempfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import crashcheck as cc  # noqa: E402


def hexs(s):
    return "".join("\\x%02x" % b for b in s.encode())


def main():
    root = "/fardel-selftest"
    f = "<%s>" % hexs(root + "/a")
    log = "\n".join([
        '100  openat(AT_FDCWD<%s>, "%s", O_WRONLY|O_CREAT|O_TRUNC, 0666) = 3%s' % (hexs(root), hexs("a"), f),
        '100  write(3%s, "%s", 2 <unfinished ...>' % (f, hexs("hi")),
        '101  fcntl(4, F_SETFD, FD_CLOEXEC <unfinished ...>',
        '100  <... write resumed>)              = 2',
        '101  <... fcntl resumed>)              = 0',
        '100  fsync(3%s)                   = 0' % f,
        '100  sync()                                  = 0',
        "",
    ])
    with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as t:
        t.write(log)
    try:
        tr = cc.Tracer(root, {"files": {}, "ino": {}, "mtime": {}})
        tr.parse(t.name)
    finally:
        os.remove(t.name)
    kinds = [op[0] for op in tr.ops]
    writes = [op[3] for op in tr.ops if op[0] == "write"]
    bad = []
    if "create" not in kinds:
        bad.append("the file's creation")
    if writes != [b"hi"]:
        bad.append("the split write (got %r)" % writes)
    if kinds.count("fsync") != 1 or kinds.count("sync") != 1:
        bad.append("a padded flush (got %s)" % kinds)
    for b in bad:
        print("selftest: the tracer missed " + b)
    if not bad:
        print("selftest: the tracer read every call")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Times fardel's two jobs against the crashmail tosser and against tar, in
interleaved rounds, and writes the figures to docs/benchmarks.md.

Run through bench/run.sh, which builds fardel first. Options:
  --rounds N        rounds of each contestant (default 5)
  --sizes LIST      MESSAGESxNODES,... (default 1000x50,5000x50,1000x1000)
  --quick           2 rounds at 1000x50 only, no profile runs
  --no-strace       skip the system call counts and the resident sizes
  --out FILE        where the report goes (default docs/benchmarks.md;
                    "-" for standard output only)
  --fardel PATH     the binary to time
"""
import argparse
import datetime
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
# The peer scripts beside the repository; FARDEL_PEERS names another place.
PEERS = os.environ.get("FARDEL_PEERS") or os.path.normpath(os.path.join(ROOT, "..", "shared", "peers"))
sys.path.insert(0, HERE)
import gen  # noqa: E402

OURNODE = gen.OURNODE

CFG_ZIP = """NODE      250/5
MAIL      netmail
FILES     inbound
ARCHIVE   ZIP  zip -jmq %A %P
UNARCHIVE ZIP  unzip -Cjoq %A *.PKT
DEFAULT   ZIP  ZIP  BASE36
"""
CFG_MV = """NODE      250/5
MAIL      netmail
FILES     inbound
ARCHIVE   MV   mv %P %A
UNARCHIVE MV   true
DEFAULT   MV   MV  BASE36
"""

QUIET = dict(stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def sh(*args, **kw):
    return subprocess.run(list(args), check=True, **kw)


def timed(argv, cwd, env=None):
    t = time.perf_counter()
    r = subprocess.run(argv, cwd=cwd, env=env, **QUIET)
    return time.perf_counter() - t, r.returncode


def fresh(template, dest):
    if os.path.exists(dest):
        shutil.rmtree(dest)
    sh("cp", "-a", template, dest)


def nodelist(nodes):
    return " ".join("2:250/%d" % (gen.FIRSTNODE + i) for i in range(nodes))


def bundlename(node):
    # Named for us by a sender of our net: "%04x%04x" of their address less
    # ours, upper case as the home platform stores it, and a day extension
    # that the peer's toss also takes.
    return "0000%04X.SU0" % ((node - OURNODE) & 0xFFFF)


class Bench:
    def __init__(self, args):
        self.args = args
        self.fardel = os.path.abspath(args.fardel)
        self.work = tempfile.mkdtemp(prefix="fardel-bench-")
        self.rows = []     # (title, size, ours list, theirs list, ourname, theirname)
        self.notes = []
        self.extra = {}
        self.fromok = None

    # ------------------------------------------------------------ work
    def templates(self, count, nodes):
        key = "%dx%d" % (count, nodes)
        t = os.path.join(self.work, "t-" + key)
        if os.path.exists(t):
            return t
        os.makedirs(t)
        gen.area(os.path.join(t, "area"), count, nodes)
        gen.packets(os.path.join(t, "packets"), count, nodes)
        pk = sorted(os.listdir(os.path.join(t, "packets")))
        os.makedirs(os.path.join(t, "bundles"))
        for i, p in enumerate(pk):
            src = os.path.join(t, "packets", p)
            sh("zip", "-jq", os.path.join(t, "bundles", bundlename(int(p[4:8], 16))), src)
        # fardel, outbound: a base directory with the area as netmail.
        fo = os.path.join(t, "fardel-to")
        os.makedirs(os.path.join(fo, "inbound"))
        shutil.copytree(os.path.join(t, "area"), os.path.join(fo, "netmail"))
        with open(os.path.join(fo, "FARDEL.CFG"), "w") as f:
            f.write(CFG_ZIP)
        fm = os.path.join(t, "fardel-to-mv")
        shutil.copytree(fo, fm)
        with open(os.path.join(fm, "FARDEL.CFG"), "w") as f:
            f.write(CFG_MV)
        # fardel, inbound: bundles in the inbound directory, an empty area.
        fi = os.path.join(t, "fardel-from")
        os.makedirs(os.path.join(fi, "netmail"))
        shutil.copytree(os.path.join(t, "bundles"), os.path.join(fi, "inbound"))
        with open(os.path.join(fi, "FARDEL.CFG"), "w") as f:
            f.write(CFG_ZIP)
        # fardel, bare packets lying in the base directory.
        fb = os.path.join(t, "fardel-from-bare")
        os.makedirs(os.path.join(fb, "netmail"))
        os.makedirs(os.path.join(fb, "inbound"))
        for p in pk:
            shutil.copy(os.path.join(t, "packets", p), fb)
        with open(os.path.join(fb, "FARDEL.CFG"), "w") as f:
            f.write(CFG_MV)
        # The peer node, with every sender and destination as a peer.
        cm = os.path.join(t, "cm")
        env = dict(os.environ, CM_NODES=nodelist(nodes), CM_NO_INSTALL="1")
        sh("sh", os.path.join(PEERS, "crashmail", "setup.sh"), cm, env=env, **QUIET)
        return t

    def cmrun(self, t, key, what):
        # The peer's configuration holds absolute paths: it always runs in
        # the same place, made fresh from its template.
        d = os.path.join(self.work, "run-cm")
        fresh(os.path.join(t, "cm"), d)
        # Its configuration names the template's paths; point them here.
        prefs = os.path.join(d, "crashmail.prefs")
        with open(prefs) as f:
            text = f.read().replace(os.path.join(t, "cm"), d)
        with open(prefs, "w") as f:
            f.write(text)
        if what == "scan":
            shutil.rmtree(os.path.join(d, "netmail"))
            shutil.copytree(os.path.join(t, "area"), os.path.join(d, "netmail"))
        else:
            shutil.rmtree(os.path.join(d, "inbound"))
            shutil.copytree(os.path.join(t, "bundles"), os.path.join(d, "inbound"))
        script = os.path.join(PEERS, "crashmail", "scan.sh" if what == "scan" else "toss.sh")
        return d, ["sh", script, d]

    def fdrun(self, t, kind, words):
        d = os.path.join(self.work, "run-fardel")
        fresh(os.path.join(t, kind), d)
        return d, [self.fardel] + words

    # ------------------------------------------------------------ checks
    def checkfrom(self):
        """Whether the inbound job is there: one small bundle through it."""
        t = self.templates(20, 2)
        d, argv = self.fdrun(t, "fardel-from", ["from", "ALL"])
        subprocess.run(argv, cwd=d, **QUIET)
        got = [n for n in os.listdir(os.path.join(d, "netmail")) if n.upper().endswith(".MSG")]
        self.fromok = len(got) == 20
        if not self.fromok:
            self.notes.append("`fardel from` stored no messages from a test bundle: the inbound job is "
                              "not built in this commit, so its rows read n/a.")

    @staticmethod
    def count(d, pattern):
        return len([n for n in os.listdir(d) if re.fullmatch(pattern, n, re.I)])

    # ------------------------------------------------------------ rows
    def pair(self, title, size, ourname, ours, theirname, theirs, check=None):
        """ours/theirs: callables returning (dir, argv) ready to run."""
        a, b = [], []
        for r in range(self.args.rounds):
            order = [(ours, a), (theirs, b)] if r % 2 == 0 else [(theirs, b), (ours, a)]
            for prep, out in order:
                if prep is None:
                    continue
                d, argv = prep()
                secs, rc = timed(argv, d)
                out.append(secs)
                if check and r == 0:
                    check(prep is ours, d, rc)
        self.rows.append((title, size, a if ours else None, b, ourname, theirname))
        self.show(self.rows[-1])

    def show(self, row):
        title, size, a, b, on, tn = row
        ma = "n/a" if not a else "%.3f s" % statistics.median(a)
        mb = "%.3f s" % statistics.median(b)
        ratio = "n/a" if not a else "%.2f" % (statistics.median(a) / statistics.median(b))
        print("%-28s %-10s %10s %10s  ratio %s" % (title, size, ma, mb, ratio), flush=True)

    def run(self):
        self.checkfrom()
        sizes = self.args.sizes
        for count, nodes in sizes:
            t = self.templates(count, nodes)
            size = "%dx%d" % (count, nodes)

            def checkto(isours, d, rc, size=size):
                # Every original must come out marked Sent: a run that
                # failed half way must not pass for a fast one.
                if not isours:
                    return
                left = 0
                for n in os.listdir(os.path.join(d, "netmail")):
                    with open(os.path.join(d, "netmail", n), "rb") as f:
                        h = f.read(190)
                    if len(h) == 190:
                        attr = h[186] | h[187] << 8
                        if attr & 0x0100 and not attr & 0x0018:
                            left += 1
                if left or rc <= 0:
                    self.notes.append("%s: fardel left %d messages unsent (exit status %d)" % (size, left, rc))

            self.pair("to ALL (zip) vs SCAN", size, "fardel", lambda: self.fdrun(t, "fardel-to", ["to", "ALL"]),
                      "crashmail", lambda: self.cmrun(t, size, "scan"), checkto)
            def checkfrom(isours, d, rc, size=size, count=count):
                # Every packed message must come out as a message file.
                area = os.path.join(d, "netmail")
                got = self.count(area, r"\d+\.msg")
                if got != count:
                    self.notes.append("%s: %s stored %d of %d messages" %
                                      (size, "fardel" if isours else "crashmail", got, count))

            self.pair("from ALL (unzip) vs TOSS", size, "fardel",
                      (lambda: self.fdrun(t, "fardel-from", ["from", "ALL"])) if self.fromok else None,
                      "crashmail", lambda: self.cmrun(t, size, "toss"), checkfrom)
            self.pair("to ALL (mv) vs tar cf", size, "fardel", lambda: self.fdrun(t, "fardel-to-mv", ["to", "ALL"]),
                      "tar cf", lambda: self.tarc(t))
            self.pair("from ALL (bare) vs tar xf", size, "fardel",
                      (lambda: self.fdrun(t, "fardel-from-bare", ["from", "ALL"])) if self.fromok else None,
                      "tar xf", lambda: self.tarx(t), lambda isours, d, rc: isours and checkfrom(True, d, rc))
        self.zipcalls()
        if not self.args.no_strace:
            self.profile()

    def tarc(self, t):
        d = os.path.join(self.work, "run-tar")
        if os.path.exists(d):
            shutil.rmtree(d)
        shutil.copytree(os.path.join(t, "area"), os.path.join(d, "netmail"))
        return d, ["tar", "cf", "out.tar", "netmail"]

    def tarx(self, t):
        # The files the inbound job leaves: its netmail area when it runs,
        # else an area of the same messages.
        tarfile = os.path.join(t, "result.tar")
        if not os.path.exists(tarfile):
            src = os.path.join(t, "area")
            if self.fromok:
                d, argv = self.fdrun(t, "fardel-from-bare", ["from", "ALL"])
                subprocess.run(argv, cwd=d, **QUIET)
                src = os.path.join(d, "netmail")
            sh("tar", "cf", tarfile, "-C", os.path.dirname(src), os.path.basename(src))
        d = os.path.join(self.work, "run-tar")
        if os.path.exists(d):
            shutil.rmtree(d)
        os.makedirs(d)
        return d, ["tar", "xf", tarfile]

    def zipcalls(self):
        d = os.path.join(self.work, "zipcalls")
        os.makedirs(d, exist_ok=True)
        gen.packets(os.path.join(d, "p"), 1, 1)
        src = os.path.join(d, "p", os.listdir(os.path.join(d, "p"))[0])
        times = []
        for i in range(50):
            shutil.copy(src, os.path.join(d, "x.pkt"))
            secs, _ = timed(["zip", "-jmq", "b%02d.zip" % i, "x.pkt"], d)
            times.append(secs)
        self.extra["zip"] = statistics.median(times)
        print("one zip -jm call: %.2f ms (median of 50)" % (1000 * self.extra["zip"]), flush=True)

    # ------------------------------------------------------------ profile
    def strace(self, d, argv, follow):
        out = os.path.join(self.work, "strace.out")
        subprocess.run(["strace", "-c"] + (["-f"] if follow else []) + ["-o", out, "--"] + argv, cwd=d, **QUIET)
        with open(out) as f:
            for line in f:
                p = line.split()
                if p and p[-1] == "total":
                    return int(p[3])
        return 0

    def maxrss(self, d, argv):
        r = subprocess.run(["/usr/bin/time", "-v"] + argv, cwd=d, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, text=True)
        m = re.search(r"Maximum resident set size \(kbytes\): (\d+)", r.stderr)
        return int(m.group(1)) if m else 0

    def profile(self):
        count, nodes = 1000, 50
        t = self.templates(count, nodes)
        calls = []
        for label, kind, words in (("to ALL (zip)", "fardel-to", ["to", "ALL"]),
                                   ("to ALL (mv)", "fardel-to-mv", ["to", "ALL"]),
                                   ("from ALL (unzip)", "fardel-from", ["from", "ALL"]),
                                   ("from ALL (bare)", "fardel-from-bare", ["from", "ALL"])):
            if kind.startswith("fardel-from") and not self.fromok:
                calls.append((label, None, None))
                continue
            d, argv = self.fdrun(t, kind, words)
            own = self.strace(d, argv, False)
            d, argv = self.fdrun(t, kind, words)
            alls = self.strace(d, argv, True)
            calls.append((label, own / count, alls / count))
        for label, what in (("crashmail SCAN", "scan"), ("crashmail TOSS", "toss")):
            d, argv = self.cmrun(t, "1000x50", what)
            own = self.strace(d, ["crashmail"] + ["SETTINGS", os.path.join(d, "crashmail.prefs"),
                                                  "SCAN" if what == "scan" else "TOSS"], False)
            d, argv = self.cmrun(t, "1000x50", what)
            alls = self.strace(d, argv, True)
            calls.append((label, own / count, alls / count))
        self.extra["calls"] = calls
        for c in calls:
            print("system calls per message, %-18s %s" % (c[0], "n/a" if c[1] is None else
                                                           "%.1f own, %.1f with children" % c[1:]), flush=True)
        t = self.templates(6500, 50)
        rss = []
        for label, kind, words in (("to ALL (zip)", "fardel-to", ["to", "ALL"]),
                                   ("from ALL (unzip)", "fardel-from", ["from", "ALL"])):
            if kind == "fardel-from" and not self.fromok:
                rss.append((label, None))
                continue
            d, argv = self.fdrun(t, kind, words)
            rss.append((label, self.maxrss(d, argv)))
        self.extra["rss"] = rss
        for label, k in rss:
            print("maximum resident size at 6500 messages, %s: %s" % (label, "n/a" if k is None else "%d KB" % k))

    # ------------------------------------------------------------ report
    def machine(self):
        cpu = platform.processor() or ""
        try:
            with open("/proc/cpuinfo") as f:
                for line in f:
                    if line.startswith("model name"):
                        cpu = line.split(":", 1)[1].strip()
                        break
        except OSError:
            pass
        mem = ""
        try:
            with open("/proc/meminfo") as f:
                mem = "%d MB" % (int(f.readline().split()[1]) // 1024)
        except OSError:
            pass
        fs = subprocess.run(["df", "-T", self.work], capture_output=True, text=True).stdout.splitlines()[-1].split()[1]
        load = os.getloadavg()
        return "%s, %d CPUs, %s, Linux %s, work files on %s; load average %.1f at the start" % (
            cpu, os.cpu_count(), mem, platform.release(), fs, load[0])

    def commit(self):
        r = subprocess.run(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"], capture_output=True, text=True)
        c = r.stdout.strip() or "unknown"
        dirty = subprocess.run(["git", "-C", ROOT, "status", "--porcelain", "--untracked-files=no"],
                               capture_output=True, text=True).stdout.strip()
        return c + (" (with uncommitted changes)" if dirty else "")

    def median(self, title, size, which):
        for row in self.rows:
            if row[0] == title and row[1] == size:
                v = row[2] if which == 0 else row[3]
                return statistics.median(v) if v else None
        return None

    def targets(self):
        out = []

        def mark(ok):
            return "n/a" if ok is None else ("holds" if ok else "**misses**")

        for title in ("to ALL (zip) vs SCAN", "from ALL (unzip) vs TOSS"):
            for size in ("1000x50", "5000x50"):
                a, b = self.median(title, size, 0), self.median(title, size, 1)
                r = None if a is None or b is None else a / b
                out.append(("%s at %s: ratio below 1.0 (aim 0.7)" % (title.split(" vs")[0], size),
                            "n/a" if r is None else "%.2f" % r, mark(None if r is None else r < 1.0)))
        for title, lim in (("to ALL (mv) vs tar cf", 3), ("from ALL (bare) vs tar xf", 3)):
            for size in ("1000x50", "5000x50"):
                a, b = self.median(title, size, 0), self.median(title, size, 1)
                r = None if a is None or b is None else a / b
                out.append(("%s at %s: at most %dx" % (title, size, lim), "n/a" if r is None else "%.2fx" % r,
                            mark(None if r is None else r <= lim)))
        for title in ("to ALL (zip) vs SCAN", "from ALL (unzip) vs TOSS"):
            a, b = self.median(title, "1000x50", 0), self.median(title, "5000x50", 0)
            g = None if a is None or b is None else b / a
            out.append(("%s: 5x the messages at most 5.5x the time" % title.split(" vs")[0],
                        "n/a" if g is None else "%.2fx" % g, mark(None if g is None else g <= 5.5)))
            c = self.median(title, "1000x1000", 0)
            z = self.extra.get("zip")
            if a is None or c is None or not z:
                out.append(("%s: each node at most 1.5 archiver calls" % title.split(" vs")[0], "n/a", "n/a"))
            else:
                per = (c - a) / 950
                out.append(("%s: each node at most 1.5 archiver calls" % title.split(" vs")[0],
                            "%.2f ms a node = %.2f zip calls of %.2f ms" % (1000 * per, per / z, 1000 * z),
                            mark(per <= 1.5 * z)))
        for label, own, alls in self.extra.get("calls", []):
            if label.startswith("crashmail"):
                continue
            # Counted as the peer's 10 a message are: the program itself,
            # not the archivers it runs.
            out.append(("%s: at most 15 system calls per message (its own)" % label,
                        "n/a" if own is None else "%.1f own, %.1f with children" % (own, alls),
                        mark(None if own is None else own <= 15)))
        for label, k in self.extra.get("rss", []):
            out.append(("%s: maximum resident size under 8 MB at 6,500 messages" % label,
                        "n/a" if k is None else "%d KB" % k, mark(None if k is None else k < 8192)))
        return out

    def report(self, prose):
        lines = ["# Benchmarks", ""]
        lines += [prose.strip(), ""] if prose else []
        lines += ["## Figures of the last run", "",
                  "- Run: %s UTC, `bench/run.sh %s`" % (datetime.datetime.utcnow().strftime("%Y-%m-%d %H:%M"),
                                                         " ".join(self.args.argv)),
                  "- Commit: %s%s" % (self.commit(), "" if self.fardel == os.path.join(ROOT, "build", "fardel")
                                       else "; the binary timed: `%s`" % self.fardel),
                  "- Machine: %s" % self.machine(),
                  "- Rounds: %d of each contestant, interleaved (the order alternates from round to round); "
                  "medians of wall-clock seconds, each run in a fresh copy of the work, output to /dev/null."
                  % self.args.rounds, ""]
        lines += ["| Job | Messages x nodes | fardel (s) | other (s) | other | ratio |",
                  "|---|---|---|---|---|---|"]
        for title, size, a, b, on, tn in self.rows:
            ma = statistics.median(a) if a else None
            mb = statistics.median(b)
            lines.append("| %s | %s | %s | %.3f | %s | %s |" % (
                title.split(" vs")[0], size, "n/a" if ma is None else "%.3f" % ma, mb, tn,
                "n/a" if ma is None else "%.2f" % (ma / mb)))
        lines.append("")
        if "zip" in self.extra:
            lines += ["One `zip -jm` call of a small packet: %.2f ms (median of 50 in this run)."
                      % (1000 * self.extra["zip"]), ""]
        if self.extra.get("calls"):
            lines += ["System calls per message (`strace -c`, 1,000 messages for 50 nodes; \"own\" is the "
                      "program alone, \"with children\" adds the archivers, `-f`):", "",
                      "| Run | own | with children |", "|---|---|---|"]
            for label, own, alls in self.extra["calls"]:
                lines.append("| %s | %s | %s |" % (label, "n/a" if own is None else "%.1f" % own,
                                                   "n/a" if alls is None else "%.1f" % alls))
            lines.append("")
        if self.extra.get("rss"):
            lines += ["Maximum resident size at 6,500 messages for 50 nodes (`/usr/bin/time -v`; "
                      "the largest of fardel and the programs it ran):", ""]
            for label, k in self.extra["rss"]:
                lines.append("- %s: %s" % (label, "n/a" if k is None else "%d KB" % k))
            lines.append("")
        lines += ["## Targets", "", "| Target | Figure | |", "|---|---|---|"]
        for name, fig, ok in self.targets():
            lines.append("| %s | %s | %s |" % (name, fig, ok))
        lines.append("")
        for n in self.notes:
            lines.append("Note: " + n)
        return "\n".join(lines) + "\n"


def parsesizes(s):
    out = []
    for w in s.split(","):
        m = re.fullmatch(r"(\d+)x(\d+)", w.strip())
        if not m:
            sys.exit("bad size %r (want MESSAGESxNODES)" % w)
        out.append((int(m.group(1)), int(m.group(2))))
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--sizes", default="1000x50,5000x50,1000x1000")
    ap.add_argument("--quick", action="store_true")
    ap.add_argument("--no-strace", action="store_true")
    ap.add_argument("--out", default=os.path.join(ROOT, "docs", "benchmarks.md"))
    ap.add_argument("--fardel", default=os.path.join(ROOT, "build", "fardel"))
    ap.add_argument("--keep", action="store_true", help="keep the work directory")
    argv = sys.argv[1:]
    args = ap.parse_args(argv)
    args.argv = []
    skip = False
    for a in argv:
        if skip or a.startswith("--fardel"):
            skip = a == "--fardel"
            continue
        args.argv.append(a)
    if args.quick:
        args.rounds = min(args.rounds, 2)
        args.sizes = "1000x50"
        args.no_strace = True
    args.sizes = parsesizes(args.sizes)
    for prog in ("crashmail", "zip", "unzip", "tar", "strace"):
        if not shutil.which(prog):
            sys.exit("bench: %s is not installed (scripts/deps.sh)" % prog)
    if not os.path.exists(os.path.join(PEERS, "crashmail", "setup.sh")):
        sys.exit("bench: no peer scripts in %s (FARDEL_PEERS names their directory)" % PEERS)
    b = Bench(args)
    try:
        b.run()
        prose = ""
        pfile = os.path.join(HERE, "notes.md")
        if os.path.exists(pfile):
            with open(pfile) as f:
                prose = f.read()
        text = b.report(prose)
        if args.out == "-":
            sys.stdout.write(text)
        else:
            os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
            with open(args.out, "w") as f:
                f.write(text)
            print("written to %s" % args.out)
    finally:
        if not args.keep:
            shutil.rmtree(b.work, ignore_errors=True)


if __name__ == "__main__":
    main()

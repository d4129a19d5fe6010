#!/usr/bin/env python3
"""Times fardel's two jobs against the crashmail tosser and against tar, in
interleaved rounds, and writes the figures to docs/benchmarks.md.

Run through bench/run.sh, which builds fardel first. Options:
  --rounds N        rounds of each contestant (default 5)
  --sizes LIST      MESSAGESxNODES,... for both jobs
                    (default 1000x50,5000x50,1000x1000,20000x50)
  --from-sizes LIST sizes for the inbound job alone (default none)
  --quick           2 rounds at 1000x50 only, no profile runs
  --strace          with --quick: the system calls and resident sizes too
  --no-strace       skip the system call counts and the resident sizes
  --work DIR        where the work files go (default /var/tmp); it must be
                    on a disk, never tmpfs, and its path short: the peer
                    cuts its archiver command at about 200 characters
  --out FILE        where the report goes (default docs/benchmarks.md;
                    "-" for standard output only)
  --fardel PATH     the binary to time
  --against PATH    also time this build (the program without the
                    power-cut discipline) against the timed one at 5000x50
                    (or the largest size given), both jobs, interleaved:
                    what durability costs
  --busy [KINDS]    also time both jobs at the first size again while
                    another program writes to the same file system all the
                    while: a loop of 1 GB `dd` writes, `fsync` (each write
                    flushed at its end, conv=fsync) and/or `cache` (left
                    for the kernel to write out); default both
  --redraw JSON     write the report and the charts again from the figures
                    an earlier run saved (docs/benchmarks/figures.json)
"""
import argparse
import datetime
import json
import os
import platform
import re
import shlex
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
# The peer scripts beside the repository; FARDEL_PEERS names another place.
PEERS = os.environ.get("FARDEL_PEERS") or os.path.join(ROOT, "bench", "peers")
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

QUIET = dict(stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def sh(*args, **kw):
    return subprocess.run(list(args), check=True, **kw)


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


# A wrapper put ahead of the real archiver on PATH, for both contestants
# alike: it runs the real program and appends how long the call took to
# the file that $FARDEL_BENCH_ARCLOG names, so that a run's own time (its
# total less its archiver calls) is measured in the run itself.
SHIM_C = r"""
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>
#include <sys/wait.h>
int main(int argc, char **argv) {
    struct timespec a, b;
    int st = 0;
    (void)argc;
    clock_gettime(CLOCK_MONOTONIC, &a);
    pid_t p = fork();
    if (p == 0) { execv(REAL, argv); _exit(127); }
    if (p < 0 || waitpid(p, &st, 0) < 0) return 126;
    clock_gettime(CLOCK_MONOTONIC, &b);
    const char *log = getenv("FARDEL_BENCH_ARCLOG");
    if (log) {
        FILE *f = fopen(log, "a");
        if (f) { fprintf(f, "%s %.9f\n", NAME, (b.tv_sec - a.tv_sec) + (b.tv_nsec - a.tv_nsec) / 1e9); fclose(f); }
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}
"""

def buildshim(src, exe, real, name):
    """The wrapper at `exe` around the program `real`, logged as `name`:
    static where the compiler can, so that its own start costs little."""
    argv = ["cc", "-O2", "-o", exe, '-DREAL="%s"' % real, '-DNAME="%s"' % name, src]
    if subprocess.run(argv[:1] + ["-static"] + argv[1:], **QUIET).returncode:
        sh(*argv)


LOCALFS = ("ext2/ext3", "ext4", "xfs", "btrfs", "f2fs", "jfs", "reiserfs")


def fstype(path):
    return subprocess.run(["stat", "-f", "-c", "%T", path], capture_output=True, text=True).stdout.strip()


class Bench:
    def __init__(self, args):
        self.args = args
        self.fardel = os.path.abspath(args.fardel)
        self.stored = None
        if args.redraw:
            # The figures of an earlier run, drawn and reported again.
            with open(args.redraw) as f:
                self.stored = json.load(f)
            self.work = tempfile.mkdtemp(prefix="fb-")
            self.rows, self.notes, self.extra = self.stored["rows"], self.stored["notes"], self.stored["extra"]
            self.args.rounds = self.stored["rounds"]
            self.args.argv = self.stored["argv"]
            return
        base = os.path.abspath(args.work)
        os.makedirs(base, exist_ok=True)
        self.fs = fstype(base)
        if self.fs in ("tmpfs", "ramfs") or not self.fs:
            sys.exit("bench: %s is on %s: the figures must come from a disk (--work DIR)" % (base, self.fs or "?"))
        self.work = tempfile.mkdtemp(prefix="fb-", dir=base)
        self.rows = []     # dicts: title, size, names, times {name: [..]}, arc {name: [..]}
        self.notes = []
        self.extra = {"calls": [], "rss": [], "ref": {}, "cost": {}}
        self.fromok = None
        self.arclog = os.path.join(self.work, "arc.log")
        self.shim()

    def shim(self):
        d = os.path.join(self.work, "shim")
        os.makedirs(d)
        src = os.path.join(d, "shim.c")
        with open(src, "w") as f:
            f.write(SHIM_C)
        for name in ("zip", "unzip"):
            buildshim(src, os.path.join(d, name), shutil.which(name), name)
        self.env = dict(os.environ, PATH=d + os.pathsep + os.environ.get("PATH", ""),
                        FARDEL_BENCH_ARCLOG=self.arclog)
        self.extra["shimcost"] = self.shimcost(d, src)

    def shimcost(self, d, src):
        """What the wrapper adds to a call beyond the call it times: its own
        start (a second program started where a real run starts one). The
        same wrapper around `true`, started 100 times against `true` itself,
        interleaved, median of the differences."""
        real = shutil.which("true")
        exe = os.path.join(d, "calibrate")
        buildshim(src, exe, real, "true")
        env = dict(os.environ)
        env.pop("FARDEL_BENCH_ARCLOG", None)
        diffs = []
        for _ in range(100):
            t = time.perf_counter()
            subprocess.run([exe], env=env, **QUIET)
            a = time.perf_counter() - t
            t = time.perf_counter()
            subprocess.run([real], env=env, **QUIET)
            diffs.append(a - (time.perf_counter() - t))
        cost = max(0.0, statistics.median(diffs))
        print("the wrapper adds %.2f ms a call (its own start); taken off every total" % (1000 * cost), flush=True)
        return cost

    def timed(self, argv, cwd):
        """Wall-clock seconds, exit status, and the seconds and number of
        the archiver calls made in the run."""
        if os.path.exists(self.arclog):
            os.unlink(self.arclog)
        t = time.perf_counter()
        r = subprocess.run(argv, cwd=cwd, env=self.env, **QUIET)
        secs = time.perf_counter() - t
        arc, n = 0.0, 0
        if os.path.exists(self.arclog):
            with open(self.arclog) as f:
                for line in f:
                    arc += float(line.split()[1])
                    n += 1
        # A run without the wrapper starts each archiver once, not twice.
        secs -= n * self.extra.get("shimcost", 0.0)
        return secs, r.returncode, arc, n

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
        for p in pk:
            src = os.path.join(t, "packets", p)
            sh("zip", "-jq", os.path.join(t, "bundles", bundlename(int(p[4:8], 16))), src)
        # fardel, outbound: a base directory with the area as netmail.
        fo = os.path.join(t, "fardel-to")
        os.makedirs(os.path.join(fo, "inbound"))
        shutil.copytree(os.path.join(t, "area"), os.path.join(fo, "netmail"))
        with open(os.path.join(fo, "FARDEL.CFG"), "w") as f:
            f.write(CFG_ZIP)
        # fardel, inbound: bundles in the inbound directory, an empty area.
        fi = os.path.join(t, "fardel-from")
        os.makedirs(os.path.join(fi, "netmail"))
        shutil.copytree(os.path.join(t, "bundles"), os.path.join(fi, "inbound"))
        with open(os.path.join(fi, "FARDEL.CFG"), "w") as f:
            f.write(CFG_ZIP)
        # The peer node, with every sender and destination as a peer; made
        # with the wrapper on PATH, so that its archiver calls are timed too.
        cm = os.path.join(t, "cm")
        env = dict(self.env, CM_NODES=nodelist(nodes), CM_NO_INSTALL="1")
        sh("sh", os.path.join(PEERS, "crashmail", "setup.sh"), cm, env=env, **QUIET)
        return t

    def cmrun(self, t, what):
        # The peer's configuration holds absolute paths: it always runs in
        # the same place, made fresh from its template.
        d = os.path.join(self.work, "run-cm")
        fresh(os.path.join(t, "cm"), d)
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
                d, argv = self.fdrun(t, "fardel-from", ["from", "ALL"])
                subprocess.run(argv, cwd=d, env=self.env, **QUIET)
                src = os.path.join(d, "netmail")
            sh("tar", "cf", tarfile, "-C", os.path.dirname(src), os.path.basename(src))
        d = os.path.join(self.work, "run-tar")
        if os.path.exists(d):
            shutil.rmtree(d)
        os.makedirs(d)
        return d, ["tar", "xf", tarfile]

    # ------------------------------------------------------------ checks
    def checkfrom(self):
        """Whether the inbound job is there: one small bundle through it."""
        t = self.templates(20, 2)
        d, argv = self.fdrun(t, "fardel-from", ["from", "ALL"])
        subprocess.run(argv, cwd=d, env=self.env, **QUIET)
        got = [n for n in os.listdir(os.path.join(d, "netmail")) if n.upper().endswith(".MSG")]
        self.fromok = len(got) == 20
        if not self.fromok:
            self.notes.append("`fardel from` stored no messages from a test bundle: the inbound job is "
                              "not built in this commit, so its rows read n/a.")

    @staticmethod
    def count(d, pattern):
        return len([n for n in os.listdir(d) if re.fullmatch(pattern, n, re.I)])

    def checkto(self, size, d, rc):
        # Every original must come out marked Sent: a run that failed half
        # way must not pass for a fast one.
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

    def checkpeer(self, size, d):
        # The peer reports a failed archiver only in its log.
        with open(os.path.join(d, "crashmail.log"), errors="replace") as f:
            bad = [line.strip() for line in f if "failed" in line.lower()]
        if bad:
            self.notes.append("%s: crashmail logged %d failures, the first: %s" % (size, len(bad), bad[0]))

    def checkstored(self, who, size, count, d):
        got = self.count(os.path.join(d, "netmail"), r"\d+\.msg")
        if got != count:
            self.notes.append("%s: %s stored %d of %d messages" % (size, who, got, count))

    # ------------------------------------------------------------ rows
    def row(self, job, size, contestants, into=None, writer=None):
        """contestants: (name, prepare, check) with prepare returning
        (dir, argv); run interleaved, the order turning every round. The
        row goes to `into` (default the main table)."""
        row = {"job": job, "size": size, "names": [c[0] for c in contestants],
               "times": {c[0]: [] for c in contestants}, "arc": {c[0]: [] for c in contestants},
               "calls": {c[0]: 0 for c in contestants}}
        n = len(contestants)
        for r in range(self.args.rounds):
            for k in range(n):
                name, prep, check = contestants[(k + r) % n]
                d, argv = prep()
                # The fresh copy is on the disk before the clock starts: a
                # run that flushes must not pay for writing out its set-up,
                # nor any run for the one before it.
                sh("sync")
                secs, rc, arc, calls = self.timed(argv, d)
                row["times"][name].append(secs)
                row["arc"][name].append(arc)
                row["calls"][name] = calls
                if check and r == 0:
                    check(d, rc)
        if writer:
            row["writer"] = writer
        (self.rows if into is None else into).append(row)
        line = "%-5s %-10s" % (job, size) + (" (%s writer)" % writer if writer else "")
        for name in row["names"]:
            line += "  %s %.3f s" % (name, statistics.median(row["times"][name]))
            if row["calls"][name]:
                line += " (archiver %.3f s, %d calls)" % (statistics.median(row["arc"][name]), row["calls"][name])
        print(line, flush=True)

    def reference(self, t, size):
        """One real-size archiver call: zip of one node's packet, unzip of
        one node's bundle, median of 30, timed by the wrapper."""
        d = os.path.join(self.work, "ref")
        if os.path.exists(d):
            shutil.rmtree(d)
        os.makedirs(d)
        pk = sorted(os.listdir(os.path.join(t, "packets")))[0]
        bd = sorted(os.listdir(os.path.join(t, "bundles")))[0]
        zips, unzips = [], []
        for i in range(30):
            shutil.copy(os.path.join(t, "packets", pk), os.path.join(d, "x.pkt"))
            zips.append(self.timed(["zip", "-jmq", "b%02d.zip" % i, "x.pkt"], d)[2])
            unzips.append(self.timed(["unzip", "-Cjoq", os.path.join(t, "bundles", bd), "*.PKT"], d)[2])
        self.extra["ref"][size] = (statistics.median(zips), statistics.median(unzips),
                                   os.path.getsize(os.path.join(t, "packets", pk)))
        print("%-10s one zip call %.2f ms, one unzip call %.2f ms (a packet of %d bytes)" %
              ((size, 1000 * self.extra["ref"][size][0], 1000 * self.extra["ref"][size][1],
                self.extra["ref"][size][2])), flush=True)

    def run(self):
        self.checkfrom()
        plan = [(c, n, True) for c, n in self.args.sizes] + [(c, n, False) for c, n in self.args.fromsizes]
        for count, nodes, both in plan:
            t = self.templates(count, nodes)
            size = "%dx%d" % (count, nodes)
            if both:
                self.row("to", size, self.contestants("to", t, size, count))
            if self.fromok:
                self.tarx(t)  # made before the timing: one run of ours, not timed
                self.row("from", size, self.contestants("from", t, size, count))
            self.reference(t, size)
        if self.args.against:
            self.cost()
        if self.args.busy:
            self.busy()
        if self.args.strace:
            self.profile()
        self.charts()

    # ------------------------------------------------------------ busy
    def contestants(self, job, t, size, count):
        if job == "to":
            return [("fardel", lambda: self.fdrun(t, "fardel-to", ["to", "ALL"]),
                     lambda d, rc: self.checkto(size, d, rc)),
                    ("crashmail", lambda: self.cmrun(t, "scan"), lambda d, rc: self.checkpeer(size, d)),
                    ("tar cf", lambda: self.tarc(t), None)]
        return [("fardel", lambda: self.fdrun(t, "fardel-from", ["from", "ALL"]),
                 lambda d, rc: self.checkstored("fardel", size, count, d)),
                ("crashmail", lambda: self.cmrun(t, "toss"),
                 lambda d, rc: (self.checkstored("crashmail", size, count, d), self.checkpeer(size, d))),
                ("tar xf", lambda: self.tarx(t), None)]

    def busy(self):
        """Both jobs at the first size again, the three contestants
        interleaved as above, while another program writes to the same file
        system all the while: a loop of 1 GB `dd` writes into the work
        directory, each flushed at its end (`fsync`) or left for the kernel
        (`cache`). A flush of the whole file system then also waits for
        what that program has written."""
        count, nodes = self.args.sizes[0]
        t = self.templates(count, nodes)
        size = "%dx%d" % (count, nodes)
        self.extra["busy"] = []
        for kind in self.args.busy:
            target = os.path.join(self.work, "busy.dat")
            cmd = ("while :; do dd if=/dev/zero of=%s bs=1M count=1024%s status=none; done" %
                   (shlex.quote(target), " conv=fsync" if kind == "fsync" else ""))
            writer = subprocess.Popen(["sh", "-c", cmd], start_new_session=True, **QUIET)
            try:
                time.sleep(2)  # under way before the first run
                for job in ("to", "from"):
                    if job == "from" and not self.fromok:
                        continue
                    if job == "from":
                        self.tarx(t)  # as above
                    self.row(job, size, self.contestants(job, t, size, count), into=self.extra["busy"], writer=kind)
            finally:
                os.killpg(writer.pid, signal.SIGKILL)
                writer.wait()
                if os.path.exists(target):
                    os.unlink(target)

    # ------------------------------------------------------------ cost
    def cost(self):
        """The timed build against the one without the power-cut work, both
        jobs at one size, interleaved, the order turning every round."""
        sizes = [s for s in self.args.sizes if s == (5000, 50)] or [max(self.args.sizes)]
        count, nodes = sizes[0]
        t = self.templates(count, nodes)
        size = "%dx%d" % (count, nodes)
        against = os.path.abspath(self.args.against)
        for job in ("to", "from"):
            kind = "fardel-to" if job == "to" else "fardel-from"
            times = {"fardel": [], "before": []}
            for r in range(self.args.rounds):
                order = ["fardel", "before"] if r % 2 == 0 else ["before", "fardel"]
                for who in order:
                    d, argv = self.fdrun(t, kind, [job, "ALL"])
                    if who == "before":
                        argv[0] = against
                    sh("sync")
                    times[who].append(self.timed(argv, d)[0])
            ratios = [a / b for a, b in zip(times["fardel"], times["before"])]
            self.extra["cost"][job] = {"size": size, "fardel": statistics.median(times["fardel"]),
                                       "before": statistics.median(times["before"]),
                                       "worst": max(ratios)}
            c = self.extra["cost"][job]
            print("cost  %-4s %-10s fardel %.3f s  without the power-cut work %.3f s  ratio %.2f" %
                  (job, size, c["fardel"], c["before"], c["fardel"] / c["before"]), flush=True)

    # ------------------------------------------------------------ profile
    def strace(self, d, argv, follow):
        out = os.path.join(self.work, "strace.out")
        subprocess.run(["strace", "-c"] + (["-f"] if follow else []) + ["-o", out, "--"] + argv,
                       cwd=d, env=self.env, **QUIET)
        with open(out) as f:
            for line in f:
                p = line.split()
                if p and p[-1] == "total":
                    return int(p[3])
        return 0

    def maxrss(self, d, argv):
        r = subprocess.run(["/usr/bin/time", "-v"] + argv, cwd=d, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, text=True, env=self.env)
        m = re.search(r"Maximum resident set size \(kbytes\): (\d+)", r.stderr)
        return int(m.group(1)) if m else 0

    def profile(self):
        count, nodes = self.args.sizes[0]
        t = self.templates(count, nodes)
        self.extra["callsize"] = "%dx%d" % (count, nodes)
        calls = []
        jobs = [("fardel to ALL", "to"), ("fardel from ALL", "from")]
        for label, job in jobs:
            if job == "from" and not self.fromok:
                calls.append((label, None, None))
                continue
            kind = "fardel-to" if job == "to" else "fardel-from"
            d, argv = self.fdrun(t, kind, [job, "ALL"])
            own = self.strace(d, argv, False)
            d, argv = self.fdrun(t, kind, [job, "ALL"])
            alls = self.strace(d, argv, True)
            calls.append((label, own / count, alls / count))
        for label, what in (("crashmail SCAN", "scan"), ("crashmail TOSS", "toss")):
            d, argv = self.cmrun(t, what)
            own = self.strace(d, ["crashmail", "SETTINGS", os.path.join(d, "crashmail.prefs"),
                                  "SCAN" if what == "scan" else "TOSS"], False)
            d, argv = self.cmrun(t, what)
            alls = self.strace(d, argv, True)
            calls.append((label, own / count, alls / count))
        self.extra["calls"] = calls
        for c in calls:
            print("system calls per message, %-18s %s" % (c[0], "n/a" if c[1] is None else
                                                           "%.1f own, %.1f with children" % c[1:]), flush=True)
        # The resident size at the largest size of the run.
        for label, job in jobs:
            if job == "from" and not self.fromok:
                self.extra["rss"].append((label, None, None))
                continue
            sizes = self.args.sizes + (self.args.fromsizes if job == "from" else [])
            c, n = max(sizes)
            t = self.templates(c, n)
            d, argv = self.fdrun(t, "fardel-to" if job == "to" else "fardel-from", [job, "ALL"])
            self.extra["rss"].append((label, "%dx%d" % (c, n), self.maxrss(d, argv)))
        for label, size, k in self.extra["rss"]:
            print("maximum resident size, %s at %s: %s" % (label, size, "n/a" if k is None else "%d KB" % k))

    # ------------------------------------------------------------ figures
    def find(self, job, size):
        for row in self.rows:
            if row["job"] == job and row["size"] == size:
                return row
        return None

    def med(self, job, size, name):
        row = self.find(job, size)
        return statistics.median(row["times"][name]) if row else None

    def own(self, job, size, name):
        """Total less the archiver calls, round by round, median."""
        row = self.find(job, size)
        if not row:
            return None
        return statistics.median(a - b for a, b in zip(row["times"][name], row["arc"][name]))

    def ratio(self, job, size, versus):
        row = self.find(job, size)
        if not row or versus not in row["times"]:
            return None
        return statistics.median(row["times"]["fardel"]) / statistics.median(row["times"][versus])

    def worst(self, job, size, versus):
        """The highest ratio of any round (rounds are paired by number)."""
        row = self.find(job, size)
        if not row:
            return None
        return max(a / b for a, b in zip(row["times"]["fardel"], row["times"][versus]))

    def floor(self, job, size):
        """The ratio to the peer that a run doing nothing but its archiver
        calls would have: the design's floor."""
        row = self.find(job, size)
        if not row:
            return None
        return statistics.median(row["arc"]["fardel"]) / statistics.median(row["times"]["crashmail"])

    def ownratio(self, job, size):
        row = self.find(job, size)
        if not row:
            return None
        versus = "tar cf" if job == "to" else "tar xf"
        return self.own(job, size, "fardel") / statistics.median(row["times"][versus])

    # ------------------------------------------------------------ charts
    def charts(self):
        self.svgs = []
        if not shutil.which("gnuplot"):
            self.notes.append("no charts: gnuplot is not installed (apt-get install gnuplot-nox).")
            return
        outdir = os.path.join(os.path.dirname(os.path.abspath(self.args.out)) if self.args.out != "-"
                              else self.work, "benchmarks")
        os.makedirs(outdir, exist_ok=True)
        # Ratios: each job against its peer, and its own time against tar,
        # beside the target it has to stay under; two panels, as the
        # second runs to hundreds.
        peer = os.path.join(self.work, "ratios-peer.dat")
        tar = os.path.join(self.work, "ratios-tar.dat")
        with open(peer, "w") as f, open(tar, "w") as g:
            for row in self.rows:
                job, size = row["job"], row["size"]
                aim = ((0.6 if size == "20000x50" else 0.75) if job == "to" else
                       (0.4 if size == "1000x1000" else 0.85))
                f.write('"%s\\n%s" %.3f %.3f %.3f\n' % (job, size, self.ratio(job, size, "crashmail"),
                                                       self.worst(job, size, "crashmail"), aim))
                g.write('"%s\\n%s" %.3f %.3f\n' % (job, size, self.ownratio(job, size), 1.8 if job == "to" else 1.3))
        ratios = os.path.join(outdir, "ratios.svg")
        self.gnuplot("""
set terminal svg size 1100,460 dynamic font "sans,11" background "white"
set output '%s'
set multiplot layout 1,2
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.8 border -1
set boxwidth 0.9
set grid ytics
set xtics font "sans,9"
set key top left font "sans,9"
set title "fardel's time over crashmail's (below 1: fardel is faster)"
set yrange [0:*]
plot '%s' using 2:xtic(1) title "median" lc rgb "#3b6ea8", \\
     '' using 3 title "slowest round" lc rgb "#8fb3da", \\
     '' using 4 title "target (under)" lc rgb "#d9822b"
set title "fardel's own time over tar's (log scale)"
set logscale y
set yrange [1:*]
plot '%s' using 2:xtic(1) title "median" lc rgb "#3b6ea8", \\
     '' using 3 title "target (at most)" lc rgb "#d9822b"
unset multiplot
""" % (ratios, peer, tar))
        # Growth: seconds against messages at 50 nodes, own time against nodes.
        gm = os.path.join(self.work, "growth-msgs.dat")
        gn = os.path.join(self.work, "growth-nodes.dat")
        with open(gm, "w") as f:
            for job, names in (("to", ("fardel", "crashmail", "tar cf")), ("from", ("fardel", "crashmail", "tar xf"))):
                for name in names:
                    f.write('# %s %s\n' % (job, name))
                    for row in sorted((r for r in self.rows if r["job"] == job and r["size"].endswith("x50")),
                                      key=lambda r: int(r["size"].split("x")[0])):
                        f.write("%s %.4f\n" % (row["size"].split("x")[0], statistics.median(row["times"][name])))
                    f.write("\n\n")
        with open(gn, "w") as f:
            for job in ("to", "from"):
                for name in ("fardel", "crashmail"):
                    f.write('# %s %s own time\n' % (job, name))
                    for size in ("1000x50", "1000x1000"):
                        o = self.own(job, size, name)
                        if o is not None:
                            f.write("%s %.4f\n" % (size.split("x")[1], o))
                    f.write("\n\n")
        growth = os.path.join(outdir, "growth.svg")
        self.gnuplot("""
set terminal svg size 1000,420 dynamic font "sans,11" background "white"
set output '%s'
set multiplot layout 1,2
set logscale xy
set grid
set key top left font "sans,9"
set title "seconds, 50 nodes"
set xrange [700:30000]
set xlabel "messages"
set style data linespoints
plot '%s' index 0 with linespoints lw 2 title "fardel to", '' index 1 with linespoints title "crashmail SCAN", \\
     '' index 2 with linespoints title "tar cf", '' index 3 with linespoints lw 2 title "fardel from", \\
     '' index 4 with linespoints title "crashmail TOSS", '' index 5 with linespoints title "tar xf"
set title "own time (less the archiver calls), 1,000 messages"
set xlabel "nodes"
set xrange [35:1500]
set style data linespoints
plot '%s' index 0 with linespoints lw 2 title "fardel to", '' index 1 with linespoints title "crashmail SCAN", \\
     '' index 2 with linespoints lw 2 title "fardel from", '' index 3 with linespoints title "crashmail TOSS"
unset multiplot
""" % (growth, gm, gn))
        self.svgs = [os.path.relpath(p, os.path.dirname(os.path.abspath(self.args.out)))
                     for p in (ratios, growth)] if self.args.out != "-" else [ratios, growth]

    def gnuplot(self, script):
        p = os.path.join(self.work, "plot.gp")
        with open(p, "w") as f:
            f.write(script)
        r = subprocess.run(["gnuplot", p], capture_output=True, text=True)
        if r.returncode:
            self.notes.append("gnuplot failed: %s" % r.stderr.strip().splitlines()[-1:])
        # gnuplot ends some lines of its SVG with blanks; the charts are
        # committed, and the repository keeps no blank at a line's end.
        for line in script.splitlines():
            if line.startswith("set output "):
                out = line.split(None, 2)[2].strip().strip("'\"")
                if os.path.exists(out):
                    with open(out) as f:
                        text = "".join(l.rstrip() + "\n" for l in f)
                    with open(out, "w") as f:
                        f.write(text)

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
        dev = subprocess.run(["df", "-T", self.work], capture_output=True, text=True).stdout.splitlines()[-1].split()
        load = os.getloadavg()
        return ("%s, %d CPUs, %s, Linux %s; the work files on %s (%s, `stat -f`: %s); load average %.1f at the start"
                % (cpu, os.cpu_count(), mem, platform.release(), dev[1], dev[0], self.fs, load[0]))

    def save(self, path):
        """The raw figures (every round), for `--redraw`."""
        os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
        with open(path, "w") as f:
            json.dump({"rows": self.rows, "extra": self.extra, "notes": self.notes, "rounds": self.args.rounds,
                       "argv": self.args.argv, "machine": self.machine(), "commit": self.commit(),
                       "when": datetime.datetime.utcnow().strftime("%Y-%m-%d %H:%M"),
                       "fardel": "" if self.fardel == os.path.join(ROOT, "build", "fardel") else self.fardel},
                      f, indent=1)
            f.write("\n")

    def commit(self):
        r = subprocess.run(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"], capture_output=True, text=True)
        c = r.stdout.strip() or "unknown"
        # The report and its figures, written by this very run, do not count.
        dirty = subprocess.run(["git", "-C", ROOT, "status", "--porcelain", "--untracked-files=no", "--", ".",
                                ":!docs/benchmarks.md", ":!docs/benchmarks"],
                               capture_output=True, text=True).stdout.strip()
        return c + (" (with uncommitted changes)" if dirty else "")

    def targets(self):
        out = []

        def mark(ok):
            return "n/a" if ok is None else ("holds" if ok else "**misses**")

        def fx(v, fmt="%.2f"):
            return "n/a" if v is None else fmt % v

        def versus(job, size, lim, every):
            r, w = self.ratio(job, size, "crashmail"), self.worst(job, size, "crashmail")
            f = self.floor(job, size)
            fig = "%s (slowest round %s; the archiver calls alone %s)" % (fx(r), fx(w), fx(f))
            ok = None if r is None else (w if every else r) < lim
            verdict = mark(ok)
            if ok is False and f is not None and f >= lim * 0.9:
                # Within a tenth of the limit before the run does anything of its own.
                verdict += " (out of reach: the archiver calls alone are %.2fx)" % f
            return fig, verdict

        for job, lim in (("to", 0.75), ("from", 0.85)):
            for size in ("1000x50", "5000x50"):
                out.append(("`%s ALL` under %.2fx crashmail %s at %s, every round" %
                            (job, lim, "SCAN" if job == "to" else "TOSS", size),) + versus(job, size, lim, True))
        out.append(("`from ALL` under 0.4x crashmail TOSS at 1000x1000",) + versus("from", "1000x1000", 0.4, False))
        # A busy hub's area, past what the index once held (6,553 numbers).
        out.append(("`to ALL` under 0.60x crashmail SCAN at 20000x50",) + versus("to", "20000x50", 0.6, False))
        for job, lim in (("to", 1.8), ("from", 1.3)):
            for size in ("1000x50", "5000x50"):
                r = self.ownratio(job, size)
                out.append(("own time of `%s` at most %.1fx `tar %s` at %s" % (job, lim, "cf" if job == "to" else "xf",
                                                                               size),
                            fx(r, "%.2fx"), mark(None if r is None else r <= lim)))
        for job in ("to", "from"):
            a, b = self.med(job, "1000x50", "fardel"), self.med(job, "5000x50", "fardel")
            g = None if a is None or b is None else b / a
            out.append(("`%s`: 5x the messages at most 5x the time" % job, fx(g, "%.2fx"),
                        mark(None if g is None else g <= 5)))
            a, c = self.own(job, "1000x50", "fardel"), self.own(job, "1000x1000", "fardel")
            g = None if a is None or c is None else c / a
            out.append(("`%s`: 20x the nodes at most 12x the own time" % job, fx(g, "%.2fx"),
                        mark(None if g is None else g <= 12)))
        for label, own, alls in self.extra["calls"]:
            if label.startswith("crashmail"):
                continue
            lim = 12 if " to " in label else 8
            out.append(("%s: at most %d own system calls per message" % (label, lim),
                        "n/a" if own is None else "%.1f own, %.1f with children" % (own, alls),
                        mark(None if own is None else own <= lim)))
        for label, size, k in self.extra["rss"]:
            out.append(("%s: resident size under 8 MB (at %s)" % (label, size),
                        "n/a" if k is None else "%d KB" % k, mark(None if k is None else k < 8192)))
        for job, lim in (("to", 1.15), ("from", 1.3)):
            c = self.extra.get("cost", {}).get(job)
            r = None if c is None else c["fardel"] / c["before"]
            out.append(("`%s ALL` at most %.2fx the build without the power-cut work%s" %
                        (job, lim, "" if c is None else " at %s" % c["size"]), fx(r, "%.2fx"),
                        mark(None if r is None else r <= lim)))
        return out

    def shimnote(self):
        k = self.extra.get("shimcost")
        if not k:
            return "The wrapper's own start is in the totals (not measured in this run)."
        return ("Every total (and so every own time) is less the wrapper's own start, %.2f ms a call as measured "
                "around `true`: a run without it starts each archiver once, not twice." % (1000 * k))

    def report(self, prose):
        lines = ["# Benchmarks", ""]
        lines += [prose.strip(), ""] if prose else []
        st = self.stored
        when = st["when"] if st else datetime.datetime.utcnow().strftime("%Y-%m-%d %H:%M")
        binary = (st["fardel"] if st else
                  "" if self.fardel == os.path.join(ROOT, "build", "fardel") else self.fardel)
        lines += ["## Figures of the last run", "",
                  "- Run: %s UTC, `bench/run.sh %s`" % (when, " ".join(self.args.argv)),
                  "- Commit: %s%s" % (st["commit"] if st else self.commit(),
                                       "; the binary timed: `%s`" % binary if binary else ""),
                  "- Machine: %s" % (st["machine"] if st else self.machine()),
                  "- Rounds: %d of each contestant, interleaved (the order turns from round to round); "
                  "medians of wall-clock seconds, each run in a fresh copy of the work, output to /dev/null. "
                  "\"Archiver\" is the time of the zip and unzip calls, timed one by one in the same runs; "
                  "\"own\" is the total less that. %s" % (self.args.rounds, self.shimnote()), ""]
        for svg in getattr(self, "svgs", []):
            lines += ["![%s](%s)" % (os.path.splitext(os.path.basename(svg))[0], svg), ""]
        lines += ["| Job | Messages x nodes | fardel (s) | archiver (s) | own (s) | crashmail (s) | "
                  "its archiver (s) | ratio | slowest round | tar (s) | own / tar |",
                  "|---|---|---|---|---|---|---|---|---|---|---|"]
        for row in self.rows:
            job, size = row["job"], row["size"]
            tar = "tar cf" if job == "to" else "tar xf"
            lines.append("| %s ALL | %s | %.3f | %.3f | %.3f | %.3f | %.3f | %.2f | %.2f | %.3f | %.2fx |" % (
                job, size, self.med(job, size, "fardel"), statistics.median(row["arc"]["fardel"]),
                self.own(job, size, "fardel"), self.med(job, size, "crashmail"),
                statistics.median(row["arc"]["crashmail"]), self.ratio(job, size, "crashmail"),
                self.worst(job, size, "crashmail"), self.med(job, size, tar), self.ownratio(job, size)))
        lines.append("")
        if self.extra["ref"]:
            lines += ["One real-size archiver call, as the wrapper times it (median of 30): `zip -jmq` of one "
                      "node's packet, `unzip -Cjoq` of one node's bundle; and what each node costs the run:", "",
                      "| Messages x nodes | packet (bytes) | zip (ms) | unzip (ms) | archiver calls of `to` over crashmail SCAN "
                      "| `to` own time a node (ms) | `from` own time a node (ms) |",
                      "|---|---|---|---|---|---|---|"]
            for size, (z, u, b) in self.extra["ref"].items():
                count, nodes = map(int, size.split("x"))
                row = self.find("to", size)
                floor = self.floor("to", size)
                pto = self.own("to", size, "fardel")
                pfr = self.own("from", size, "fardel")
                lines.append("| %s | %d | %.2f | %.2f | %s | %s | %s |" % (
                    size, b, 1000 * z, 1000 * u, "n/a" if floor is None else "%.2f" % floor,
                    "n/a" if pto is None else "%.2f" % (1000 * pto / nodes),
                    "n/a" if pfr is None else "%.2f" % (1000 * pfr / nodes)))
            lines.append("")
        if self.extra["calls"]:
            lines += ["System calls per message (`strace -c`, %s; \"own\" is the program alone, \"with children\" "
                      "adds the archivers, `-f`):" % self.extra["callsize"], "",
                      "| Run | own | with children |", "|---|---|---|"]
            for label, own, alls in self.extra["calls"]:
                lines.append("| %s | %s | %s |" % (label, "n/a" if own is None else "%.1f" % own,
                                                   "n/a" if alls is None else "%.1f" % alls))
            lines.append("")
        if self.extra["rss"]:
            lines += ["Maximum resident size (`/usr/bin/time -v`; the largest of fardel and the programs it ran):", ""]
            for label, size, k in self.extra["rss"]:
                lines.append("- %s at %s: %s" % (label, size, "n/a" if k is None else "%d KB" % k))
            lines.append("")
        if self.extra.get("cost"):
            lines += ["What durability costs (`--against`: the build without the power-cut work, timed "
                      "interleaved with this one, `sync` before every run):", "",
                      "| Job | Messages x nodes | fardel (s) | without the power-cut work (s) | ratio | slowest round |",
                      "|---|---|---|---|---|---|"]
            for job, c in self.extra["cost"].items():
                lines.append("| %s ALL | %s | %.3f | %.3f | %.2f | %.2f |" % (
                    job, c["size"], c["fardel"], c["before"], c["fardel"] / c["before"], c["worst"]))
            lines.append("")
        if self.extra.get("busy"):
            lines += ["With another program writing to the same file system all the while (`--busy`: a loop "
                      "of 1 GB `dd` writes, each flushed at its end, `fsync`, or left for the kernel, `cache`), "
                      "the same contestants interleaved, `sync` before every run; \"quiet\" is the row of the "
                      "table above:", "",
                      "| Job | Messages x nodes | writer | fardel (s) | quiet (s) | archiver (s) | own (s) | "
                      "crashmail (s) | ratio | slowest round | tar (s) |",
                      "|---|---|---|---|---|---|---|---|---|---|---|"]
            for row in self.extra["busy"]:
                job, size = row["job"], row["size"]
                tar = "tar cf" if job == "to" else "tar xf"
                fd, cm = row["times"]["fardel"], row["times"]["crashmail"]
                quiet = self.med(job, size, "fardel")
                arc = statistics.median(row["arc"]["fardel"])
                lines.append("| %s ALL | %s | %s | %.3f | %s | %.3f | %.3f | %.3f | %.2f | %.2f | %.3f |" % (
                    job, size, row["writer"], statistics.median(fd), "n/a" if quiet is None else "%.3f" % quiet,
                    arc, statistics.median(fd) - arc, statistics.median(cm),
                    statistics.median(fd) / statistics.median(cm), max(a / b for a, b in zip(fd, cm)),
                    statistics.median(row["times"][tar])))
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
    ap.add_argument("--sizes", default="1000x50,5000x50,1000x1000,20000x50")
    ap.add_argument("--quick", action="store_true")
    ap.add_argument("--from-sizes", default="")
    ap.add_argument("--strace", action="store_true")
    ap.add_argument("--no-strace", action="store_true")
    ap.add_argument("--work", default="/var/tmp")
    ap.add_argument("--out", default=os.path.join(ROOT, "docs", "benchmarks.md"))
    ap.add_argument("--fardel", default=os.path.join(ROOT, "build", "fardel"))
    ap.add_argument("--against", metavar="PATH", help="the build without the power-cut work, to time against")
    ap.add_argument("--busy", nargs="?", const="fsync,cache", default="",
                    help="also time both jobs at the first size with another program writing (fsync,cache)")
    ap.add_argument("--keep", action="store_true", help="keep the work directory")
    ap.add_argument("--redraw", metavar="JSON", help="report and draw the figures of an earlier run again")
    argv = sys.argv[1:]
    args = ap.parse_args(argv)
    args.argv = []
    skip = False
    for a in argv:
        if skip or a.startswith("--fardel"):
            skip = a == "--fardel"
            continue
        if a == "--against" and os.environ.get("FARDEL_BENCH_AGAINST"):
            # The commit bench/run.sh built aside, not where it lay.
            args.argv += ["--against-commit", os.environ["FARDEL_BENCH_AGAINST"]]
            skip = True
            continue
        args.argv.append(a)
    if args.quick:
        args.rounds = min(args.rounds, 2)
        args.sizes = "1000x50"
        args.from_sizes = ""
        args.no_strace = args.no_strace or not args.strace
    args.strace = not args.no_strace
    args.busy = [k.strip() for k in args.busy.split(",") if k.strip()]
    for k in args.busy:
        if k not in ("fsync", "cache"):
            sys.exit("bad --busy kind %r (want fsync, cache or both)" % k)
    args.sizes = parsesizes(args.sizes)
    args.fromsizes = parsesizes(args.from_sizes) if args.from_sizes else []
    # A size of both jobs already has its inbound row.
    args.fromsizes = [s for s in args.fromsizes if s not in args.sizes]
    for prog in ("crashmail", "zip", "unzip", "tar", "strace", "cc", "stat"):
        if not shutil.which(prog):
            sys.exit("bench: %s is not installed (scripts/deps.sh)" % prog)
    if not os.path.exists(os.path.join(PEERS, "crashmail", "setup.sh")):
        sys.exit("bench: no peer scripts in %s (FARDEL_PEERS names their directory)" % PEERS)
    b = Bench(args)
    try:
        if args.redraw:
            b.charts()
        else:
            b.run()
            if args.out != "-":
                b.save(os.path.join(os.path.dirname(os.path.abspath(args.out)), "benchmarks", "figures.json"))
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

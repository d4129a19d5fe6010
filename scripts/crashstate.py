#!/usr/bin/env python3
"""The crash-state check of both jobs: does a kill or a power cut at any
point lose, repeat, cut or leave unannounced a message?

  scripts/crashstate.py [--fardel build/fardel] [--rows to/attach,to/bso,from]
                        [--sizes "10x2 50x5"] [--models kill,ext4,posix] [--report]

Each row runs one job (`to` with attach messages, `to` with flow files, or
`from`) over a fresh base directory under the workplace's trace checker
(../shared/tools/crashcheck, from the repository's root), which builds the
crash state that each persistence model allows after every destructive
step. Its judgement of a state knows where mail waits between runs but not
the records by which our next run decides which copy it takes; so every
state is first turned into what the next run will act on (see `nextrun`),
and only then judged by the shared checker.

A row passes when no state of any model loses a message, keeps one in two
places, holds a cut file or a bundle that nothing announces, and the run
itself left every message delivered (packed into a bundle for `to`, stored
for `from`). Exits 1 when a row fails, unless --report (then it only prints).
"""
import argparse
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
CHECKER = os.environ.get("CRASHCHECK_DIR",
                         os.path.join(ROOT, "..", "shared", "tools", "crashcheck"))

sys.dont_write_bytecode = True      # the checker's folder is not ours to write in
sys.path.insert(0, CHECKER)
try:
    import crashcheck as cc
except ImportError:
    sys.exit("crashstate: no crash checker at %s (set CRASHCHECK_DIR)" % CHECKER)

ROWS = {"to/attach": ("to", "attach"), "to/bso": ("to", "bso"), "from": ("from", "attach")}
MODELS = ("kill", "ext4", "posix")


# ------------------------------------------------------------ the next run
def nextrun(job, root, state):
    """The crash state as the next run will act on it: our records applied,
    the way the job's recovery reads them.

    Today's records are the shared checker's own: `.fardel-unpacked-<packet>`
    (the packet's size, a line end, then one byte per message stored) beside
    a packet left in the base directory, which it reads itself.
    """
    return state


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


def check(job, root, state, orig):
    return shared_check(job, root, nextrun(job, root, state), orig)


cc.check = check

# run() snapshots the base directory before the job and again after it (the
# second is what the run really left) and removes it when done; keep both.
shared_snapshot = cc.snapshot_dir
snapshots = []


def snapshot_dir(root):
    snap = shared_snapshot(root)
    snapshots.append((root, snap))
    return snap


cc.snapshot_dir = snapshot_dir


# ------------------------------------------------------------ rows
def runrow(fardel, row, msgs, nodes, models):
    job, mailer = ROWS[row]
    args = argparse.Namespace(fardel=fardel, job=job, mailer=mailer, msgs=msgs, nodes=nodes,
                              models=",".join(models), all_points=False, keep=None, json=None)
    del snapshots[:]
    res = cc.run(args)
    (root, before), (_, after) = snapshots[0], snapshots[-1]
    res["delivered"] = delivered(job, root, after["files"], cc.originals(job, before))
    return res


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
    if res["originals"] != msgs:
        bad.append("the work held %d messages, not %d" % (res["originals"], msgs))
    if done != msgs:
        bad.append("the run delivered %d of %d messages" % (done, msgs))
    if res["warnings"]:
        bad.append("not modelled: " + "; ".join(res["warnings"]))
    return bad


def cell(a):
    return "%d (max %d lost; dup %d, cut %d, unann %d)" % (
        a["states_losing"], a["max_lost"], a["states_dup"], a["states_damaged"], a["states_unannounced"])


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--fardel", default=os.path.join(ROOT, "build", "fardel"))
    ap.add_argument("--rows", default=",".join(ROWS))
    ap.add_argument("--sizes", default="10x2")
    ap.add_argument("--models", default=",".join(MODELS))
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
    print("| run | ops | crash points | " + " | ".join(
        "%s: states losing (max lost; dup, cut, unannounced)" % m for m in models) + " | the run left |")
    print("|" + "---|" * (len(models) + 4))
    failed = []
    for size in args.sizes.split():
        msgs, nodes = (int(x) for x in size.split("x"))
        for row in rows:
            res = runrow(fardel, row, msgs, nodes, models)
            done = res["delivered"]
            bad = judge(res, msgs, done)
            fr = res["final_real"]
            print("| %s %s | %d | %d | %s | lost %d dup %d, delivered %d/%d |" % (
                row, size, res["ops"], res["crash_points"],
                " | ".join(cell(res["models"][m]) for m in models),
                fr["lost"], fr["dup"], done, msgs), flush=True)
            if bad:
                failed.append((row, size, bad, res))
    for row, size, bad, res in failed:
        print("FAIL %s %s: %s" % (row, size, "; ".join(bad)))
        if args.verbose:
            for m, a in res["models"].items():
                for line in a["first_vulnerable"] + a["first_damaged"]:
                    print("    %s: %s" % (m, line))
    if failed and not args.report:
        return 1
    if not failed:
        print("crash states: every row passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env bash
# The inbound job's work, timed: N netmail messages from NODES nodes to
# 250/5, each node's share packed by `fardel to` into one zip bundle, then
#   - `fardel from ALL` over copies of those bundles (unzip),
#   - crashmail TOSS of the same bundles into its *.MSG area,
#   - `fardel from ALL` over the bare packets lying in the base directory,
#     and `tar xf` of the messages that this leaves (the floor),
# interleaved, ROUNDS rounds each, medians in milliseconds; then the system
# calls per message of fardel itself (strace -c without -f: the unarchivers
# are not counted, their fork and wait are) and of the whole run (-f), and
# fardel's maximum resident size.
#
# Usage: bench/from_work.sh [-n N] [-k NODES] [-r ROUNDS] [-b FARDEL] [-o] [-w DIR]
#   -o  also crashmail (needs crashmail, /work/shared/peers/crashmail)
#   -w  keep the work in DIR (default: a temporary directory, removed)
set -euo pipefail
n=1000 k=50 rounds=5 bin= cm=0 work=
while getopts n:k:r:b:ow: o; do
    case $o in
    n) n=$OPTARG ;; k) k=$OPTARG ;; r) rounds=$OPTARG ;; b) bin=$OPTARG ;;
    o) cm=1 ;; w) work=$OPTARG ;; *) exit 2 ;;
    esac
done
here=$(cd "$(dirname "$0")/.." && pwd)
bin=${bin:-$here/build/fardel}
bin=$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")
peers=${FARDEL_PEERS:-/work/shared/peers}/crashmail
if [ -z "$work" ]; then
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work"
work=$(cd "$work" && pwd)
rm -rf "$work"/{snd,rcv,bundles,pkts,cm,flat,trash,tarball.tar}

cfg() {
    printf 'NODE      %s\r\nMAIL      netmail\r\nFILES     inbound\r\nMAILER    OLDTVK\r\n' "$1"
    printf 'ARCHIVE   ZIP  zip -jmq %%A %%P\r\nUNARCHIVE ZIP  unzip -Cjoq %%A *.PKT\r\n'
    printf 'DEFAULT   ZIP  ZIP  DAY\r\n'
}

# The senders' netmail areas: message i comes from node 250/(100 + i mod
# NODES), texts of 200 bytes to 4 KB, always the same (a fixed seed).
python3 - "$work/snd" "$n" "$k" <<'PY'
import os, random, struct, sys
root, n, k = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rnd = random.Random(11)
words = ("netmail bundle packet node message area sysop point echo hub "
         "modem crash hold route zone net the a of to and in is it").split()
def field(s, w):
    b = s.encode()[:w - 1]
    return b + bytes(w - len(b))
counts = [0] * k
for i in range(n):
    s = i % k
    counts[s] += 1
    d = os.path.join(root, str(s), "netmail")
    os.makedirs(d, exist_ok=True)
    size = rnd.randint(200, 4096)
    text = bytearray()
    line = []
    while len(text) < size:
        line.append(rnd.choice(words))
        if len(line) > rnd.randint(6, 12):
            text += " ".join(line).encode() + b"\r"
            line = []
    text = bytes(text[:size - 1]) + b"\r"
    hdr = (field("Sender %d" % s, 36) + field("Sysop", 36) + field("Message %d" % i, 72)
           + field("05 Mar 24  14:%02d:%02d" % (i // 60 % 60, i % 60), 20)
           + struct.pack("<6H", 0, 5, 100 + s, 0, 250, 250) + bytes(8)
           + struct.pack("<3H", 0, 0x0101, 0))
    with open(os.path.join(d, "%d.MSG" % (counts[s] + 1)), "wb") as f:
        f.write(hdr + text + b"\0")
PY

# Each sender packs for 250/5; its bundle is what the mailer brings in.
mkdir -p "$work/bundles"
for ((s = 0; s < k; s++)); do
    d=$work/snd/$s
    mkdir -p "$d/inbound"
    cfg "250/$((100 + s))" >"$d/FARDEL.CFG"
    (cd "$d" && "$bin" to 250/5 >/dev/null 2>&1) || true
    cp "$d"/FARDEL/* "$work/bundles/"
done
mkdir -p "$work/trash" && mv "$work/snd" "$work/trash/snd"
nb=$(ls "$work/bundles" | wc -l)

# The bare packets, under names of their own (packets of different senders
# may share a name).
mkdir -p "$work/pkts"
i=0
for b in "$work"/bundles/*; do
    t=$work/pkts/tmp
    mkdir -p "$t"
    unzip -qq -o -j "$b" -d "$t"
    for p in "$t"/*; do
        i=$((i + 1))
        mv "$p" "$work/pkts/$(printf '%08x' "$i").PKT"
    done
    rmdir "$t"
done

rcv=$work/rcv
mkdir -p "$rcv"
cfg 250/5 >"$rcv/FARDEL.CFG"
# What the last round removed and copied goes to disk before the next one
# is timed.
settle() { sync -f "$work" 2>/dev/null || sync; }
# What a round leaves is moved aside, not deleted: on a file system without
# a journal, new files skip the inodes of files deleted in the last minutes,
# and thousands of them deleted just before a timed run would make that
# run pay for the benchmark's own cleaning up.
aside() {
    local d
    d=$work/trash/$(date +%s%N)
    mkdir -p "$d"
    for p in "$@"; do [ -e "$p" ] && mv "$p" "$d/"; done
    return 0
}
fresh() {  # $1: bundles or pkts
    aside "$rcv/netmail" "$rcv/inbound" "$rcv"/*.PKT
    mkdir -p "$rcv/netmail" "$rcv/inbound"
    if [ "$1" = bundles ]; then cp "$work"/bundles/* "$rcv/inbound/"; else cp "$work"/pkts/* "$rcv/"; fi
    settle
}
check() {  # every message stored, nothing left
    local got
    got=$(ls "$rcv/netmail" | grep -c "\.MSG$")
    [ "$got" = "$n" ] || { echo "from ALL stored $got of $n messages" >&2; exit 1; }
}

if [ "$cm" = 1 ]; then
    CM_NO_INSTALL=1 "$peers/setup.sh" "$work/cm" >/dev/null
    cmfresh() {
        aside "$work/cm/netmail" "$work/cm/inbound" "$work/cm/bad" "$work/cm/tmp"
        rm -f "$work/cm/crashmail.dupes" "$work/cm/crashmail.log"
        mkdir -p "$work/cm/netmail" "$work/cm/inbound" "$work/cm/bad" "$work/cm/tmp"
        cp "$work"/bundles/* "$work/cm/inbound/"
        settle
    }
fi

now() { date +%s%N; }
median() { sort -n | awk '{a[NR] = $1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }
: >"$work/t.from" >"$work/t.cm" >"$work/t.bare" >"$work/t.tar" >"$work/t.unzip"
for ((r = 0; r < rounds; r++)); do
    fresh bundles
    t0=$(now); (cd "$rcv" && "$bin" from ALL >/dev/null 2>&1) || true; t1=$(now)
    check
    echo $(((t1 - t0) / 1000)) >>"$work/t.from"
    if [ "$cm" = 1 ]; then
        cmfresh
        t0=$(now); "$peers/toss.sh" "$work/cm" >/dev/null 2>&1; t1=$(now)
        got=$(ls "$work/cm/netmail" | grep -ci "\.msg$")
        [ "$got" -ge "$n" ] || { echo "crashmail stored $got of $n messages" >&2; exit 1; }
        echo $(((t1 - t0) / 1000)) >>"$work/t.cm"
    fi
    fresh pkts
    t0=$(now); (cd "$rcv" && "$bin" from ALL >/dev/null 2>&1) || true; t1=$(now)
    check
    echo $(((t1 - t0) / 1000)) >>"$work/t.bare"
    [ -f "$work/tarball.tar" ] || (cd "$rcv" && tar cf "$work/tarball.tar" netmail)
    aside "$work/flat"; mkdir -p "$work/flat"; settle
    t0=$(now); tar xf "$work/tarball.tar" -C "$work/flat"; t1=$(now)
    echo $(((t1 - t0) / 1000)) >>"$work/t.tar"
    # The unarchiver's share alone: the same command over every bundle, from
    # this shell's loop (which adds a fork of its own to each).
    aside "$work/flat"; mkdir -p "$work/flat"; settle
    t0=$(now)
    (cd "$work/flat" && for b in "$work"/bundles/*; do unzip -Cjoq "$b" '*.PKT'; done)
    t1=$(now)
    echo $(((t1 - t0) / 1000)) >>"$work/t.unzip"
done
ms() { median <"$work/t.$1" | awk '{printf "%.1f", $1 / 1000}'; }
from=$(ms from) bare=$(ms bare) tarx=$(ms tar)
echo "$n messages, $k nodes, $nb bundles, $rounds rounds (median ms)"
echo "  fardel from ALL (unzip)   $from"
if [ "$cm" = 1 ]; then
    cmt=$(ms cm)
    echo "  crashmail TOSS            $cmt   ratio $(awk "BEGIN {printf \"%.2f\", $from / $cmt}")"
fi
echo "  fardel from ALL, bare pkt $bare"
echo "  tar xf of the messages    $tarx   ratio $(awk "BEGIN {printf \"%.2f\", $bare / $tarx}")"
unz=$(ms unzip)
echo "  unzip of every bundle     $unz"
if [ "$cm" = 1 ]; then
    echo "  floor (unzip + tar xf)    $(awk "BEGIN {printf \"%.1f   ratio %.2f\", $unz + $tarx, ($unz + $tarx) / $cmt}")"
fi

fresh bundles
(cd "$rcv" && strace -c -o "$work/strace.own" "$bin" from ALL >/dev/null 2>&1) || true
fresh bundles
(cd "$rcv" && strace -f -c -o "$work/strace.all" "$bin" from ALL >/dev/null 2>&1) || true
fresh bundles
(cd "$rcv" && /usr/bin/time -q -f %M -o "$work/rss" "$bin" from ALL >/dev/null 2>&1) || true
fresh pkts
(cd "$rcv" && /usr/bin/time -q -f %M -o "$work/rss.own" "$bin" from ALL >/dev/null 2>&1) || true
calls() { awk '$NF == "total" {print $4}' "$1"; }
own=$(calls "$work/strace.own") all=$(calls "$work/strace.all")
echo "  system calls per message  $(awk "BEGIN {printf \"%.1f\", $own / $n}") fardel alone," \
    "$(awk "BEGIN {printf \"%.1f\", $all / $n}") with the unarchivers"
echo "  maximum resident size     $(cat "$work/rss") KB (fardel or the largest unarchiver)," \
    "$(cat "$work/rss.own") KB over the bare packets (fardel alone)"
rm -rf "$work/trash"

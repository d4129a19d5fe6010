#!/usr/bin/env bash
# Measures fardel on a large netmail area: the scan of N message files and
# the packing of all of them for one node into one bundle, then a second run
# over the area (every message now marked Sent: a scan and nothing to pack).
# Usage: scripts/bench.sh [N]   (default 5000)
set -euo pipefail
cd "$(dirname "$0")/.."
n="${1:-5000}"
scripts/deps.sh
cmake -S . -B build >/dev/null
cmake --build build -j "$(nproc)" --target fardel >/dev/null
bin="$PWD/build/fardel"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/netmail"
cat >"$work/FARDEL.CFG" <<CFG
NODE      250/5
MAIL      netmail
ARCHIVE   ZIP  zip -jmq %A %P
UNARCHIVE ZIP  unzip -Cjoq %A *.PKT
DEFAULT   ZIP  ZIP  BASE36
CFG

# One stored message to 250/7 from 250/5: the 190-byte header, a text, NUL.
field() { printf '%s' "$1"; head -c $(($2 - ${#1})) /dev/zero; }
word() { printf "\\$(printf %03o $(($1 & 255)))\\$(printf %03o $((($1 >> 8) & 255)))"; }
{
  field "Sender" 36; field "Sysop" 36; field "Benchmark" 72; field "05 Mar 92  14:07:33" 20
  word 0; word 7; word 5; word 0; word 250; word 250
  head -c 8 /dev/zero; word 0; word 0; word 0
  printf 'A line of text for the benchmark.\r'; head -c 1 /dev/zero
} >"$work/one.msg"
echo "Making $n message files..."
for ((i = 1; i <= n; i++)); do cp "$work/one.msg" "$work/netmail/$i.MSG"; done

cd "$work"
echo "== fardel to 250/7 over $n messages (scan, pack, one bundle)"
time "$bin" to 250/7 >/dev/null 2>&1 || true
echo "== again: every message marked Sent"
time "$bin" to 250/7 >/dev/null 2>&1 || true
ls -l FARDEL

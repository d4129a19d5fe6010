#!/usr/bin/env bash
# How many flushes to the disk (fsync, fdatasync, syncfs, sync) `fardel to
# all` makes for each bundle, archivers included: at most 4, however many
# messages a bundle holds. Needs strace; without it the check is skipped.
#   scripts/flushcount.sh [MESSAGES [NODES]]      (default 500 for 10 nodes)
#   MAILER=BSO scripts/flushcount.sh              with flow files
set -euo pipefail
cd "$(dirname "$0")/.."
msgs="${1:-500}"
nodes="${2:-10}"
build="${BUILD_DIR:-build}"
if ! command -v strace >/dev/null; then
  echo "flushcount: strace is not installed; skipped"
  exit 0
fi
cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j 4 --target fardel >/dev/null
fardel="$(cd "$build" && pwd)/fardel"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/netmail"
python3 bench/gen.py area "$work/netmail" "$msgs" "$nodes"
printf 'NODE 250/5\r\nMAIL netmail\r\n' >"$work/CONFIG.TVK"
printf 'ARCHIVE ZIP zip -jmq %%A %%P\r\nUNARCHIVE ZIP unzip -Cjoq %%A *.PKT\r\nDEFAULT ZIP ZIP BASE36\r\n' >"$work/FARDEL.CFG"
if [ -n "${MAILER:-}" ]; then printf 'MAILER %s\r\n' "$MAILER" >>"$work/FARDEL.CFG"; fi
(cd "$work" && strace -f -qq -e trace=fsync,fdatasync,syncfs,sync -o "$work/trace" "$fardel" to all >/dev/null 2>&1) || true
flushes=$(grep -cE '(fsync|fdatasync|syncfs|sync)\(' "$work/trace" || true)
bundles=$(find "$work/FARDEL" -maxdepth 1 -type f ! -name '*.flo' ! -name '.*' | wc -l)
echo "flushcount: $flushes flushes for $bundles bundles ($msgs messages, $nodes nodes)"
if [ "$bundles" -eq 0 ] || [ "$flushes" -gt $((4 * bundles)) ]; then
  echo "flushcount: more than 4 flushes a bundle" >&2
  exit 1
fi

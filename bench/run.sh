#!/usr/bin/env bash
# Builds fardel and times both of its jobs against the crashmail tosser
# and against tar, on a disk (/var/tmp by default, never tmpfs); the
# figures go to docs/benchmarks.md, the charts to docs/benchmarks/.
#   bench/run.sh                  5 rounds at 1000x50, 5000x50, 1000x1000 and
#                                 20000x50, both jobs
#   bench/run.sh --quick          2 rounds at 1000x50, no profile runs
#   bench/run.sh --quick --strace the same with system calls and resident size
#   bench/run.sh --rounds 3 --sizes 1000x50,5000x50 --from-sizes '' --out -
#   bench/run.sh --redraw docs/benchmarks/figures.json   report and charts again
#   bench/run.sh --against-commit 693424a   also what durability costs: that
#                                 commit (the last before the power-cut work)
#                                 built aside and timed against this one
#   bench/run.sh --busy           also both jobs at the first size while
#                                 another program writes to the same disk
# (bench/run.py --help lists every option.)
set -euo pipefail
cd "$(dirname "$0")/.."
for prog in python3 crashmail zip unzip tar strace cc stat /usr/bin/time; do
  command -v "$prog" >/dev/null || {
    echo "bench: $prog is missing (apt-get install python3 crashmail zip unzip tar strace gcc coreutils time)" >&2
    exit 1
  }
done
command -v gnuplot >/dev/null ||
  echo "bench: gnuplot is missing, so no charts (apt-get install gnuplot-nox)" >&2
cmake -S . -B build >/dev/null
cmake --build build -j4 --target fardel >/dev/null
args=()
against=""
while [ $# -gt 0 ]; do
  if [ "$1" = "--against-commit" ] && [ $# -ge 2 ]; then
    against="$2"
    shift 2
  else
    args+=("$1")
    shift
  fi
done
if [ -n "$against" ]; then
  aside="$(mktemp -d)"
  trap 'git worktree remove --force "$aside/src" >/dev/null 2>&1; rm -rf "$aside"' EXIT
  git worktree add --detach "$aside/src" "$against" >/dev/null 2>&1 ||
    { echo "bench: cannot check out $against" >&2; exit 1; }
  cmake -S "$aside/src" -B "$aside/build" >/dev/null
  cmake --build "$aside/build" -j4 --target fardel >/dev/null
  args+=(--against "$aside/build/fardel")
  export FARDEL_BENCH_AGAINST="$against"
fi
python3 bench/run.py --fardel build/fardel "${args[@]}"

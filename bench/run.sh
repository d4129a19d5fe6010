#!/usr/bin/env bash
# Builds fardel and times both of its jobs against the crashmail tosser
# and against tar, on a disk (/var/tmp by default, never tmpfs); the
# figures go to docs/benchmarks.md, the charts to docs/benchmarks/.
#   bench/run.sh                  5 rounds at 1000x50, 5000x50, 1000x1000 and
#                                 20000x50 for the inbound job
#   bench/run.sh --quick          2 rounds at 1000x50, no profile runs
#   bench/run.sh --quick --strace the same with system calls and resident size
#   bench/run.sh --rounds 3 --sizes 1000x50,5000x50 --from-sizes '' --out -
#   bench/run.sh --redraw docs/benchmarks/figures.json   report and charts again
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
exec python3 bench/run.py --fardel build/fardel "$@"

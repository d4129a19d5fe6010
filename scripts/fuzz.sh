#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang++ (AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for SECONDS (30 by default),
# starting from its seed corpus in fuzz/corpus/<target>. New inputs that
# widen coverage go to a scratch copy, not into the repository. A crash
# leaves its input in $BUILD_DIR/crashes/ and fails the script.
#   scripts/fuzz.sh 600            # ten minutes each
#   scripts/fuzz.sh 60 to_fuzz     # only the named targets
# FUZZ_SEED=N fixes libFuzzer's seed and FUZZ_RUNS=N stops a target after N
# inputs (the time still bounds it): CI runs the same inputs every time, so
# that what it finds can be found again here.
set -euo pipefail
cd "$(dirname "$0")/.."
secs="${1:-30}"
shift || true
build="${BUILD_DIR:-build-fuzz}"
# The targets work inside a scratch directory of their own, so every path
# handed to them is absolute.
mkdir -p "$build"
build="$(cd "$build" && pwd)"
command -v clang++ >/dev/null || { echo "fuzz.sh: needs clang++ (apt-get install clang)" >&2; exit 1; }
CXX=clang++ cmake -S . -B "$build" -DFARDEL_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in fuzz/*_fuzz.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi
cmake --build "$build" -j 4 --target "${targets[@]}"
mkdir -p "$build/crashes"
failed=0
for t in "${targets[@]}"; do
  seeds="$PWD/fuzz/corpus/${t%_fuzz}"
  work="$build/corpus/${t%_fuzz}"
  mkdir -p "$work"
  echo "== $t for ${secs}s"
  # Output of the program itself is closed away; libFuzzer's own report
  # still comes through.
  if ! ASAN_OPTIONS=detect_leaks=1:verify_asan_link_order=0 UBSAN_OPTIONS=print_stacktrace=1 \
       "$build/$t" -max_total_time="$secs" ${FUZZ_SEED:+-seed="$FUZZ_SEED"} ${FUZZ_RUNS:+-runs="$FUZZ_RUNS"} -close_fd_mask=3 -timeout=10 -rss_limit_mb=2048 \
       -artifact_prefix="$build/crashes/$t-" "$work" "$seeds"; then
    echo "fuzz.sh: $t failed; inputs in $build/crashes/" >&2
    failed=1
  fi
done
exit $failed

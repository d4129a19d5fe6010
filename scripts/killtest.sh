#!/usr/bin/env bash
# The kill test for many rounds: `fardel to all` over a fresh netmail area
# of 3,000 messages, killed with SIGKILL (with its archiver) at random
# moments, KILLS times an area, then run to the end; after each kill and at
# the end every message must be unsent in the area or have a complete copy
# in a bundle or in a packet left in the base directory. Duplicates and
# bundles that no attach message announces are counted; STRICT=1 fails on
# them too. Fault switches: ORPHANS=1 kills the run alone, not its process
# group, so that an archiver the run leaves running lives on and meets the
# next run; SLOWARC=SECONDS puts a slow archiver in place of zip, one that
# reads the bundle at its start and puts it back SECONDS later (both
# together: an archiver that outlives the run).
#   scripts/killtest.sh [ROUNDS [KILLS]]      (default 50 rounds, 3 kills)
#   SEED=1234 scripts/killtest.sh 10          repeat a run
#   ORPHANS=1 SLOWARC=0.3 scripts/killtest.sh 10
set -euo pipefail
cd "$(dirname "$0")/.."
rounds="${1:-50}"
kills="${2:-3}"
build="${BUILD_DIR:-build}"
cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j 4 --target fardel fardel_tests
FARDEL_KILL_ROUNDS="$rounds" FARDEL_KILL_KILLS="$kills" FARDEL_KILL_SEED="${SEED:-}" \
  FARDEL_KILL_STRICT="${STRICT:-0}" FARDEL_KILL_ORPHANS="${ORPHANS:-0}" FARDEL_KILL_SLOWARC="${SLOWARC:-0}" \
  "$build/fardel_tests" --gtest_filter=FaultsE2e.KilledRunsLoseNoMail

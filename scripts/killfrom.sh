#!/usr/bin/env bash
# The inbound kill test for many rounds: `fardel from all` over the twelve
# bundles that `fardel to all` made of a 3,000-message area, killed with
# SIGKILL (with its unarchiver) at random moments, KILLS times a fresh
# receiving side, then run to the end; after each kill every message must
# be stored, or whole in a bundle or in a packet left in the base
# directory, and at the end every one stored. Duplicates, damaged copies
# and message files cut short are counted; STRICT=1 fails on them too.
# Fault switches: ORPHANS=1 kills the run alone, not its process group, so
# that an unarchiver the run leaves running lives on and meets the next
# run; SLOWARC=SECONDS has each unarchiver wait that long before unzip.
# Then ROUNDS rounds of `to` and `from` at the same time on one netmail
# area while bundles arrive: nothing may be overwritten or lost.
#   scripts/killfrom.sh [ROUNDS [KILLS]]      (default 50 rounds, 3 kills)
#   SEED=1234 scripts/killfrom.sh 10          repeat a run
set -euo pipefail
cd "$(dirname "$0")/.."
rounds="${1:-50}"
kills="${2:-3}"
build="${BUILD_DIR:-build}"
cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j 4 --target fardel fardel_tests
FARDEL_KILLFROM_ROUNDS="$rounds" FARDEL_KILLFROM_KILLS="$kills" FARDEL_KILLFROM_SEED="${SEED:-}" \
  FARDEL_KILLFROM_STRICT="${STRICT:-0}" FARDEL_KILLFROM_ORPHANS="${ORPHANS:-0}" \
  FARDEL_KILLFROM_SLOWARC="${SLOWARC:-0}" \
  "$build/fardel_tests" --gtest_filter=InboundFaultsE2e.KilledFromLosesNoMail
FARDEL_SAMETIME_ROUNDS="$rounds" "$build/fardel_tests" --gtest_filter=InboundFaultsE2e.ToAndFromAtTheSameTime

#!/usr/bin/env bash
# Builds fardel and runs every test. Extra arguments go to cmake (for
# example -DFARDEL_SANITIZE=ON); BUILD_DIR chooses the build directory.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
build="${BUILD_DIR:-build}"
cmake -S . -B "$build" "$@" >/dev/null
cmake --build "$build" -j "$(nproc)"
cd "$build"
ctest --output-on-failure -j "$(nproc)"

#!/usr/bin/env bash
# Builds fardel and runs it on a copy of the example base directory.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build >/dev/null
cmake --build build -j "$(nproc)" --target fardel
work="$(mktemp -d)"
cp -r example/. "$work"
echo "Example base directory: $work"
cd "$work"
set +e
"$OLDPWD/build/fardel" to all
echo "(exit status $?)"
"$OLDPWD/build/fardel" to who
echo "(exit status $?)"

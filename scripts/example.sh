#!/usr/bin/env bash
# Builds fardel and runs the whole job on copies of the two example nodes:
# 250/5 (examples/two-nodes/) packs its netmail, the bundle for 250/7 is handed to the
# inbound directory of 250/7 (examples/two-nodes/node7/), which unpacks it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build >/dev/null
cmake --build build -j "$(nproc)" --target fardel
fardel="$PWD/build/fardel"
work="$(mktemp -d)"
cp -r examples/two-nodes/. "$work/node5"
mv "$work/node5/node7" "$work/node7"
echo "Example base directories: $work/node5 (250/5) and $work/node7 (250/7)"
set +e

echo
echo "== 250/5 packs its netmail into bundles"
cd "$work/node5"
"$fardel" to all
echo "(exit status $?)"
"$fardel" to who
echo "(exit status $?)"

echo
echo "== the mailer hands 250/7 its bundle"
cp -v "$work"/node5/FARDEL/0000fffe.* "$work/node7/inbound/"

echo
echo "== 250/7 unpacks it"
cd "$work/node7"
"$fardel" from who
echo "(exit status $?)"
"$fardel" from 250/5
echo "(exit status $?)"
echo
echo "Messages of 250/7 (the text after each 190-byte header):"
ls -l netmail
for m in netmail/*.MSG; do
  echo "-- $m"
  tail -c +191 "$m" | tr '\r\000\001' '\n\n@'
done

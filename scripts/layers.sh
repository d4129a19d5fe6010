#!/usr/bin/env bash
# Fails when a source file includes a header of a folder above its own, or
# of another folder of its own rank. The ranks, from the bottom: a folder
# may include only itself and the folders of lower rank; folders of one
# rank (the noun floors, the two jobs) never include each other. tests/ and
# fuzz/ sit above all of them, apart from each other.
set -euo pipefail
cd "$(dirname "$0")/.."
ranks=(
  "names"
  "platform"
  "base"
  "config"
  "msgbase packet bundles"
  "mailer"
  "outbound inbound"
  "driver companions"
  "tests fuzz"
)
rank() {
  local i d
  for i in "${!ranks[@]}"; do
    for d in ${ranks[$i]}; do [ "$d" = "$1" ] && { echo "$i"; return; }; done
  done
  echo -1
}
bad=0
for i in "${!ranks[@]}"; do
  for dir in ${ranks[$i]}; do
    for f in "$dir"/*.cpp "$dir"/*.h; do
      [ -e "$f" ] || continue
      while IFS= read -r inc; do
        there=${inc%%/*}
        theirs=$(rank "$there")
        if [ "$theirs" -lt 0 ] || [ "$theirs" -gt "$i" ]; then
          echo "$f includes \"$inc\", which is not below $dir/"
          bad=1
        elif [ "$theirs" -eq "$i" ] && [ "$there" != "$dir" ]; then
          echo "$f includes \"$inc\": $there/ and $dir/ are of one rank"
          bad=1
        fi
      done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$f")
    done
  done
done
exit "$bad"

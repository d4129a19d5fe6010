#!/usr/bin/env bash
# Fails when a source file includes a header of a folder above its own.
# The order, from the bottom: each folder may include only itself and the
# folders before it. tests/ sits above all of them.
set -euo pipefail
cd "$(dirname "$0")/.."
order=(platform base config msgbase packet bundles mailer outbound inbound driver)
rank() { local i; for i in "${!order[@]}"; do [ "${order[$i]}" = "$1" ] && { echo "$i"; return; }; done; echo -1; }
bad=0
for dir in "${order[@]}"; do
  mine=$(rank "$dir")
  for f in "$dir"/*.cpp "$dir"/*.h; do
    [ -e "$f" ] || continue
    while IFS= read -r inc; do
      theirs=$(rank "${inc%%/*}")
      if [ "$theirs" -lt 0 ] || [ "$theirs" -gt "$mine" ]; then
        echo "$f includes \"$inc\", which is not below $dir/"
        bad=1
      fi
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$f")
  done
done
exit "$bad"

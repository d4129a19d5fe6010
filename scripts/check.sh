#!/usr/bin/env bash
# The house rules that need no build, over the files git tracks:
#   - outside platform/, only the standard headers listed below: the rest
#     of the program reaches the OS (time, threads, signals, files by name,
#     processes) through the platform's door alone;
#   - includes point down the layers (scripts/layers.sh);
#   - no blank at the end of a line, no tab in C++ sources, and every text
#     file ends with a newline (fuzz corpora and the files .gitattributes
#     keeps byte for byte are left as they are).
# Prints every offence and fails when there is any.
set -euo pipefail
cd "$(dirname "$0")/.."

# What the program outside platform/ may include. <cstdio> stays for
# formatting and the FILE type that platform calls hand out, <cstdlib> for
# conversions and allocation.
program="
  algorithm array cassert cctype cinttypes climits cstdarg cstddef cstdint cstdio cstdlib cstring deque
  functional initializer_list iterator limits map memory new optional set sstream stdexcept string
  string_view tuple type_traits unordered_map unordered_set utility vector
"
# The fuzz targets also set up files and directories of their own.
fuzz="$program filesystem fstream random"
# The tests also time, wait, start threads and read the error number of
# what they provoke, around the program under test.
tests="$fuzz gtest/gtest.h atomic cerrno chrono ctime iostream regex thread"

allowed() {  # $1: header, $2: list
  local h
  for h in $2; do [ "$h" = "$1" ] && return 0; done
  return 1
}

bad=0

echo "== standard headers outside platform/"
while IFS= read -r f; do
  case $f in
    platform/*) continue ;;
    tests/*) list=$tests ;;
    fuzz/*) list=$fuzz ;;
    *) list=$program ;;
  esac
  while IFS=: read -r line header; do
    if ! allowed "$header" "$list"; then
      echo "$f:$line: <$header> is not among the headers scripts/check.sh allows in ${f%%/*}/"
      bad=1
    fi
  done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<[^>]*>' "$f" |
           sed 's/^\([0-9]*\):[^<]*<\([^>]*\)>.*/\1:\2/')
done < <(git ls-files '*.cpp' '*.h')

echo "== includes point down the layers"
scripts/layers.sh || bad=1

echo "== whitespace and final newlines"
kept=$(git ls-files | git check-attr --stdin text | sed -n 's/: text: unset$//p')
while IFS= read -r f; do
  [ -f "$f" ] || continue
  case $f in fuzz/corpus/*) continue ;; esac
  grep -qxF -- "$f" <<<"$kept" && continue
  [ -s "$f" ] || continue
  grep -qI '' "$f" || continue  # binary
  if grep -nE '[[:blank:]]+$' "$f" | sed "s|^|$f:|;s|$| (blank at the end of the line)|" | grep .; then bad=1; fi
  case $f in
    *.cpp | *.h)
      if grep -nP '\t' "$f" | sed "s|^\([0-9]*\):.*|$f:\1: a tab|" | grep .; then bad=1; fi
      ;;
  esac
  if [ "$(tail -c 1 "$f" | od -An -c | tr -d ' ')" != '\n' ]; then
    echo "$f: no newline at the end"
    bad=1
  fi
done < <(git ls-files)

[ "$bad" -eq 0 ] && echo "check passed"
exit "$bad"

#!/usr/bin/env bash
# package-check.sh BUILD_DIR SOURCE_DIR [hardened]: installs the build into
# a temporary prefix, renders the manual page, builds the Debian package and
# checks what it holds and depends on, and what lintian says of it where
# lintian is installed. "hardened": the programs were built with Debian's
# hardening flags, which the package must show.
set -euo pipefail
build=$(cd "$1" && pwd) src=$(cd "$2" && pwd) hardened=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$work/prefix" >/dev/null
test -x "$work/prefix/bin/fardel" || fail "no bin/fardel under the prefix"
man1="$work/prefix/share/man/man1/fardel.1.gz"
test -f "$man1" || fail "no share/man/man1/fardel.1.gz under the prefix"
test -f "$work/prefix/share/doc/fardel/examples/dos/c/TOVRIK/CONFIG.TVK" || fail "no examples"
# The companion programs beside it.
companions="fardel-post fardel-check fardel-purge"
for c in $companions; do
  test -x "$work/prefix/bin/$c" || fail "no bin/$c under the prefix"
  test -f "$work/prefix/share/man/man1/$c.1.gz" || fail "no share/man/man1/$c.1.gz under the prefix"
done
# Every page is one mandoc finds clean.
if command -v mandoc >/dev/null; then
  for page in fardel $companions; do
    lint=$(mandoc -T lint "$src/docs/$page.1" 2>&1) || true
    [ -z "$lint" ] || fail "mandoc on docs/$page.1: $lint"
  done
fi

# The page renders without a warning.
zcat "$man1" | cmp -s - "$src/docs/fardel.1" || fail "installed page differs from docs/fardel.1"
warn=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$man1" 2>&1 >/dev/null || echo "man failed")
[ -z "$warn" ] || fail "manual page warnings: $warn"
LC_ALL=C.UTF-8 MANWIDTH=80 man -E UTF-8 -l "$man1" 2>/dev/null | grep -q 'FARDEL_DRIVES' || fail "page lacks the drive map"

if ! command -v dpkg-deb >/dev/null || ! command -v dpkg-shlibdeps >/dev/null; then
  echo "no dpkg-deb or dpkg-shlibdeps: the Debian package is not built"
  exit 0
fi
(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg" >/dev/null) || fail "cpack failed"
deb=$(ls "$work"/pkg/*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
recommends=$(dpkg-deb -f "$deb" Recommends)
echo "Depends: $depends"
echo "Recommends: $recommends"
for dep in $(echo "$depends" | tr ',' '\n' | sed 's/(.*)//; s/ //g'); do
  case "$dep" in
    libc6|libstdc++6|libgcc-s1|libgcc1) ;;
    *) fail "depends on $dep" ;;
  esac
done
[ "$recommends" = "zip, unzip" ] || fail "recommends '$recommends'"
files=$(dpkg-deb -c "$deb")
for f in ./usr/bin/fardel ./usr/share/man/man1/fardel.1.gz ./usr/share/doc/fardel/README.md \
         ./usr/share/doc/fardel/copyright ./usr/share/doc/fardel/changelog.Debian.gz \
         $(for c in $companions; do echo "./usr/bin/$c ./usr/share/man/man1/$c.1.gz"; done); do
  grep -q " $f\$" <<<"$files" || fail "package lacks $f"
done
# What the package holds runs.
dpkg-deb -x "$deb" "$work/x"
mkdir "$work/empty"
set +e
said=$(cd "$work/empty" && "$work/x/usr/bin/fardel" 2>&1)
rc=$?
set -e
[ $rc -eq 1 ] && grep -q "Cannot read system data" <<<"$said" || fail "packaged fardel: status $rc: $said"
# Built as Debian builds: fortified, with a stack protector, relocations
# read-only and bound at once, position-independent.
if [ "$hardened" = hardened ] && command -v readelf >/dev/null; then
  for p in fardel $companions; do
    bin="$work/x/usr/bin/$p"
    readelf -h "$bin" | grep -q 'Type: *DYN' || fail "$p is not position-independent"
    readelf -lW "$bin" | grep -q GNU_RELRO || fail "$p lacks RELRO"
    readelf -d "$bin" | grep -q 'BIND_NOW' || fail "$p is not bound at once (now)"
    syms=$(readelf --dyn-syms -W "$bin")
    grep -q '__stack_chk_fail' <<<"$syms" || fail "$p has no stack protector"
    grep -q '__[a-z]*printf_chk' <<<"$syms" || fail "$p is not fortified"
  done
fi
# Not a warning from lintian, let alone an error.
if command -v lintian >/dev/null; then
  said=$(lintian "$deb" 2>&1 | grep -v '^running with root privileges' || true)
  [ -z "$said" ] || fail "lintian: $said"
  echo "lintian: clean"
else
  echo "no lintian: the package is not checked by it"
fi
echo "package ok: $(basename "$deb")"

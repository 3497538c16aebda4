#!/bin/sh
# The packages that scripts/package.sh put in dist/, as users get them:
# the Debian package passes lintian, unpacks (dpkg -x) into a scratch root
# where the installed program answers --version and --help, its man page
# renders and its bash completion loads through bash-completion; the zip
# holds sercon.exe and its texts with DOS line ends.  With
# SERCON_TEST_DPKG_INSTALL=1 the package is also installed on this machine
# (dpkg -i, as root or with sudo) and removed again (dpkg -r).
#
#   tests/packaging/test_package.sh [ARCH]
#
# With ARCH (arm64, armhf, riscv64: scripts/cross.sh) the package of that
# architecture, whose program runs under QEMU's user mode with the cross
# libraries as its root (port/posix/linux-ARCH.cmake says which); the zip,
# the completion and the install belong to the native run.
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
cd "$top"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
expect_equal() {  # expect_equal <what> <found> <wanted>
  [ "$2" = "$3" ] || fail "$1: \"$2\", not \"$3\""
}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The version and contact the release tree was configured with.
cached() { sed -n "s/^$1:[A-Z]*=//p" build/release/CMakeCache.txt; }
version=$(cached CMAKE_PROJECT_VERSION)
contact=$(cached SERCON_CONTACT)
native=$(dpkg --print-architecture)
arch=${1:-$native}
deb=dist/sercon_${version}_${arch}.deb
zip=dist/sercon-$version-windows-dos.zip
emulator=""
if [ "$arch" = "$native" ]; then
  packages="$deb $zip"
else
  toolchain=port/posix/linux-$arch.cmake
  [ -f "$toolchain" ] || { echo "FAIL: no architecture $arch (no $toolchain)"; exit 1; }
  setting() { sed -n "s/^set($1 \(.*\))\$/\1/p" "$toolchain"; }
  emulator="qemu-$(setting SERCON_QEMU_ARCH)-static -L /usr/$(setting SERCON_CROSS_TRIPLET)"
  packages=$deb
  contact=$(sed -n 's/^SERCON_CONTACT:STRING=//p' "build/cross-$arch/CMakeCache.txt")
fi
for file in $packages; do
  [ -f "$file" ] || { echo "FAIL: no $file (scripts/package.sh, scripts/cross.sh make it)"; exit 1; }
done

# The release programs, dist/sercon and its packaged copy: stripped.
stripped() { ! readelf -S "$1" | grep -q -e '\.symtab' -e '\.debug_'; }
[ -n "$emulator" ] || stripped dist/sercon || fail "dist/sercon is not stripped"

# The package's fields.
expect_equal Package "$(dpkg-deb -f "$deb" Package)" sercon
expect_equal Version "$(dpkg-deb -f "$deb" Version)" "$version"
expect_equal Architecture "$(dpkg-deb -f "$deb" Architecture)" "$arch"
expect_equal Maintainer "$(dpkg-deb -f "$deb" Maintainer)" "$contact"
dpkg-deb -f "$deb" Depends | grep -q '^libc6 (>= ' ||
  fail "Depends has no libc6 from shlibdeps: $(dpkg-deb -f "$deb" Depends)"
# The target's own packages, as its apt knows them: no architecture
# qualifier, no cross package.
dpkg-deb -f "$deb" Depends | grep -q -e ':' -e '-cross' &&
  fail "Depends names packages of another architecture: $(dpkg-deb -f "$deb" Depends)"
[ "$(dpkg-deb -f "$deb" Description | wc -l)" -gt 3 ] ||
  fail "no long description: $(dpkg-deb -f "$deb" Description)"

# lintian: no error and no warning (its notes for information stay).
lintian --fail-on error,warning "$deb" >"$scratch/lintian" 2>&1 ||
  fail "lintian: $(cat "$scratch/lintian")"

# Unpacked into a scratch root: every file where Debian keeps it.
root=$scratch/root
dpkg -x "$deb" "$root"
for file in usr/bin/sercon usr/share/man/man1/sercon.1.gz \
            usr/share/doc/sercon/README.md usr/share/doc/sercon/copyright \
            usr/share/doc/sercon/changelog.gz \
            usr/share/bash-completion/completions/sercon; do
  [ -f "$root/$file" ] || fail "the package has no /$file"
done
installed=$root/usr/bin/sercon
stripped "$installed" || fail "/usr/bin/sercon is not stripped"
cmp -s "$root/usr/share/doc/sercon/copyright" LICENSE || fail "copyright is not LICENSE"
expect_equal "changelog's entry" "$(gzip -dc "$root/usr/share/doc/sercon/changelog.gz" | head -n 1)" \
  "sercon ($version) unstable; urgency=medium"

# The installed program.
$emulator "$installed" --version >"$scratch/version" 2>&1 || fail "--version: status $?"
expect_equal "--version" "$(cat "$scratch/version")" \
  "sercon/posix $version, line terminal for serial ports"
$emulator "$installed" --help >"$scratch/help" 2>&1 || fail "--help: status $?"
grep -q '^usage: sercon ' "$scratch/help" || fail "--help: $(cat "$scratch/help")"
status=0
$emulator "$installed" bogus:1 >/dev/null 2>"$scratch/banner" || status=$?
expect_equal "status after a wrong argument" "$status" 1
expect_equal "the banner's contact" "$(sed -n 2p "$scratch/banner")" \
  "Bug reports and questions: $contact"

# Its man page renders, with no warning from groff.
MANWIDTH=80 man --warnings -l "$root/usr/share/man/man1/sercon.1.gz" \
  >"$scratch/page" 2>"$scratch/man-errors" || fail "man -l: status $?"
[ -s "$scratch/man-errors" ] && fail "man -l: $(cat "$scratch/man-errors")"
grep -q 'sercon - line terminal for serial ports' "$scratch/page" ||
  fail "man -l: no NAME line in $(head -n 5 "$scratch/page")"

if [ -n "$emulator" ]; then
  [ "$failures" -gt 0 ] && { echo "package: $failures failed"; exit 1; }
  echo "package: $deb checked"
  exit 0
fi

# Its completion, found by bash-completion's loader in the system folder
# of the scratch root, completes a keyword from the installed --help.
XDG_DATA_DIRS=$root/usr/share bash -c '
  . /usr/share/bash-completion/bash_completion
  __load_completion sercon
  complete -p sercon
  COMP_WORDS=("$1" comm) COMP_CWORD=1
  _sercon "$1" comm "$1"
  echo "${COMPREPLY[*]}"' bash "$installed" >"$scratch/completion" 2>&1
expect_equal "bash completion" "$(cat "$scratch/completion")" \
  "$(printf 'complete -F _sercon sercon\ncommands:')"

# The zip: sercon.exe as built, and texts with DOS line ends.
unzip -Z1 "$zip" | sort >"$scratch/names"
expect_equal "the zip's files" "$(tr '\n' ' ' <"$scratch/names")" "LICENSE.txt README.txt sercon.exe "
unzip -q -d "$scratch/zip" "$zip"
cmp -s "$scratch/zip/sercon.exe" build/dos/sercon.exe || fail "the zip's sercon.exe is not build/dos/sercon.exe"
for text in README.txt LICENSE.txt; do
  lines=$(wc -l <"$scratch/zip/$text")
  dos_lines=$(grep -c "$(printf '\r')\$" "$scratch/zip/$text" || true)
  [ "$lines" -gt 0 ] && [ "$lines" = "$dos_lines" ] && [ -z "$(tail -c 1 "$scratch/zip/$text" | tr -d '\n')" ] ||
    fail "$text: $dos_lines of $lines lines end in CR LF"
done
tr -d '\r' <"$scratch/zip/LICENSE.txt" | cmp -s - LICENSE || fail "LICENSE.txt is not LICENSE"

# Installed for real, where asked for: this changes the machine.
if [ "${SERCON_TEST_DPKG_INSTALL:-0}" = 1 ]; then
  as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }
  as_root dpkg -i "$deb" >"$scratch/dpkg" 2>&1 || fail "dpkg -i: $(cat "$scratch/dpkg")"
  expect_equal "installed --version" "$(/usr/bin/sercon --version 2>&1)" \
    "sercon/posix $version, line terminal for serial ports"
  expect_equal "man -w" "$(man -w sercon 2>&1)" /usr/share/man/man1/sercon.1.gz
  as_root dpkg -r sercon >"$scratch/dpkg" 2>&1 || fail "dpkg -r: $(cat "$scratch/dpkg")"
  [ -e /usr/bin/sercon ] && fail "dpkg -r left /usr/bin/sercon"
fi

if [ "$failures" -gt 0 ]; then
  echo "package: $failures failed"
  exit 1
fi
echo "package: $deb and $zip checked"

#!/bin/sh
# Packages what scripts/build.sh built, into dist/:
#   dist/sercon_VERSION_ARCH.deb           the POSIX program (build/release)
#   dist/sercon-VERSION-windows-dos.zip    sercon.exe, README.txt, LICENSE.txt
# The Debian package comes from CPack over the release tree's install
# (packaging/package.cmake); the zip's texts have DOS line ends.  Needs
# dpkg-dev (dpkg-shlibdeps) and zip.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

fail() { echo "scripts/package.sh: $*" >&2; exit 1; }
[ -f build/release/CPackConfig.cmake ] || fail "no release tree in build/release: run scripts/build.sh first"
[ -f build/dos/sercon.exe ] || fail "no build/dos/sercon.exe: run scripts/build.sh first"
# The version the release tree was configured with.
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' build/release/CPackConfig.cmake)
[ -n "$version" ] || fail "no CPACK_PACKAGE_VERSION in build/release/CPackConfig.cmake"

# This machine's own architecture: the other ones' packages in dist/
# (scripts/cross.sh) stay.
arch=$(dpkg --print-architecture)
mkdir -p dist
rm -f "dist/sercon_${version}_${arch}.deb" dist/sercon-*-windows-dos.zip

# The Debian package.
rm -rf build/release/package
log=build/release/cpack.log
(cd build/release && cpack --config CPackConfig.cmake) >"$log" 2>&1 ||
  { cat "$log" >&2; fail "CPack failed (its output above, in $log)"; }
deb=build/release/package/sercon_${version}_${arch}.deb
[ -f "$deb" ] || fail "CPack made no $deb"
cp "$deb" dist/

# The Windows and DOS program, with texts for Windows and DOS readers.
work=build/package-zip
rm -rf "$work"
mkdir -p "$work"
cp build/dos/sercon.exe "$work/sercon.exe"
sed 's/$/\r/' packaging/README-windows-dos.txt >"$work/README.txt"
sed 's/$/\r/' LICENSE >"$work/LICENSE.txt"
zip -q -X -j "dist/sercon-$version-windows-dos.zip" \
  "$work/sercon.exe" "$work/README.txt" "$work/LICENSE.txt"
echo "package: dist/sercon_${version}_${arch}.deb dist/sercon-$version-windows-dos.zip"

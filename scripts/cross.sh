#!/bin/sh
# Builds the POSIX program for the other processors that Debian runs on
# boards and lab machines, with Debian's cross compilers, and packages
# each build:
#
#   scripts/cross.sh [ARCH...]      ARCH: arm64, armhf, riscv64 (all three
#                                   without an argument)
#
# Each architecture's tree is build/cross-ARCH (Release, with its tests,
# which ctest runs under QEMU's user mode: port/posix/linux-cross.cmake);
# its package is dist/sercon_VERSION_ARCH.deb.  The package's Depends
# come from dpkg-shlibdeps over the cross libraries (/usr/TRIPLET/lib),
# whose shlibs name the target's packages with an architecture
# (libc6:arm64) or as the cross package (libgcc-s1-armhf-cross); on the
# target they are its own packages, libc6 and libgcc-s1.  SERCON_CONTACT as for scripts/build.sh.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
jobs=$(nproc 2>/dev/null || echo 2)

fail() { echo "scripts/cross.sh: $*" >&2; exit 1; }
triplet_of() {
  case $1 in
    arm64) echo aarch64-linux-gnu ;;
    armhf) echo arm-linux-gnueabihf ;;
    riscv64) echo riscv64-linux-gnu ;;
    *) fail "no such architecture: $1 (arm64, armhf or riscv64)" ;;
  esac
}

if [ -n "${SERCON_CONTACT:-}" ]; then
  contact="-DSERCON_CONTACT=$SERCON_CONTACT"
else
  contact="-USERCON_CONTACT"
fi

# The Depends line of the program `binary` built for `triplet`.
depends_of() {
  scratch=$(mktemp -d)
  mkdir "$scratch/debian"
  printf 'Source: sercon\n\nPackage: sercon\nArchitecture: any\n' >"$scratch/debian/control"
  line=$(cd "$scratch" && dpkg-shlibdeps -O -l"/usr/$2/lib" "$1" 2>"$scratch/errors") ||
    { cat "$scratch/errors" >&2; rm -rf "$scratch"; fail "dpkg-shlibdeps failed on $1"; }
  rm -rf "$scratch"
  echo "$line" | sed -e 's/^shlibs:Depends=//' -e 's/:[a-z0-9]*\( (\|,\|$\)/\1/g' \
    -e 's/-[a-z0-9]*-cross\( (\|,\|$\)/\1/g'
}

build_one() {
  arch=$1
  triplet=$(triplet_of "$arch")
  tree=build/cross-$arch
  echo "== cross: $arch"
  cmake -S . -B "$tree" -DCMAKE_BUILD_TYPE=Release -DSERCON_WERROR=ON "$contact" \
    -DCMAKE_TOOLCHAIN_FILE="$top/port/posix/linux-$arch.cmake" >/dev/null
  cmake --build "$tree" -j "$jobs"

  version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$tree/CPackConfig.cmake")
  [ -n "$version" ] || fail "no CPACK_PACKAGE_VERSION in $tree/CPackConfig.cmake"
  depends=$(depends_of "$top/$tree/sercon" "$triplet")
  rm -rf "$tree/package"
  log=$tree/cpack.log
  (cd "$tree" && cpack --config CPackConfig.cmake \
     -D CPACK_DEBIAN_PACKAGE_SHLIBDEPS=OFF \
     -D "CPACK_DEBIAN_PACKAGE_DEPENDS=$depends") >"$log" 2>&1 ||
    { cat "$log" >&2; fail "CPack failed (its output above, in $log)"; }
  deb=$tree/package/sercon_${version}_${arch}.deb
  [ -f "$deb" ] || fail "CPack made no $deb"
  mkdir -p dist
  cp "$deb" dist/
  echo "package: dist/sercon_${version}_${arch}.deb (Depends: $depends)"
}

[ $# -gt 0 ] || set -- arm64 armhf riscv64
for arch in "$@"; do
  build_one "$arch"
done

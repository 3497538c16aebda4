#!/bin/sh
# Installs the Debian packages that sercon needs, skipping what is already
# there.
#
#   scripts/install-deps.sh [demo|all]
#
# demo: only what the POSIX program and the demo modem need (a C++
# compiler, CMake, make); all (the default): everything that
# scripts/test.sh builds and runs as well.  Runs apt-get, so it needs root
# (or sudo).  It says one line per step; apt's own output goes to
# build/install-deps.log, which is shown when a step fails.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
what=${1:-all}

case $what in
  demo) packages="g++ cmake make"
        apt_options="--no-install-recommends" ;;
  all)  packages="g++ clang lld cmake make libgtest-dev libgmock-dev
                  libbenchmark-dev python3 socat expect hyperfine
                  g++-mingw-w64-i686 wine dosbox nasm python3-pefile
                  binutils-mingw-w64-i686 libclang-rt-14-dev
                  qemu-system-x86 busybox-static strace ser2net python3-serial
                  dpkg-dev zip lintian man-db groff unzip bash-completion
                  g++-aarch64-linux-gnu g++-arm-linux-gnueabihf
                  g++-riscv64-linux-gnu qemu-user-static qemu-system-arm
                  googletest"
        apt_options="" ;;
  *) echo "usage: scripts/install-deps.sh [demo|all]" >&2; exit 2 ;;
esac

need=""
want() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "ok installed" || need="$need $1"; }
for p in $packages; do
  want "$p"
done

# Wine runs the 32-bit sercon.exe with its i386 part; the arm64 guest's
# kernel and busybox are arm64 packages, which apt-get download fetches
# only once dpkg knows the architecture.
add_architectures=""
if [ "$what" = all ]; then
  native=$(dpkg --print-architecture)
  for arch in i386 arm64; do
    case " $native $(dpkg --print-foreign-architectures 2>/dev/null | tr '\n' ' ') " in
      *" $arch "*) ;;
      *) add_architectures="$add_architectures $arch" ;;
    esac
  done
  want wine32:i386
fi

[ -z "$need" ] && [ -z "$add_architectures" ] && exit 0

mkdir -p "$top/build"
log=$top/build/install-deps.log
: >"$log"
as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }
step() {
  title=$1
  shift
  echo "install-deps: $title" >&2
  if ! "$@" >>"$log" 2>&1; then
    echo "install-deps: failed while $title; apt's output ($log):" >&2
    cat "$log" >&2
    exit 1
  fi
}

for arch in $add_architectures; do
  step "adding the $arch architecture" as_root dpkg --add-architecture "$arch"
done
step "updating the package lists" as_root apt-get update
# shellcheck disable=SC2086  # the options and the packages are words
step "installing$need" as_root env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y $apt_options $need

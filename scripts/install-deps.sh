#!/bin/sh
# Installs what building and testing sercon needs on a Debian machine,
# skipping what is already there.  Runs apt-get, so it needs root (or sudo).
set -eu

need=""
want() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "ok installed" || need="$need $1"; }

for p in g++ clang lld cmake make libgtest-dev libgmock-dev libbenchmark-dev \
         python3 socat expect hyperfine g++-mingw-w64-i686 wine dosbox nasm \
         python3-pefile binutils-mingw-w64-i686 libclang-rt-14-dev \
         qemu-system-x86 busybox-static; do
  want "$p"
done
case " $(dpkg --print-foreign-architectures 2>/dev/null | tr '\n' ' ') " in
  *" i386 "*) ;;
  *) [ "$(dpkg --print-architecture)" = i386 ] || { sudo_run=1; } ;;
esac
want wine32:i386 || true

[ -z "$need" ] && [ -z "${sudo_run:-}" ] && exit 0

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }
[ -n "${sudo_run:-}" ] && as_root dpkg --add-architecture i386
echo "installing:$need" >&2
as_root apt-get update -qq
DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq $need

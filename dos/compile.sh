#!/bin/sh
# Builds the DOS program, and the one file that carries both builds.
#
#   dos/compile.sh <outdir> [<windows exe> [<bound exe>]]
#
# <outdir>/sercon_dos.exe is the DOS build: the core and the FOSSIL port
# layer compiled by clang as 386 real-mode code (one 64 KB segment) on
# this folder's own small runtime.  It is then bound as the DOS stub of
# the Windows build (default build/win32/sercon.exe) into the bound file
# (default <outdir>/sercon.exe).  The core's sources and flags come from
# core.txt, the version from project() in CMakeLists.txt and the contact
# from its SERCON_CONTACT (or the environment's).  Needs clang,
# lld, binutils and python3.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
out=${1:?usage: dos/compile.sh <outdir> [<windows exe> [<bound exe>]]}
windows_exe=${2:-$top/build/win32/sercon.exe}
bound_exe=${3:-$out/sercon.exe}

fail() { echo "dos/compile.sh: $*" >&2; exit 1; }

version=$(sed -n 's/^project(sercon VERSION \([0-9.]*\) .*/\1/p' "$top/CMakeLists.txt")
[ -n "$version" ] || fail "no version in project() of $top/CMakeLists.txt"
# The contact: the environment's SERCON_CONTACT, as CMake's setting of that
# name, or the setting's default.
contact=${SERCON_CONTACT:-$(sed -n 's/^set(SERCON_CONTACT "\(.*\)" CACHE.*/\1/p' "$top/CMakeLists.txt")}
[ -n "$contact" ] || fail "no SERCON_CONTACT setting in $top/CMakeLists.txt"
core_flags=$(sed -n 's/^flags //p' "$top/core.txt")
core_sources=$(grep -v -e '^#' -e '^flags ' "$top/core.txt")
[ -n "$core_sources" ] || fail "no sources in $top/core.txt"
mkdir -p "$out/generated"
contact_text=$(printf '%s' "$contact" | sed 's/[\\&|]/\\&/g')  # as sed's replacement
sed -e "s/@PROJECT_VERSION@/$version/" -e "s|@SERCON_CONTACT@|$contact_text|" \
  "$top/driver/version.h.in" >"$out/generated/version.h"

CXX=${CXX_DOS:-clang++}
resource_include=$($CXX -print-resource-dir)/include

# 32-bit code that runs in real mode (clang's -m16), with no library but
# ours; clang's own stdint.h, stddef.h and stdarg.h fit freestanding code.
flags="--target=i386-unknown-none -m16 -march=i386 -Os -std=c++17
  -ffreestanding -nostdinc -isystem $top/dos/include -isystem $resource_include
  $core_flags -fno-pic -fno-threadsafe-statics
  -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-stack-protector
  -ffunction-sections -fdata-sections -Wall -Wextra -Werror
  -I$top/driver -I$top/line -I$top/output -I$top/port -I$top/port/fossil
  -I$out/generated"

sources="
  dos/start.S dos/start.cpp dos/dos_calls.cpp dos/stdio.cpp dos/format.cpp
  dos/string.cpp
  driver/main.cpp $core_sources driver/platform_dos.cpp
  driver/platform_defaults.cpp
  port/fossil/fossil_open.cpp port/fossil/fossil_line.cpp
  port/fossil/fossil_io.cpp port/fossil/fossil_calls.cpp
  port/fossil/fossil_clock.cpp port/fossil/dos_seam_dos.cpp"

mkdir -p "$out/obj"
objects=""
for source in $sources; do
  object="$out/obj/$(echo "$source" | tr / _).o"
  # shellcheck disable=SC2086  # flags are words
  $CXX $flags -c "$top/$source" -o "$object"
  objects="$objects $object"
done

# lld lays out the ELF image; objcopy writes it by load address, which
# puts the MZ header in front of the code that runs at offset 0.
# shellcheck disable=SC2086
ld.lld -T "$top/dos/sercon_dos.ld" --gc-sections -Map="$out/sercon_dos.map" \
  -o "$out/sercon_dos.elf" $objects
objcopy -O binary "$out/sercon_dos.elf" "$out/sercon_dos.exe"

[ -f "$windows_exe" ] || fail "no Windows build at $windows_exe to bind the stub into"
mkdir -p "$(dirname "$bound_exe")"
python3 "$top/dos/bind_stub.py" "$out/sercon_dos.exe" "$windows_exe" "$bound_exe"

#!/bin/sh
# The release build: builds every program into build/ and collects the
# shipped ones in dist/, the only build that writes there:
#   dist/sercon      the POSIX build
#   dist/sercon.exe  the Windows build, whose DOS stub is the DOS build
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
jobs=$(nproc 2>/dev/null || echo 2)

# Windows console build, cross-built with mingw-w64.
cmake -S . -B build/win32 -DCMAKE_BUILD_TYPE=Release -DSERCON_WERROR=ON \
  -DCMAKE_TOOLCHAIN_FILE="$top/port/win32/mingw-i686.cmake" >/dev/null
cmake --build build/win32 -j "$jobs"

# DOS build, and the one file that carries both.
dos/compile.sh "$top/build/dos"

# POSIX build, with the tests and tools (told where the other builds are).
cmake -S . -B build/host -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSERCON_WERROR=ON \
  -DSERCON_WIN32_EXE="$top/build/win32/sercon.exe" \
  -DSERCON_DOS_DIR="$top/build/dos" >/dev/null
cmake --build build/host -j "$jobs"

mkdir -p dist
cp build/host/sercon dist/sercon
cp build/dos/sercon.exe dist/sercon.exe

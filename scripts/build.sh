#!/bin/sh
# Builds every program into build/ and collects them in dist/:
#   dist/sercon      the POSIX build
#   dist/sercon.exe  the Windows build, whose DOS stub is the DOS build
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
jobs=$(nproc 2>/dev/null || echo 2)
mkdir -p dist

# Windows console build, cross-built with mingw-w64.
cmake -S . -B build/win32 -DCMAKE_BUILD_TYPE=Release -DSERCON_WERROR=ON \
  -DCMAKE_TOOLCHAIN_FILE="$top/port/win32/mingw-i686.cmake" >/dev/null
cmake --build build/win32 -j "$jobs"

# DOS build, and the one file that carries both.
if [ -x dos/build.sh ]; then
  dos/build.sh "$top/build/dos"
fi

# POSIX build, with the tests and tools (told where the other builds are).
cmake -S . -B build/host -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSERCON_WERROR=ON \
  -DSERCON_WIN32_EXE="$top/build/win32/sercon.exe" \
  -DSERCON_DOS_DIR="$top/build/dos" >/dev/null
cmake --build build/host -j "$jobs"

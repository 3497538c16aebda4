#!/bin/sh
# The release build: builds every program into build/ and collects the
# shipped ones in dist/, the only build that writes there:
#   dist/sercon      the POSIX build (Release, stripped, from build/release)
#   dist/sercon.exe  the Windows build, whose DOS stub is the DOS build
# build/host is the test tree: the same POSIX program with debug info, the
# tests and the tools.  SERCON_CONTACT in the environment sets the contact
# that every build's banner gives (CMake's setting of that name); without
# it, each tree takes the setting's default.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
jobs=$(nproc 2>/dev/null || echo 2)

# One contact for all the trees; -U drops one a tree was configured with
# before, so that the default comes back.
if [ -n "${SERCON_CONTACT:-}" ]; then
  export SERCON_CONTACT
  contact="-DSERCON_CONTACT=$SERCON_CONTACT"
else
  contact="-USERCON_CONTACT"
fi

# Windows console build, cross-built with mingw-w64: configured here and
# built by build/host below.
cmake -S . -B build/win32 -DCMAKE_BUILD_TYPE=Release -DSERCON_WERROR=ON "$contact" \
  -DCMAKE_TOOLCHAIN_FILE="$top/port/win32/mingw-i686.cmake" >/dev/null

# POSIX release build, in a tree of its own without the tests;
# scripts/package.sh makes the Debian package from it.
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DSERCON_WERROR=ON "$contact" \
  -DSERCON_TESTS=OFF >/dev/null
cmake --build build/release -j "$jobs"

# The DOS program, cross-built with clang in 16-bit mode, and the one file
# that carries it as the DOS stub of build/win32/sercon.exe: configured
# here and built by build/host below.
cmake -S . -B build/dos -DSERCON_WERROR=ON "$contact" \
  -DCMAKE_TOOLCHAIN_FILE="$top/dos/clang-dos.cmake" \
  -DSERCON_WIN32_EXE="$top/build/win32/sercon.exe" >/dev/null

# POSIX build, with the tests and tools.  Told where the other builds are,
# it builds them too: build/win32, then build/dos.
cmake -S . -B build/host -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSERCON_WERROR=ON "$contact" \
  -DSERCON_WIN32_EXE="$top/build/win32/sercon.exe" \
  -DSERCON_DOS_DIR="$top/build/dos" >/dev/null
cmake --build build/host -j "$jobs"

mkdir -p dist
strip -o dist/sercon build/release/sercon
cp build/dos/sercon.exe dist/sercon.exe

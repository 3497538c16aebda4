#!/bin/sh
# Builds everything and runs every test: unit tests, end-to-end tests of the
# POSIX program against pseudo-terminals and on the Linux 8250 driver in a
# QEMU guest (tests/uart/; its kernel is fetched once into build/host), the
# Windows program under Wine, the DOS program under DOSBox, then the unit
# tests again under the address and undefined-behaviour sanitizers, and a
# bounded run of each fuzz target.  After the build it makes the packages
# (scripts/package.sh) and checks them as users get them
# (tests/packaging/test_package.sh).  The other architectures (arm64,
# armhf, riscv64) are cross-built and packaged by scripts/cross.sh; their
# packages are checked the same way, and their tests run under QEMU's
# user mode (the arm64 tree's also on a real arm64 kernel in a guest).
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
jobs=$(nproc 2>/dev/null || echo 2)

scripts/install-deps.sh
scripts/build.sh

echo "== packages"
scripts/package.sh
tests/packaging/test_package.sh

echo "== other architectures"
scripts/cross.sh
for arch in arm64 armhf riscv64; do
  tests/packaging/test_package.sh "$arch"
done

echo "== tests"
ctest --test-dir build/host --output-on-failure -j "$jobs" --timeout 600

for arch in arm64 armhf riscv64; do
  echo "== tests on $arch, under QEMU"
  ctest --test-dir "build/cross-$arch" --output-on-failure -j "$jobs" --timeout 600
done

echo "== tests under sanitizers"
CC=clang CXX=clang++ cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=Debug \
  -DSERCON_WERROR=ON -DSERCON_SANITIZE=address,undefined >/dev/null
cmake --build build/sanitize -j "$jobs"
ctest --test-dir build/sanitize --output-on-failure -j "$jobs" --timeout 600

if [ -x scripts/fuzz.sh ]; then
  echo "== fuzzing"
  scripts/fuzz.sh
fi
echo "== all tests passed"

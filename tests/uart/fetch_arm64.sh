#!/bin/sh
# Puts Debian's own arm64 kernel and a static arm64 busybox into DIR
# (default: the current directory) for the PL011 guest, once: later runs
# find DIR/kernel and DIR/busybox and return.  Both packages are
# downloaded and unpacked, never installed; apt knows arm64 packages once
# dpkg has the architecture (dpkg --add-architecture arm64, which
# scripts/install-deps.sh does).  DIR/kernel is the package's vmlinuz,
# which QEMU's -kernel takes as it is.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/debian_kernel.sh"
enter_fetch_folder "${1:-.}"
[ -s kernel ] && [ -s busybox ] && exit 0

package=$(debian_kernel_package linux-image-arm64:arm64 arm64)
if [ -z "$package" ]; then
  echo "fetch_arm64: no linux-image-<version>-arm64 known to apt" \
    "(dpkg --add-architecture arm64, then apt-get update)" >&2
  exit 1
fi
fetch_and_unpack fetch_arm64 "$package:arm64" busybox-static:arm64
cp unpacked/bin/busybox busybox.new
mv busybox.new busybox
cp "$(ls unpacked/boot/vmlinuz-* | head -n 1)" kernel.new
mv kernel.new kernel
echo "$package" > kernel.txt
rm -rf unpacked ./*.deb

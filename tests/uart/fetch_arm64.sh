#!/bin/sh
# Puts Debian's own arm64 kernel and a static arm64 busybox into DIR
# (default: the current directory) for the PL011 guest, once: later runs
# find DIR/kernel and DIR/busybox and return.  Both packages are
# downloaded and unpacked, never installed; apt knows arm64 packages once
# dpkg has the architecture (dpkg --add-architecture arm64, which
# scripts/install-deps.sh does).  DIR/kernel is the package's vmlinuz,
# which QEMU's -kernel takes as it is.
set -eu
dir=${1:-.}
mkdir -p "$dir"
cd "$dir"
[ -s kernel ] && [ -s busybox ] && exit 0

kernel_package() {
  apt-cache depends linux-image-arm64:arm64 2>/dev/null |
    sed -n 's/^ *Depends: \(linux-image-[0-9][^ :]*-arm64\)\(:arm64\)\{0,1\}$/\1/p' | head -n 1
}
package=$(kernel_package)
# A machine that had every package already may never have read the lists.
if [ -z "$package" ] && [ "$(id -u)" = 0 ]; then
  apt-get update -q >apt-update.log 2>&1 || cat apt-update.log >&2
  package=$(kernel_package)
fi
if [ -z "$package" ]; then
  echo "fetch_arm64: no linux-image-<version>-arm64 known to apt" \
    "(dpkg --add-architecture arm64, then apt-get update)" >&2
  exit 1
fi
rm -rf unpacked ./*.deb
for wanted in "$package:arm64" busybox-static:arm64; do
  apt-get download -q "$wanted" 2>&1 | grep -v '^W: Download is performed unsandboxed' >&2 || true
done
for deb in ./linux-image-*.deb ./busybox-static_*.deb; do
  [ -f "$deb" ] || { echo "fetch_arm64: apt-get download of $package or busybox-static failed" >&2; exit 1; }
  dpkg-deb -x "$deb" unpacked
done
cp unpacked/bin/busybox busybox.new
mv busybox.new busybox
cp "$(ls unpacked/boot/vmlinuz-* | head -n 1)" kernel.new
mv kernel.new kernel
echo "$package" > kernel.txt
rm -rf unpacked ./*.deb

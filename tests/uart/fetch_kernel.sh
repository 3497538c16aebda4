#!/bin/sh
# Puts Debian's own amd64 kernel into DIR (default: the current directory)
# for the real-UART guest, once: later runs find DIR/kernel and return.
# The package is downloaded and unpacked, never installed (installing it
# would pull in udev and initramfs-tools).  DIR/kernel is the uncompressed
# ELF image when it carries a PVH note (QEMU boots that directly, in about
# a third of the bzImage's time), else the bzImage.  DIR/modules holds the
# package's USB modules (uncompressed in the package) for the guests to
# load with insmod: host controllers and USB serial adapters, and for the
# CDC-ACM guest the gadget side (dummy_hcd, a configfs gadget's ACM
# function) and cdc-acm.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/debian_kernel.sh"
enter_fetch_folder "${1:-.}"
# Every module a guest loads; a tree fetched before one was added fetches
# again.
needed="ftdi_sio dummy_hcd configfs libcomposite usb_f_acm u_serial cdc-acm"
have() {
  for module in $needed; do [ -s "modules/$module.ko" ] || return 1; done
}
[ -s kernel ] && have && exit 0

package=$(debian_kernel_package linux-image-amd64 amd64)
if [ -z "$package" ]; then
  echo "fetch_kernel: no linux-image-<version>-amd64 known to apt (run apt-get update)" >&2
  exit 1
fi
fetch_and_unpack fetch_kernel "$package"
bzimage=$(ls unpacked/boot/vmlinuz-* | head -n 1)

kind=$(python3 - "$bzimage" kernel.new <<'PY'
import lzma, subprocess, sys
source, target = sys.argv[1], sys.argv[2]
image = open(source, "rb").read()
start = image.find(b"\xfd7zXZ\x00")
elf = b""
if start >= 0:
    try:
        elf = lzma.LZMADecompressor().decompress(image[start:])
    except lzma.LZMAError:
        elf = b""
notes = b""
if elf.startswith(b"\x7fELF"):
    open(target, "wb").write(elf)
    notes = subprocess.run(["readelf", "-n", target], capture_output=True).stdout
# Xen note type 0x12 is the PVH entry point, which QEMU needs to boot an ELF.
if b"0x00000012" in notes:
    print("uncompressed ELF with a PVH entry")
else:
    open(target, "wb").write(image)
    print("bzImage")
PY
)
mv kernel.new kernel
rm -rf modules
mkdir modules
for part in drivers/usb/common drivers/usb/core drivers/usb/host \
    drivers/usb/serial drivers/usb/class drivers/usb/gadget fs/configfs; do
  find unpacked/lib/modules/*/kernel/$part -name '*.ko' -exec mv {} modules/ \;
done
have || { echo "fetch_kernel: $package lacks a module of: $needed" >&2; exit 1; }
echo "$package: $kind" > kernel.txt
rm -rf unpacked ./*.deb

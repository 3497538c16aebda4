"""The USB CDC-ACM part of the real-UART rig: a board's native USB port.

Both ends live in one guest, on Debian's own modules (fetch_kernel.sh keeps
them beside the kernel): dummy_hcd joins a USB device controller to a host
controller, a configfs gadget with one ACM function (acm.usb0) is the
board, its side is /dev/ttyGS0 (u_serial) with acmdev answering on it, and
the host's side is /dev/ttyACM0 on cdc-acm, where sercon runs.  Unbinding
the gadget (an empty line into its UDC file) is a board's reset: the host
side hangs up, as a real one does, and binding it again brings the board
back, under the same name where nobody holds the old one.

COM2 still carries the guest's marks, which cut the cases.
"""

import stat

import rig

# Loaded in this order: each needs the ones before it.
MODULES = ["usb-common", "usbcore", "udc-core", "dummy_hcd", "configfs",
           "libcomposite", "u_serial", "usb_f_acm", "cdc-acm"]
BOARD = "/dev/ttyACM0"
GADGET = "/sys/kernel/config/usb_gadget/board"

# Guest shell: loads the modules, makes the gadget, binds it and waits (at
# most 10 s) for both sides; starts the device.  $rc says whether it all
# came, /tmp/extra what failed.  reset [PAUSE-US] unbinds the gadget and
# binds it again; wait_gone waits until the board's node is gone.
ATTACH = "".join("insmod /lib/usb/%s.ko || echo 'insmod %s failed' >>/tmp/extra\n"
                 % (m, m) for m in MODULES) + r"""
mkdir -p /sys/kernel/config /dev/pts
mount -t configfs none /sys/kernel/config
mount -t devpts devpts /dev/pts
G=%(gadget)s
mkdir $G $G/strings/0x409 $G/configs/c.1 $G/functions/acm.usb0
echo 0x1d6b > $G/idVendor
echo 0x0104 > $G/idProduct
echo sercon-test > $G/strings/0x409/product
ln -s $G/functions/acm.usb0 $G/configs/c.1/
UDC=$(ls /sys/class/udc | head -n 1)
echo $UDC > $G/UDC
uartctl timed /tmp/ms sh -c 'n=0
  until [ -e %(board)s ] && [ -e /dev/ttyGS0 ] || [ $n -ge 200 ]; do
    usleep 50000; n=$((n+1)); done
  [ -e %(board)s ]'
rc=$?
acmdev /dev/ttyGS0 $G/UDC $UDC &
reset() {
  echo > $G/UDC
  usleep ${1:-300000}
  echo $UDC > $G/UDC
}
""" % {"gadget": GADGET, "board": BOARD}


class AcmBoot(rig.Boot):
    """A boot whose cases talk to the gadget's ACM port; COM2 (on a
    socket, with nobody answering) carries the marks."""

    def __init__(self, parts, cases, device=None, line=None):
        super().__init__(parts, cases, device or rig.Device(), "socket")

    def guest_files(self):
        files = rig.module_files(self.parts, MODULES)
        for name in ("acmdev", "round_trip"):
            if name in self.parts:
                with open(self.parts[name], "rb") as f:
                    files.append(("bin/" + name, stat.S_IFREG | 0o755, f.read()))
        return files


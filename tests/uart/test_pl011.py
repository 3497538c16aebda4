"""sercon on a real arm64 kernel: Debian's arm64 kernel in a QEMU guest
(qemu-system-aarch64 -M virt, TCG), the static arm64 program on the
machine's PL011 (/dev/ttyAMA0), whose other end is a scripted device here
on a unix socket.  Under QEMU's user mode the other arm64 tests never meet
the kernel's own termios record or its BREAK calls; here they do.

The guest runs the cases one after the other, then sends each case's
status and output over the same line ("@@case NAME STATUS OUT ERR", hex
coded) and powers off.  QEMU's trace of the PL011 shows the rates the
driver set and the BREAK (the line control register's BRK bit).
    test_pl011.py qemu=PATH kernel=PATH busybox=PATH sercon=PATH
"""

import os
import re
import shlex
import stat
import subprocess
import sys
import tempfile
import threading
import unittest

import rig

PARTS = dict(a.split("=", 1) for a in sys.argv[1:] if "=" in a)
BOOT_TIMEOUT_S = 600  # a generic kernel under TCG on a loaded machine
LINE = "/dev/ttyAMA0"
LCR_H = 0x02C  # the PL011's line control register
LCR_H_BRK = 0x01

# name: (sercon's arguments, its input)
CASES = [
    ("exchange", ["end:OK", "fail:ERROR", "rx-timeout:10000"],
     b"AT\nATI\nBAD\n"),
    ("rate", ["baud:250000", "end:OK", "rx-timeout:10000"], b"AT\n"),
    ("break", ["baud:115200", "commands:2", "end:OK", "rx-timeout:10000"],
     b"AT\\K\n"),
]

SCRIPT = r"""#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t devtmpfs dev /dev
mount -t proc proc /proc
mount -t sysfs sysfs /sys
exec </dev/null >/dev/null 2>&1
L=%(line)s
stty -F $L 9600
stty -F $L -g > /tmp/before
%(cases)s
sercon list > /tmp/list.out 2> /tmp/list.err; echo $? > /tmp/list.rc
stty -F $L -g > /tmp/after
cmp -s /tmp/before /tmp/after; echo $? > /tmp/settings.rc
cat /tmp/before /tmp/after > /tmp/settings.out; : > /tmp/settings.err
stty -F $L raw -echo -opost
for name in %(names)s; do
  echo "@@case $name $(cat /tmp/$name.rc) $(xxd -p /tmp/$name.out | tr -d '\n')x $(xxd -p /tmp/$name.err | tr -d '\n')x" > $L
done
echo "@@end" > $L
sleep 1
poweroff -f
"""

CASE = ("printf '%%s' %(data)s | sercon %(line)s %(args)s"
        " > /tmp/%(name)s.out 2> /tmp/%(name)s.err; echo $? > /tmp/%(name)s.rc")

REPORT = re.compile(rb"@@case (\w+) (\d+) ([0-9a-f]*)x ([0-9a-f]*)x")
TRACE_WRITE = re.compile(r"pl011_write addr 0x0*([0-9a-f]+) value 0x([0-9a-f]+)")
TRACE_DIVISOR = re.compile(r"pl011_baudrate_change .*ibrd: (\d+), fbrd: (\d+)")
# The clock of the virt machine's PL011 (its device tree's apb_pclk),
# which QEMU's own rate in the trace leaves out.
UART_CLOCK_HZ = 24000000


def guest_script():
    cases = [CASE % {"data": shlex.quote(data.decode()), "line": LINE,
                     "args": " ".join(shlex.quote(a) for a in args),
                     "name": name}
             for name, args, data in CASES]
    names = [name for name, _, _ in CASES] + ["list", "settings"]
    return SCRIPT % {"line": LINE, "cases": "\n".join(cases),
                     "names": " ".join(names)}


def initramfs(path):
    directory = stat.S_IFDIR | 0o755
    program = stat.S_IFREG | 0o755
    entries = [(d, directory, b"") for d in ("bin", "dev", "proc", "sys")]
    entries.append(("tmp", directory | stat.S_ISVTX | 0o777, b""))
    for name in ("busybox", "sercon"):
        with open(PARTS[name], "rb") as f:
            entries.append(("bin/" + name, program, f.read()))
    entries.append(("init", program, guest_script().encode()))
    with open(path, "wb") as f:
        f.write(rig.newc(entries))


def answer(line):
    """The modem: an echo, then OK, or ERROR for what it does not know."""
    result = b"OK" if line.startswith(b"AT") else b"ERROR"
    return [line + b"\r\r\n" + result + b"\r\n"]


class Pl011Boot(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not PARTS:
            raise unittest.SkipTest("no parts given on the command line")
        cls.device = rig.Device()
        cls.device.answer = lambda line: [cls.device.send(step)
                                          for step in answer(line)]
        with tempfile.TemporaryDirectory(prefix="sercon-pl011-") as folder:
            cls.run_guest(folder)

    @classmethod
    def run_guest(cls, folder):
        image = os.path.join(folder, "initramfs.cpio")
        initramfs(image)
        line = rig.SocketLine(folder, cls.device)
        trace = os.path.join(folder, "trace.log")
        command = [PARTS["qemu"], "-M", "virt", "-cpu", "cortex-a53",
                   "-accel", "tcg", "-m", "256", "-nodefaults",
                   "-no-user-config", "-display", "none", "-no-reboot",
                   "-kernel", PARTS["kernel"], "-initrd", image,
                   "-append", "console=ttynull quiet loglevel=0 panic=-1",
                   *line.qemu_args(),
                   "-trace", "enable=pl011_write",
                   "-trace", "enable=pl011_baudrate_change", "-D", trace]
        started = rig.clock()
        try:
            done = subprocess.run(command, stdin=subprocess.DEVNULL,
                                  capture_output=True, timeout=BOOT_TIMEOUT_S)
            cls.qemu_output = done.stdout + done.stderr
        except subprocess.TimeoutExpired as stopped:
            cls.qemu_output = (stopped.stdout or b"") + b"\n(stopped)"
        sys.stderr.write("pl011 boot: %.1f s\n" % (rig.clock() - started))
        line.close()
        with open(trace, encoding="latin-1") as f:
            cls.trace = f.read()
        cls.results = {}
        for name, status, out, err in REPORT.findall(cls.device.received):
            cls.results[name.decode()] = (int(status), bytes.fromhex(out.decode()),
                                          bytes.fromhex(err.decode()))

    def result(self, name):
        self.assertIn(name, self.results, "no report of %s; the line got %r\n"
                      "QEMU said %r\n%s" % (name, self.device.received[-2000:],
                                            self.qemu_output[-2000:],
                                            self.device.report()))
        return self.results[name]

    def test_exchange_with_end_texts(self):
        status, out, err = self.result("exchange")
        self.assertEqual(status, 1, err)
        self.assertEqual(out, b"AT\nOK\nATI\nOK\nBAD\nERROR\n")
        self.assertTrue(err.endswith(b'Error from device: ERROR (to "BAD")\n'),
                        err)
        self.assertEqual(self.device.lines[:3], [b"AT", b"ATI", b"BAD"])

    def test_rate_without_a_name_is_set_as_a_number(self):
        status, out, err = self.result("rate")
        self.assertEqual((status, out), (0, b"AT\nOK\n"), err)
        self.assertIn(b"locking to the 250000 bps", err)
        # The rate the driver divided the clock down to: 64 steps a bit.
        rates = [UART_CLOCK_HZ * 4 // (64 * int(i) + int(f))
                 for i, f in TRACE_DIVISOR.findall(self.trace)
                 if int(i) or int(f)]
        self.assertIn(250000, rates)

    def test_break_is_begun_and_ended_by_the_driver(self):
        status, out, err = self.result("break")
        self.assertEqual((status, out), (0, b"AT\nOK\n"), err)
        levels = [int(value, 16) & LCR_H_BRK
                  for addr, value in TRACE_WRITE.findall(self.trace)
                  if int(addr, 16) == LCR_H]
        edges = [b for a, b in zip([0] + levels, levels) if a != b]
        self.assertEqual(edges[:2], [LCR_H_BRK, 0], levels)

    def test_port_list_names_the_pl011(self):
        status, out, err = self.result("list")
        self.assertEqual(status, 0, err)
        self.assertIn(LINE.encode(), out.split())

    def test_own_settings_come_back(self):
        status, out, _ = self.result("settings")
        self.assertEqual(status, 0, out)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + [a for a in sys.argv[1:] if "=" not in a])

#!/usr/bin/env python3
"""The DOS build against a real Linux console: a shell on the second serial
port (ttyS1, the 8250 driver) of the QEMU guest of tests/uart, that port a
TCP server on 127.0.0.1, and DOSBox's nullmodem connected to it in
transparent mode (no control messages in the data).  sercon.exe under DOS,
on our FOSSIL driver, scripts three shell commands with commands:0 and
prompt:.

    console_test.py --work DIR --tools DIR --serial-tools DIR \
        --bound-exe EXE --qemu PATH --kernel PATH --busybox PATH
"""

import argparse
import os
import socket
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "uart"))
import dos_tests  # noqa: E402
import rig  # noqa: E402
from serial_tests import SerialSession  # noqa: E402

PROMPT = b"dos-sh$"  # DOS splits arguments at blanks and reads > as a redirection
BOOT_WAIT_S = 120

GUEST_INIT = r"""#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t devtmpfs dev /dev
mount -t proc proc /proc
mount -t sysfs sysfs /sys
stty -F /dev/ttyS1 115200 sane
export PS1='%s'
setsid sh -c 'exec sh -i </dev/ttyS1 >/dev/ttyS1 2>&1' &
echo "@@shell"
read -r done
poweroff -f
""" % PROMPT.decode()

COMMANDS = [b"echo alive", b"uname -s", b"cat /proc/sys/kernel/ostype"]


def free_tcp_port():
    probe = socket.socket()
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
    probe.close()
    return port


def wait_for(console, text, seconds):
    deadline = time.time() + seconds
    with console.changed:
        while text not in console.text and time.time() < deadline:
            console.changed.wait(0.5)
    return text in console.text


def main():
    parser = argparse.ArgumentParser()
    for name in ("work", "tools", "serial-tools", "bound-exe", "qemu", "kernel", "busybox"):
        parser.add_argument("--" + name, required=True)
    options = parser.parse_args()
    work = dos_tests.fresh_folder(os.path.abspath(options.work))
    failures = dos_tests.Failures()

    image = os.path.join(work, "initramfs.cpio")
    rig.busybox_initramfs(image, options.busybox, GUEST_INIT)
    console = rig.Console(work)
    port = free_tcp_port()
    qemu = subprocess.Popen(
        [options.qemu, "-nodefaults", "-no-user-config", "-accel", "tcg", "-m", "128",
         "-display", "none", "-no-reboot", "-kernel", options.kernel, "-initrd", image,
         "-append", "console=ttyS0,115200 quiet loglevel=1 panic=-1",
         *console.qemu_args(),
         "-serial", "tcp:127.0.0.1:%d,server=on,wait=off" % port],
        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    try:
        if not wait_for(console, "@@shell", BOOT_WAIT_S):
            failures.true("the guest's shell came up", False, console.text[-2000:])
            return failures.report()
        session = SerialSession(work, options.tools, options.serial_tools)
        session.install(options.bound_exe)
        session.lines.append("UARTFOS")
        script = b"".join(c + b"\r\n" for c in COMMANDS)
        index = session.run("commands:0 prompt:%s rx-timeout:10000" % PROMPT.decode(),
                            stdin=script)
        settings = dos_tests.DOSBOX_CONFIG.replace(
            "serial1=disabled",
            "serial1=nullmodem server:127.0.0.1 port:%d transparent:1 txdelay:0 rxdelay:10000"
            % port)
        run = session.start(settings)[index]
    finally:
        try:
            console.send("done\n")
        except OSError:
            pass
        try:
            qemu.wait(20)
        except subprocess.TimeoutExpired:
            qemu.kill()
            qemu.wait()
        console.close()

    failures.equal("status", run.status, "0")
    failures.equal("messages", run.error_lines(), [b"Opening COM1...", b""])
    answers = (run.stdout or b"").split(PROMPT)
    failures.equal("one answer for each command, each ended by the prompt", len(answers),
                   len(COMMANDS) + 1)
    # The shell's line editing asks where the cursor is after each prompt
    # (ESC [6n), and the prompt's answer ends with a line end of sercon's.
    for command, answer, expected in zip(COMMANDS, answers, [b"alive", b"Linux", b"Linux"]):
        lines = answer.split(b"\r\n")
        echo = next((i for i, line in enumerate(lines) if line.endswith(command)), None)
        failures.true("%r: the shell's echo of the line, then its answer" % command,
                      echo is not None and lines[echo + 1:echo + 2] == [expected], repr(answer))
    if failures.messages:
        print("--- sercon's output ---\n%r\n--- guest console ---\n%s" % (
            run.stdout, console.text[-2000:]))
    return failures.report()


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""A board's console at the keyboard, as a new user tries it: a QEMU guest
(the kernel and busybox of the real-UART rig) runs getty, login, a shell
and vi on its second serial port (ttyS1, the 8250 driver), which QEMU
gives to the host as a pseudo-terminal; sercon runs on that pty in tmux,
whose pane is the user's terminal, and the test types at it and reads the
pane.  A user logs in, interrupts a command with Ctrl-C, completes a name
with Tab, opens and quits vi, and leaves with Ctrl-]; the terminal's
settings are then as they were.

    test_console.py qemu=PATH kernel=PATH busybox=PATH sercon=PATH
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

import rig

WAIT_S = 120  # for a step of a guest under TCG on a loaded machine
PASSWORD = "board-secret"

GUEST_INIT = r"""#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t devtmpfs dev /dev
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mkdir -p /etc /root
hostname board
echo 'root:x:0:0:root:/root:/bin/sh' > /etc/passwd
echo 'root:x:0:' > /etc/group
echo "root:$(mkpasswd -m sha512 '%s'):19000:0:99999:7:::" > /etc/shadow
echo "export PS1='board# '" > /etc/profile
echo vi-sees-this > /tmp/note
touch /tmp/tab-completed-file
(while true; do getty -L 115200 ttyS1 vt100; done) &
echo "@@ready"
read -r done
poweroff -f
""" % PASSWORD


class Guest:
    """The board: QEMU with its console on a socket and ttyS1 on a pty."""

    def __init__(self, work, parts):
        image = os.path.join(work, "initramfs.cpio")
        rig.busybox_initramfs(image, parts["busybox"], GUEST_INIT)
        self.console = rig.Console(work)
        self.output = ""
        self.pty_named = threading.Event()
        self.pty = None
        self.qemu = subprocess.Popen(
            [parts["qemu"], "-nodefaults", "-no-user-config", "-accel", "tcg",
             "-m", "128", "-display", "none", "-no-reboot",
             "-kernel", parts["kernel"], "-initrd", image,
             "-append", "console=ttyS0,115200 quiet loglevel=1 panic=-1",
             *self.console.qemu_args(),
             "-chardev", "pty,id=board", "-serial", "chardev:board"],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT)
        threading.Thread(target=self._read_output, daemon=True).start()

    def _read_output(self):
        for line in self.qemu.stdout:
            text = line.decode("latin-1")
            self.output += text
            found = re.search(r"char device redirected to (/dev/pts/\d+)", text)
            if found:
                self.pty = found.group(1)
                self.pty_named.set()

    def wait_until_ready(self):
        deadline = time.time() + WAIT_S
        with self.console.changed:
            while "@@ready" not in self.console.text and time.time() < deadline:
                self.console.changed.wait(0.5)
        return "@@ready" in self.console.text and self.pty_named.wait(5)

    def stop(self):
        try:
            self.console.send("done\n")
        except OSError:
            pass
        try:
            self.qemu.wait(30)
        except subprocess.TimeoutExpired:
            self.qemu.kill()
            self.qemu.wait()
        self.console.close()


class Terminal:
    """A tmux pane as the user's terminal, with a server of our own."""

    def __init__(self, work, command):
        self.socket = os.path.join(work, "tmux.sock")
        self.tmux("new-session", "-d", "-x", "100", "-y", "30", command)

    def tmux(self, *args):
        return subprocess.run(["tmux", "-S", self.socket, "-f", "/dev/null"]
                              + list(args), check=True, capture_output=True,
                              timeout=30).stdout.decode("latin-1")

    def screen(self):
        return self.tmux("capture-pane", "-p", "-S", "-200")

    def keys(self, *keys):
        self.tmux("send-keys", *keys)

    def text(self, text):
        self.tmux("send-keys", "-l", text)

    def wait_for(self, pattern, count=1):
        """The screen once `pattern` (a regular expression) shows `count`
        times; None after WAIT_S."""
        deadline = time.time() + WAIT_S
        while time.time() < deadline:
            screen = self.screen()
            if len(re.findall(pattern, screen, re.M)) >= count:
                return screen
            time.sleep(0.2)
        return None

    def stop(self):
        subprocess.run(["tmux", "-S", self.socket, "kill-server"],
                       capture_output=True, timeout=30)


class Checks:
    def __init__(self):
        self.failures = []

    def true(self, what, condition, detail=""):
        print("%s: %s" % ("ok" if condition else "FAILED", what))
        if not condition:
            self.failures.append("%s\n%s" % (what, detail))
        return condition


def log_in(terminal, check):
    screen = terminal.wait_for(r"Ctrl-\] ends the session")
    if not check.true("sercon's status line names Ctrl-] and Ctrl-T",
                      screen is not None and "Ctrl-T h" in screen,
                      terminal.screen()):
        return False
    shown = screen.count("login:")
    terminal.keys("Enter")
    screen = terminal.wait_for(r"^board login:", shown + 1)
    if not check.true("Enter brings the login prompt", screen is not None,
                      terminal.screen()):
        return False
    terminal.text("root")
    terminal.keys("Enter")
    if not check.true("login asks for the password",
                      terminal.wait_for(r"Password:") is not None,
                      terminal.screen()):
        return False
    terminal.text(PASSWORD)
    terminal.keys("Enter")
    screen = terminal.wait_for(r"^board#")
    if not check.true("the password logs in", screen is not None,
                      terminal.screen()):
        return False
    check.true("the password is not shown", PASSWORD not in screen, screen)
    check.true("each typed line shows once (the board's echo alone)",
               len(re.findall(r"^board login: root$", screen, re.M)) == 1,
               screen)
    return True


def use_the_shell(terminal, check):
    # Ctrl-C reaches the board's foreground job; the session goes on.
    terminal.text("sleep 20 && echo slept-through")
    terminal.keys("Enter")
    terminal.wait_for(r"^board# sleep 20")
    time.sleep(1)  # the board has started the command
    terminal.keys("C-c")
    terminal.text("echo after-$((40+2))")
    terminal.keys("Enter")
    screen = terminal.wait_for(r"^after-42$")
    check.true("Ctrl-C interrupts the board's command and the session goes on",
               screen is not None and
               not re.search(r"^slept-through$", screen, re.M),
               terminal.screen())
    # Tab completes on the board's shell.  The screen may keep earlier
    # lines; none of them holds the name.
    terminal.text("ls /tmp/tab-comp")
    terminal.keys("Tab")
    terminal.keys("Enter")
    screen = terminal.wait_for(r"tab-completed-file", 2)
    check.true("Tab completes a name on the board",
               screen is not None and "No such file" not in screen,
               terminal.screen())


def use_vi(terminal, check):
    terminal.text("vi /tmp/note")
    terminal.keys("Enter")
    screen = terminal.wait_for(r"^~", 10)
    check.true("vi opens full-screen",
               screen is not None and re.search(r"^vi-sees-this", screen, re.M),
               terminal.screen())
    terminal.text(":q")
    terminal.keys("Enter")
    terminal.text("echo vi-done-$((1+2))")
    terminal.keys("Enter")
    check.true("vi quits back to the shell",
               terminal.wait_for(r"^vi-done-3$") is not None,
               terminal.screen())


def leave(terminal, work, check):
    terminal.keys("C-]")
    status = os.path.join(work, "status")
    deadline = time.time() + WAIT_S
    while time.time() < deadline and not os.path.exists(os.path.join(work, "after")):
        time.sleep(0.2)
    ended = os.path.exists(os.path.join(work, "after"))
    with open(status) if ended else open(os.devnull) as f:
        code = f.read().strip()
    check.true("Ctrl-] ends the session with status 0", code == "0",
               "status %r\n%s" % (code, terminal.screen()))
    if ended:
        with open(os.path.join(work, "before")) as b, \
                open(os.path.join(work, "after")) as a:
            before, after = b.read(), a.read()
        check.true("the terminal's settings are as before, byte for byte",
                   before == after, "before %s\nafter  %s" % (before, after))


def main():
    parts = dict(arg.split("=", 1) for arg in sys.argv[1:])
    if shutil.which("tmux") is None:
        print("tmux is not installed (scripts/install-deps.sh installs it)")
        return 1
    check = Checks()
    with tempfile.TemporaryDirectory(prefix="sercon-console-") as work:
        guest = Guest(work, parts)
        terminal = None
        try:
            if not check.true("the board's getty is up", guest.wait_until_ready(),
                              guest.console.text[-2000:] + guest.output):
                return report(check)
            command = ("stty -g > {w}/before; {sercon} {pty} baud:115200; "
                       "echo $? > {w}/status; stty -g > {w}/after; "
                       "exec sleep 600").format(w=work, sercon=parts["sercon"],
                                                pty=guest.pty)
            terminal = Terminal(work, command)
            if log_in(terminal, check):
                use_the_shell(terminal, check)
                use_vi(terminal, check)
            leave(terminal, work, check)
        finally:
            if terminal is not None:
                terminal.stop()
            guest.stop()
    return report(check)


def report(check):
    for failure in check.failures:
        print("--- failed: %s" % failure)
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())

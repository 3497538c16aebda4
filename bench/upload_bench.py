"""Upload throughput: sercon's YMODEM-1K beside lrzsz's sz sending the same
file to the same receiver (lrzsz's rb on a pty, joined by socat to the pty
the sender opens), each the median of several runs in this run; and
U-Boot's loady on QEMU's serial port, shown only (a pty has no line rate,
and the guest's emulation sets the pace)."""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e", "devices"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e", "posix"))
from pty_bench import Table, median, progress  # noqa: E402
from receivers import holds_open  # noqa: E402


class Link:
    """Two ptys joined by socat, named in a folder of the run's own: the
    sender opens `near`, rb runs on `far`."""

    def __init__(self, folder):
        self.near = os.path.join(folder, "near")
        self.far = os.path.join(folder, "far")
        self.socat = subprocess.Popen(
            ["socat", "pty,raw,echo=0,link=" + self.near,
             "pty,raw,echo=0,link=" + self.far],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while not (os.path.exists(self.near) and os.path.exists(self.far)):
            if time.monotonic() > deadline:
                raise RuntimeError("socat made no ptys")
            time.sleep(0.02)
        self.near = os.path.realpath(self.near)
        self.far_link = self.far

    def receiver(self, folder):
        fd = os.open(self.far_link, os.O_RDWR | os.O_NOCTTY)
        try:
            return subprocess.Popen(["rb"], cwd=folder, stdin=fd, stdout=fd,
                                    stderr=subprocess.DEVNULL)
        finally:
            os.close(fd)

    def close(self):
        self.socat.terminate()
        self.socat.wait()


def timed_upload(start_sender, path, folder, check_status):
    """Seconds from the receiver's start to its end, with the whole file,
    for one run whose receiver starts once the sender holds its port and
    has set it up.  rb leaves at the batch's closing header without the
    ACK that sz then waits for, so the sender's own end is not timed;
    with `check_status` it must still end well."""
    link = Link(folder)
    taken = tempfile.mkdtemp(dir=folder)
    try:
        sender = start_sender(link.near)
        deadline = time.monotonic() + 10
        while not holds_open(sender.pid, link.near):
            if time.monotonic() > deadline or sender.poll() is not None:
                raise RuntimeError("the sender did not open its port")
            time.sleep(0.005)
        # sz empties its input once it has its port, as sercon does at
        # the open: a "C" that came before would be lost to both.
        time.sleep(0.5)
        started = time.monotonic()
        receiver = link.receiver(taken)
        if receiver.wait(timeout=300) != 0:
            raise RuntimeError("the receiver failed")
        seconds = time.monotonic() - started
        if check_status and sender.wait(timeout=30) != 0:
            raise RuntimeError("the sender failed")
        if sender.poll() is None:
            sender.kill()
            sender.wait()
        with open(path, "rb") as sent, \
                open(os.path.join(taken, os.path.basename(path)), "rb") as got:
            if sent.read() != got.read():
                raise RuntimeError("the file arrived changed")
        return seconds
    finally:
        link.close()


def sercon_sender(tool, path):
    def start(port):
        process = subprocess.Popen(
            [tool, "device:" + port, "upload:@"], stdin=subprocess.PIPE,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        process.stdin.write(("@ymodem %s\n" % path).encode())
        process.stdin.close()
        return process
    return start


def sz_sender(path):
    def start(port):
        fd = os.open(port, os.O_RDWR | os.O_NOCTTY)
        try:
            return subprocess.Popen(["sz", "--ymodem", "-k", path], stdin=fd,
                                    stdout=fd, stderr=subprocess.DEVNULL)
        finally:
            os.close(fd)
    return start


def measure_ymodem(table, tool, folder, runs, megabytes):
    path = os.path.join(folder, "image.bin")
    with open(path, "wb") as out:
        out.write(os.urandom(megabytes << 20))
    progress("upload: YMODEM-1K of %d MB into rb, %d x sercon and sz"
             % (megabytes, runs))
    times = {"sercon": [], "sz": []}
    for _ in range(runs):
        # In turn, so that a slow moment of the machine falls on both.
        times["sercon"].append(
            timed_upload(sercon_sender(tool, path), path, folder, True))
        times["sz"].append(timed_upload(sz_sender(path), path, folder, False))
    rate = {name: (megabytes << 20) / median(t) / 1e3 for name, t in times.items()}
    table.add("YMODEM-1K upload into rb, KB/s", rate["sercon"], "sz",
              rate["sz"], ">= 0.95 x sz", rate["sercon"] >= 0.95 * rate["sz"],
              fmt="%.0f")


def measure_uboot_loady(table, tool, folder):
    try:
        import test_uboot
    except ImportError as missing:
        table.not_measured("U-Boot loady (arm64, TCG), KB/s", "shown only",
                           str(missing))
        return
    if not test_uboot.have_board("arm64"):
        table.not_measured("U-Boot loady (arm64, TCG), KB/s", "shown only",
                           "no qemu-system-aarch64 or U-Boot for it")
        return
    import ptydevice
    ptydevice.SERCON = os.path.abspath(tool)
    size = 256 << 10
    path = os.path.join(folder, "loady.bin")
    with open(path, "wb") as out:
        out.write(os.urandom(size))
    progress("upload: U-Boot's loady of %d KB on qemu_arm64" % (size >> 10))
    board = test_uboot.Board("arm64")
    try:
        test_uboot.session(board, test_uboot.STOP + [test_uboot.PROMPT],
                           b"", start=True)
        started = time.monotonic()
        run = test_uboot.session(board, [test_uboot.PROMPT, "upload:@"],
                                 ("@ymodem %s loady\n" % path).encode())
        seconds = time.monotonic() - started
    finally:
        board.stop()
    if run.status != 0:
        table.not_measured("U-Boot loady (arm64, TCG), KB/s", "shown only",
                           "the upload failed")
        return
    table.rows.append(("U-Boot loady (arm64, TCG), KB/s",
                       "%.0f" % (size / seconds / 1e3), "", "", "",
                       "shown only", ""))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sercon", required=True)
    parser.add_argument("--quick", action="store_true")
    args = parser.parse_args()
    for peer in ("socat", "sz", "rb"):
        if shutil.which(peer) is None:
            print("upload bench: %s is needed" % peer)
            return
    folder = tempfile.mkdtemp(prefix="sercon-upload-bench-")
    try:
        table = Table()
        runs = 3 if args.quick else 5
        megabytes = 2 if args.quick else 8
        measure_ymodem(table, args.sercon, folder, runs, megabytes)
        measure_uboot_loady(table, args.sercon, folder)
        print("uploads: medians of %d runs (%d MB each)%s"
              % (runs, megabytes, ", quick" if args.quick else ""))
        table.print()
        missed = table.missed()
        if missed:
            print("targets missed: " + "; ".join(missed))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()

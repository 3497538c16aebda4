"""Runs the two walks of scripts/walks.sh on an instrumented sercon, counts
their file changes and draws the product's include graph."""

import argparse
import os
import re
import select
import subprocess
import sys
import time

# The product's folders, most specific first: a file belongs to the first
# that holds it ("port/*" holds what each port layer has its own of).
FOLDERS = ["port/*", "port/posix", "port/network", "port/win32", "port/fossil", "port", "driver", "line", "output", "dos"]
# The folders every build searches for quoted includes, besides the
# including file's own; each build adds its port layer's folder.
INCLUDE_PATH = ["driver", "line", "output", "port"]
SOURCE_ENDINGS = (".cpp", ".h", ".c", ".S", ".h.in")
# Where each walk begins, for a tree whose functions have other names.
WALK_A_FROM = os.environ.get("WALK_A_FROM", "wait_for_line")
WALK_B_FROM = os.environ.get("WALK_B_FROM", "take_port")


# --- The program's functions ------------------------------------------------

class Binary:
    def __init__(self, path, tree):
        self.path = path
        self.tree = os.path.realpath(tree)
        self.symbols = {}  # plain name -> addresses
        self.base = None   # __executable_start
        listing = subprocess.run(["nm", "-C", "--defined-only", path],
                                 capture_output=True, text=True, check=True).stdout
        for line in listing.splitlines():
            parts = line.split(" ", 2)
            if len(parts) != 3:
                continue
            address, kind, name = parts
            if name == "__executable_start":
                self.base = int(address, 16)
            if kind in "Tt":
                self.symbols.setdefault(name.split("(")[0], []).append(int(address, 16))
        if self.base is None:
            sys.exit("walks: no __executable_start in " + path)
        self.places = {}

    def offset_of(self, name):
        addresses = self.symbols.get(name, [])
        if len(addresses) != 1:
            sys.exit("walks: %d functions named %s in %s" % (len(addresses), name, self.path))
        return addresses[0] - self.base

    def resolve(self, offsets):
        """Function name and repo-relative file (None outside the repo) of
        each offset, found with addr2line."""
        wanted = sorted(set(offsets) - set(self.places))
        if not wanted:
            return
        text = "".join("%x\n" % (o + self.base) for o in wanted)
        lines = subprocess.run(["addr2line", "-f", "-C", "-e", self.path], input=text,
                               capture_output=True, text=True, check=True).stdout.splitlines()
        for i, o in enumerate(wanted):
            function, place = lines[2 * i], lines[2 * i + 1]
            path = os.path.realpath(place.rsplit(":", 1)[0]) if not place.startswith("??") else ""
            inside = path.startswith(self.tree + os.sep)
            self.places[o] = (function.split("(")[0],
                              os.path.relpath(path, self.tree) if inside else None)

    def place(self, offset):
        return self.places[offset]


# --- Running the program on pseudo-terminals ------------------------------

def open_device():
    """A pseudo-terminal for sercon to open as its device: the path of its
    far end, and the near end the walk plays the device on."""
    near, far = os.openpty()
    return near, far, os.ttyname(far)


def read_some(fd, seconds):
    ready, _, _ = select.select([fd], [], [], seconds)
    if not ready:
        return b""
    try:
        return os.read(fd, 4096)
    except OSError:
        return b""


def answer_line(device, seconds=5):
    """Waits for a line from sercon, answers OK; the line as it came."""
    got = b""
    deadline = time.monotonic() + seconds
    while b"\r" not in got and time.monotonic() < deadline:
        got += read_some(device, 0.1)
    os.write(device, b"OK\r\n")
    return got


def traced(binary, trace, start, stop):
    env = dict(os.environ)
    env.update(SERCON_TRACE=trace, SERCON_TRACE_FROM="%x" % binary.offset_of(start),
               SERCON_TRACE_STOP=stop)
    return env


def finish(process, seconds=5):
    try:
        process.wait(seconds)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def walk_typed_line(binary, out):
    """Walk A: sercon at a terminal read in lines (input:lines); the line
    AT typed once it waits."""
    trace = os.path.join(out, "walk_a.trace")
    device, device_far, path = open_device()
    terminal, terminal_far = os.openpty()
    with open(os.path.join(out, "walk_a.stderr"), "wb") as errors:
        process = subprocess.Popen(
            [binary.path, "device:" + path, "input:lines"], stdin=terminal_far,
            stdout=subprocess.DEVNULL, stderr=errors, start_new_session=True,
            env=traced(binary, trace, WALK_A_FROM, "write"))
        os.close(terminal_far)
        deadline = time.monotonic() + 10
        while not (os.path.exists(trace) and os.path.getsize(trace) > 0):
            if time.monotonic() > deadline or process.poll() is not None:
                sys.exit("walks: walk A never reached " + WALK_A_FROM)
            time.sleep(0.05)
        time.sleep(0.3)  # it waits now: the user types
        os.write(terminal, b"AT\r")
        sent = answer_line(device)
        time.sleep(0.3)
        os.write(terminal, b"\x04")  # Ctrl-D ends the session
        finish(process)
    for fd in (device, device_far, terminal):
        os.close(fd)
    if sent != b"AT\r":
        sys.exit("walks: walk A: the device got %r" % sent)
    return trace


def walk_open_device(binary, out):
    """Walk B: sercon device:PATH with a line piped in."""
    trace = os.path.join(out, "walk_b.trace")
    device, device_far, path = open_device()
    with open(os.path.join(out, "walk_b.stderr"), "wb") as errors:
        process = subprocess.Popen(
            [binary.path, "device:" + path], stdin=subprocess.PIPE,
            stdout=subprocess.DEVNULL, stderr=errors,
            env=traced(binary, trace, WALK_B_FROM, "return"))
        process.stdin.write(b"AT\n")
        process.stdin.close()
        answer_line(device)
        finish(process)
    os.close(device)
    os.close(device_far)
    return trace


# --- Counting the file changes --------------------------------------------

def read_trace(path):
    events = []
    with open(path) as trace:
        for line in trace:
            kind, first, second = line.split()
            if kind in "EX":
                events.append((kind, int(first, 16), int(second, 16)))
            else:
                events.append((kind, int(first), int(second)))
    return events


def file_changes(binary, events, ends_at_return):
    """The walk's steps between files: (call or return, from file, from
    function, to file, to function).  The start function's own entry and,
    where the walk ends at its return, that return are the walk's ends, not
    steps of it.  Functions outside the repo (the C++ library's inline
    code) are passed over."""
    binary.resolve([e[1] for e in events if e[0] in "EX"] +
                   [e[2] - 1 for e in events if e[0] in "EX"])
    steps = []
    where = binary.place(events[0][1])
    body = events[1:-1] if ends_at_return else events[1:]
    for kind, function, site in body:
        if kind == "W":
            break
        callee = binary.place(function)
        caller = binary.place(site - 1)  # the call's own instruction
        if callee[1] is None:
            continue
        if kind == "E":
            source = caller if caller[1] is not None else where
            if source[1] != callee[1]:
                steps.append(("call", source, callee))
            where = callee
        else:
            if caller[1] is None:
                continue
            if caller[1] != callee[1]:
                steps.append(("return", callee, caller))
            where = caller
    return steps


def sequence(steps):
    if not steps:
        return "(no file change)"
    names = [os.path.basename(steps[0][1][1])]
    for kind, _, target in steps:
        names.append(("-> " if kind == "call" else "~> ") + os.path.basename(target[1]))
    return " ".join(names)


def layer_of(path):
    """The program's layer a file belongs to: driver, line, output or port."""
    return path.split("/")[0]


def layer_steps(steps):
    """The steps that cross from one layer into another."""
    return [s for s in steps if layer_of(s[1][1]) != layer_of(s[2][1])]


def layer_sequence(steps):
    if not steps:
        return "(no layer change)"
    names = [layer_of(steps[0][1][1])]
    for kind, _, target in steps:
        names.append(("-> " if kind == "call" else "~> ") + layer_of(target[1]))
    return " ".join(names)


def describe_walk(title, binary, trace, ends_at_return, out, name):
    steps = file_changes(binary, read_trace(trace), ends_at_return)
    calls = sum(1 for s in steps if s[0] == "call")
    crossings = layer_steps(steps)
    layer_calls = sum(1 for s in crossings if s[0] == "call")
    with open(os.path.join(out, name + ".txt"), "w") as detail:
        for kind, source, target in steps:
            detail.write("%-6s %s %s -> %s %s\n" % (kind, source[1], source[0],
                                                     target[1], target[0]))
    return ("%s\n  file changes: %d calls, %d with the returns"
            " (%d files along the way)\n  %s\n"
            "  layer changes (driver, line, output, port): %d calls, %d with the returns\n"
            "  %s\n"
            % (title, calls, len(steps), len(steps) + 1, sequence(steps),
               layer_calls, len(crossings), layer_sequence(crossings)))


# --- The include graph ----------------------------------------------------

def folder_of(path):
    for folder in FOLDERS:
        if path.startswith(folder + "/"):
            return folder
    return os.path.dirname(path)


def product_files(tree):
    found = []
    for top in ("driver", "line", "output", "port", "dos"):
        for root, _, names in os.walk(os.path.join(tree, top)):
            for name in names:
                if name.endswith(SOURCE_ENDINGS):
                    found.append(os.path.relpath(os.path.join(root, name), tree))
    return sorted(found)


def resolve_include(tree, including, name, files):
    """The repo file a quoted include names, searched beside the including
    file, then on the include path common to the builds, then by its name
    alone; a name that several port layers hold is the build's own, shown
    as port/*/name; a generated header is shown as its template (.in)."""
    for folder in [os.path.dirname(including)] + INCLUDE_PATH:
        candidate = os.path.normpath(os.path.join(folder, name))
        if candidate in files:
            return candidate
        if candidate + ".in" in files:
            return candidate + ".in"
    same = [f for f in files if os.path.basename(f) == os.path.basename(name)]
    if len(same) == 1:
        return same[0]
    if len(same) > 1 and all(f.startswith("port/") for f in same):
        return "port/*/" + os.path.basename(name)
    return None


def include_graph(tree, out):
    files = product_files(tree)
    known = set(files)
    edges = []
    outside = {}
    quoted = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
    for path in files:
        with open(os.path.join(tree, path), errors="replace") as source:
            for line in source:
                match = quoted.match(line)
                if not match:
                    continue
                target = resolve_include(tree, path, match.group(1), known)
                if target is None:
                    outside.setdefault(path, []).append(match.group(1))
                else:
                    edges.append((path, target))
    folder_counts = {}
    for source, target in edges:
        key = (folder_of(source), folder_of(target))
        folder_counts[key] = folder_counts.get(key, 0) + 1

    with open(os.path.join(out, "includes.txt"), "w") as listing:
        for path in files:
            mine = [t for s, t in edges if s == path]
            listing.write("%s: %s\n" % (path, " ".join(mine) if mine else "-"))
            if path in outside:
                listing.write("  not in the product: %s\n" % " ".join(outside[path]))
    with open(os.path.join(out, "includes.dot"), "w") as dot:
        dot.write("digraph includes {\n  rankdir=LR;\n  node [shape=box, fontsize=10];\n")
        nodes = sorted(set(files) | {t for _, t in edges})
        for i, folder in enumerate(sorted({folder_of(n) for n in nodes})):
            dot.write('  subgraph cluster_%d {\n    label="%s";\n' % (i, folder))
            for node in nodes:
                if folder_of(node) == folder:
                    dot.write('    "%s";\n' % node)
            dot.write("  }\n")
        for source, target in edges:
            dot.write('  "%s" -> "%s";\n' % (source, target))
        dot.write("}\n")
    with open(os.path.join(out, "includes_folders.dot"), "w") as dot:
        dot.write("digraph folders {\n  node [shape=box];\n")
        for (source, target), count in sorted(folder_counts.items()):
            if source != target:
                dot.write('  "%s" -> "%s" [label="%d"];\n' % (source, target, count))
        dot.write("}\n")

    lines = ["Include graph: %d files, %d quoted includes of product files"
             % (len(files), len(edges))]
    for (source, target), count in sorted(folder_counts.items()):
        if source != target:
            lines.append("  %-12s -> %-12s %3d" % (source, target, count))
    within = sum(c for (s, t), c in folder_counts.items() if s == t)
    lines.append("  (and %d within a folder; port/* is the port layer's own "
                 "port_types.h, one per build)" % within)
    both = sorted({tuple(sorted(k)) for k in folder_counts
                   if k[0] != k[1] and (k[1], k[0]) in folder_counts})
    if both:
        lines.append("  folders that include each other: " +
                     ", ".join("%s <-> %s" % pair for pair in both))
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tree", required=True)
    parser.add_argument("--binary", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--label", required=True)
    args = parser.parse_args()
    binary = Binary(args.binary, args.tree)
    walk_a = walk_typed_line(binary, args.out)
    walk_b = walk_open_device(binary, args.out)
    print("Walks of %s" % args.label)
    print("(-> a call into another file, ~> a return into another file)\n")
    print(describe_walk("Walk A: a typed line, from %s to the port's write(2)" % WALK_A_FROM,
                        binary, walk_a, False, args.out, "walk_a"))
    print(describe_walk("Walk B: opening device:, from %s to its return" % WALK_B_FROM,
                        binary, walk_b, True, args.out, "walk_b"))
    print(include_graph(args.tree, args.out))
    print("Details in %s: walk_a.txt, walk_b.txt (each change with its functions),"
          " the traces, includes.txt, includes.dot, includes_folders.dot" % args.out)


if __name__ == "__main__":
    main()

"""Reads bench_line_ends' JSON on standard input and prints each figure of
the one-pass line-end work beside its baseline from the same run, with its
target and whether it was met."""

import json
import sys

GB = 1e9


def medians(benchmarks):
    """GB/s of each benchmark: the median of its repetitions where there
    are several, or its one run."""
    speed = {}
    for b in benchmarks:
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") == "median":
                speed[b["run_name"]] = b["bytes_per_second"] / GB
        else:
            speed.setdefault(b["name"], b["bytes_per_second"] / GB)
    return speed


# The least work on each text, measured in the same run: against it a
# target holds on a fast machine and a slow one, on a quiet one and a busy
# one, where a figure in GB/s came out 2 and 10 on the same machine.
def floor(speed, stream):
    if stream == "plain":
        return "copy + memchr", speed["floor_plain"]
    ways = (("copy + drop CRs (memchr)", speed["drop_searched_" + stream]),
            ("copy + drop CRs (bytewise)", speed["drop_bytewise_" + stream]))
    return max(ways, key=lambda way: way[1])


def main():
    speed = medians(json.load(sys.stdin)["benchmarks"])
    rows = []
    for label, stream, target in (("plain text", "plain", 0.8),
                                  ("CR LF every 74 bytes", "crlf", 0.8),
                                  ("CR-heavy text", "cr_heavy", 0.6)):
        base_name, base = floor(speed, stream)
        name = "one_pass_" + stream
        rows.append((label, name, base_name, base, "≥ %.1f × floor" % target,
                     speed[name] >= target * base))
        rows.append((label, name, "model", speed["model_" + stream],
                     "(shown only)", None))
    print("| line-end work, 4095-byte chunks | one pass GB/s | baseline GB/s "
          "| ratio | target | |")
    print("|---|---|---|---|---|---|")
    for label, name, base_name, base, target, met in rows:
        print(f"| {label} | {speed[name]:.2f} | {base_name} {base:.2f} "
              f"| {speed[name] / base:.2f} | {target} "
              f"| {'' if met is None else 'met' if met else 'NOT MET'} |")


main()

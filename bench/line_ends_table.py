"""Reads bench_line_ends' JSON on standard input and prints each figure of
the one-pass line-end work beside its baseline from the same run, with its
target and whether it was met."""

import json
import sys

GB = 1e9


def main():
    speed = {b["name"]: b["bytes_per_second"] / GB
             for b in json.load(sys.stdin)["benchmarks"]}
    floor = speed["floor_plain"]
    rows = (
        ("plain text", "one_pass_plain", "copy + memchr", floor,
         "≥ 0.8 × floor", speed["one_pass_plain"] >= 0.8 * floor),
        ("CR LF every 74 bytes", "one_pass_crlf", "model",
         speed["model_crlf"], "≥ 3 GB/s", speed["one_pass_crlf"] >= 3),
        ("CR-heavy text", "one_pass_cr_heavy", "model",
         speed["model_cr_heavy"], "≥ 1 GB/s", speed["one_pass_cr_heavy"] >= 1),
    )
    print("| line-end work, 4095-byte chunks | one pass GB/s | baseline GB/s "
          "| ratio | target | |")
    print("|---|---|---|---|---|---|")
    for label, name, base_name, base, target, met in rows:
        print(f"| {label} | {speed[name]:.2f} | {base_name} {base:.2f} "
              f"| {speed[name] / base:.2f} | {target} "
              f"| {'met' if met else 'NOT MET'} |")


main()

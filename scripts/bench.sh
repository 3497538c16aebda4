#!/bin/sh
# Measures sercon through pseudo-terminals and prints a table: receive
# throughput and CPU per MB (against cat and socat), response-end time
# (against socat -T), per-line cost of a script, CPU while a device
# trickles; each figure beside its baseline and its target.  Then a
# micro-benchmark of the line-end work.
#
#   scripts/bench.sh [--quick] [--sercon PATH] [--runs N] [--megabytes N]
#
# --quick takes about 20 s instead of about 2 minutes.  Without --sercon,
# the program is built (Release) in build/bench-release.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
build=build/bench-release
sercon=""
quick=""
pass=""
while [ $# -gt 0 ]; do
  case $1 in
    --quick) quick=1; pass="$pass --quick" ;;
    --sercon) sercon=$2; shift ;;
    --runs|--megabytes) pass="$pass $1 $2"; shift ;;
    *) echo "usage: scripts/bench.sh [--quick] [--sercon PATH] [--runs N] [--megabytes N]" >&2
       exit 2 ;;
  esac
  shift
done

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
targets=bench_line_ends
[ -n "$sercon" ] || targets="sercon $targets"
for t in $targets; do
  cmake --build "$build" -j "$jobs" --target "$t" >/dev/null
done
[ -n "$sercon" ] || sercon="$build/sercon"

# shellcheck disable=SC2086
python3 bench/pty_bench.py --sercon "$sercon" $pass

echo
echo "line-end work on 4095-byte chunks (one pass vs the step-by-step model):"
min_time=0.5
[ -n "$quick" ] && min_time=0.1
"$build/bench/bench_line_ends" --benchmark_min_time="$min_time" 2>/dev/null |
  sed -n '/^Benchmark/,$p'

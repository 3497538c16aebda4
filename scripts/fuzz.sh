#!/bin/sh
# Builds the libFuzzer targets with clang (address and undefined-behaviour
# sanitizers) in build/fuzz and runs each for a bounded time, starting from
# the seeds in tests/fuzz/corpus/<target>/.  Fails if any target finds a crash.
#
#   scripts/fuzz.sh [seconds-per-target] [target...]
#
# Targets: arguments send_line line_ends (all by default); 20 s each unless
# told otherwise (or FUZZ_SECONDS is set).  New inputs go to
# build/fuzz/corpus/<target>/, crashing ones to build/fuzz/artifacts/.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
seconds=${1:-${FUZZ_SECONDS:-20}}
[ $# -gt 0 ] && shift
targets=${*:-arguments send_line line_ends}
build=build/fuzz
jobs=$(nproc 2>/dev/null || echo 2)

CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSERCON_FUZZ=ON >/dev/null
for t in $targets; do
  cmake --build "$build" -j "$jobs" --target "fuzz_$t" >/dev/null
done

# The longest input each target makes sense of: a command line, a line as
# read in pieces (two control bytes in front), one received chunk.
max_len() {
  case $1 in
    arguments) echo 256 ;;
    send_line) echo 420 ;;
    line_ends) echo 4095 ;;
    *) echo 4096 ;;
  esac
}

failed=""
mkdir -p "$build/artifacts" "$build/logs"
for t in $targets; do
  corpus="$build/corpus/$t"
  mkdir -p "$corpus"
  log="$build/logs/$t.log"
  if "$build/tests/fuzz/fuzz_$t" -max_total_time="$seconds" -max_len="$(max_len "$t")" \
       -artifact_prefix="$build/artifacts/$t-" -print_final_stats=1 \
       "$corpus" "tests/fuzz/corpus/$t" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz $t: ok, ${runs:-?} runs in ${seconds} s"
  else
    echo "fuzz $t: FAILED (see $log)" >&2
    grep -E '^(==[0-9]+==ERROR|SUMMARY|[a-z_ ]+: .*differ|[a-z_ ]+:.*(wrong|accepted|refused|empty|more written))' "$log" >&2 || true
    ls "$build/artifacts/$t-"* 2>/dev/null >&2 || true
    failed="$failed $t"
  fi
done
[ -z "$failed" ] || { echo "fuzzing found crashes in:$failed" >&2; exit 1; }

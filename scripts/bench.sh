#!/bin/sh
# Measures sercon through pseudo-terminals and prints a table: receive
# throughput and CPU per MB (against cat and socat), line ends of 100 MB of
# CR LF text, the quiet end of an answer (against socat -T), the cost of a
# script line with and without end: (against a pty round trip measured in
# the same run, with an expect script and pyserial shown beside it), a 100
# KB answer to a file and to a pty for the POSIX build and for the Windows
# build under Wine, script lines with end: under Wine, CPU while a device
# trickles, a script line over rfc2217:// and socket:// through ser2net
# and a 1 MB paste of long lines over socket:// (each against a bare TCP
# client through the same ser2net; the same device on a local pty and
# pyserial's rfc2217:// client shown beside them), and the DOS build under
# DOSBox on a serial line (lines per second with end:OK and the time from
# an OK to the next line, beside the least a DOS program can do on the same
# rig, and receive throughput at 115200 beside the line rate); each figure
# beside its
# baseline and its target.  Then the line-end work on its own, each figure
# beside its floor from the same run.
#
#   scripts/bench.sh [--quick] [--sercon PATH] [--runs N] [--megabytes N]
#
# --quick takes about 40 s instead of about 2.5 minutes (the first run also
# makes a Wine prefix in build/bench-release).  Without --sercon, the
# program is built (Release) in build/bench-release; the Windows build is
# built in build/bench-win32 where mingw-w64 is installed, and the DOS
# build in build/bench-dos where DOSBox, nasm and lld are besides.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
build=build/bench-release
win32_build=build/bench-win32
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

# The peers that the figures are measured against.
for peer in socat expect; do
  command -v "$peer" >/dev/null || scripts/install-deps.sh
done

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
targets="bench_line_ends pty_round_trip modem_lines"
[ -n "$sercon" ] || targets="sercon $targets"
for t in $targets; do
  cmake --build "$build" -j "$jobs" --target "$t" >/dev/null
done
[ -n "$sercon" ] || sercon="$build/sercon"

if command -v i686-w64-mingw32-g++ >/dev/null; then
  cmake -S . -B "$win32_build" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$top/port/win32/mingw-i686.cmake" >/dev/null
  cmake --build "$win32_build" -j "$jobs" --target sercon >/dev/null
  pass="$pass --sercon-exe $win32_build/sercon.exe --wineprefix $top/$build/wineprefix"
fi

pass="$pass --modem-lines $build/tests/support/posix/libmodem_lines.so"
# shellcheck disable=SC2086
python3 bench/pty_bench.py --sercon "$sercon" \
  --round-trip "$build/bench/pty_round_trip" $pass

# The DOS build under DOSBox on the test FOSSIL driver, against the
# device of tests/e2e/dos/serial, where DOSBox, nasm, the DOS build's
# compiler and the Windows build that carries it are here.
if [ -f "$win32_build/sercon.exe" ] && command -v dosbox >/dev/null &&
   command -v nasm >/dev/null && command -v ld.lld >/dev/null; then
  dos_build=build/bench-dos
  cmake -S . -B "$dos_build" -DCMAKE_TOOLCHAIN_FILE="$top/dos/clang-dos.cmake" \
    -DSERCON_WIN32_EXE="$top/$win32_build/sercon.exe" >/dev/null
  cmake --build "$dos_build" -j "$jobs" >/dev/null
  mkdir -p "$dos_build/tools"
  for tool in run fakefos serial/uartfos serial/foscall; do
    name=$(basename "$tool" | tr '[:lower:]' '[:upper:]')
    nasm -f bin -o "$dos_build/tools/$name.COM" "tests/e2e/dos/$tool.asm"
  done
  nasm -f bin -o "$dos_build/tools/ROUNDTRP.COM" bench/dos_round_trip.asm
  echo
  python3 bench/dos_bench.py --bound-exe "$dos_build/sercon.exe" \
    --tools "$dos_build/tools" --serial-tools "$dos_build/tools" \
    --round-trip "$dos_build/tools/ROUNDTRP.COM" ${quick:+--quick}
fi

echo
# Each figure the median of several repetitions, beside its floor from the
# same run: one slow moment on a busy machine moves neither.
min_time=0.5
repetitions=5
[ -n "$quick" ] && min_time=0.1 && repetitions=3
"$build/bench/bench_line_ends" --benchmark_min_time="$min_time" \
  --benchmark_repetitions="$repetitions" \
  --benchmark_report_aggregates_only=true --benchmark_format=json 2>/dev/null | python3 bench/line_ends_table.py

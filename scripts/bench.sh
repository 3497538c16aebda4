#!/bin/sh
# Measures sercon through pseudo-terminals and prints a table: receive
# throughput and CPU per MB (against cat and socat), line ends of 100 MB of
# CR LF text, the quiet end of an answer (against socat -T), the cost of a
# script line with and without end: (against an expect script), a 100 KB
# answer to a file and to a pty for the POSIX build and for the Windows
# build under Wine, CPU while a device trickles, a script line over
# rfc2217:// and socket:// through ser2net (against the same device on a
# local pty, and pyserial's rfc2217:// client); each figure beside its
# baseline and its target.  Then the line-end work on its own, also beside
# a baseline and its target.
#
#   scripts/bench.sh [--quick] [--sercon PATH] [--runs N] [--megabytes N]
#
# --quick takes about 20 s instead of about 2 minutes (the first run also
# makes a Wine prefix in build/bench-release).  Without --sercon, the
# program is built (Release) in build/bench-release; the Windows build is
# built in build/bench-win32 where mingw-w64 is installed.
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
targets="bench_line_ends modem_lines"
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

# shellcheck disable=SC2086
pass="$pass --modem-lines $build/tests/support/posix/libmodem_lines.so"
python3 bench/pty_bench.py --sercon "$sercon" $pass

echo
min_time=0.5
[ -n "$quick" ] && min_time=0.1
"$build/bench/bench_line_ends" --benchmark_min_time="$min_time" \
  --benchmark_format=json 2>/dev/null | python3 bench/line_ends_table.py

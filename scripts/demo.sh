#!/bin/sh
# Builds the POSIX program and the demo modem (nothing else) and lets sercon
# talk to the modem on a pseudo-terminal: a short AT session, shown as it
# happens.  Exits with sercon's status.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

scripts/install-deps.sh demo

# A tree of its own, without the tests, so that a C++ compiler, CMake and
# make are all it needs.
build=build/demo
mkdir -p "$build"
log=$build/build.log
echo "demo: building sercon and the demo modem in $build"
jobs=$(nproc 2>/dev/null || echo 2)
if ! { cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DSERCON_TESTS=OFF &&
       cmake --build "$build" -j "$jobs" --target sercon demo_modem; } >"$log" 2>&1; then
  echo "demo: the build failed; its output ($log):" >&2
  cat "$log" >&2
  exit 1
fi

work=$(mktemp -d)
modem_pid=
finish() {
  if [ -n "$modem_pid" ]; then
    kill "$modem_pid" 2>/dev/null || true
    wait "$modem_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap finish EXIT

# The modem prints the path of its tty, then serves it until it is told to
# end (or a minute has gone by).
"$build/tools/demo_modem" --seconds 60 >"$work/tty" &
modem_pid=$!
tries=0
until [ -s "$work/tty" ]; do
  tries=$((tries + 1))
  [ "$tries" -le 50 ] || { echo "demo: the modem did not start" >&2; exit 1; }
  sleep 0.1
done
tty=$(head -n 1 "$work/tty")

# A blank line sends nothing and shows what came since; the last command
# is one the modem does not know.
cat >"$work/script" <<'SCRIPT'
AT
ATI
AT+SLOW

ATX
SCRIPT

echo "== demo modem on $tty; script:"
sed 's/^/   > /' "$work/script"
echo "== sercon device:$tty"
status=0
"$build/sercon" "device:$tty" <"$work/script" || status=$?
echo "== sercon exited with status $status"
exit "$status"

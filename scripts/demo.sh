#!/bin/sh
# Builds sercon and lets it talk to the demo modem on a pseudo-terminal:
# a short AT session, shown as it happens.  Exits with sercon's status.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

scripts/install-deps.sh
scripts/build.sh

modem=build/host/tools/demo_modem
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

# The modem prints the path of its tty, then serves it until sercon has
# closed it (or a minute has gone by).
"$modem" --seconds 60 >"$work/tty" &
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
dist/sercon "device:$tty" <"$work/script" || status=$?
echo "== sercon exited with status $status"
exit "$status"

#!/usr/bin/env bash
# Drives the real window through WebKitWebDriver: run.sh PLUMET SEND_CLOSE OUT_DIR
# Needs an X display (scripts/with-services gives one). Runs on a private session bus of its own, so that the
# application's single-instance name is this run's alone; ends the driver and the program whatever happens.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
plumet=$1 send_close=$2 out=$3
mkdir -p "$out"

if [ -z "${PLUMET_E2E_BUS:-}" ]; then
  export PLUMET_E2E_BUS=1
  exec timeout -k 5 170 dbus-run-session -- "$0" "$@"
fi

export ASAN_OPTIONS=detect_leaks=0 NO_AT_BRIDGE=1
work=$(mktemp -d /tmp/plumet-e2e.XXXXXX)
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME"

# Every process this run started, children first.
kill_tree() {
  local p
  for p in $(ps -o pid= --ppid "$1" 2>/dev/null); do kill_tree "$p"; done
  kill "$1" 2>/dev/null || true
}
driver="" keyring=""
cleanup() {
  local p
  for p in $driver $keyring; do kill_tree "$p"; done
  for p in $driver $keyring; do wait "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

# A Secret Service on this bus, for the sign-in commands.
printf %s plumet-e2e | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
keyring=$!
for _ in $(seq 100); do
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true" && break
  sleep 0.05
done

port=$(node -e 'const s=require("net").createServer().listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})')
WebKitWebDriver --port="$port" --host=local >"$out/webdriver.log" 2>&1 &
driver=$!
for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.05; done

node "$here/window.e2e.mjs" "http://127.0.0.1:$port" "$plumet" "$send_close" "$out" "$work"

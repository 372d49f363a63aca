#!/usr/bin/env bash
# Drives the real window through WebKitWebDriver:
#   run.sh SCRIPT PLUMET SEND_CLOSE OUT_DIR [SERVICES SETTINGS]
# SCRIPT is a file of this folder; with SERVICES (the sandbox's services program) and SETTINGS (its build-settings
# file), the services run beside the window for the whole run. Needs an X display (scripts/with-services gives
# one). Runs on a private session bus of its own, so that the application's single-instance name is this run's
# alone; ends the driver, the services and the program whatever happens.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
script=$1 plumet=$2 send_close=$3 out=$4 services=${5:-} settings=${6:-}
mkdir -p "$out"

if [ -z "${PLUMET_E2E_BUS:-}" ]; then
  export PLUMET_E2E_BUS=1
  # The run's own time (E2E_SECONDS), counted once it holds the sandbox's ports.
  limit=${E2E_SECONDS:-$([ -n "$services" ] && echo 230 || echo 170)}
  if [ -n "$services" ]; then
    # The sandbox's ports are fixed by its build settings: while a run of another build tree on this machine
    # holds them, this one fails at once, saying so (the lock is held by this run's processes until they end).
    lock=/tmp/plumet-e2e-sandbox.lock
    exec 9>>"$lock"
    if ! flock -n 9; then
      echo "e2e: another sandbox holds the ports of the sandbox's services (a window test of another build" \
           "tree holds $lock); run this test again once it has ended" >&2
      exit 1
    fi
    exec timeout -k 5 "$limit" dbus-run-session -- "$0" "$@"
  fi
  exec timeout -k 5 "$limit" dbus-run-session -- "$0" "$@"
fi

export ASAN_OPTIONS=detect_leaks=0 NO_AT_BRIDGE=1
export UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}suppressions=$here/ubsan.supp"
work=$(mktemp -d /tmp/plumet-e2e.XXXXXX)
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME"
# The sandbox variant takes the answers of its open and save dialogs from this file when the script leaves one
# (driving.mjs answerDialog); the shipped program has no such thing.
export PLUMET_SANDBOX_FILE_ANSWER=$work/dialog-answer

# Every process this run started, children first.
kill_tree() {
  local p
  for p in $(ps -o pid= --ppid "$1" 2>/dev/null); do kill_tree "$p"; done
  kill "$1" 2>/dev/null || true
}
driver="" keyring="" fakes=""
cleanup() {
  local p
  for p in $driver $keyring $fakes; do kill_tree "$p"; done
  for p in $driver $keyring $fakes; do wait "$p" 2>/dev/null; done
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

if [ -n "$services" ]; then
  "$services" "$settings" >"$work/services.out" 2>"$out/services.log" &
  fakes=$!
  for _ in $(seq 200); do grep -q '^ready ' "$work/services.out" && break; sleep 0.05; done
  grep -q '^ready ' "$work/services.out" || { echo "e2e: the sandbox's services did not start" >&2; cat "$out/services.log" >&2; exit 1; }
fi

port=$(node -e 'const s=require("net").createServer().listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})')
log=$out/webdriver-${script%%.*}.log
WebKitWebDriver --port="$port" --host=local >"$log" 2>&1 &
driver=$!
for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.05; done

E2E_DRIVER_PID=$driver E2E_DRIVER_LOG=$log node "$here/$script" "http://127.0.0.1:$port" "$plumet" "$send_close" "$out" "$work"

#!/usr/bin/env bash
# Drives the real window through WebKitWebDriver:
#   run.sh SCRIPT PLUMET SEND_CLOSE OUT_DIR [SERVICES SETTINGS]
#   run.sh --private-network    exits 0 when this machine lets a run have a loopback network of its own
# SCRIPT is a file of this folder; with SERVICES (the sandbox's services program) and SETTINGS (its build-settings
# file), the services run beside the window for the whole run. Each run has its own loopback network (so the
# sandbox's fixed ports are its own, and runs go side by side), its own X display, session bus, HOME, caches and
# runtime folder; where the machine gives no network of one's own, the sandbox's runs take turns on the ports of
# the machine. Ends the driver, the services, the display and the program whatever happens.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)

# A new network namespace (its own loopback): as root directly, otherwise inside a user namespace of its own.
private_network() {
  if [ "$(id -u)" = 0 ]; then echo unshare --net; else echo unshare --user --map-root-user --net; fi
}
if [ "${1:-}" = "--private-network" ]; then
  $(private_network) -- sh -c 'ip link set lo up' >/dev/null 2>&1
  exit
fi

script=$1 plumet=$2 send_close=$3 out=$4 services=${5:-} settings=${6:-}
mkdir -p "$out"
# The run's logs are named after its test (E2E_NAME, set by ctest), or its script: runs of one script in other
# languages keep theirs apart.
tag=${E2E_NAME:-${script%%.*}}

# An X display of the run's own, so that windows of other runs never stand over this one's, nor take its focus,
# nor answer its close requests. It is started outside the run's network, where the X server sees the displays
# already taken; the run reaches it through its socket file.
own_display() {
  local dir=$1 number=""
  exec 3<>"$dir/display"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >"$dir/xvfb.log" 2>&1 &
  xvfb=$!
  exec 3>&-
  for _ in $(seq 200); do
    number=$(head -n 1 "$dir/display" 2>/dev/null)
    [ -n "$number" ] && break
    sleep 0.05
  done
  [ -n "$number" ] || { echo "e2e: the run's X display did not start" >&2; cat "$dir/xvfb.log" >&2; return 1; }
  export DISPLAY=":$number"
}

case "${PLUMET_E2E_STAGE:-}" in
  "")
    # The run's own time (E2E_SECONDS), counted once it has the sandbox's ports.
    limit=${E2E_SECONDS:-$([ -n "$services" ] && echo 230 || echo 170)}
    xvfb="" run=""
    xdir=$(mktemp -d /tmp/plumet-e2e-display.XXXXXX)
    trap '[ -n "$run" ] && kill "$run" 2>/dev/null; [ -n "$xvfb" ] && { kill "$xvfb"; wait "$xvfb"; } 2>/dev/null; rm -rf "$xdir"' EXIT
    trap 'exit 143' TERM
    trap 'exit 130' INT
    if "$0" --private-network; then
      own_display "$xdir" || exit 1
      PLUMET_E2E_STAGE=network timeout -k 5 "$limit" $(private_network) -- "$0" "$@" &
    else
      if [ -n "$services" ]; then
        # The sandbox's ports are fixed by its build settings: while another run on this machine holds them,
        # this one fails at once, saying so (the lock is held by this run's processes until they end).
        lock=/tmp/plumet-e2e-sandbox.lock
        exec 9>>"$lock"
        if ! flock -n 9; then
          echo "e2e: another sandbox holds the ports of the sandbox's services (a window test of another build" \
               "tree holds $lock); run this test again once it has ended" >&2
          exit 1
        fi
      fi
      own_display "$xdir" || exit 1
      PLUMET_E2E_STAGE=bus timeout -k 5 "$limit" dbus-run-session -- "$0" "$@" &
    fi
    run=$!
    wait "$run"
    rc=$?
    run=""
    exit $rc
    ;;
  network)
    ip link set lo up || { echo "e2e: the run's loopback network did not come up" >&2; exit 1; }
    export PLUMET_E2E_STAGE=bus PLUMET_E2E_OWN_NETWORK=1
    exec dbus-run-session -- "$0" "$@"
    ;;
esac

export ASAN_OPTIONS=detect_leaks=0 NO_AT_BRIDGE=1
export UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}suppressions=$here/ubsan.supp"
work=$(mktemp -d /tmp/plumet-e2e.XXXXXX)
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
export XDG_CACHE_HOME=$work/home/.cache XDG_RUNTIME_DIR=$work/run
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"
# The sandbox variant takes the answers of its open and save dialogs from this file when the script leaves one
# (driving.mjs answerDialog); the shipped program has no such thing.
export PLUMET_SANDBOX_FILE_ANSWER=$work/dialog-answer

# Every process this run started, children first.
kill_tree() {
  local p
  for p in $(ps -o pid= --ppid "$1" 2>/dev/null); do kill_tree "$p"; done
  kill "$1" 2>/dev/null || true
}
driver="" keyring="" fakes="" bridge=""
cleanup() {
  local p
  for p in $driver $keyring $fakes $bridge; do kill_tree "$p"; done
  for p in $driver $keyring $fakes $bridge; do wait "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

# In a loopback network of its own, the MariaDB server that scripts/with-services runs beside the tests is
# reached at the same address through its UNIX socket.
if [ "${PLUMET_E2E_OWN_NETWORK:-}" = 1 ] && [ -n "${PLUMET_MARIADB_PORT:-}" ] && [ -S "${PLUMET_MARIADB_SOCKET:-}" ]; then
  socat "TCP-LISTEN:$PLUMET_MARIADB_PORT,bind=127.0.0.1,fork,reuseaddr" "UNIX-CONNECT:$PLUMET_MARIADB_SOCKET" \
    2>"$work/mariadb-bridge.log" &
  bridge=$!
fi

# A Secret Service on this bus, for the sign-in commands.
printf %s plumet-e2e | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
keyring=$!
for _ in $(seq 100); do
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true" && break
  sleep 0.05
done

if [ -n "$services" ]; then
  "$services" "$settings" >"$work/services.out" 2>"$out/services-$tag.log" &
  fakes=$!
  for _ in $(seq 200); do grep -q '^ready ' "$work/services.out" && break; sleep 0.05; done
  grep -q '^ready ' "$work/services.out" || { echo "e2e: the sandbox's services did not start" >&2; cat "$out/services-$tag.log" >&2; exit 1; }
fi

port=$(node -e 'const s=require("net").createServer().listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})')
log=$out/webdriver-$tag.log
WebKitWebDriver --port="$port" --host=local >"$log" 2>&1 &
driver=$!
for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.05; done

E2E_DRIVER_PID=$driver E2E_DRIVER_LOG=$log node "$here/$script" "http://127.0.0.1:$port" "$plumet" "$send_close" "$out" "$work"
rc=$?
# A failed run shows what the program and its page wrote (the driver's log holds the program's error output and
# the page's console), and what the services wrote, so that the failure can be read from the test's own output.
if [ "$rc" != 0 ]; then
  for file in "$log" ${services:+"$out/services-$tag.log"}; do
    [ -s "$file" ] || continue
    echo "----- the last lines of $(basename "$file") -----" >&2
    tail -n 200 "$file" >&2
  done
fi
exit "$rc"

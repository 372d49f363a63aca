#!/usr/bin/env bash
# Two window runs of the sandbox variant at once, while a program outside them holds the sandbox's fixed
# loopback ports (the sign-in's callback, the account service, the web API): both must have what they need to
# themselves (isolation.e2e.mjs).
#   side_by_side.sh PLUMET SEND_CLOSE OUT_DIR SERVICES SETTINGS
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
plumet=$1 send_close=$2 out=$3 services=$4 settings=$5
mkdir -p "$out"
if ! "$here/run.sh" --private-network; then
  echo "side_by_side: this machine gives a run no loopback network of its own; the window tests take turns"
  exit 77
fi

# The holder answers "held outside" on each port it could take (one already taken is held by another program).
node -e '
  const http = require("http")
  for (const port of [47822, 47830, 47831])
    http.createServer((q, a) => a.end("held outside")).on("error", () => {}).listen(port, "127.0.0.1")
  setInterval(() => {}, 1000)' &
holder=$!
trap 'kill $holder 2>/dev/null; wait $holder 2>/dev/null' EXIT
sleep 0.5

export E2E_OUTER_DISPLAY=${DISPLAY:-}
pids=()
for run in 1 2; do
  E2E_SECONDS=120 "$here/run.sh" isolation.e2e.mjs "$plumet" "$send_close" "$out/side-by-side-$run" "$services" \
    "$settings" >"$out/side-by-side-$run.log" 2>&1 &
  pids+=($!)
done
rc=0
for run in 1 2; do
  if wait "${pids[$((run - 1))]}"; then
    echo "run $run: passed"
  else
    rc=1
    echo "run $run: FAILED"
  fi
  cat "$out/side-by-side-$run.log"
done
exit $rc

#!/usr/bin/env bash
# Start-up to the page's first paint: Plumet against a bare WebKitGTK window loading the same page, measured
# from the spawn of each process to its "first-paint" line, alternating, several rounds; medians and ratio.
#   startup_bench.sh PLUMET BASELINE DIST [ROUNDS]
# Needs an X display and a session bus (scripts/with-services).
set -euo pipefail
plumet=$1 baseline=$2 dist=$3 rounds=${4:-5}
export NO_AT_BRIDGE=1
work=$(mktemp -d /tmp/plumet-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
export HOME=$work XDG_CONFIG_HOME=$work/.config XDG_DATA_HOME=$work/.local/share

measure() {  # prints the wall milliseconds from spawn to the first-paint line
  local t0 t1
  t0=$(date +%s%N)
  timeout 30 "$@" | grep -m1 -q '^first-paint' || { echo "startup_bench: no first paint from $1" >&2; exit 1; }
  t1=$(date +%s%N)
  echo $(( (t1 - t0) / 1000000 ))
}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

measure "$baseline" "$dist" >/dev/null   # warm the caches once
p=() b=()
for _ in $(seq "$rounds"); do
  b+=("$(measure "$baseline" "$dist")")
  p+=("$(measure "$plumet" --report-first-paint)")
done
pm=$(printf '%s\n' "${p[@]}" | median)
bm=$(printf '%s\n' "${b[@]}" | median)
echo "plumet start-up to first paint: ${p[*]} ms (median $pm)"
echo "bare WebKitGTK window:          ${b[*]} ms (median $bm)"
awk -v p="$pm" -v b="$bm" 'BEGIN { printf "ratio plumet / bare = %.2f (goal at most 1.5)\n", p / b }'

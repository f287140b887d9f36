#!/usr/bin/env bash
# Times `keyquill-render -o FILE` on the longest message (40 zeros at 110 ms per unit) against
# `dd bs=1M conv=fsync` writing as many bytes to a file, as whole processes, one after the other in turns, and
# prints the ratio. Both replace a file of that size left by their previous run, and both flush it to disk; dd
# reads /dev/zero, which costs it next to nothing, so the difference is what the render tool adds to writing a file.
# Usage: bench/compare-dd.sh [path/to/keyquill-render] [runs]
set -euo pipefail
render=${1:-$(source "$(dirname "${BASH_SOURCE[0]}")/../build/programs.env" && echo "$keyquill_render")}
runs=${2:-20}
render=$(realpath "$render")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
zeros=0000000000000000000000000000000000000000
keyquill=("$render" --unit 110 -o rendered.wav "$zeros")
"${keyquill[@]}"
size=$(stat -c %s rendered.wav)
dd=(dd if=/dev/zero of=copied.wav bs=1M iflag=count_bytes count="$size" conv=fsync status=none)
"${dd[@]}"

microseconds() { local now=${EPOCHREALTIME/./}; echo "$now"; }
keyquill_us=0
dd_us=0
for ((i = 0; i < runs; i++)); do
  start=$(microseconds)
  "${keyquill[@]}"
  middle=$(microseconds)
  "${dd[@]}"
  end=$(microseconds)
  keyquill_us=$((keyquill_us + middle - start))
  dd_us=$((dd_us + end - middle))
done

awk -v runs="$runs" -v k="$keyquill_us" -v d="$dd_us" -v size="$size" 'BEGIN {
  printf "keyquill-render -o FILE:      %.1f ms per run (%d runs, %d bytes)\n", k / runs / 1000, runs, size
  printf "dd bs=1M conv=fsync, as many: %.1f ms per run (%d runs)\n", d / runs / 1000, runs
  printf "keyquill-render -o FILE / dd bs=1M conv=fsync: %.2f (goal: at most 1.3)\n", k / d
}'

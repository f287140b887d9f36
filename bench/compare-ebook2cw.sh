#!/usr/bin/env bash
# Times keyquill-render as a whole process against ebook2cw -X (which makes the samples but neither encodes nor
# writes them) on the longest message, 40 zeros at the slowest speed, in one run, and prints the ratio.
# Usage: bench/compare-ebook2cw.sh [path/to/keyquill-render] [runs]
set -euo pipefail
render=${1:-$(source "$(dirname "${BASH_SOURCE[0]}")/../build/programs.env" && echo "$keyquill_render")}
runs=${2:-20}
render=$(realpath "$render")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
zeros=0000000000000000000000000000000000000000
printf '%s\n' "$zeros" >zeros.txt
# ebook2cw reads ~/.ebook2cw/ebook2cw.conf, and copies an example there on its first run: a HOME of its own with an
# empty one leaves every setting to the command line and ebook2cw's defaults, and keeps the copying out of the timing.
mkdir .ebook2cw
printf '[settings]\n' >.ebook2cw/ebook2cw.conf

# 110 ms per unit is 1200 / 110 = 10.9 words per minute; ebook2cw takes whole ones, so 11 (109 ms per unit).
# Both make 44100 frames per second at 850 Hz.
keyquill=("$render" --unit 110 --tone 850 "$zeros")
ebook2cw=(env HOME="$work" ebook2cw -X -w 11 -f 850 -s 44100 zeros.txt)

"${keyquill[@]}" >/dev/null
"${ebook2cw[@]}" >/dev/null 2>&1

seconds_for_runs() {
  local TIMEFORMAT=%R
  { time for ((i = 0; i < runs; i++)); do "$@" >/dev/null 2>&1; done; } 2>&1
}
keyquill_s=$(seconds_for_runs "${keyquill[@]}")
ebook2cw_s=$(seconds_for_runs "${ebook2cw[@]}")

awk -v runs="$runs" -v k="$keyquill_s" -v e="$ebook2cw_s" 'BEGIN {
  printf "keyquill-render: %.1f ms per run (%d runs)\n", 1000 * k / runs, runs
  printf "ebook2cw -X:     %.1f ms per run (%d runs)\n", 1000 * e / runs, runs
  printf "ebook2cw / keyquill-render: %.1f (keyquill-render is faster above 1)\n", e / k
}'

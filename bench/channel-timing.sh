#!/usr/bin/env bash
# keyquill-beacon hearing the channel through a named pipe, into the sound server the environment names:
# - the identification at the latest moment after activity (--after-activity 30s, the channel kept busy): its first
#   tone against the deadline, 30 s after the pipe said busy, beside the first tone of a transmission on the clock
#   against its boundary, measured in the same run (the clock accuracy the rule is to have);
# - a channel that turns busy 100 ms before a planned first tone, several times: never keyed.
# The first tones are the beacon's own measure of them, from the sound server's delay. Reports, never fails on timing.
# Usage: bench/channel-timing.sh [path/to/keyquill-beacon] [trials]
set -euo pipefail
beacon=${1:-$(source "$(dirname "${BASH_SOURCE[0]}")/../build/programs.env" && echo "$keyquill_beacon")}
trials=${2:-3}
beacon=$(realpath "$beacon")

work=$(mktemp -d)
trap 'exec 3>&- || true; rm -rf "$work"' EXIT
cd "$work"
mkfifo busy
exec 3<>busy
echo 0 >&3
common=(--device default --unit 55 --dcd-type PIPE --dcd-file "$work/busy")

microseconds() { echo "${EPOCHREALTIME/./}"; }
# The signed milliseconds after "planned ..., " on a report line.
late_ms() { sed -n 's/.*planned [^,]*, \([-+][0-9]*\) ms.*/\1/p' <<<"$1"; }
planned_us() { date -d "$(sed -n 's/.*planned \([^,]*\),.*/\1/p' <<<"$1")" +%s%6N; }
abs() { echo "${1#-}"; }

# On the clock: the baseline.
"$beacon" "${common[@]}" --period 10s --count "$trials" k >clock.out 2>clock.err
clock_worst=0
while read -r line; do
  late=$(abs "$(late_ms "$line")")
  ((late > clock_worst)) && clock_worst=$late
done <clock.out
echo "on the clock, $trials first tones against their boundaries: worst $clock_worst ms"

# After activity, busy at the latest moment: sent over activity then.
"$beacon" "${common[@]}" --after-activity 30s --quiet 1s --clear-for 0.5s --min-spacing 10s --count 1 k \
  >activity.out 2>activity.err &
pid=$!
sleep 2
edge_us=$(microseconds)
echo 1 >&3
wait "$pid"
echo 0 >&3
line=$(grep "sent over activity" activity.out | grep planned || true)
if [[ -z $line ]]; then
  echo "after activity: no identification sent over activity" >&2
  cat activity.out activity.err >&2
  exit 1
fi
deadline_us=$((edge_us + 30000000))
# The deadline as the beacon had it, from the edge as its watch read it, and the first tone against that.
heard_ms=$((($(planned_us "$line") - deadline_us) / 1000))
late=$(late_ms "$line")
total=$((heard_ms + late))
echo "after activity, the first tone against the deadline 30 s after the busy edge: ${total} ms" \
  "(the edge read ${heard_ms} ms late, the first tone ${late} ms off the deadline read)" \
  "against $clock_worst ms on the clock (goal: within 20 ms)"

# Busy 100 ms before the planned first tone: never keyed.
keyed=0
sleep_until_us() {
  local wait_us=$(($1 - $(microseconds)))
  ((wait_us > 0)) && sleep "$((wait_us / 1000000)).$(printf '%06d' $((wait_us % 1000000)))"
  return 0
}
for ((i = 0; i < trials; i++)); do
  echo 0 >&3
  # Started just after a boundary, the beacon's first is the next, 9.5 s ahead.
  boundary_us=$((($(microseconds) / 10000000 + 1) * 10000000))
  sleep_until_us $((boundary_us + 500000))
  "$beacon" "${common[@]}" --period 10s --slot 4s --clear-for 0.5s --count 1 k >late.out 2>late.err &
  pid=$!
  sleep_until_us $((boundary_us + 10000000 - 100000))
  echo 1 >&3
  wait "$pid" || true
  if grep -q "planned" late.out; then
    keyed=$((keyed + 1))
    cat late.out >&2
  fi
done
echo 0 >&3
echo "busy 100 ms before the planned first tone, $trials times: keyed $keyed times (goal: never)"

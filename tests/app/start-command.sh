#!/usr/bin/env bash
# The README's first command as a user runs it: scripts/start sets up what is missing, builds and starts the window,
# which must then be shown, here on an X server of the test's own. The window is closed once it is on the screen.
# Usage: tests/app/start-command.sh SOURCE_FOLDER WORK_FOLDER
set -euo pipefail
root=$1
work=$2
rm -rf "$work"
mkdir -p "$work"

program=
server=
cleanup() {
  [[ -n $program ]] && kill "$program" 2>/dev/null && wait "$program" 2>/dev/null
  [[ -n $server ]] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  true
}
trap cleanup EXIT

Xvfb -displayfd 3 -nolisten tcp -screen 0 640x480x24 3>"$work/display" 2>"$work/xvfb.err" &
server=$!
for _ in {1..200}; do [[ -s $work/display ]] && break; sleep 0.1; done
[[ -s $work/display ]] || { echo "Xvfb did not start: $(cat "$work/xvfb.err")" >&2; exit 1; }
export DISPLAY=:$(head -n 1 "$work/display") QT_QPA_PLATFORM=xcb

# The settings go to a file of the test's own, so that the build folder is left as it was.
"$root/scripts/start" --config "$work/keyquill.ini" >"$work/start.out" 2>"$work/start.err" &
program=$!
for _ in {1..1200}; do
  if ! kill -0 "$program" 2>/dev/null; then
    echo "scripts/start ended before a window was shown:" >&2
    tail -n 20 "$work/start.err" >&2
    exit 1
  fi
  if xwininfo -name Keyquill 2>/dev/null | grep -q 'Map State: IsViewable'; then
    # The window shown is the program the build made, started by the script in its own place.
    source "$root/build/programs.env"
    shown=$(readlink "/proc/$program/exe")
    [[ $shown == "$(realpath "$keyquill")" ]] || { echo "the window shown is $shown, not $keyquill" >&2; exit 1; }
    echo "scripts/start showed the window of $shown"
    exit 0
  fi
  sleep 0.1
done
echo "scripts/start showed no window within two minutes:" >&2
tail -n 20 "$work/start.err" >&2
exit 1

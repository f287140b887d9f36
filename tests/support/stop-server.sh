# Sourced by the test servers' scripts (tests/audio/pulse-server.sh, tests/support/dummy-rig.sh).
# stop_server_process PID_FILE NAME: ends the process whose number PID_FILE holds, if it is still a NAME (the number
# may belong to something else by now): SIGTERM, up to 5 s to end, then SIGKILL.
stop_server_process() {
  local pid
  [[ -f $1 ]] || return 0
  pid=$(tr -dc 0-9 <"$1")
  if [[ -n $pid && -r /proc/$pid/comm && $(</proc/$pid/comm) == "$2" ]]; then
    kill -TERM "$pid" 2>/dev/null || true
    for _ in {1..50}; do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
  fi
}

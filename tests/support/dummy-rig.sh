#!/usr/bin/env bash
# Hamlib's dummy rig, served by rigctld on the loopback interface, for the PTT tests: they reach it as a radio's CAT
# is reached through rigctld (Hamlib model 2, NET rigctl) and read its PTT back with the same protocol.
#   dummy-rig.sh start DIR [PORT]  stops a rigctld an earlier run left in DIR, starts one on PORT (else on a free
#                                  port), writes its address to DIR/address, returns once it answers
#   dummy-rig.sh stop DIR          stops it and removes DIR
set -euo pipefail
source "$(dirname "$0")/stop-server.sh"

if (($# < 2 || $# > 3)) || [[ $1 != start && $1 != stop ]]; then
  echo "usage: $0 {start DIR [PORT]|stop DIR}" >&2
  exit 2
fi
action=$1
dir=$(realpath -m "$2")
port=${3:-}

stop_rig() {
  stop_server_process "$dir/pid" rigctld
  rm -rf "$dir"
}

listening() { (: <"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# Starts rigctld on port $1; true once it answers, false if it ended (the port was taken meanwhile).
try_port() {
  local candidate=$1 pid
  # The server must not hold the test runner's output open, or the runner would wait for it to end. It is the test's
  # radio, not the program under test: it goes without the modem-lines shim a key-line test preloads, which a
  # sanitizer build instruments for its own runtime.
  env -u LD_PRELOAD setsid rigctld -m 1 -P RIG -T 127.0.0.1 -t "$candidate" </dev/null >"$dir/rigctld.log" 2>&1 &
  pid=$!
  echo "$pid" >"$dir/pid"
  for _ in {1..100}; do
    if ! kill -0 "$pid" 2>/dev/null; then
      rm -f "$dir/pid"
      return 1
    fi
    if [[ $(env -u LD_PRELOAD rigctl -m 2 -r "127.0.0.1:$candidate" t 2>/dev/null) == 0 ]]; then
      echo "127.0.0.1:$candidate" >"$dir/address"
      return 0
    fi
    sleep 0.1
  done
  echo "rigctld did not answer on 127.0.0.1:$candidate within 10 s. Its log:" >&2
  cat "$dir/rigctld.log" >&2
  exit 1
}

start_rig() {
  stop_rig
  mkdir -p "$dir"
  if [[ -n $port ]]; then
    try_port "$port" && exit 0
    echo "rigctld could not listen on 127.0.0.1:$port:" >&2
    cat "$dir/rigctld.log" >&2
    exit 1
  fi
  for _ in {1..20}; do
    local candidate=$((20000 + RANDOM % 40000))
    listening "$candidate" && continue
    try_port "$candidate" && exit 0
  done
  echo "rigctld found no free port on 127.0.0.1" >&2
  exit 1
}

"${action}_rig"

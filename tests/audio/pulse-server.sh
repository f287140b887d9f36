#!/usr/bin/env bash
# The private PulseAudio server of a test run: a null sink named keyquill_test (no sound card needed) and a socket
# DIR/native that any local client may use. Nothing of it lives outside DIR.
#   pulse-server.sh kind        says which server the tests use here: pipewire or pulseaudio
#   pulse-server.sh start DIR   stops a server an earlier run left in DIR, starts a fresh one, returns once it answers
#   pulse-server.sh stop DIR    stops the server and removes DIR
set -euo pipefail

# PipeWire's PulseAudio server where PipeWire gives this machine its sound: pulseaudio conflicts with
# pipewire-audio, so installing it there would take the desktop's sound away. KEYQUILL_TEST_SOUND_SERVER chooses
# one whatever the machine has.
server_kind() {
  case ${KEYQUILL_TEST_SOUND_SERVER:-} in
    pipewire | pulseaudio) echo "$KEYQUILL_TEST_SOUND_SERVER" ;;
    "")
      if dpkg-query -W -f='${Status}\n' pipewire-pulse pipewire-audio 2>/dev/null | grep -q 'ok installed'; then
        echo pipewire
      else
        echo pulseaudio
      fi
      ;;
    *)
      echo "KEYQUILL_TEST_SOUND_SERVER is \"$KEYQUILL_TEST_SOUND_SERVER\"; it may be pipewire or pulseaudio." >&2
      exit 2
      ;;
  esac
}

if (($# == 1)) && [[ $1 == kind ]]; then
  server_kind
  exit 0
fi
if (($# != 2)) || [[ $1 != start && $1 != stop ]]; then
  echo "usage: $0 kind | $0 {start|stop} DIR" >&2
  exit 2
fi
action=$1
dir=$(realpath -m "$2")
socket="$dir/native"

# The server keeps its runtime files, cookie and state under HOME and XDG_RUNTIME_DIR: both point into DIR.
export HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime"
unset XDG_CONFIG_HOME XDG_STATE_HOME PULSE_SERVER PULSE_RUNTIME_PATH PULSE_STATE_PATH PULSE_COOKIE
pid_file="$XDG_RUNTIME_DIR/pulse/pid"

stop_server() {
  local pid
  if [[ -f $pid_file ]]; then
    pid=$(tr -dc 0-9 <"$pid_file")
    # Only a pulseaudio process: the number may belong to something else by now.
    if [[ -n $pid && -r /proc/$pid/comm && $(</proc/$pid/comm) == pulseaudio ]]; then
      kill -TERM "$pid" 2>/dev/null || true
      for _ in {1..50}; do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
      done
      kill -KILL "$pid" 2>/dev/null || true
    fi
  fi
  rm -rf "$dir"
}

start_server() {
  # A socket path longer than this does not fit in sockaddr_un.
  if ((${#socket} > 100)); then
    echo "The test PulseAudio socket path is too long (${#socket} characters, at most 100): $socket" >&2
    echo "Use a build folder with a shorter path." >&2
    exit 1
  fi
  stop_server
  mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  cat >"$dir/server.pa" <<SCRIPT
load-module module-null-sink sink_name=keyquill_test
load-module module-native-protocol-unix socket=$socket auth-anonymous=1
SCRIPT
  # As root PulseAudio warns that it is meant to run as a system server, and carries on: a per-user server in a
  # private folder is what the tests need. -n leaves out the default script and with it any sound card.
  # The daemon must not hold the test runner's output open, or the runner would wait for it to end.
  # Shared memory stays off: a client that leaves mid-stream (as every stop test does) can trip the server's
  # memfd bookkeeping and abort it, taking every later test down with it.
  if ! pulseaudio -n -F "$dir/server.pa" --daemonize=yes --use-pid-file=yes --system=no --disallow-exit \
      --disable-shm=yes --exit-idle-time=-1 --realtime=no --high-priority=no --log-target="file:$dir/server.log" \
      </dev/null >"$dir/startup.log" 2>&1; then
    echo "PulseAudio did not start:" >&2
    cat "$dir/startup.log" "$dir/server.log" >&2 2>/dev/null || true
    exit 1
  fi
  for _ in {1..100}; do
    if PULSE_SERVER="unix:$socket" PULSE_COOKIE="$HOME/.config/pulse/cookie" pactl info >/dev/null 2>&1; then
      exit 0
    fi
    sleep 0.1
  done
  echo "PulseAudio did not answer on $socket within 10 s. Its log:" >&2
  cat "$dir/server.log" >&2 2>/dev/null || true
  exit 1
}

"${action}_server"

#!/usr/bin/env bash
# The private sound server of a test run, speaking PulseAudio's protocol: a null sink named keyquill_test (no sound
# card needed) and a socket DIR/native that any local client may use. Nothing of it lives outside DIR, and it never
# touches the user's own sound session, devices or D-Bus.
#   pulse-server.sh kind        says which server the tests use here: pipewire or pulseaudio
#   pulse-server.sh start DIR   stops a server an earlier run left in DIR, starts a fresh one, returns once it answers
#   pulse-server.sh stop DIR    stops the server and removes DIR
#   pulse-server.sh freeze DIR  stops it where it stands (SIGSTOP), as a server that hangs: it takes connections and
#                               answers nothing
#   pulse-server.sh thaw DIR    lets it go on (SIGCONT)
set -euo pipefail
source "$(dirname "$0")/../support/stop-server.sh"

# PipeWire's PulseAudio server where PipeWire gives this machine its sound: pulseaudio conflicts with
# pipewire-audio, so installing it there would take the desktop's sound away. KEYQUILL_TEST_SOUND_SERVER chooses
# one whatever the machine has.
server_kind() {
  case ${KEYQUILL_TEST_SOUND_SERVER:-} in
    pipewire | pulseaudio) echo "$KEYQUILL_TEST_SOUND_SERVER" ;;
    "")
      # dpkg-query fails when one of them is not even known; the other's line still counts.
      if { dpkg-query -W -f='${Status}\n' pipewire-pulse pipewire-audio 2>/dev/null || true; } | grep -q 'ok installed'
      then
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
if (($# != 2)) || [[ $1 != start && $1 != stop && $1 != freeze && $1 != thaw ]]; then
  echo "usage: $0 kind | $0 {start|stop|freeze|thaw} DIR" >&2
  exit 2
fi
action=$1
dir=$(realpath -m "$2")
socket="$dir/native"

# The servers keep their runtime files, cookie, configuration and state under HOME and XDG_RUNTIME_DIR: both point
# into DIR, and so does every other place where they would look for the user's session.
export HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime"
unset XDG_CONFIG_HOME XDG_STATE_HOME XDG_DATA_HOME PULSE_SERVER PULSE_RUNTIME_PATH PULSE_STATE_PATH PULSE_COOKIE
# No bus to reach, and no display to start one on: nothing may talk to the user's D-Bus session or the system's.
export DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/no-bus" DBUS_SYSTEM_BUS_ADDRESS="unix:path=$dir/no-bus"
unset DISPLAY WAYLAND_DISPLAY
pid_file="$XDG_RUNTIME_DIR/pulse/pid"
# PipeWire's daemon, its session manager and its PulseAudio server run as one process group, led by this process.
group_file="$dir/pipewire.group"

# Ends the processes of the group whose leader's pid is $1 (TERM, then KILL after 5 s) and waits until they are gone.
end_group() {
  kill -TERM -- "-$1" 2>/dev/null || return 0
  for _ in {1..50}; do
    kill -0 -- "-$1" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -KILL -- "-$1" 2>/dev/null || true
  for _ in {1..50}; do
    kill -0 -- "-$1" 2>/dev/null || return 0
    sleep 0.1
  done
}

# Sends $1 to the server: PulseAudio's daemon, or every process of PipeWire's group.
signal_server() {
  local pid
  if [[ -f $group_file ]]; then
    pid=$(tr -dc 0-9 <"$group_file")
    [[ -n $pid ]] && kill "-$1" -- "-$pid"
  elif [[ -f $pid_file ]]; then
    pid=$(tr -dc 0-9 <"$pid_file")
    [[ -n $pid ]] && kill "-$1" "$pid"
  fi
}

freeze_server() { signal_server STOP; }
thaw_server() { signal_server CONT; }

stop_server() {
  local pid
  stop_server_process "$pid_file" pulseaudio
  if [[ -f $group_file ]]; then
    pid=$(tr -dc 0-9 <"$group_file")
    # Only the group this folder's leader started: the number may belong to something else by now.
    if [[ -n $pid && -r /proc/$pid/cmdline ]] && tr '\0' '\n' <"/proc/$pid/cmdline" | grep -qxF "$dir"; then
      end_group "$pid"
    fi
  fi
  rm -rf "$dir"
}

start_pulseaudio() {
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
}

# PipeWire with configurations of our own only (PIPEWIRE_CONFIG_DIR and WIREPLUMBER_CONFIG_DIR are the only places
# searched): no ALSA, camera or Bluetooth support is loaded, so no device is ever opened, and no D-Bus; the one sink
# is a null sink driven by a timer. WirePlumber links the streams to it, as a desktop's would.
start_pipewire() {
  mkdir -p "$dir/pipewire" "$dir/wireplumber/keyquill.lua.d" "$HOME/.config/pulse"
  # Clients read their cookie from here (PULSE_COOKIE), so that none writes one into the user's home folder.
  head -c 256 /dev/urandom >"$HOME/.config/pulse/cookie"
  local common='
context.spa-libs = {
  audio.convert.* = audioconvert/libspa-audioconvert
  support.* = support/libspa-support
}'
  # PulseAudio's null sink runs at 44.1 kHz too: the sound reaches the monitor unresampled.
  cat >"$dir/pipewire/daemon.conf" <<CONF
context.properties = {
  core.daemon = true
  core.name = pipewire-0
  support.dbus = false
  mem.allow-mlock = false
  default.clock.rate = 44100
  default.clock.allowed-rates = [ 44100 ]
}
$common
context.modules = [
  { name = libpipewire-module-protocol-native }
  { name = libpipewire-module-metadata }
  { name = libpipewire-module-spa-node-factory }
  { name = libpipewire-module-client-node }
  { name = libpipewire-module-client-device }
  { name = libpipewire-module-access }
  { name = libpipewire-module-adapter }
  { name = libpipewire-module-link-factory }
  { name = libpipewire-module-session-manager }
]
context.objects = [
  { factory = spa-node-factory
    args = { factory.name = support.node.driver node.name = Dummy-Driver priority.driver = 20000 } }
  { factory = adapter
    args = {
      factory.name = support.null-audio-sink
      node.name = keyquill_test
      node.description = "Keyquill test sink"
      media.class = Audio/Sink
      audio.position = [ FL FR ]
      object.linger = true
    } }
]
CONF
  cat >"$dir/pipewire/pulse.conf" <<CONF
context.properties = {
  support.dbus = false
  mem.allow-mlock = false
}
$common
context.modules = [
  { name = libpipewire-module-protocol-native }
  { name = libpipewire-module-client-node }
  { name = libpipewire-module-adapter }
  { name = libpipewire-module-metadata }
  { name = libpipewire-module-protocol-pulse args = { server.address = [ "unix:$socket" ] } }
]
CONF
  cat >"$dir/wireplumber/wireplumber.conf" <<CONF
context.properties = {
  support.dbus = false
  wireplumber.script-engine = lua-scripting
}
$common
context.modules = [
  { name = libpipewire-module-protocol-native }
  { name = libpipewire-module-client-node }
  { name = libpipewire-module-client-device }
  { name = libpipewire-module-adapter }
  { name = libpipewire-module-metadata }
  { name = libpipewire-module-session-manager }
]
wireplumber.components = [
  { name = libwireplumber-module-lua-scripting, type = module }
  { name = keyquill.lua, type = config/lua }
]
CONF
  # The default policy's linking and default-sink choice, without the device monitors, the access portal and the
  # stored state of a desktop's configuration.
  cat >"$dir/wireplumber/keyquill.lua.d/policy.lua" <<'LUA'
components = {}
local function module(name, args)
  table.insert(components, { "libwireplumber-module-" .. name, type = "module", args = args })
end
local function script(name, args)
  table.insert(components, { name, type = "script/lua", args = args })
end
local policy = { ["move"] = true, ["follow"] = true, ["filter.forward-format"] = false, ["audio.no-dsp"] = false }
module("metadata")
module("default-nodes", { ["use-persistent-storage"] = false })
module("default-nodes-api")
module("si-node")
module("si-audio-adapter")
module("si-standard-link")
module("si-audio-endpoint")
script("create-item.lua", policy)
script("policy-node.lua", policy)
LUA
  # setsid makes the leader's group the one that stop ends, and keeps the group out of the test runner's terminal.
  # The daemons must not hold the test runner's output open, or the runner would wait for them to end.
  env -u PIPEWIRE_REMOTE PIPEWIRE_RUNTIME_DIR="$XDG_RUNTIME_DIR" PIPEWIRE_CONFIG_DIR="$dir/pipewire" \
    WIREPLUMBER_CONFIG_DIR="$dir/wireplumber" XDG_CONFIG_HOME="$HOME/.config" XDG_STATE_HOME="$HOME/.local/state" \
    XDG_DATA_HOME="$HOME/.local/share" setsid bash -c '
      echo $$ >"$1/pipewire.group"
      pipewire -c daemon.conf >"$1/pipewire.log" 2>&1 &
      # The session manager and the PulseAudio server connect to the daemon once its socket is there.
      for _ in {1..100}; do [[ -S $XDG_RUNTIME_DIR/pipewire-0 ]] && break; sleep 0.05; done
      wireplumber >"$1/wireplumber.log" 2>&1 &
      pipewire -c pulse.conf >"$1/pulse.log" 2>&1 &
      wait' keyquill-test-pipewire "$dir" </dev/null >/dev/null 2>&1 &
  for _ in {1..50}; do
    [[ -s $group_file ]] && return 0
    sleep 0.1
  done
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
  local kind
  kind=$(server_kind)
  "start_$kind"
  # Ready once it answers with the test sink as its default, where every stream without a device goes.
  for _ in {1..100}; do
    if [[ $(PULSE_SERVER="unix:$socket" PULSE_COOKIE="$HOME/.config/pulse/cookie" pactl get-default-sink \
             2>/dev/null) == keyquill_test ]]; then
      exit 0
    fi
    sleep 0.1
  done
  echo "The test sound server ($kind) did not answer on $socket with keyquill_test as its default sink within" \
       "10 s. Its logs:" >&2
  tail -n 20 "$dir"/*.log >&2 2>/dev/null || true
  stop_server
  exit 1
}

"${action}_server"

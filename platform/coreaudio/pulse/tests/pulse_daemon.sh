#!/bin/sh
# Starts or stops a private PulseAudio daemon in a folder of its own:
#   pulse_daemon.sh start|stop <folder>
# The daemon has a "speakers" null sink (the default), a "mic" null sink and a source
# "microphone" remapped from mic's monitor (the default microphone). When it cannot start, the
# folder holds "unavailable" with the reason and the start still succeeds, so the tests can say
# why they skip.
set -u
# The environment may point at another daemon: this one is reached through its folder alone.
unset PULSE_SERVER
cmd=$1
dir=$2

stop() {
  [ -f "$dir/pid" ] || return 0
  pid=$(cat "$dir/pid")
  kill "$pid" 2>/dev/null
  i=0
  while kill -0 "$pid" 2>/dev/null && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
  kill -9 "$pid" 2>/dev/null
  rm -f "$dir/pid" "$dir/ready"
}

case "$cmd" in
start)
  stop
  rm -rf "$dir"
  mkdir -p "$dir/run" "$dir/home"
  chmod 700 "$dir/run"
  if ! command -v pulseaudio >/dev/null 2>&1; then
    echo "pulseaudio is not installed (scripts/setup installs it)" >"$dir/unavailable"
    cat "$dir/unavailable"
    exit 0
  fi
  cat >"$dir/default.pa" <<'PA'
load-module module-native-protocol-unix auth-anonymous=1
load-module module-null-sink sink_name=speakers rate=48000 norewinds=1 sink_properties=device.description=Speakers
load-module module-null-sink sink_name=mic rate=48000 norewinds=1 sink_properties=device.description=Mic
load-module module-remap-source source_name=microphone master=mic.monitor source_properties=device.description=Microphone
set-default-sink speakers
set-default-source microphone
PA
  # As root the daemon only warns; its own output goes to the log, never to CTest's pipes.
  XDG_RUNTIME_DIR="$dir/run" HOME="$dir/home" setsid pulseaudio -n -F "$dir/default.pa" \
    --daemonize=no --exit-idle-time=-1 --log-target="file:$dir/log" \
    </dev/null >/dev/null 2>&1 &
  echo $! >"$dir/pid"
  i=0
  while [ $i -lt 100 ]; do
    # Ready once the whole configuration has loaded: the last device is there.
    if XDG_RUNTIME_DIR="$dir/run" HOME="$dir/home" pactl list short sources 2>/dev/null | grep -q microphone; then
      touch "$dir/ready"
      echo "pulseaudio started in $dir"
      exit 0
    fi
    kill -0 "$(cat "$dir/pid")" 2>/dev/null || break
    sleep 0.1
    i=$((i + 1))
  done
  {
    echo "the pulseaudio daemon did not start:"
    tail -n 5 "$dir/log" 2>/dev/null
  } >"$dir/unavailable"
  stop
  cat "$dir/unavailable"
  exit 0
  ;;
stop)
  stop
  echo "pulseaudio stopped"
  ;;
*)
  echo "usage: $0 start|stop <folder>" >&2
  exit 2
  ;;
esac

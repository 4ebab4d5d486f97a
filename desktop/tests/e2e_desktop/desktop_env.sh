#!/usr/bin/env bash
# A desktop of its own for one run of the program: a private home and data folders, a private
# PulseAudio server (speakers, a mic with its microphone), Xvfb with openbox, a private session
# bus with an unlocked gnome-keyring, and a tray host on that bus. Runs the command given after
# "--" inside it, with E2E_HOME naming the home; the tray host reads "click <label>" lines from
# $E2E_HOME/tray and answers in $E2E_HOME/tray.answers. Exit 77 (skip) when a part is missing.
# Usage: desktop_env.sh <pulse script> -- <command>...
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"

if [ "${1:-}" != "--inner" ]; then
  pulse_script=$1
  shift 2
  for tool in gnome-keyring-daemon pulseaudio pactl import WebKitWebDriver espeak-ng paplay parec \
    secret-tool /usr/bin/python3; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed (scripts/setup installs it)"; exit 77; }
  done
  pulse="$(mktemp -d "${TMPDIR:-/tmp}/quorel-e2e-pulse-XXXXXX")"
  trap '"$pulse_script" stop "$pulse" >/dev/null; rm -rf "$pulse"' EXIT
  "$pulse_script" start "$pulse" >/dev/null
  if [ -f "$pulse/unavailable" ]; then echo "skipped: $(cat "$pulse/unavailable")"; exit 77; fi
  export PULSE_SERVER="unix:$pulse/run/pulse/native" LANG=C.UTF-8
  # For the scenarios that stop, start or restart the server under the program.
  export QUOREL_E2E_PULSE_SCRIPT="$pulse_script" QUOREL_E2E_PULSE_DIR="$pulse"
  # Xvfb, the private bus, and HOME with the XDG folders in a temporary folder.
  status=0
  "$here/../../../platform/desktop/gtk/tests/run_on_desktop.sh" "$0" --inner "$@" || status=$?
  exit "$status"
fi
shift
export E2E_HOME=$HOME

# Waits up to 20 s for a condition, checking every tenth of a second.
wait_for() { for _ in $(seq 200); do eval "$1" && return 0; sleep 0.1; done; return 1; }

# A password of its own: with an empty one no login keyring is made and every store asks.
echo -n quorel-e2e | gnome-keyring-daemon --daemonize --unlock --components=secrets >/dev/null \
  || { echo "skipped: gnome-keyring-daemon did not start a keyring on the private bus"; exit 77; }
openbox >/dev/null 2>&1 &
wait_for 'xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window' || { echo "FAILED: openbox did not start"; exit 1; }
mkfifo "$HOME/tray"
: >"$HOME/tray.answers"
/usr/bin/python3 "$here/tray_host.py" "$HOME/tray" "$HOME/tray.answers" &
wait_for 'grep -q ready "$HOME/tray.answers"' || { echo "FAILED: the tray host did not start"; exit 1; }
# Held open here, so a writer's close never ends the host's reading.
exec 4>"$HOME/tray"
"$@"

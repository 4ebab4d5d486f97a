#!/usr/bin/env bash
# The real program on a desktop of its own: Xvfb with openbox, a private session bus with an
# unlocked gnome-keyring, a private PulseAudio server, and a tray host on the bus. First start on
# an empty data folder: the main window shows, a screenshot is kept, Quit from the tray ends the
# process cleanly; a second start on the same data folder does the same. Usage: run_e2e.sh <program> <pulse script> <artifact folder>
set -euo pipefail
program=$1 pulse_script=$2 artifacts=$3 test_form=$4
here="$(cd "$(dirname "$0")" && pwd)"

if [ "${1:-}" != "--inner" ]; then
  rm -rf "$artifacts"; mkdir -p "$artifacts"
  exec "$here/desktop_env.sh" "$pulse_script" -- "$0" --inner "$program" "$pulse_script" "$artifacts" "$test_form"
fi
shift
program=$1 artifacts=$3 test_form=$4 home=$E2E_HOME

fail() { echo "FAILED: $*"; tail -n 30 "$home"/*-start.log 2>/dev/null; exit 1; }
# Waits up to 20 s for a condition, checking every tenth of a second.
wait_for() { for _ in $(seq 200); do eval "$1" && return 0; sleep 0.1; done; return 1; }
quit_label=Quit
shot() { import -window root "$artifacts/$1.png"; }

# One start: the main window shows, the tray item registers, then the quit.
start_and_quit() {
  local name=$1 log="$home/$1.log" started pid status
  : >"$home/tray.answers"
  started=$(date +%s.%N)
  "$program" >"$log" 2>&1 &
  pid=$!
  wait_for 'xwininfo -root -tree | grep -q "\"Quorel"' || fail "$name: no main window"
  echo "$name: main window after $(echo "$(date +%s.%N) - $started" | bc) s"
  wait_for 'grep -q registered "$home/tray.answers"' || fail "$name: the tray item did not register"
  sleep 2  # the pages' first paint: only for the screenshot
  shot "$name"
  echo "$name: resident memory after start: $(awk '/VmRSS/ {print $2, $3}' /proc/$pid/status)"
  echo "click Quit" >&4
  wait_for 'grep -q "clicked\|no entry" "$home/tray.answers"'
  grep -q "clicked Quit" "$home/tray.answers" || fail "$name: tray: $(tail -1 "$home/tray.answers")"
  wait_for '! kill -0 $pid 2>/dev/null' || fail "$name: the program did not end after Quit"
  status=0; wait "$pid" || status=$?
  [ "$status" -eq 0 ] || fail "$name: the program ended with $status"
  if grep -E 'ERROR: AddressSanitizer|runtime error' "$log"; then fail "$name: sanitizer report"; fi
  cp "$log" "$artifacts/$name.log"
}

# The test form under WebDriver: a session on the main window, its text (which must hold $2), the
# commands after it called through the page's bridge, and a screenshot.
drive_and_quit() {
  local name=$1 log="$home/$1.log" port driver pid
  : >"$home/tray.answers"
  port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  WebKitWebDriver --port="$port" >"$log" 2>&1 &
  driver=$!
  wait_for '/usr/bin/python3 -c "import urllib.request; urllib.request.urlopen(\"http://127.0.0.1:$port/status\")" 2>/dev/null' \
    || fail "$name: WebKitWebDriver did not start"
  /usr/bin/python3 "$here/webdriver.py" "$port" "$test_form" "$artifacts/$name.png" "${@:3}" >"$home/$name.driver" \
    || fail "$name: the WebDriver session failed: $(cat "$home/$name.driver")"
  cat "$home/$name.driver"
  grep -q "^text .*$2" "$home/$name.driver" || fail "$name: the page does not show \"$2\""
  pid=$(pgrep -P "$driver" | head -1)
  [ -n "$pid" ] || fail "$name: no program under the driver"
  wait_for 'grep -q registered "$home/tray.answers"' || fail "$name: the tray item did not register"
  echo "click $quit_label" >&4
  wait_for 'grep -q "clicked\|no entry" "$home/tray.answers"'
  grep -q "clicked $quit_label" "$home/tray.answers" || fail "$name: tray: $(tail -1 "$home/tray.answers")"
  wait_for '! kill -0 $pid 2>/dev/null' || fail "$name: the program did not end after Quit"
  kill "$driver" 2>/dev/null; wait "$driver" 2>/dev/null || true
  if grep -E 'ERROR: AddressSanitizer|runtime error' "$log"; then fail "$name: sanitizer report"; fi
  cp "$log" "$artifacts/$name.log"
}

start_and_quit 01-first-start
data="$XDG_DATA_HOME"
[ -n "$(ls -A "$data" 2>/dev/null)" ] || fail "the first start left no data folder in $data"
start_and_quit 02-second-start
# French from its second command on, the tray's texts too.
quit_label=Quitter
drive_and_quit 03-webdriver "Welcome to Quorel" get_snapshot '{}' set_theme '{"theme":"dark"}' \
  set_ui_language '{"language":"fr"}'
# The page follows a language chosen through the bridge at once.
grep -q "^text-after .*Bienvenue dans Quorel" "$home/03-webdriver.driver" \
  || fail "03-webdriver: the page did not turn French"
# The choices made through the bridge came back from the data folder: a French page, dark.
drive_and_quit 04-webdriver-restored "Bienvenue dans Quorel" get_snapshot '{}'
for setting in '"theme":"dark"' '"uiLanguage":"fr"'; do
  grep -q "^invoke get_snapshot .*$setting" "$home/04-webdriver-restored.driver" \
    || fail "the second start did not restore $setting"
done
echo "starts, WebDriver on the test form, settings restored, quit from the tray: ok"

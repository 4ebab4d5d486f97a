#!/usr/bin/env bash
# Runs one test program on a desktop of its own: an Xvfb display, a private session bus, and HOME
# and the XDG folders in a temporary folder. The program starts its window manager itself.
set -euo pipefail

for tool in Xvfb dbus-run-session openbox; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: $tool is not installed (scripts/setup installs it)"
    exit 77
  fi
done

home="$(mktemp -d "${TMPDIR:-/tmp}/quorel-gtk-XXXXXX")"
server=""
# What the session started and left behind (the accessibility bus and its registry, the keyring)
# belongs to this desktop by its runtime folder; left running, it holds CTest's pipes open.
end_desktop() {
  [ -n "$server" ] && kill "$server" 2>/dev/null
  local p
  for p in /proc/[0-9]*; do
    [ "${p#/proc/}" = "$$" ] && continue
    if tr '\0' '\n' 2>/dev/null <"$p/environ" | grep -qxF "XDG_RUNTIME_DIR=$home/runtime"; then
      kill "${p#/proc/}" 2>/dev/null
    fi
  done
  wait 2>/dev/null
  rm -rf "$home"
}
trap end_desktop EXIT
export HOME="$home"
export XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share"
export XDG_CACHE_HOME="$home/.cache" XDG_STATE_HOME="$home/.local/state"
export XDG_RUNTIME_DIR="$home/runtime"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
export GDK_BACKEND=x11 NO_AT_BRIDGE=1 MESA_SHADER_CACHE_DISABLE=true
# GTK and WebKit keep caches until exit; our own leaks are the other test programs' business.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}print_stacktrace=1"

# The server picks a free display itself and names it on the pipe, so that test programs
# started side by side never race for one.
mkfifo "$home/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$home/display" 2>"$home/xvfb.log" &
server=$!
read -r number <"$home/display"
export DISPLAY=":$number"

status=0
dbus-run-session -- "$@" || status=$?
exit "$status"

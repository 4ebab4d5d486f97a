#!/usr/bin/env bash
# The desktop runner itself: the program's own status is the runner's, also when what the runner
# ends at the close (here its X server) is already gone.
set -uo pipefail
runner="$(dirname "$0")/run_on_desktop.sh"

# Ends this desktop's X server and waits until the runner has reaped it, then exits 0.
end_server_first='
for p in /proc/[0-9]*; do
  [ "$(cat "$p/comm" 2>/dev/null)" = Xvfb ] || continue
  tr "\0" "\n" <"$p/environ" 2>/dev/null | grep -qxF "XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR" || continue
  kill "${p#/proc/}"
  for _ in $(seq 1 500); do [ -e "$p" ] || exit 0; sleep 0.01; done
  echo "the X server was not reaped"; exit 9
done
echo "no X server of this desktop"; exit 8'

failed=0
check() {
  local name="$1" want="$2"
  shift 2
  local got=0
  "$runner" "$@" || got=$?
  if [ "$got" -eq 77 ]; then
    echo "skipped: the runner could not start a desktop"
    exit 77
  fi
  if [ "$got" -ne "$want" ]; then
    echo "FAILED: $name: status $got, wanted $want"
    failed=1
  else
    echo "ok: $name"
  fi
}

check "a program that passes" 0 true
check "a program that fails keeps its status" 3 sh -c 'exit 3'
check "the X server already gone at the end" 0 sh -c "$end_server_first"
exit "$failed"

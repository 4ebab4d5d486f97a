#!/usr/bin/env bash
# The resource benchmark of the whole program (by hand, never in CTest): the release build's test
# form on the whole-program tests' private desktop, both directions of a call translated with
# speech on both sides, CPU and memory of every process in each state with the parec/pacat floor
# beside, and the memory growth over a long run. The table goes to stdout and to
# <out>/resources.md.
#   bench/resources.sh [seconds a state, 20] [soak minutes, 10] [build folder, build/release] [out]
# e.g. a quick try: bench/resources.sh 10 1
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds=${1:-20} minutes=${2:-10} build=${3:-$root/build/release}
build=$(cd "$build" && pwd)
out=${4:-$build/resources-bench}
find_target() { find "$build" -name "$1" -type f -perm -u+x | head -1; }
start=$(find_target quorel_test_start) peers=$(find_target quorel_test_peers)
[ -n "$start" ] && [ -n "$peers" ] || { echo "build the release first: cmake --build --preset release -j 8"; exit 1; }
exec "$root/desktop/tests/e2e_desktop/desktop_env.sh" "$root/platform/coreaudio/pulse/tests/pulse_daemon.sh" -- \
  /usr/bin/python3 "$root/bench/resources.py" "$start" "$peers" \
  "$root/ui/src/texts" "$out" "$seconds" "$minutes"

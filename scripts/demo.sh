#!/usr/bin/env bash
# make demo: writes the demo board under BUILD_DIR/demo and starts the door on it in local
# mode in this terminal; Q at the list prompt returns here. DEMO_ONLY_BUILD=1 only writes
# the board (for tests and for a look at the files). While a demo door runs it holds a lock
# on BUILD_DIR/demo.lock; a second make demo meanwhile says so and leaves the board alone.
set -eu
build=${1:-build}
build=$(cd "$build" && pwd)
mkboard="$build/halvic-mkboard"
door="$build/varnelle"
need=("$mkboard")
[ "${DEMO_ONLY_BUILD:-0}" = 1 ] || need+=("$door")
for prog in "${need[@]}"; do
  [ -x "$prog" ] || { echo "demo: $prog is missing; run make first" >&2; exit 1; }
done

board="$build/demo"
# the lock lies beside the board, which is written afresh: held by this shell from here to
# the door's end (the door itself does not inherit it)
exec 9>"$build/demo.lock"
if ! flock -n 9; then
  echo "demo: a demo door is already running on $board (in another terminal); quit it there first (Q at the list prompt)" >&2
  exit 1
fi
rm -rf "$board"
"$mkboard" "$board" --drive H >/dev/null
echo "demo board written to $board"
[ "${DEMO_ONLY_BUILD:-0}" = 1 ] && exit 0

# The door keeps its work files in the directory it starts in: the node's directory, as a
# host would start it.
cd "$board/NODE1"
export PORTICO_DRIVE_H="$board"
status=0
"$door" "$board/NODE1/VARNELLE.CFG" LOCAL 9>&- || status=$?
exit "$status"

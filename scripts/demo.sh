#!/usr/bin/env bash
# make demo: writes the demo board under BUILD_DIR/demo and starts the door on it in local
# mode in this terminal; Q at the list prompt returns here. DEMO_ONLY_BUILD=1 only writes
# the board (for tests and for a look at the files).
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
rm -rf "$board"
"$mkboard" "$board" --drive H >/dev/null
echo "demo board written to $board"
[ "${DEMO_ONLY_BUILD:-0}" = 1 ] && exit 0

# The door keeps its work files in the directory it starts in: the node's directory, as a
# host would start it.
cd "$board/NODE1"
export PORTICO_DRIVE_H="$board"
exec "$door" "$board/NODE1/VARNELLE.CFG" LOCAL

#!/usr/bin/env bash
# make demo while a demo door runs: the second run says so, exits 1 and leaves the board as
# the running door has it; once the door has ended, the next run writes the board afresh.
# The demo door is a stand-in that makes the second run itself. Usage: demo_lock_test.sh
# SOURCE_DIR BUILD_DIR
set -u
src=$1
build=$(cd "$2" && pwd)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/demo_lock_test.XXXXXX")
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

mkdir "$tmp/build"
ln -s "$build/halvic-mkboard" "$tmp/build/halvic-mkboard"
cat >"$tmp/build/varnelle" <<'DOOR'
#!/usr/bin/env bash
# the demo door's stand-in, in the board's node directory: marks the board, then runs
# make demo a second time (once: the door that a second run starts ends at once)
[ -e "$DEMO_TMP/second.started" ] && exit 0
: >"$DEMO_TMP/second.started"
[ -e "/proc/$$/fd/9" ] && echo "the door inherited the demo's lock" >"$DEMO_TMP/inherited"
echo mine >"$DEMO_TMP/build/demo/MARK"
"$DEMO_SRC/scripts/demo.sh" "$DEMO_TMP/build" >"$DEMO_TMP/second.out" 2>&1
echo $? >"$DEMO_TMP/second.status"
exit 7
DOOR
chmod +x "$tmp/build/varnelle"

DEMO_TMP="$tmp" DEMO_SRC="$src" "$src/scripts/demo.sh" "$tmp/build" >"$tmp/first.out" 2>&1
status=$?
[ "$status" = 7 ] || fail "the first run exited $status, not the door's 7: $(cat "$tmp/first.out")"
[ "$(cat "$tmp/second.status" 2>/dev/null)" = 1 ] || fail "the second run exited $(cat "$tmp/second.status" 2>/dev/null)"
grep -q "a demo door is already running on $tmp/build/demo" "$tmp/second.out" ||
  fail "the second run said: $(cat "$tmp/second.out" 2>/dev/null)"
[ "$(cat "$tmp/build/demo/MARK" 2>/dev/null)" = mine ] || fail "the second run removed the running door's board"
[ -e "$tmp/inherited" ] && fail "$(cat "$tmp/inherited")"

# the door has ended: the lock is free again
DEMO_ONLY_BUILD=1 "$src/scripts/demo.sh" "$tmp/build" >"$tmp/third.out" 2>&1 || fail "the run after the door's end failed: $(cat "$tmp/third.out")"
[ -e "$tmp/build/demo/MARK" ] && fail "the run after the door's end kept the old board"
[ -f "$tmp/build/demo/SYSDAT1.DAT" ] || fail "the run after the door's end wrote no board"

if [ $failed -eq 0 ]; then
  rm -rf "$tmp"
else
  echo "kept $tmp" >&2
  exit 1
fi

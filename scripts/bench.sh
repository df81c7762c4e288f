#!/usr/bin/env bash
# Runs every benchmark program of the build; each prints its ratios against a baseline
# measured in the same run. A benchmark that fails is named at the end (and make bench
# fails), after the others have run.
set -u
build=${1:-build}
shopt -s nullglob
ran=0
failed=()
for b in "$build"/bench/*_bench; do
  [ -f "$b" ] && [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" || { rc=$?; failed+=("$(basename "$b") (exit $rc)"); }
  ran=1
done
[ $ran -eq 1 ] || echo "no benchmarks built"
if [ ${#failed[@]} -gt 0 ]; then
  echo "benchmarks that failed: ${failed[*]}"
  exit 1
fi

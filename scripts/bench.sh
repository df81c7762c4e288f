#!/usr/bin/env bash
# Runs every benchmark program of the build; each prints its ratios against a baseline
# measured in the same run.
set -eu
build=${1:-build}
shopt -s nullglob
ran=0
for b in "$build"/bench/*_bench; do
  [ -f "$b" ] && [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b"
  ran=1
done
[ $ran -eq 1 ] || echo "no benchmarks built"

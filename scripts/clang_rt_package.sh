#!/usr/bin/env bash
# Prints the Debian package of the installed clang's runtime (libclang-rt-<major>-dev), which
# holds the fuzzer and sanitizer libraries of that clang.
set -eu
major=$(clang++ -dumpversion | cut -d. -f1)
[ -n "$major" ] || { echo "clang_rt_package: clang++ gives no version" >&2; exit 1; }
echo "libclang-rt-$major-dev"

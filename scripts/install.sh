#!/usr/bin/env bash
# make install: copies the programs, the man pages and the examples of a build into
# DESTDIR/PREFIX (PREFIX defaults to /usr/local). Every installed file is in the lists below.
set -eu
cd "$(dirname "$0")/.."
build=${1:-build}
prefix=${PREFIX:-/usr/local}
root="${DESTDIR:-}$prefix"

# programs of the build directory, into bin/
programs=(varnelle halvic-mkboard halvic-import)
# man pages of section 1, into share/man/man1/
man1=(doc/varnelle.1 doc/halvic-import.1 doc/halvic-mkboard.1)
# examples, into share/doc/varnelle/examples/
examples=(doc/examples/*)

for p in "${programs[@]}"; do
  [ -x "$build/$p" ] || { echo "install: $build/$p is not built (run make first)" >&2; exit 1; }
done
install -d "$root/bin" "$root/share/man/man1" "$root/share/doc/varnelle/examples"
for p in "${programs[@]}"; do install -m 0755 "$build/$p" "$root/bin/$p"; done
for m in "${man1[@]}"; do install -m 0644 "$m" "$root/share/man/man1/"; done
for e in "${examples[@]}"; do
  mode=0644; [ -x "$e" ] && mode=0755
  install -m "$mode" "$e" "$root/share/doc/varnelle/examples/"
done
echo "installed under $root"

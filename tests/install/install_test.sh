#!/usr/bin/env bash
# make install into a scratch DESTDIR: exactly the listed files, a program that runs, a man
# page that renders without warnings, and a --help whose variables and kinds the page covers.
# Usage: install_test.sh SOURCE_DIR BUILD_DIR
set -u
src=$1
build=$(cd "$2" && pwd)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/install_test.XXXXXX")
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

prefix=/opt/varnelle
if ! DESTDIR="$tmp/root" PREFIX="$prefix" "$src/scripts/install.sh" "$build" >"$tmp/install.out" 2>&1; then
  cat "$tmp/install.out" >&2
  fail "install.sh failed"
fi
root="$tmp/root$prefix"

expected="bin/halvic-import
bin/halvic-mkboard
bin/varnelle
share/doc/varnelle/examples/README
share/doc/varnelle/examples/VARNELLE.CFG
share/doc/varnelle/examples/VARNELLE32.CFG
share/doc/varnelle/examples/door-serial.sh
share/doc/varnelle/examples/door-socket.sh
share/doc/varnelle/examples/door-stdio.sh
share/man/man1/halvic-import.1
share/man/man1/halvic-mkboard.1
share/man/man1/varnelle.1"
actual=$(cd "$tmp/root" && find . -type f -o -type l | sed "s|^\./${prefix#/}/||" | LC_ALL=C sort)
[ "$actual" = "$expected" ] || fail "installed files differ:$(diff <(echo "$expected") <(echo "$actual"))"

version=$("$root/bin/varnelle" --version 2>&1) || fail "installed varnelle --version failed"
[ "$version" = "Varnelle v1.1" ] || fail "installed varnelle --version printed '$version'"
"$root/bin/halvic-mkboard" --help >/dev/null 2>&1 || fail "installed halvic-mkboard --help failed"

page="$root/share/man/man1/varnelle.1"
warnings=$(groff -ww -z -man "$page" 2>&1)
[ -z "$warnings" ] || fail "groff warns: $warnings"
rendered=$(MANWIDTH=80 MANPAGER=cat PAGER=cat man -l "$page" 2>"$tmp/man.err") || fail "man -l failed"
[ -s "$tmp/man.err" ] && fail "man -l warns: $(cat "$tmp/man.err")"
grep -q 'PORTICO_CHARSET' <<<"$rendered" || fail "rendered page lacks PORTICO_CHARSET"

# what --help names briefly, the page explains
help=$("$root/bin/varnelle" --help)
for name in $(grep -oE 'PORTICO_[A-Z]+|[A-Z][A-Z0-9]*x?\.(SYS|BBS|DAT|DEF)|\b(PCBDRIVE|PCBDIR|PCBNODE|WCNODEID|PCBDAT|IRQ|COMSPEC|LC_CTYPE)\b' <<<"$help" | sort -u); do
  grep -qF -- "${name//_/\\_}" <<<"$rendered" || grep -qF -- "$name" <<<"$rendered" || fail "man page lacks $name"
done
for status in 0 1 2; do
  grep -qE "^ {7}$status\b" <<<"$rendered" || fail "man page lacks exit status $status"
done

# the importer's page: renders cleanly, covers every option of its --help, carries the JAM notice
import_help=$("$root/bin/halvic-import" --help) || fail "installed halvic-import --help failed"
import_page="$root/share/man/man1/halvic-import.1"
warnings=$(groff -ww -z -man "$import_page" 2>&1)
[ -z "$warnings" ] || fail "groff warns on halvic-import.1: $warnings"
import_rendered=$(MANWIDTH=80 MANPAGER=cat PAGER=cat man -l "$import_page" 2>"$tmp/man.err") || fail "man -l halvic-import.1 failed"
[ -s "$tmp/man.err" ] && fail "man -l halvic-import.1 warns: $(cat "$tmp/man.err")"
for option in $(grep -oE -- '--[a-z-]+' <<<"$import_help" | sort -u); do
  grep -qF -- "$option" <<<"$import_rendered" || fail "halvic-import.1 lacks $option"
done
tr -s ' \n' '  ' <<<"$import_rendered" |
  grep -qF 'JAM(mbp) - Copyright 1993 Joaquim Homrighausen, Andrew Milner, Mats Birch, Mats Wallin. ALL RIGHTS RESERVED.' ||
  fail "halvic-import.1 lacks the JAM notice"

# the board writer's page: renders cleanly and covers every option of its --help
mkboard_help=$("$root/bin/halvic-mkboard" --help) || fail "installed halvic-mkboard --help failed"
mkboard_page="$root/share/man/man1/halvic-mkboard.1"
warnings=$(groff -ww -z -man "$mkboard_page" 2>&1)
[ -z "$warnings" ] || fail "groff warns on halvic-mkboard.1: $warnings"
mkboard_rendered=$(MANWIDTH=80 MANPAGER=cat PAGER=cat man -l "$mkboard_page" 2>"$tmp/man.err") || fail "man -l halvic-mkboard.1 failed"
[ -s "$tmp/man.err" ] && fail "man -l halvic-mkboard.1 warns: $(cat "$tmp/man.err")"
for option in $(grep -oE -- '--[a-z-]+' <<<"$mkboard_help" | sort -u); do
  grep -qF -- "$option" <<<"$mkboard_rendered" || fail "halvic-mkboard.1 lacks $option"
done
for status in 0 1 2; do
  grep -qE "^ {7}$status\b" <<<"$mkboard_rendered" || fail "halvic-mkboard.1 lacks exit status $status"
done

if [ $failed -eq 0 ]; then
  rm -rf "$tmp"
else
  echo "kept $tmp" >&2
  exit 1
fi

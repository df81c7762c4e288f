#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, when any is missing.
set -eu
pkgs=(cmake ninja-build g++ clang pkg-config libgtest-dev libgmock-dev
      libvterm-dev libtelnet-dev faketime groff man-db socat tmux inetutils-telnet
      crashmail jamnntpd)

# Installs those of the named packages that are missing (as root), or says how.
install_missing() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
  else
    echo "missing packages; run as root:" >&2
    echo "  apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
}

install_missing "${pkgs[@]}"
# The fuzz targets need the runtime of the clang installed, named after its major version.
install_missing "$("$(dirname "$0")"/clang_rt_package.sh)"

#!/usr/bin/env bash
# Installs the Debian packages make test-cluster needs (GlusterFS's server and FUSE client),
# when any is missing and this runs as root; make test does not need them.
set -eu
pkgs=(glusterfs-server glusterfs-client util-linux iproute2)
missing=()
for p in "${pkgs[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
    echo "test-cluster: missing packages (${missing[*]}); the rig needs root anyway" >&2
    exit 0
fi
apt-get update -qq
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" ||
    echo "test-cluster: the packages ${missing[*]} cannot be installed here" >&2

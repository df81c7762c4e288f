#!/usr/bin/env bash
# make test-cluster: a one-brick GlusterFS volume served from a network namespace of its own,
# mounted by two more namespaces that stand for two machines (each its own host name), and
# the cluster checks run on it, on a default mount and on a strict one; everything is torn
# down on the way out. Without root, /dev/fuse, network namespaces or GlusterFS it says why
# and exits 0; a check that fails makes it exit 1.
set -u
BUILD=${1:-build}
BUILD=$(cd "$BUILD" && pwd)
CHECK="$BUILD/tests/cluster/cluster_check"
skip() { echo "test-cluster: not run: $*"; exit 0; }

[ "$(id -u)" -eq 0 ] || skip "it needs root (network namespaces, a FUSE mount, glusterd)"
[ -c /dev/fuse ] || skip "/dev/fuse is missing"
for p in glusterd gluster glusterfs nsenter unshare ip; do
    command -v "$p" >/dev/null 2>&1 || skip "$p is missing (make test-cluster installs GlusterFS first)"
done
[ -x "$CHECK" ] || { echo "test-cluster: $CHECK is not built" >&2; exit 1; }
pgrep -x glusterd >/dev/null && skip "a glusterd already runs on this machine; the rig runs its own"
[ -e /var/run/glusterd.socket ] && skip "/var/run/glusterd.socket exists (another glusterd's)"

# The names the rig makes, all its own.
NS_SRV=vrl-srv NS_A=vrl-a NS_B=vrl-b
for ns in "$NS_SRV" "$NS_A" "$NS_B"; do
    ip netns list 2>/dev/null | grep -qw "$ns" &&
        skip "the network namespace $ns exists already (another rig runs, or one was killed: ip netns del $ns)"
done
SRV_ADDR=10.224.1.1
VOL=varnelle
W=$(mktemp -d /tmp/varnelle-cluster.XXXXXX)
LOGDIRS=(/var/log/glusterfs /run/gluster)
declare -A before
for d in "${LOGDIRS[@]}"; do
    [ -d "$d" ] && while IFS= read -r f; do before["$f"]=1; done < <(find "$d" 2>/dev/null)
done

bounded() { timeout "$@"; }
G() { bounded 60 ip netns exec "$NS_SRV" gluster --mode=script --log-file="$W/log/cli.log" "$@"; }

teardown() {
    set +e
    for m in a b; do
        mountpoint -q "$W/mnt-$m" && { umount "$W/mnt-$m" 2>/dev/null || umount -l "$W/mnt-$m"; }
    done
    if [ -f "$W/glusterd.pid" ]; then
        G volume stop "$VOL" force >/dev/null 2>&1
        kill "$(cat "$W/glusterd.pid")" 2>/dev/null
    fi
    # the brick and client processes the rig started, by the pid files they were given
    for f in "$W"/run/vols/*/*.pid "$W"/client-*.pid; do
        [ -f "$f" ] && kill "$(cat "$f")" 2>/dev/null
    done
    for m in a b; do [ -e "$W/uts-$m" ] && umount "$W/uts-$m" 2>/dev/null; done
    for ns in "$NS_A" "$NS_B" "$NS_SRV"; do ip netns del "$ns" 2>/dev/null; done
    rm -f /var/run/glusterd.socket
    for d in "${LOGDIRS[@]}"; do
        [ -d "$d" ] || continue
        find "$d" -depth 2>/dev/null | while IFS= read -r f; do
            [ -n "${before[$f]:-}" ] || rm -rf "$f"
        done
    done
    rm -rf "$W"
}
trap teardown EXIT
trap 'exit 1' INT TERM HUP

mkdir -p "$W"/{gd,run,log,brick,mnt-a,mnt-b}
ip netns add "$NS_SRV" || skip "network namespaces cannot be made here"
ip netns add "$NS_A" && ip netns add "$NS_B" || exit 1
ip -n "$NS_SRV" link set lo up
n=1
for m in a b; do
    ns=vrl-$m
    ip link add "vrl-s$m" type veth peer name "vrl-$m" || exit 1
    ip link set "vrl-s$m" netns "$NS_SRV" && ip link set "vrl-$m" netns "$ns"
    ip -n "$NS_SRV" addr add "10.224.$n.1/24" dev "vrl-s$m" && ip -n "$NS_SRV" link set "vrl-s$m" up
    ip -n "$ns" addr add "10.224.$n.2/24" dev "vrl-$m" && ip -n "$ns" link set "vrl-$m" up
    ip -n "$ns" link set lo up && ip -n "$ns" route add default via "10.224.$n.1" || exit 1
    # the machine's host name: a UTS namespace of its own, kept on a file
    touch "$W/uts-$m"
    unshare --uts="$W/uts-$m" hostname "machine-$m" || skip "UTS namespaces cannot be made here"
    n=$((n + 1))
done

cat > "$W/glusterd.vol" <<EOF
volume management
    type mgmt/glusterd
    option working-directory $W/gd
    option run-directory $W/run
    option transport-type socket
    option transport.socket.listen-port 24007
    option transport.socket.bind-address $SRV_ADDR
    option ping-timeout 0
    option event-threads 1
end-volume
EOF
ip netns exec "$NS_SRV" glusterd -f "$W/glusterd.vol" -p "$W/glusterd.pid" -l "$W/log/glusterd.log" \
    --socket-file="$W/run/glusterd.socket" || { echo "test-cluster: glusterd does not start" >&2; exit 1; }
# glusterd answers once it is up (bounded)
for _ in $(seq 1 100); do G volume list >/dev/null 2>&1 && break; sleep 0.1; done
G volume create "$VOL" "$SRV_ADDR:$W/brick" force >/dev/null || { cat "$W/log/glusterd.log" | tail -20; exit 1; }
G volume start "$VOL" >/dev/null || exit 1

mount_both() {  # $@: the FUSE client's options
    for m in a b; do
        bounded 60 nsenter --net="/run/netns/vrl-$m" glusterfs --volfile-server="$SRV_ADDR" \
            --volfile-id="$VOL" -l "$W/log/client-$m.log" -p "$W/client-$m.pid" "$@" "$W/mnt-$m" || return 1
        for _ in $(seq 1 100); do mountpoint -q "$W/mnt-$m" && break; sleep 0.1; done
        mountpoint -q "$W/mnt-$m" || return 1
    done
}
unmount_both() {
    for m in a b; do
        umount "$W/mnt-$m" || return 1
        [ -f "$W/client-$m.pid" ] && kill "$(cat "$W/client-$m.pid")" 2>/dev/null
        rm -f "$W/client-$m.pid"
    done
}

failed=0
run_checks() {  # $1: default or strict
    echo "test-cluster: the checks on the $1 mount"
    CLUSTER_MOUNT_A="$W/mnt-a" CLUSTER_MOUNT_B="$W/mnt-b" CLUSTER_UTS_A="$W/uts-a" \
        CLUSTER_UTS_B="$W/uts-b" CLUSTER_HOST_A=machine-a CLUSTER_HOST_B=machine-b \
        CLUSTER_BRICK="$W/brick" CLUSTER_STRICT=$([ "$1" = strict ] && echo 1 || echo 0) \
        CLUSTER_VOLUME_STOP="timeout 60 ip netns exec $NS_SRV gluster --mode=script --log-file=$W/log/cli.log volume stop $VOL force >/dev/null" \
        CLUSTER_VOLUME_START="timeout 60 ip netns exec $NS_SRV gluster --mode=script --log-file=$W/log/cli.log volume start $VOL force >/dev/null && $W/wait-mounts" \
        TMPDIR="$W/tmp" bounded 600 "$CHECK" --gtest_brief=0 || failed=1
}
mkdir -p "$W/tmp"
# after a volume start: until both clients reach the brick again (bounded)
cat > "$W/wait-mounts" <<EOF
#!/bin/sh
for i in \$(seq 1 300); do
    ls "$W/mnt-a" >/dev/null 2>&1 && ls "$W/mnt-b" >/dev/null 2>&1 && exit 0
    sleep 0.1
done
exit 1
EOF
chmod +x "$W/wait-mounts"

mount_both || { echo "test-cluster: the volume cannot be mounted" >&2; exit 1; }
run_checks default
unmount_both || exit 1

# The strict mount: no client caches of attributes, entries or data.
for opt in performance.stat-prefetch performance.quick-read performance.open-behind \
           performance.write-behind; do
    G volume set "$VOL" "$opt" off >/dev/null || exit 1
done
mount_both --attribute-timeout=0 --entry-timeout=0 --negative-timeout=0 --fopen-keep-cache=no ||
    { echo "test-cluster: the volume cannot be mounted strictly" >&2; exit 1; }
run_checks strict

if [ "$failed" -ne 0 ]; then echo "test-cluster: FAILED"; exit 1; fi
echo "test-cluster: every check passed on the default and the strict mount"

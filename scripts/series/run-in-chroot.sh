#!/usr/bin/env bash
# Runs COMMAND as root inside the chroot of SUITE (made by chroot.sh when
# missing), with the host folder DIR at the same absolute path inside, from DIR.
# It runs in a private mount namespace: every mount (DIR, /proc, a fresh /dev
# and /tmp) ends with it, however it ends, and none is seen outside. The
# environment is clean: PATH, HOME=/tmp, LC_ALL=C.UTF-8 and each -e NAME=VALUE.
# SUITE may also be the path of a chroot made otherwise.
# Usage: scripts/series/run-in-chroot.sh [-e NAME=VALUE]... SUITE|ROOT DIR COMMAND [ARG]...
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
usage() { echo "usage: $0 [-e NAME=VALUE]... SUITE DIR COMMAND [ARG]..." >&2; exit 2; }

# Inside the new namespace (the script runs itself there): mount, then run.
if [ "${1:-}" = --in-namespace ]; then
    root=$2 dir=$3
    shift 3
    mount -t proc proc "$root/proc"
    mount -t tmpfs -o mode=755,nosuid dev "$root/dev"
    for node in null zero full random urandom; do
        : >"$root/dev/$node"
        mount --bind "/dev/$node" "$root/dev/$node"
    done
    ln -s /proc/self/fd "$root/dev/fd"
    ln -s fd/0 "$root/dev/stdin"
    ln -s fd/1 "$root/dev/stdout"
    ln -s fd/2 "$root/dev/stderr"
    mkdir "$root/dev/shm"
    mount -t tmpfs -o mode=1777,nosuid,nodev shm "$root/dev/shm"
    mount -t tmpfs -o mode=1777,nosuid,nodev tmp "$root/tmp"
    # Made and resolved inside the chroot, so that its links (/var/run -> /run) are not
    # followed on the host; the mount point is then a real folder below the root.
    chroot "$root" mkdir -p -- "$dir"
    inside=$(chroot "$root" realpath -e -- "$dir")
    mount --bind "$dir" "$root$inside"
    exec chroot "$root" /bin/sh -c 'cd "$1" && shift && exec "$@"' sh "$dir" "$@"
fi

variables=()
while [ "${1:-}" = -e ]; do
    [[ ${2:-} =~ ^[A-Za-z_][A-Za-z0-9_]*= ]] || usage
    variables+=("$2")
    shift 2
done
[ $# -ge 3 ] || usage
suite=$1
dir=$(cd "$2" && pwd) || usage
shift 2
[ "$dir" != / ] || { echo "$0: DIR cannot be /" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "$0: needs root (mount namespaces, chroot)" >&2; exit 1; }

# A path is a chroot made elsewhere (the package test's); a name, one of chroot.sh's.
case $suite in
    */*) root=$(cd "$suite" && pwd) ;;
    *) root=$("$here/chroot.sh" "$suite") ;;
esac
exec unshare --mount --propagation private -- "$here/${0##*/}" --in-namespace "$root" "$dir" \
    /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/tmp LC_ALL=C.UTF-8 \
    "${variables[@]}" "$@"

#!/usr/bin/env bash
# Sourced by .ci/in-debian, .ci/cross-test and .ci/run's package checks: new minimal Debian
# roots, one way for all of them.
#
# debian_root_make RELEASE [MMDEBSTRAP-OPTION...] makes one with mmdebstrap, from the Debian
# archives in this machine's apt sources, which it copies in for RELEASE, and sets root to its
# directory: a fresh one in ${TMPDIR:-/tmp}, removed when the script ends however it ends, unless
# KEEP_ROOT=1 keeps it for a look inside. debian_root_enter COMMAND... runs COMMAND inside it.
# Both need root.

# shellcheck disable=SC2317 # reached through the trap, which shellcheck 0.9 does not follow
debian_root_remove() {
  if [[ ${KEEP_ROOT:-} == 1 ]]; then
    echo "debian-root: the root is kept in $root" >&2
  else
    rm -rf --one-file-system "$debian_root_work"
  fi
}

debian_root_make() {
  local release=$1 host file
  shift
  ((EUID == 0)) || { echo "$0: making a Debian root needs root" >&2; exit 2; }
  command -v mmdebstrap >/dev/null ||
    { echo "$0: needs mmdebstrap (apt-get install mmdebstrap)" >&2; exit 2; }
  host=$(sed -n 's/^VERSION_CODENAME=//p' /etc/os-release)
  [[ -n $host ]] || { echo "$0: no VERSION_CODENAME in /etc/os-release" >&2; exit 1; }
  debian_root_work=$(mktemp -d --tmpdir "debian-root-$release.XXXXXX")
  # apt's unprivileged _apt user fetches into the root, so it must be able to pass this.
  chmod 755 "$debian_root_work"
  root=$debian_root_work/root
  trap debian_root_remove EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM

  # This machine's Debian sources, the files that name a .../debian or .../debian-security
  # archive, for RELEASE in place of this machine's own release.
  local sources=()
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    if [[ -f $file ]] && sed 's/#.*//' "$file" | grep -qE '://[^ ]+/debian(-security)?/?( |$)'; then
      sources+=("$debian_root_work/${file##*/}")
      sed "s/\b$host\b/$release/g" "$file" >"${sources[-1]}"
    fi
  done
  ((${#sources[@]})) || { echo "$0: no Debian archive in /etc/apt/sources.list{,.d/}" >&2; exit 1; }

  # mmdebstrap's mounts are made in a mount namespace of its own, so they go when it ends,
  # however it ends: removing the root can never reach through one into this machine's /dev.
  if ! unshare --mount --propagation private mmdebstrap --mode=root --variant=minbase \
    "$@" "$release" "$root" "${sources[@]}"; then
    echo "$0: mmdebstrap could not make a root of $release" >&2
    exit 1
  fi
  cp -L /etc/resolv.conf "$root/etc/resolv.conf"
}

# The root is entered by pivot_root in a mount namespace of its own, not by chroot: the kernel
# lets no process in a chroot make a user namespace, which .ci/cross-test needs, in its own root
# and in one nested in .ci/in-debian's. The mounts go with the namespace, as mmdebstrap's do.
debian_root_enter() {
  # shellcheck disable=SC2016 # $1 is the inner shell's: the root
  unshare --mount --propagation private bash -ec '
    root=$1
    shift
    mount --bind "$root" "$root" # pivot_root takes a mount point for the new root
    for fs in /proc /sys /dev /dev/pts; do mount --bind "$fs" "$root$fs"; done
    cd "$root"
    mkdir -p .host
    pivot_root . .host
    umount --lazy /.host
    rmdir /.host
    cd /
    exec "$@"' bash "$root" "$@"
}

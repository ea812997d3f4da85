#!/usr/bin/env bash
# Sourced by every script in .ci/: what the machine must give them, and new minimal Debian roots,
# made one way for all. Hand-written: no Debian tool says first which of these a machine lacks.
# debian_root_needs WHAT... stops, within seconds, at the first that the machine lacks: root,
# users (a user namespace), mounts (a private mount namespace), binfmt (binfmt_misc in a user
# namespace), mirror (this machine's Debian archives). debian_sources RELEASE DIR writes into DIR
# this machine's Debian sources, for RELEASE, and names them in the array "sources".
# debian_root_make RELEASE [MMDEBSTRAP-OPTION...] makes a root from them in root: a fresh folder,
# removed when the script ends however it ends, unless KEEP_ROOT=1 keeps it for a look inside.
# debian_root_enter COMMAND... runs COMMAND inside it.

debian_root_stop() { echo "$0: $*" >&2; exit 2; }

# debian_root_lacks WHAT WHY-NOT-IN-A-CHROOT INSTEAD: a container may forbid WHAT for reasons of
# its own; in a chroot, the kernel never gives it.
debian_root_lacks() {
  ischroot 2>/dev/null && debian_root_stop "this is a chroot, $2; $3"
  debian_root_stop "cannot make a $1 here (a container that forbids it?); $3"
}
debian_root_needs() {
  local need host
  for need; do
    case $need in
      root) ((EUID == 0)) || debian_root_stop "needs root" ;;
      users) unshare --user --map-root-user true 2>/dev/null || debian_root_lacks 'user namespace' \
        'in which the kernel makes no user namespace, which sbuild and the emulators need' \
        'run .ci/in-debian on the machine itself instead: it enters its root by pivot_root' ;;
      mounts) unshare --mount --propagation private true 2>/dev/null || debian_root_lacks \
        'private mount namespace' "whose / is no mount point, so no mount made here stays off the machine's own" \
        'run this on the machine itself, or in a container or a virtual machine' ;;
      binfmt) unshare --user --map-root-user --mount mount -t binfmt_misc binfmt_misc \
        /proc/sys/fs/binfmt_misc 2>/dev/null || debian_root_stop "no binfmt_misc in a user" \
        "namespace, for the emulators alone (Linux 6.7 or later has it; this is $(uname -r))" ;;
      mirror) while read -r host; do
        timeout 10 bash -c "exec 3<>/dev/tcp/${host#*://}/$([[ $host == https* ]] && echo 443 || echo 80)" \
          2>/dev/null || debian_root_stop "cannot reach the Debian mirror $host in 10 s"
      done < <(sed -nE 's|^[^#]*(https?://[^/ ]+)/debian(-security)?/?( .*)?$|\1|p' \
        /etc/apt/sources.list /etc/apt/sources.list.d/*.{list,sources} 2>/dev/null | sort -u) ;;
    esac
  done
}

debian_sources() {
  local release=$1 dir=$2 host file
  host=$(sed -n 's/^VERSION_CODENAME=//p' /etc/os-release)
  sources=()
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    if [[ -f $file ]] && sed 's/#.*//' "$file" | grep -qE '://[^ ]+/debian(-security)?/?( |$)'; then
      sources+=("$dir/${file##*/}")
      sed "s/\b$host\b/$release/g" "$file" >"${sources[-1]}"
    fi
  done
  ((${#sources[@]})) || debian_root_stop "no Debian archive in /etc/apt/sources.list{,.d/}"
}

# shellcheck disable=SC2317 # reached through the trap, which shellcheck 0.9 does not follow
debian_root_remove() {
  if [[ ${KEEP_ROOT:-} == 1 ]]; then echo "debian-root: the root is kept in $root" >&2
  else rm -rf --one-file-system "$debian_root_work"; fi
}

debian_root_make() {
  local release=$1
  shift
  debian_root_needs root mounts mirror
  debian_root_work=$(mktemp -d --tmpdir "debian-root-$release.XXXXXX")
  chmod 755 "$debian_root_work" # apt's unprivileged _apt user fetches into the root
  root=$debian_root_work/root
  trap debian_root_remove EXIT
  trap 'exit 130' INT && trap 'exit 143' TERM
  debian_sources "$release" "$debian_root_work"
  # mmdebstrap's mounts are made in a mount namespace of its own, so they go when it ends,
  # however it ends: removing the root can never reach through one into this machine's /dev.
  unshare --mount --propagation private mmdebstrap --mode=root --variant=minbase \
    "$@" "$release" "$root" "${sources[@]}" || debian_root_stop "mmdebstrap could not make a root of $release"
  cp -L /etc/resolv.conf "$root/etc/resolv.conf"
}

# The root is entered by pivot_root in a mount namespace of its own, not by chroot, in which the
# kernel gives sbuild and the emulators no user namespace; the mounts go with the namespace.
debian_root_enter() {
  # shellcheck disable=SC2016 # $1 is the inner shell's: the root
  unshare --mount --propagation private bash -ec '
    root=$1
    shift
    mount --bind "$root" "$root" # pivot_root takes a mount point for the new root
    for fs in /proc /sys /dev /dev/pts; do mount --bind "$fs" "$root$fs"; done
    cd "$root" && mkdir -p .host && pivot_root . .host
    umount --lazy /.host && rmdir /.host && cd /
    exec "$@"' bash "$root" "$@"
}

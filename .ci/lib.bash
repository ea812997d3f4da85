#!/usr/bin/env bash
# Sourced by the scripts in .ci/ and by bench/run; sourcing it only defines what follows.
#
# debian_root_needs WHAT... stops, within seconds, at the first that the machine lacks: root,
# users (a user namespace), mounts (a private mount namespace), binfmt (binfmt_misc in a user
# namespace), mirror (this machine's Debian archives). Hand-written: no Debian tool says first
# which of these a machine lacks.
# commands_needed COMMAND[=PACKAGE]... stops at the first COMMAND that the machine lacks, naming
# the Debian package that brings it: PACKAGE, or else one of COMMAND's own name.
# debian_mmdebstrap RELEASE TARGET [OPTION...] makes a Debian root of RELEASE in TARGET.
# debian_root_make RELEASE [OPTION...] makes a minimal one in root: a fresh folder, removed when
# the script ends however it ends, unless KEEP_ROOT=1 keeps it for a look inside.
# debian_root_enter ROOT COMMAND... runs COMMAND inside ROOT.
# quietly LOG COMMAND... keeps COMMAND's output in LOG, and shows it only when COMMAND fails.
# debian_program_for ARCH FILE succeeds when FILE is a program for Debian's ARCH.

debian_release=$(sed -n 's/^VERSION_CODENAME=//p' /etc/os-release) # this machine's codename

debian_root_stop() { echo "$0: $*" >&2; exit 2; }

# debian_root_lacks WHAT WHY-NOT-IN-A-CHROOT INSTEAD: a container may forbid WHAT for reasons of
# its own; in a chroot, the kernel never gives it.
debian_root_lacks() {
  ischroot 2>/dev/null && debian_root_stop "this is a chroot, $2; $3"
  debian_root_stop "cannot make a $1 here (a container that forbids it?); $3"
}

# "FILE URL" for each line of this machine's apt sources that names a Debian archive; URL is
# its host's, as http://deb.debian.org.
debian_archives() {
  local file
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [[ ! -f $file ]] || sed -nE "s|^[^#]*(https?://[^/ ]+)/debian(-security)?/?( .*)?\$|$file \\1|p" "$file"
  done
}

debian_root_needs() {
  local need url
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
      mirror)
        [[ -n $(debian_archives) ]] || debian_root_stop "no Debian archive in /etc/apt/sources.list{,.d/}"
        while read -r url; do
          timeout 10 bash -c "exec 3<>/dev/tcp/${url#*://}/$([[ $url == https* ]] && echo 443 || echo 80)" \
            2>/dev/null || debian_root_stop "cannot reach the Debian mirror $url in 10 s"
        done < <(debian_archives | cut -d' ' -f2 | sort -u) ;;
    esac
  done
}

commands_needed() {
  local need
  for need; do
    command -v "${need%%=*}" >/dev/null ||
      debian_root_stop "needs ${need%%=*}, which this machine lacks (apt-get install ${need#*=})"
  done
}

# mmdebstrap's mounts are made in a mount namespace of its own, so they go when it ends, however
# it ends: removing a root can never reach through one into this machine's /dev. Its sources are
# this machine's Debian archives, for RELEASE, written into TARGET.sources/.
debian_mmdebstrap() {
  local release=$1 target=$2 file sources=()
  mkdir "$target.sources"
  # Unstable has no -updates or -security suites: the main archive alone.
  [[ $release != sid ]] || sources=("deb $(debian_archives | cut -d' ' -f2 | head -n 1)/debian sid main")
  [[ $release == sid ]] || while read -r file; do
    sources+=("$target.sources/${file##*/}")
    sed "s/\b$debian_release\b/$release/g" "$file" >"${sources[-1]}"
  done < <(debian_archives | cut -d' ' -f1 | sort -u)
  unshare --mount --propagation private mmdebstrap "${@:3}" "$release" "$target" "${sources[@]}"
}

# shellcheck disable=SC2317 # reached through the trap, which shellcheck 0.9 does not follow
debian_root_remove() {
  if [[ ${KEEP_ROOT:-} == 1 ]]; then echo "$0: the root is kept in $root" >&2
  else rm -rf --one-file-system "$debian_root_work"; fi
}

debian_root_make() {
  local release=$1
  debian_root_needs root mounts mirror
  debian_root_work=$(mktemp -d --tmpdir "debian-root-$release.XXXXXX")
  chmod 755 "$debian_root_work" # apt's unprivileged _apt user fetches into the root
  root=$debian_root_work/root
  trap debian_root_remove EXIT
  trap 'exit 130' INT && trap 'exit 143' TERM
  debian_mmdebstrap "$release" "$root" --mode=root --variant=minbase "${@:2}" ||
    debian_root_stop "mmdebstrap could not make a root of $release"
}

# The root is entered by pivot_root in a mount namespace of its own, not by chroot, in which the
# kernel gives sbuild and the emulators no user namespace; the mounts go with the namespace.
debian_root_enter() {
  cp -L /etc/resolv.conf "$1/etc/resolv.conf"
  # shellcheck disable=SC2016 # $1 is the inner shell's: the root
  unshare --mount --propagation private bash -ec '
    root=$1
    shift
    mount --bind "$root" "$root" # pivot_root takes a mount point for the new root
    for fs in /proc /sys /dev /dev/pts; do mount --bind "$fs" "$root$fs"; done
    cd "$root" && mkdir -p .host && pivot_root . .host
    umount --lazy /.host && rmdir /.host && cd /
    exec "$@"' bash "$@"
}

# The caller decides what a failure ends: a script under set -e ends with it.
quietly() {
  "${@:2}" >"$1" 2>&1 && return
  local status=$?
  cat "$1" >&2
  echo "failed: ${*:2}" >&2
  return "$status"
}

# What readelf -h says of a program for each Debian architecture: class, byte order, machine,
# and for ARM the floating-point ABI that tells armhf from armel. A build that fell back to the
# native compiler would give an amd64 program that every later step took for a foreign one.
declare -gA debian_elf=(
  [amd64]='ELF64, little endian, Advanced Micro Devices X86-64'
  [arm64]='ELF64, little endian, AArch64'
  [armel]='ELF32, little endian, ARM, soft-float ABI'
  [armhf]='ELF32, little endian, ARM, hard-float ABI'
  [i386]='ELF32, little endian, Intel 80386'
  [ppc64el]='ELF64, little endian, PowerPC64'
  [riscv64]='ELF64, little endian, RISC-V'
  [s390x]='ELF64, big endian, IBM S/390'
)
debian_program_for() {
  local found
  found=$(readelf -h "$2" | awk -F ': +' '
    $1 ~ /Class$/ { class = $2 } $1 ~ /Data$/ { data = $2; sub(/.*, /, "", data) }
    $1 ~ /Machine$/ { machine = $2 }
    $1 ~ /Flags$/ && match($2, /(hard|soft)-float ABI/) { abi = ", " substr($2, RSTART, RLENGTH) }
    END { print class ", " data ", " machine abi }')
  [[ -v debian_elf[$1] && $found == "${debian_elf[$1]}" ]] ||
    { echo "$0: $2 is not for $1 (${debian_elf[$1]:-an architecture unknown here}): $found" >&2; return 1; }
}

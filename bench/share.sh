# shellcheck shell=bash
# The slow share of the bench: builds bench/slowfs.c, mounts it over a directory and unmounts it.
# Sourced by bench/run.sh and bench/calls.sh; not part of the test run.
#
#   share_build DIR                       builds DIR/slowfs (again when slowfs.c is newer)
#   share_mount SOURCE MOUNTPOINT OPTIONS mounts SOURCE at MOUNTPOINT with slowfs -o OPTIONS
#   share_unmount MOUNTPOINT              unmounts it and waits for the daemon to end
#   share_unmount_all                     unmounts every mount made here (for an EXIT trap)
#
# Needs as_root (the caller's), a C compiler, pkg-config and libfuse3's headers; installs
# libfuse3-dev and pkg-config with apt-get when they are missing. Mounting needs root, or
# fusermount3 (Debian's fuse3) for anyone else: fuse3 is installed only then, since on Debian it
# replaces the fuse 2 package that other tools of the machine (bindfs) came with, and root does
# not need it: libfuse mounts and unmounts by itself for root.

share_bench_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
share_daemons=()   # "pid mountpoint" of every mount made here

share_build() {  # dir
  local packages=()
  pkg-config --exists fuse3 2>/dev/null || packages+=(libfuse3-dev)
  command -v pkg-config >/dev/null || packages+=(pkg-config)
  command -v cc >/dev/null || packages+=(gcc)
  if [ "$(id -u)" -ne 0 ] && ! command -v fusermount3 >/dev/null; then packages+=(fuse3); fi
  if [ ${#packages[@]} -gt 0 ]; then
    echo "Installing ${packages[*]} ..."
    as_root apt-get update -qq
    DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq --no-install-recommends "${packages[@]}" >/dev/null
  fi
  [ -e /dev/fuse ] || { echo "share: no /dev/fuse on this machine" >&2; return 1; }
  slowfs=$1/slowfs
  if [ ! -x "$slowfs" ] || [ "$share_bench_dir/slowfs.c" -nt "$slowfs" ]; then
    # shellcheck disable=SC2046  # pkg-config's flags are words
    cc -O2 -Wall -Wextra -std=gnu11 -o "$slowfs" "$share_bench_dir/slowfs.c" $(pkg-config --cflags --libs fuse3)
  fi
}

share_mounted() { findmnt -n -M "$1" >/dev/null 2>&1; }

share_detach() {  # mountpoint
  if command -v fusermount3 >/dev/null; then fusermount3 -u "$1"; else as_root umount "$1"; fi
}

share_mount() {  # source mountpoint options
  local source=$1 at=$2 options=$3
  mkdir -p "$at"
  # A mount left by a run that was killed (its daemon gone: "Transport endpoint is not connected").
  if share_mounted "$at"; then share_detach "$at" 2>/dev/null || as_root umount -l "$at"; fi
  # In the foreground and in the background of this shell, so that its number is known and its
  # end can be waited for; its messages go beside the mount.
  "$slowfs" -f -o "$options" "$source" "$at" 2>>"$at.log" &
  local pid=$!
  local tries=0
  until share_mounted "$at"; do
    if ! kill -0 "$pid" 2>/dev/null || [ $((tries += 1)) -gt 100 ]; then
      echo "share: slowfs did not mount $source at $at:" >&2
      cat "$at.log" >&2
      return 1
    fi
    sleep 0.05
  done
  share_daemons+=("$pid $at")
}

share_unmount() {  # mountpoint
  local at=$1 i entry pid
  for i in "${!share_daemons[@]}"; do
    entry=${share_daemons[$i]}
    [ "${entry#* }" = "$at" ] || continue
    pid=${entry%% *}
    share_mounted "$at" && share_detach "$at"
    # The daemon writes its counts after the unmount: they are complete once it has ended.
    wait "$pid" 2>/dev/null || true
    unset "share_daemons[$i]"
  done
}

share_unmount_all() {
  local entry
  for entry in "${share_daemons[@]}"; do share_unmount "${entry#* }"; done
}

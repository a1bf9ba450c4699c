#!/usr/bin/env bash
# Windows disks for the read-only attribute tests: a small file system image made here, its files
# given the Windows read-only attribute the way each file system keeps it, mounted with one driver.
#
#   fs_images.sh up KIND DIR SOURCE   copies SOURCE's files (plain 8.3 names) into the root of a new
#                                     KIND disk mounted at DIR/mnt, the ones named MARKED* carrying
#                                     the read-only attribute, and prints nothing on success
#   fs_images.sh down DIR             unmounts DIR/mnt and frees what up took
#
# KIND names a driver: ntfs-3g, ntfs3 (kernel), vfat (kernel), exfat (kernel), exfat-fuse,
# or samba: a plain directory of this machine shared by a private smbd on the loopback interface,
# through which smbclient sets the attribute, as a Windows client would; Samba keeps it in the
# extended attribute user.DOSATTRIB. The attribute is set on the image before the driver under
# test mounts it (by ntfs-3g for NTFS, by mtools for FAT, by a patch of the directory entry for
# exFAT, whose tools have no way to set it), so each driver shows what a disk from Windows holds.
# A kernel driver this machine lacks ends `up` with exit code 77 and a line that says so. Needs
# root, loop devices and FUSE.
set -euo pipefail

die() { echo "fs_images.sh: $*" >&2; exit 1; }
skip() { echo "fs_images.sh: $*" >&2; exit 77; }
have_kernel_fs() { grep -qw "$1" /proc/filesystems; }

# The exFAT entry set (File, Stream Extension, File Name entries) of NAME in the root directory of
# IMAGE gets the read-only bit in its FileAttributes, and its SetChecksum is computed again.
exfat_mark() {
  local image=$1 name=$2
  u32() { od -An -tu4 -j "$1" -N4 "$image" | tr -d ' '; }
  u8() { od -An -tu1 -j "$1" -N1 "$image" | tr -d ' '; }
  local sector=$((1 << $(u8 108))) cluster=$((1 << ($(u8 108) + $(u8 109))))
  local dir=$(( ($(u32 88) * sector) + ($(u32 96) - 2) * cluster ))
  local -a b
  mapfile -t b < <(od -An -tu1 -v -w1 -j "$dir" -N "$cluster" "$image" | tr -d ' ')
  local off
  for ((off = 0; off + 96 <= cluster; off += 32)); do
    [ "${b[off]}" -eq $((0x85)) ] && [ "${b[off + 32]}" -eq $((0xC0)) ] || continue
    local count=${b[off + 1]} length=${b[off + 35]} text="" c i
    # The name in UTF-16, 15 units to each File Name entry (the third entry on); ASCII names only.
    for ((c = 0; c < length; ++c)); do
      text+=$(printf "\\x$(printf %02x "${b[off + 64 + 32 * (c / 15) + 2 + 2 * (c % 15)]}")")
    done
    [ "$text" = "$name" ] || continue
    b[off + 4]=$((b[off + 4] | 1))
    local sum=0
    for ((i = 0; i < (count + 1) * 32; ++i)); do
      ((i == 2 || i == 3)) && continue
      sum=$(( (((sum << 15) | (sum >> 1)) + b[off + i]) & 0xFFFF ))
    done
    printf "\\x$(printf %02x $((sum & 255)))\\x$(printf %02x $((sum >> 8)))\\x$(printf %02x "${b[off + 4]}")" |
      dd of="$image" bs=3 seek=$((dir + off + 2)) oflag=seek_bytes iflag=fullblock count=1 conv=notrunc status=none
    return 0
  done
  die "no exFAT entry for $name in $image"
}

# Images are mounted through a loop device: the FUSE drivers then mount them as block devices
# (fuseblk), whose unmount waits until the driver has written everything back.
attach() { losetup -f --show "$1"; }

# Makes DIR/image of the family KIND belongs to, holding SOURCE's files with the attribute set.
make_image() {
  local kind=$1 dir=$2 source=$3 image=$2/image f
  truncate -s 16M "$image"
  case $kind in
    ntfs-3g | ntfs3)
      mkntfs -F -q -f "$image" >/dev/null 2>&1 || die "mkntfs failed"
      mkdir -p "$dir/make"
      local loop
      loop=$(attach "$image")
      ntfs-3g "$loop" "$dir/make"
      cp "$source"/* "$dir/make/"
      for f in "$dir"/make/MARKED*; do setfattr -n system.ntfs_attrib_be -v 0x00000021 "$f"; done
      umount "$dir/make"
      losetup -d "$loop"
      ;;
    vfat)
      mkfs.vfat "$image" >/dev/null
      for f in "$source"/*; do mcopy -i "$image" "$f" "::$(basename "$f")"; done
      for f in "$source"/MARKED*; do mattrib -i "$image" +r "::$(basename "$f")"; done
      ;;
    exfat | exfat-fuse)
      mkfs.exfat "$image" >/dev/null
      mkdir -p "$dir/make"
      local loop
      loop=$(attach "$image")
      mount.exfat-fuse "$loop" "$dir/make" >/dev/null
      cp "$source"/* "$dir/make/"
      umount "$dir/make"
      losetup -d "$loop"
      for f in "$source"/MARKED*; do exfat_mark "$image" "$(basename "$f")"; done
      fsck.exfat -n "$image" >/dev/null || die "the patched exFAT image does not check clean"
      ;;
  esac
}

# Shares DIR/mnt through a private smbd on 127.0.0.1 and sets the attribute through smbclient.
samba_mark() {
  local dir=$1 f port
  mkdir -p "$dir/smb"/{state,private,lock,cache}
  for port in $((20000 + RANDOM % 20000)) $((20000 + RANDOM % 20000)) $((20000 + RANDOM % 20000)); do
    cat >"$dir/smb/smb.conf" <<EOF
[global]
  smb ports = $port
  interfaces = 127.0.0.1
  bind interfaces only = yes
  state directory = $dir/smb/state
  private dir = $dir/smb/private
  lock directory = $dir/smb/lock
  cache directory = $dir/smb/cache
  pid directory = $dir/smb/lock
  log file = $dir/smb/log
  map to guest = Bad User
  server role = standalone server
  load printers = no
  disable spoolss = yes
[disk]
  path = $dir/mnt
  read only = no
  guest ok = yes
  force user = root
EOF
    # In a session of its own: smbd signals its whole process group as it ends.
    setsid smbd --foreground --no-process-group -s "$dir/smb/smb.conf" </dev/null >"$dir/smb/out" 2>&1 &
    echo $! >"$dir/smb/pid"
    local tries
    for tries in $(seq 50); do
      smbclient "//127.0.0.1/disk" -p "$port" -N -s "$dir/smb/smb.conf" -c 'ls' >/dev/null 2>&1 && break
      sleep 0.2
    done
    if smbclient "//127.0.0.1/disk" -p "$port" -N -s "$dir/smb/smb.conf" -c 'ls' >/dev/null 2>&1; then
      for f in "$dir"/mnt/MARKED*; do
        smbclient "//127.0.0.1/disk" -p "$port" -N -s "$dir/smb/smb.conf" -c "setmode $(basename "$f") +r" >/dev/null
      done
      stop_smbd "$dir"
      return 0
    fi
    stop_smbd "$dir"
  done
  die "smbd did not answer on 127.0.0.1 (see $dir/smb/log*)"
}

stop_smbd() {
  local pidfile=$1/smb/pid
  [ -f "$pidfile" ] || return 0
  local pid
  pid=$(cat "$pidfile")
  kill "$pid" 2>/dev/null || true
  local i
  for i in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  rm -f "$pidfile"
}

up() {
  local kind=$1 dir=$2 source=$3
  case $kind in
    ntfs3 | vfat | exfat) have_kernel_fs "$kind" || skip "this kernel has no $kind driver" ;;
    ntfs-3g | exfat-fuse | samba) ;;
    *) die "unknown kind $kind" ;;
  esac
  mkdir -p "$dir/mnt"
  if [ "$kind" = samba ]; then
    cp "$source"/* "$dir/mnt/"
    samba_mark "$dir"
    return 0
  fi
  make_image "$kind" "$dir" "$source"
  local loop
  loop=$(attach "$dir/image")
  echo "$loop" >"$dir/loop"
  case $kind in
    ntfs-3g) ntfs-3g "$loop" "$dir/mnt" ;;
    ntfs3 | vfat | exfat) mount -t "$kind" "$loop" "$dir/mnt" ;;
    exfat-fuse) mount.exfat-fuse "$loop" "$dir/mnt" >/dev/null ;;
  esac
}

down() {
  local dir=$1
  stop_smbd "$dir"
  if mountpoint -q "$dir/mnt" 2>/dev/null; then umount "$dir/mnt" || umount -l "$dir/mnt"; fi
  if mountpoint -q "$dir/make" 2>/dev/null; then umount "$dir/make" || umount -l "$dir/make"; fi
  if [ -f "$dir/loop" ]; then losetup -d "$(cat "$dir/loop")" 2>/dev/null || true; rm -f "$dir/loop"; fi
}

case ${1:-} in
  up) [ $# -eq 4 ] || die "usage: up KIND DIR SOURCE"; up "$2" "$3" "$4" ;;
  down) [ $# -eq 2 ] || die "usage: down DIR"; down "$2" ;;
  *) die "usage: fs_images.sh up KIND DIR SOURCE | down DIR" ;;
esac

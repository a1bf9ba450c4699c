#!/usr/bin/env bash
# Opens and closes what the Windows second-tree tests need of the host (CTest fixture wine_mirror):
#
#   mirror.sh start STATE_DIR DIR   a FUSE mirror (bindfs) of DIR/src at DIR/view, shown to Wine as
#                                   drive Y:, and DIR/links, whose old\a is a host link to its
#                                   new\b, and whose walked\new\hostlink is one to walked\target
#                                   (Wine cannot make a directory link itself); and DIR/logs, whose
#                                   start directories each hold a tolvarin.txt that leads elsewhere:
#                                   a host link to a file of logs/new (of one name), a second name of
#                                   another, a link to its directory, a link to a name there that
#                                   nothing holds, a FIFO and a link to /dev/null; or a plain file
#                                   (readonly, which the test marks read-only); and
#                                   DIR/devices, whose new and old hold directories named as devices
#                                   (CON, aux.x, Com1, NUL), each with a file f
#   mirror.sh stop STATE_DIR DIR    undoes both
#
# A machine that refuses the FUSE mount fails the start with what bindfs said.
set -euo pipefail
action=$1
state=$2
dir=$3
here=$(cd "$(dirname "$0")" && pwd)
source "$here/wine-env.sh"
export WINEPREFIX="$state/prefix"

stop() {
  rm -f "$WINEPREFIX/dosdevices/y:"
  if mountpoint -q "$dir/view" 2>/dev/null; then
    fusermount -u "$dir/view" 2>/dev/null || umount -l "$dir/view"
  fi
  rm -rf "$dir"
}

start() {
  stop
  mkdir -p "$dir/src" "$dir/view" "$dir/links/old" "$dir/links/new/b"
  ln -s ../new/b "$dir/links/old/a"
  mkdir -p "$dir/links/walked/new" "$dir/links/walked/target"
  ln -s ../target "$dir/links/walked/new/hostlink"
  mkdir -p "$dir/logs/new"
  printf "second tree's own bytes\n" >"$dir/logs/new/keep.txt"
  printf "second tree's own bytes\n" >"$dir/logs/new/linked.txt"
  for kind in symlink hardlink dirlink dangling fifo devnull readonly; do mkdir -p "$dir/logs/$kind"; done
  ln -s ../new/linked.txt "$dir/logs/symlink/tolvarin.txt"
  ln -s ../new/made-by-the-log.txt "$dir/logs/dangling/tolvarin.txt"
  printf "the user's own log\n" >"$dir/logs/readonly/tolvarin.txt"
  ln "$dir/logs/new/keep.txt" "$dir/logs/hardlink/tolvarin.txt"
  ln -s ../new "$dir/logs/dirlink/tolvarin.txt"
  mkfifo "$dir/logs/fifo/tolvarin.txt"
  ln -s /dev/null "$dir/logs/devnull/tolvarin.txt"
  for device in CON aux.x Com1 NUL; do
    for side in new old; do
      mkdir -p "$dir/devices/$side/$device"
      printf 'same\n' >"$dir/devices/$side/$device/f"
    done
  done
  if ! bindfs "$dir/src" "$dir/view"; then
    echo "the Windows second-tree tests need FUSE: bindfs could not mirror $dir/src" >&2
    return 1
  fi
  ln -sfn "$dir/view" "$WINEPREFIX/dosdevices/y:"
  echo "drive Y: is a FUSE mirror of $dir/src"
}

case $action in
  start) start ;;
  stop) stop ;;
  *) echo "usage: mirror.sh start|stop STATE_DIR DIR" >&2; exit 2 ;;
esac

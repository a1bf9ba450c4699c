#!/usr/bin/env bash
# Opens and closes the Wine session of a test run (CTest fixture wine_session):
#
#   session.sh start STATE_DIR   makes the prefix if needed, starts a virtual display (Xvfb) and
#                                a Wine server that stays up between the test programs
#   session.sh stop STATE_DIR    ends both
#
# It also makes STATE_DIR/full, a tmpfs of 4 KiB already full, where a log can be created but not
# written (the fault tests' full disk), and takes it away at the stop.
#
# Everything waits a bounded time; the display and the server are found again by their files in
# STATE_DIR, so a stop from another shell ends what a start began.
set -euo pipefail
action=$1
state=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/wine-env.sh"

stop() {
  if mountpoint -q "$state/full" 2>/dev/null; then umount "$state/full" || umount -l "$state/full"; fi
  export WINEPREFIX="$state/prefix"
  if [ -d "$WINEPREFIX" ]; then
    timeout 20 "$WINE_SERVER" -k 2>/dev/null || true
  fi
  if [ -s "$state/xvfb.pid" ]; then
    local pid
    pid=$(cat "$state/xvfb.pid")
    if [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = Xvfb ]; then
      kill "$pid" 2>/dev/null || true
      for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      kill -9 "$pid" 2>/dev/null || true
    fi
  fi
  rm -f "$state/xvfb.pid" "$state/display"
}

start() {
  stop
  mkdir -p "$state/full"
  if ! mount -t tmpfs -o size=4k,mode=0777 tmpfs "$state/full" ||
     ! dd if=/dev/zero of="$state/full/filler" bs=4096 count=1 status=none 2>/dev/null; then
    echo "the Windows fault tests need a tmpfs of their own (root): $state/full" >&2
  fi
  wine_prefix_ready "$state"
  # -displayfd picks a free display and writes its number once the server accepts clients.
  rm -f "$state/display.new"
  setsid Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp \
    3>"$state/display.new" >"$state/xvfb.log" 2>&1 </dev/null &
  echo $! >"$state/xvfb.pid"
  for _ in $(seq 100); do
    [ -s "$state/display.new" ] && break
    sleep 0.1
  done
  if [ ! -s "$state/display.new" ]; then
    echo "Xvfb did not start; see $state/xvfb.log" >&2
    stop
    return 1
  fi
  tr -d '\n' <"$state/display.new" >"$state/display"
  rm -f "$state/display.new"
  # A server that outlives each program saves every test the start-up of a new one; it ends by
  # itself a minute after the last program if nobody stops it.
  "$WINE_SERVER" -p60 </dev/null >/dev/null 2>&1
  # Wine's own processes (services, the desktop) start with the first program of a server and
  # keep its standard streams open: started here, they hold /dev/null, not the output pipe of a
  # test that CTest would then wait on until the server ends.
  DISPLAY=":$(cat "$state/display")" timeout 120 "$WINE_LOADER" wineboot </dev/null >/dev/null 2>&1
  echo "Wine session open on display :$(cat "$state/display")"
}

case $action in
  start) start ;;
  stop) stop ;;
  *) echo "usage: session.sh start|stop STATE_DIR" >&2; exit 2 ;;
esac

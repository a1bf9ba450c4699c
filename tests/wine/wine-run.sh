#!/usr/bin/env bash
# Runs a Windows program of the build under Wine; the cross-compiling emulator of the Windows
# build (cmake/mingw-w64-x86_64.cmake), so CTest runs the Windows tests through it.
#
#   wine-run.sh STATE_DIR PROGRAM [ARGUMENT...]
#
# STATE_DIR holds the build's own Wine prefix, made on first use, and, while a test session is
# open (session.sh), the number of its virtual display. The exit code is the program's.
set -euo pipefail
state=$1
shift
here=$(cd "$(dirname "$0")" && pwd)
source "$here/wine-env.sh"
wine_prefix_ready "$state"
if [ -s "$state/display" ]; then
  export DISPLAY=":$(cat "$state/display")"
else
  # Without a session there is no display: a program that shows a window fails at once rather
  # than on a desktop nobody sees.
  unset DISPLAY
fi
exec "$WINE_LOADER" "$@"

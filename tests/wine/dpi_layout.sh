#!/usr/bin/env bash
# Plays the layout tests of Tolvarin.exe's dialogs (resources_test_win32.cpp) at other scales of
# the screen, each in a Wine session of its own:
#
#   dpi_layout.sh STATE_DIR RESOURCE_TESTS_EXE DPI...     (144 is 150 %, 192 is 200 %)
#
# The scale belongs to the whole Wine prefix, so STATE_DIR holds a prefix apart from the one the
# other Windows tests share at 96 dpi. Fails when a test fails at any of the scales.
set -euo pipefail
state=$1
tests=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/wine-env.sh"

trap '"$here/session.sh" stop "$state" >/dev/null 2>&1 || true' EXIT
status=0
for dpi in "$@"; do
  "$here/session.sh" stop "$state"
  wine_set_dpi "$state" "$dpi"
  "$here/session.sh" start "$state"
  echo "layout at $dpi dpi"
  TOLVARIN_EXPECT_DPI=$dpi "$here/wine-run.sh" "$state" "$tests" --gtest_filter='Layout.*' || status=1
done
exit $status

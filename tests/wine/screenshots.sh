#!/usr/bin/env bash
# Photographs every dialog of Tolvarin.exe under Wine on a virtual display, for the README:
#
#   tests/wine/screenshots.sh [BUILD_DIR [OUT_DIR [DPI]]]   (defaults: build/windows, docs, 96)
#
# Plays the whole-run example (C:\WORK, C:\OLD with a.txt and b.txt, C:\NEW with a.txt, b.txt
# and c.txt, in the build's own Wine prefix) and a run whose first answer is no directory, and
# writes OUT_DIR/dialog-*.png, each cut to its dialog. Needs Xvfb, Wine and ImageMagick's import.
# A DPI other than 96 (144 is 150 %, 192 is 200 %) shows the dialogs at that scale, in the Wine
# prefix dpi_layout.sh uses, so that the tests' own prefix stays at 96.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build/windows}" && pwd)
out=$(mkdir -p "${2:-$root/docs}" && cd "${2:-$root/docs}" && pwd)
dpi=${3:-96}
state=$build/wine
if [ "$dpi" != 96 ]; then
  state=$build/wine-dpi
  source "$here/wine-env.sh"
  "$here/session.sh" stop "$state"
  wine_set_dpi "$state" "$dpi"
fi
driver=$build/tests/wine/tolvarin_driver.exe
program=$build/Tolvarin.exe
for file in "$driver" "$program"; do
  [ -f "$file" ] || { echo "no $file: build the windows preset first" >&2; exit 1; }
done
command -v import >/dev/null || { echo "ImageMagick's import is needed" >&2; exit 1; }

"$here/session.sh" start "$state"
trap '"$here/session.sh" stop "$state"' EXIT
display=":$(cat "$state/display")"

# The trees live in the prefix's drive C:, so the dialogs show the paths a Windows user would.
drive_c=$state/prefix/drive_c
hold=$(mktemp -d /tmp/tolvarin-shots-XXXXXX)
trap 'rm -rf "$hold" "$drive_c/WORK" "$drive_c/OLD" "$drive_c/NEW"; "$here/session.sh" stop "$state"' EXIT

make_trees() {
  rm -rf "$drive_c/WORK" "$drive_c/OLD" "$drive_c/NEW"
  mkdir -p "$drive_c/WORK" "$drive_c/OLD" "$drive_c/NEW"
  head -c 100 /dev/urandom >"$drive_c/NEW/a.txt"
  cp "$drive_c/NEW/a.txt" "$drive_c/OLD/a.txt"
  head -c 50 /dev/urandom >"$drive_c/NEW/b.txt"
  head -c 60 /dev/urandom >"$drive_c/OLD/b.txt"
  printf 'c' >"$drive_c/NEW/c.txt"
}

# shoot NAME... -- ANSWER...: runs the program through the driver, photographing the Nth dialog
# as OUT_DIR/dialog-NAME.png (the Nth NAME; "-" lets it pass unphotographed) while it waits.
shoot() {
  local names=()
  while [ "$1" != -- ]; do names+=("$1"); shift; done
  shift
  rm -f "$hold"/dialog-*
  "$here/wine-run.sh" "$state" "$driver" --hold "Z:${hold//\//\\}" "$program" 'C:\WORK' \
    "Z:${hold//\//\\}" "$@" >"$hold/transcript.txt" &
  local runner=$!
  local n=0
  for name in "${names[@]}"; do
    n=$((n + 1))
    for _ in $(seq 300); do [ -e "$hold/dialog-$n.ready" ] && break; sleep 0.1; done
    if [ ! -e "$hold/dialog-$n.ready" ]; then
      echo "dialog $n ($name) did not appear" >&2
      kill "$runner" 2>/dev/null || true
      cat "$hold/transcript.txt" >&2 || true
      return 1
    fi
    if [ "$name" != - ]; then
      read -r left top width height <"$hold/dialog-$n.ready"
      # Let the dialog finish painting before it is photographed.
      sleep 0.5
      DISPLAY=$display import -window root -crop "${width}x${height}+${left}+${top}" +repage \
        "$out/dialog-$name.png"
      echo "$out/dialog-$name.png"
    fi
    touch "$hold/dialog-$n.go"
  done
  wait "$runner" || true
  cat "$hold/transcript.txt"
}

make_trees
shoot 1-notice 2-first-directory 3-second-directory 4-times 5-summary 6-results -- \
  ok 'ok=C:\OLD' 'ok=C:\NEW' ok ok ok
make_trees
shoot - - - invalid-directory -- ok 'ok=C:\MISSING' 'ok=C:\NEW' ok

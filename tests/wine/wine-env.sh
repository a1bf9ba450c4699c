# Sourced by the Wine scripts of the tests: one place for the loader, the environment every Wine
# program of the tests sees, and the making of the prefix.

WINE_LOADER=${TOLVARIN_WINE_LOADER:-/usr/lib/wine/wine64}
WINE_SERVER=${TOLVARIN_WINE_SERVER:-/usr/lib/wine/wineserver}
WINE_FONTS=${TOLVARIN_WINE_FONTS:-/usr/share/wine/fonts}
export WINEDEBUG=-all
export WINEARCH=win64
# Wine would offer to download Mono and Gecko on first start, and wait for an answer.
export WINEDLLOVERRIDES="mscoree,mshtml="
# The user's regional settings in the prefix come from the locale: fixing it (English, United
# States; ANSI code page 1252) makes the dates, times and numbers the tests see the same for
# everyone who runs them.
# The locale sets the Windows code page: 1252 for C.UTF-8; a test that needs another gives its own
# (ja_JP.UTF-8: 932) in TOLVARIN_WINE_LOCALE. Wine reads the name; the locale need not be installed.
export LC_ALL=${TOLVARIN_WINE_LOCALE:-C.UTF-8}
unset LANG LANGUAGE

# Makes the prefix under STATE_DIR once; concurrent callers wait for the first one.
wine_prefix_ready() {
  local state=$1
  export WINEPREFIX="$state/prefix"
  [ -e "$state/prefix.ready" ] && return 0
  mkdir -p "$state"
  (
    flock -w 600 9
    if [ ! -e "$state/prefix.ready" ]; then
      DISPLAY= "$WINE_LOADER" wineboot --init >"$state/wineboot.log" 2>&1
      # Wine draws the windows' frames itself: there is no window manager on the virtual display,
      # and a window left to one waits two seconds for it each time it is hidden.
      DISPLAY= "$WINE_LOADER" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f \
        >>"$state/wineboot.log" 2>&1
      # Debian ships Wine's own fonts (Tahoma for the dialogs, Marlett for the title bar's close
      # box) without putting them where Wine looks for them; other fonts would stand in.
      if [ -d "$WINE_FONTS" ]; then
        mkdir -p "$WINEPREFIX/drive_c/windows/Fonts"
        cp "$WINE_FONTS"/* "$WINEPREFIX/drive_c/windows/Fonts/"
      fi
      # The registry reaches the disk when the server ends; later servers start from it.
      "$WINE_SERVER" -w
      touch "$state/prefix.ready"
    fi
  ) 9>"$state/prefix.lock"
}

# Sets the screen's dots per inch of the prefix under STATE_DIR (96 is 100 %, 144 is 150 %, 192
# is 200 %), as Windows' display settings would; programs started by a later Wine server see it.
# Stop the prefix's session first: the registry is written out when its server ends.
wine_set_dpi() {
  local state=$1 dpi=$2
  wine_prefix_ready "$state"
  DISPLAY= "$WINE_LOADER" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f \
    >/dev/null 2>&1
  "$WINE_SERVER" -w
}

#!/usr/bin/env bash
# Installs what the tests need, builds the program twice (optimised, and under AddressSanitizer
# with UndefinedBehaviorSanitizer) and runs every test against each build.
set -euo pipefail
cd "$(dirname "$0")/.."

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

packages=()
command -v tmux >/dev/null || packages+=(tmux)
command -v localedef >/dev/null && [ -d /usr/share/i18n/locales ] || packages+=(locales)
command -v cmp >/dev/null || packages+=(diffutils)
command -v setpriv >/dev/null || packages+=(util-linux)
if [ ${#packages[@]} -gt 0 ]; then
  as_root apt-get update -qq
  DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq "${packages[@]}" >/dev/null
fi
# The date and number tests need a 12-hour and a 24-hour locale with a comma for decimals.
for loc in en_US pt_PT; do
  if ! locale -a 2>/dev/null | grep -qi "^${loc}\.utf-\?8$"; then
    as_root localedef -i "$loc" -f UTF-8 "$loc.UTF-8"
  fi
done

jobs=$(nproc 2>/dev/null || echo 2)
for preset in release sanitize; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done

#!/usr/bin/env bash
# A manual page renders with no warning, neither by groff with every warning on nor by man:
#   man_lint.sh PAGE
set -euo pipefail
page=$1
[ -s "$page" ] || { echo "no manual page at $page" >&2; exit 1; }
warnings=$(groff -ww -z -man -Tutf8 "$page" 2>&1)
warnings+=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
if [ -n "$warnings" ]; then
  echo "$page renders with warnings:" >&2
  echo "$warnings" >&2
  exit 1
fi
# The page names the version it documents.
head -n 40 "$page" | grep -q '^\.TH TOLVARIN 1 "[0-9-]*" "tolvarin [0-9.]*"' ||
  { echo "$page has no .TH line naming its version" >&2; exit 1; }

#!/usr/bin/env bash
# Times the Windows program under Wine on the workloads S1 and S3 of bench/run.sh, beside the Linux
# program on the same files. Not part of the test run; nothing to meet.
#
#   bench/wine.sh WORKDIR [ROUNDS]
#
# WORKDIR is the one bench/run.sh filled (its full workloads under WORKDIR/full, S1 and S3 at
# least). It needs the Windows build (build/windows: Tolvarin.exe and the tests' dialog driver,
# tolvarin_driver.exe, made by the test command) and the Release program (build/release/tolvarin).
# The Windows program asks through dialogs: the driver answers them (OK, the two directories as
# Z:\ paths, OK to the closing messages), so every run also pays for six dialogs; an empty pair of
# trees measures that, and the table gives each workload less that cost. Medians of ROUNDS runs
# (default 5), the Linux and the Windows runs interleaved, page cache warm.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
work=${1:?usage: bench/wine.sh WORKDIR [ROUNDS]}
rounds=${2:-5}
work=$(cd "$work" && pwd)
exe=$repo/build/windows/Tolvarin.exe
driver=$repo/build/windows/tests/wine/tolvarin_driver.exe
linux=$repo/build/release/tolvarin
for f in "$exe" "$driver" "$linux"; do
  [ -e "$f" ] || { echo "wine.sh: $f is missing (the README's test command builds it)" >&2; exit 2; }
done
for w in s1 s3; do
  [ -f "$work/full/$w.made" ] || [ "$w" = s1 -a -f "$work/full/big.made" ] ||
    { echo "wine.sh: run bench/run.sh $work --only S1,S3 first" >&2; exit 2; }
done

# A Wine prefix and session of the bench's own, apart from the tests'.
state=$work/wine
"$repo/tests/wine/session.sh" start "$state" >/dev/null
trap '"$repo/tests/wine/session.sh" stop "$state" >/dev/null 2>&1 || true' EXIT
run_wine() { "$repo/tests/wine/wine-run.sh" "$state" "$@"; }

start=$work/start-wine
mkdir -p "$start" "$work/empty/old" "$work/empty/new"
winpath() { echo "Z:${1//\//\\}"; }

seconds_of() {  # command... -> wall seconds
  local t0 t1
  t0=$(date +%s%N)
  "$@" >/dev/null 2>&1 || { echo "wine.sh: failed: $*" >&2; exit 1; }
  t1=$(date +%s%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f\n", (b - a) / 1e9 }'
}
windows_run() {  # old new
  run_wine "$driver" --wait 3600 "$exe" "$(winpath "$start")" "$(winpath "$start")" \
    ok "ok=$(winpath "$1")" "ok=$(winpath "$2")" ok ok ok
}
linux_run() {  # old new
  (cd "$start" && printf '\n%s\n%s\n' "$1" "$2" | "$linux")
}
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

declare -A times
measure() {  # label old new
  local w l
  windows_run "$2" "$3" >/dev/null 2>&1 || true  # warms the page cache and Wine
  grep -q "Ficheiros eliminados: 0" "$start/tolvarin.txt" || { echo "wine.sh: the $1 run went wrong" >&2; cat "$start/tolvarin.txt" >&2; exit 1; }
  for ((r = 1; r <= rounds; r++)); do
    printf '\r  %s: round %d of %d ' "$1" "$r" "$rounds"
    w+=$(seconds_of windows_run "$2" "$3")$'\n'
    l+=$(seconds_of linux_run "$2" "$3")$'\n'
  done
  echo
  times[$1-windows]=$(printf '%s' "$w" | median)
  times[$1-linux]=$(printf '%s' "$l" | median)
}

echo "Windows program under Wine, $rounds rounds per workload"
measure empty "$work/empty/old" "$work/empty/new"
measure S1 "$work/full/s1/old" "$work/full/s1/new"
measure S3 "$work/full/s3/old" "$work/full/s3/new"

net() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a - b }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
{
  echo
  echo "| workload | Tolvarin.exe under Wine s | less the dialogs s | tolvarin on Linux s | less the dialogs s | Wine / Linux |"
  echo "|---|---|---|---|---|---|"
  echo "| empty pair (the dialogs alone) | ${times[empty-windows]} | — | ${times[empty-linux]} | — | — |"
  for w in S1 S3; do
    wn=$(net "${times[$w-windows]}" "${times[empty-windows]}")
    ln=$(net "${times[$w-linux]}" "${times[empty-linux]}")
    echo "| $w | ${times[$w-windows]} | $wn | ${times[$w-linux]} | $ln | $(ratio "$wn" "$ln") |"
  done
} | tee "$work/wine-table.md"

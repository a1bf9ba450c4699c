#!/usr/bin/env bash
# Counts the calls that cross to the file system per pair and per deletion: the system calls of
# tolvarin, diff -rq and rm -r on local trees (strace -f -c), and the requests that reach the
# slow share (bench/slowfs.c) when the same trees are behind it. Not part of the test run.
#
#   bench/calls.sh WORKDIR [--pairs N1,N2] [--dirs D] [--timeout S] [--delay MS] [--no-share]
#
# Each command runs on N1 pairs and on N2 pairs in the same D directories (defaults 200, 1,000
# and 10); a figure per pair is the difference of the two counts over N2 - N1, so that the
# start-up (the seal check, the dialogs, the log's first lines) and the directories, whose number
# does not change, drop out. tolvarin runs twice: on counterparts that are read-only (compared,
# kept) and on a fresh writable copy (compared, deleted); per deletion is the difference.
#   --timeout S  the share's look-up and attribute timeout (slowfs timeout=, default 1, as in
#                run.sh); with 0, every look-up and stat crosses
#   --delay MS   the share's delay (default 1, as in run.sh): with a timeout above 0 it decides
#                what is still cached when a call comes; with a timeout of 0 it changes nothing,
#                and --delay 0 gives the same counts quickly
#   --no-share   system calls only
# The tables go to standard output and to WORKDIR/calls/table.md.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
usage() { sed -n '6,19p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }

work=""
pairs="200,1000"
dirs=10
timeout=1
delay=1
share=1
while [ $# -gt 0 ]; do
  case "$1" in
    --pairs) pairs=$2; shift ;;
    --dirs) dirs=$2; shift ;;
    --timeout) timeout=$2; shift ;;
    --delay) delay=$2; shift ;;
    --no-share) share=0 ;;
    -h|--help) usage ;;
    -*) echo "calls.sh: unknown option $1" >&2; usage ;;
    *) [ -z "$work" ] || usage; work=$1 ;;
  esac
  shift
done
[ -n "$work" ] || usage
n1=${pairs%,*}; n2=${pairs#*,}
[ "$n2" -gt "$n1" ] || { echo "calls.sh: --pairs N1,N2 needs N2 > N1" >&2; exit 2; }

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
packages=()
command -v strace >/dev/null || packages+=(strace)
command -v diff >/dev/null || packages+=(diffutils)
command -v c++ >/dev/null || packages+=(g++)
if [ ${#packages[@]} -gt 0 ]; then
  echo "Installing ${packages[*]} ..."
  as_root apt-get update -qq
  DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq "${packages[@]}" >/dev/null
fi

tolvarin=${TOLVARIN:-$repo/build/release/tolvarin}
if [ -z "${TOLVARIN:-}" ] && [ ! -x "$tolvarin" ]; then
  echo "Building the Release program ..."
  (cd "$repo" && cmake --preset release >/dev/null && cmake --build --preset release --target tolvarin >/dev/null)
fi
[ -x "$tolvarin" ] || { echo "calls.sh: no program at $tolvarin" >&2; exit 2; }
tolvarin=$(cd "$(dirname "$tolvarin")" && pwd)/$(basename "$tolvarin")

mkdir -p "$work"
work=$(cd "$work" && pwd)
calls=$work/calls
trees=$calls/trees        # what the share shows
counts=$calls/counts      # one file of "name count" lines per command and size
start=$calls/start
rm -rf "$counts" "$start"
mkdir -p "$trees" "$counts" "$start"

generator=$work/make_workload
if [ ! -x "$generator" ] || [ "$repo/bench/make_workload.cpp" -nt "$generator" ]; then
  c++ -O2 -std=c++20 -o "$generator" "$repo/bench/make_workload.cpp"
fi
if [ "$share" -eq 1 ]; then
  # shellcheck source=bench/share.sh
  . "$repo/bench/share.sh"
  share_build "$work"
  trap share_unmount_all EXIT
fi

# N pairs in D directories: new (walked), old (read-only copy: kept), and del, a writable copy
# made again before every run that deletes.
for n in "$n1" "$n2"; do
  if [ ! -f "$trees/$n.made" ] || [ "$(cat "$trees/$n.made")" != "$dirs" ]; then
    rm -rf "${trees:?}/$n"
    "$generator" tree "$trees/$n/new" "$n" "$dirs" "$n"
    cp -a "$trees/$n/new" "$trees/$n/old"
    find "$trees/$n/old" -type f -exec chmod 0444 {} +
    echo "$dirs" >"$trees/$n.made"
  fi
done
fresh_copy() { rm -rf "${trees:?}/$1/del" && cp -a "$trees/$1/new" "$trees/$1/del"; }

# The commands, each given the directory that holds new, old and del (local or on the share).
# tolvarin reads its answers from a file, as in run.sh, and writes its log in $start.
cmd_tolvarin_keep() { printf '\n%s\n%s\n' "$1/old" "$1/new" >"$start/answers"; (cd "$start" && "$2" "$tolvarin" <"$start/answers" >"$start/out.txt" 2>&1); }
cmd_tolvarin_delete() { printf '\n%s\n%s\n' "$1/del" "$1/new" >"$start/answers"; (cd "$start" && "$2" "$tolvarin" <"$start/answers" >"$start/out.txt" 2>&1); }
cmd_diff() { "$2" diff -rq "$1/new" "$1/old" >"$start/out.txt" 2>&1; }
cmd_rm() { "$2" rm -r "$1/del" >"$start/out.txt" 2>&1; }
check_log() {  # what tolvarin.txt must say
  grep -qF -- "$1" "$start/tolvarin.txt" || { echo "calls.sh: the run went wrong:" >&2; cat "$start/tolvarin.txt" >&2; exit 1; }
}

# strace -c's table to "name count" lines.
strace_counts() {
  awk 'NF >= 5 && $4 ~ /^[0-9]+$/ && $NF != "total" { print $NF, $4 }' "$1"
}
runner_strace() { strace -f -c -o "$counts/strace.raw" -- "$@"; }
runner_plain() { "$@"; }

deletes() { [ "$1" = tolvarin_delete ] || [ "$1" = rm ]; }

run_case() {  # what n: counts one command on n pairs, locally and on the share
  local what=$1 n=$2
  if deletes "$what"; then fresh_copy "$n"; fi
  "cmd_$what" "$trees/$n" runner_strace || { echo "calls.sh: $what failed on $n pairs" >&2; exit 1; }
  strace_counts "$counts/strace.raw" >"$counts/sys-$what-$n"
  case "$what" in
    tolvarin_keep) check_log "Ficheiros eliminados: 0" ;;
    tolvarin_delete) check_log "Ficheiros eliminados: $n" ;;
  esac
  [ "$share" -eq 1 ] || return 0
  if deletes "$what"; then fresh_copy "$n"; fi
  # The share shows the n pairs' own directory, so that paths below it are as deep as in run.sh.
  share_mount "$trees/$n" "$calls/share" "delay=$delay,timeout=$timeout,stats=$counts/share-$what-$n"
  "cmd_$what" "$calls/share" runner_plain || { echo "calls.sh: $what failed on the share" >&2; exit 1; }
  share_unmount "$calls/share"
  case "$what" in
    tolvarin_keep) check_log "Ficheiros eliminados: 0" ;;
    tolvarin_delete) check_log "Ficheiros eliminados: $n" ;;
  esac
}

for what in tolvarin_keep tolvarin_delete diff rm; do
  for n in "$n1" "$n2"; do
    printf '\r  %s on %s pairs ' "$what" "$n"
    run_case "$what" "$n"
  done
done
echo

# Per pair: (count at n2 - count at n1) / (n2 - n1), for every name in either file.
per_pair() {  # kind what -> "name value" lines
  awk -v d=$((n2 - n1)) 'FNR == NR { a[$1] = $2; seen[$1]; next } { b[$1] = $2; seen[$1] }
    END { for (k in seen) printf "%s %.3f\n", k, (b[k] - a[k]) / d }' \
    "$counts/$1-$2-$n1" "$counts/$1-$2-$n2"
}

# One table: a row per name, columns tolvarin kept, tolvarin deleted, the deletion's own share,
# diff -rq, rm -r, and diff -rq then rm -r; the names most used by tolvarin first, the total last.
table() {  # kind
  local k=$1 what
  for what in tolvarin_keep tolvarin_delete diff rm; do per_pair "$k" "$what" >"$counts/$k.$what"; done
  awk '
    function f(x) { return (x < 0.005 && x > -0.005) ? "" : sprintf("%.2f", x) }
    function cells(a, b, c, d) { return f(a) " | " f(b) " | " f(b - a) " | " f(c) " | " f(d) " | " f(c + d) }
    { k = split(FILENAME, part, "."); v[part[k], $1] = $2; names[$1] }
    END {
      for (n in names) {
        a = v["tolvarin_keep", n]; b = v["tolvarin_delete", n]; c = v["diff", n]; d = v["rm", n]
        if (f(a) f(b) f(c) f(d) == "") continue
        # A forget only tells the share that the kernel dropped an inode: no round trip.
        if (n == "forget") { printf "%012.4f\t| forget (not a round trip, not in the total) | %s |\n", -0.5, cells(a, b, c, d); continue }
        printf "%012.4f\t| %s | %s |\n", b + 0, n, cells(a, b, c, d)
        ta += a; tb += b; tc += c; td += d
      }
      printf "%012.4f\t| **total** | %s |\n", -1, cells(ta, tb, tc, td)
    }' "$counts/$k.tolvarin_keep" "$counts/$k.tolvarin_delete" "$counts/$k.diff" "$counts/$k.rm" |
    sort -t "$(printf '\t')" -k1,1gr -k2,2 | cut -f2-
}

header="| call | tolvarin, pair kept | tolvarin, pair deleted | the deletion alone | \`diff -rq\`, pair | \`rm -r\`, file | \`diff -rq\` then \`rm -r\` |"
rule="|---|---|---|---|---|---|---|"
{
  echo
  echo "Calls per pair, from $n1 and $n2 pairs in $dirs directories (the difference over $((n2 - n1)) pairs)."
  echo
  echo "System calls (strace -f -c), local trees:"
  echo
  echo "$header"; echo "$rule"
  table sys
  if [ "$share" -eq 1 ]; then
    echo
    echo "Requests that reach the share (slowfs, delay=$delay ms, timeout=$timeout s), both trees behind it:"
    echo
    echo "$header"; echo "$rule"
    table share
  fi
} | tee "$calls/table.md"

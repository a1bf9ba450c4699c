#!/usr/bin/env bash
# Measures tolvarin side by side with the commands that do the same reading (cat, dd, cmp, cmp -l,
# diff -rq, and diff -rq followed by rm -r) and prints a table of medians and ratios, on local
# trees and on a slow share (bench/slowfs.c). Not part of the test run.
#
#   bench/run.sh WORKDIR [--quick] [--rounds N] [--cold] [--synced] [--only S1,S2,...]
#                [--share-delay MS] [--share-timeout S] [--share-threads N]
#
# WORKDIR receives the workloads (about 7 GB, kept and reused by later runs) and the results.
# Every round runs each command of a workload once, one after the other (A B A B ...), through
# hyperfine; the table gives the median over the rounds. The program is the Release build
# (build/release/tolvarin, built when missing), or the file named by $TOLVARIN.
#   --quick     small workloads and 3 rounds: checks that the bench works, measures nothing
#   --rounds N  rounds per workload (default 10; S4, S5 and SH4 use half as many, at least 3)
#   --cold      drop the page cache before every timed run of S1 to S3 (needs root); by default
#               the page cache is warm for every command alike
#   --synced    write S4's fresh copy out to the disk (sync) before each run, so that the
#               deletions free blocks on the disk; by default the copy is still in the page cache
#   --only L    only the workloads in the comma-separated list L (S1 to S5, SH3, SH4)
#   --share-delay MS    the share's delay before every request (default 1 ms)
#   --share-timeout S   how long the kernel keeps the share's look-ups and attributes (default 1 s)
#   --share-threads N   requests the share answers at once (default 8, as a server answers
#                       several; 1 answers them one at a time, as the bench's share did before)
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
usage() { sed -n '5,21p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }

work=""
quick=0
rounds=10
cold=0
synced=0
only="S1,S2,S3,S4,S5,SH3,SH4"
share_delay=1
share_timeout=1
share_threads=8
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) quick=1; rounds=3 ;;
    --rounds) rounds=$2; shift ;;
    --cold) cold=1 ;;
    --synced) synced=1 ;;
    --only) only=$2; shift ;;
    --share-delay) share_delay=$2; shift ;;
    --share-timeout) share_timeout=$2; shift ;;
    --share-threads) share_threads=$2; shift ;;
    -h|--help) usage ;;
    -*) echo "run.sh: unknown option $1" >&2; usage ;;
    *) [ -z "$work" ] || usage; work=$1 ;;
  esac
  shift
done
[ -n "$work" ] || usage
wanted() { [[ ",$only," == *",$1,"* ]]; }
half_rounds=$(( rounds / 2 < 3 ? 3 : rounds / 2 ))

# --- what the bench needs ------------------------------------------------------------------------
as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
packages=()
command -v hyperfine >/dev/null || packages+=(hyperfine)
[ -x /usr/bin/time ] || packages+=(time)
command -v cmp >/dev/null && command -v diff >/dev/null || packages+=(diffutils)
command -v c++ >/dev/null || packages+=(g++)
if [ ${#packages[@]} -gt 0 ]; then
  echo "Installing ${packages[*]} ..."
  as_root apt-get update -qq
  DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq "${packages[@]}" >/dev/null
fi
if [ "$cold" -eq 1 ] && ! [ -w /proc/sys/vm/drop_caches ]; then
  echo "run.sh: --cold needs to write /proc/sys/vm/drop_caches (root)" >&2
  exit 2
fi

tolvarin=${TOLVARIN:-$repo/build/release/tolvarin}
if [ -z "${TOLVARIN:-}" ] && [ ! -x "$tolvarin" ]; then
  echo "Building the Release program ..."
  (cd "$repo" && cmake --preset release >/dev/null && cmake --build --preset release --target tolvarin >/dev/null)
fi
[ -x "$tolvarin" ] || { echo "run.sh: no program at $tolvarin" >&2; exit 2; }
tolvarin=$(cd "$(dirname "$tolvarin")" && pwd)/$(basename "$tolvarin")

mkdir -p "$work"
work=$(cd "$work" && pwd)
results=$work/results
rm -rf "$results"
mkdir -p "$results" "$work/start" "$work/out"

generator=$work/make_workload
if [ ! -x "$generator" ] || [ "$repo/bench/make_workload.cpp" -nt "$generator" ]; then
  c++ -O2 -std=c++20 -o "$generator" "$repo/bench/make_workload.cpp"
fi

# --- workloads -----------------------------------------------------------------------------------
if [ "$quick" -eq 1 ]; then
  data=$work/quick
  big_bytes=$((64 * 1024 * 1024))
  s3_files=5000
  s5_sizes=(1000 5000 20000)
  share_files=200
else
  data=$work/full
  big_bytes=$((1024 * 1024 * 1024))
  s3_files=50000
  s5_sizes=(10000 50000 200000)
  share_files=1000
fi
share_dirs=10
files_per_dir=100
mkdir -p "$data"

# Makes a step's files once; the stamp records what was made, so a later run reuses them.
made() { [ -f "$data/$1.made" ] && [ "$(cat "$data/$1.made")" = "$2" ]; }
mark() { echo "$2" >"$data/$1.made"; }

# A pair of trees: the walked one (new) and an identical copy (old) whose files are read-only,
# so that every run finds the same files and deletes nothing.
make_tree_pair() {  # name files
  local name=$1 files=$2 dirs=$(( $2 / files_per_dir ))
  made "$name" "$files" && return
  echo "Making $name: $files files in $dirs directories ..."
  rm -rf "${data:?}/$name"
  "$generator" tree "$data/$name/new" "$files" "$dirs" "$files"
  cp -a "$data/$name/new" "$data/$name/old"
  find "$data/$name/old" -type f -exec chmod 0444 {} +
  mark "$name" "$files"
}

if wanted S1 || wanted S2; then
  if ! made big "$big_bytes"; then
    echo "Making the $big_bytes-byte pairs ..."
    rm -rf "$data/s1" "$data/s2"
    mkdir -p "$data/s1/new" "$data/s1/old" "$data/s2/new" "$data/s2/old"
    "$generator" big "$data/s1/new/big.bin" "$big_bytes" 1
    cp "$data/s1/new/big.bin" "$data/s1/old/big.bin"
    # S2 walks the same file (a second name for it) against a copy with 1,000 bytes changed.
    ln "$data/s1/new/big.bin" "$data/s2/new/big.bin"
    cp "$data/s1/new/big.bin" "$data/s2/old/big.bin"
    "$generator" flip "$data/s2/old/big.bin" 1000 2
    chmod 0444 "$data/s1/old/big.bin" "$data/s2/old/big.bin"
    mark big "$big_bytes"
  fi
fi
if wanted S3 || wanted S4; then make_tree_pair s3 "$s3_files"; fi
if wanted S5; then
  for n in "${s5_sizes[@]}"; do
    if [ "$n" -eq "$s3_files" ]; then make_tree_pair s3 "$n"; else make_tree_pair "s5-$n" "$n"; fi
  done
fi
s5_tree() { if [ "$1" -eq "$s3_files" ]; then echo s3; else echo "s5-$1"; fi; }
# The share's pair: the files of S3's kind, fewer (each call costs a round trip there), in 10
# directories; old is read-only, and SH4 deletes from a fresh copy, old4.
if wanted SH3 || wanted SH4; then
  if ! made share "$share_files $share_dirs"; then
    echo "Making the share's pair: $share_files files in $share_dirs directories ..."
    rm -rf "$data/share"
    "$generator" tree "$data/share/new" "$share_files" "$share_dirs" "$share_files"
    cp -a "$data/share/new" "$data/share/old"
    find "$data/share/old" -type f -exec chmod 0444 {} +
    mark share "$share_files $share_dirs"
  fi
fi
sync

# --- running -------------------------------------------------------------------------------------
q() { printf '%q' "$1"; }
start=$work/start
answers() {  # old new -> the file of answers: the notice, then the two directories
  local f=$work/answers-$(basename "$(dirname "$1")")-$(basename "$1")
  printf '\n%s\n%s\n' "$1" "$2" >"$f"
  echo "$f"
}
# The program reads its answers from standard input and writes tolvarin.txt in the directory it
# starts in; its console goes to a file, as every command's output does.
tolvarin_cmd() {  # old new label
  echo "cd $(q "$start") && $(q "$tolvarin") < $(q "$(answers "$1" "$2")") > $(q "$work/out/$3.txt") 2>/dev/null"
}

cold_prepare="sync; echo 3 > /proc/sys/vm/drop_caches"

# Runs the commands of one workload in rounds. Each round is one hyperfine call with one run of
# each command, in order; seconds (wall, user + system) of every run go to $results/LABEL.wall
# and LABEL.cpu.
measure() {  # label rounds prepare -- label1 cmd1 label2 cmd2 ...
  local label=$1 n=$2 prepare=$3
  shift 4
  local named=()
  while [ $# -gt 0 ]; do named+=(-n "$1" "$2"); shift 2; done
  local prep=()
  [ -n "$prepare" ] && prep=(--prepare "$prepare")
  for ((r = 1; r <= n; r++)); do
    printf '\r  %s: round %d of %d ' "$label" "$r" "$n"
    hyperfine --runs 1 --style none "${prep[@]}" --export-csv "$results/round.csv" "${named[@]}" \
      >>"$results/hyperfine.log" 2>&1 || { echo; echo "run.sh: a command failed, see $results/hyperfine.log" >&2; exit 1; }
    local name mean user system
    while IFS=, read -r name mean _ _ user system _; do
      echo "$mean" >>"$results/$name.wall"
      awk -v u="$user" -v s="$system" 'BEGIN { printf "%.6f\n", u + s }' >>"$results/$name.cpu"
    done < <(tail -n +2 "$results/round.csv")
  done
  echo
}

median() {  # file -> median of its numbers
  sort -g "$1" | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# Peak resident memory of the program in kilobytes: the median of three runs.
peak_kb() {  # old new label
  local cmd
  cmd=$(tolvarin_cmd "$1" "$2" "$3")
  for _ in 1 2 3; do
    /usr/bin/time -f '%M' -o "$results/$3.rss1" sh -c "$cmd"
    cat "$results/$3.rss1" >>"$results/$3.rss"
  done
  median "$results/$3.rss"
}

# A run whose log does not say what the workload must give stops the bench: a wrong result
# measures nothing.
expect_log() {  # what-it-must-contain...
  local line
  for line in "$@"; do
    grep -qF -- "$line" "$start/tolvarin.txt" || {
      echo "run.sh: tolvarin.txt lacks \"$line\"; the run went wrong:" >&2
      cat "$start/tolvarin.txt" >&2
      exit 1
    }
  done
}
check_run() {  # old new label expected-lines...
  local cmd
  cmd=$(tolvarin_cmd "$1" "$2" "$3")
  shift 3
  sh -c "$cmd" || { echo "run.sh: tolvarin failed: $cmd" >&2; exit 1; }
  expect_log "$@"
}

cache_prepare=""
[ "$cold" -eq 1 ] && cache_prepare=$cold_prepare
rows=()
row() { rows+=("$(printf '| %s ' "$@")|"); }
# A target of "—" is measured and reported, with nothing to meet.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
meets() { awk -v r="$1" -v t="$2" 'BEGIN { print (r <= t ? "yes" : "no") }'; }
secs() { awk -v s="$1" 'BEGIN { printf "%.3f", s }'; }

# With "wall" as the sixth argument only the wall time is held to the target: on the share the
# time goes in waiting for it, which no process's CPU time counts.
report_pair() {  # workload tolvarin-label reference-label reference-text target [wall]
  local tw rw tc rc r rcpu
  tw=$(median "$results/$2.wall"); rw=$(median "$results/$3.wall")
  tc=$(median "$results/$2.cpu"); rc=$(median "$results/$3.cpu")
  r=$(ratio "$tw" "$rw"); rcpu=$(ratio "$tc" "$rc")
  if [ "${6:-}" = wall ]; then
    row "$1" "$4" "$(secs "$tw")" "$(secs "$rw")" "$r" "$(secs "$tc")" "$(secs "$rc")" "$rcpu" "≤ $5" \
      "$(meets "$r" "$5") / —"
  elif [ "$5" = "—" ]; then
    row "$1" "$4" "$(secs "$tw")" "$(secs "$rw")" "$r" "$(secs "$tc")" "$(secs "$rc")" "$rcpu" "—" "—"
  else
    row "$1" "$4" "$(secs "$tw")" "$(secs "$rw")" "$r" "$(secs "$tc")" "$(secs "$rc")" "$rcpu" "≤ $5" \
      "$(meets "$r" "$5") / $(meets "$rcpu" "$5")"
  fi
}

# How busy the machine was: CPU pressure (the share of time some task waited for a CPU) and load.
machine_state() {
  local psi=""
  [ -r /proc/pressure/cpu ] && psi="CPU pressure $(awk '/^some/ { sub("avg10=", "", $2); sub("avg60=", "", $3); print $2 " % (10 s), " $3 " % (60 s)" }' /proc/pressure/cpu); "
  echo "${psi}load average $(cut -d' ' -f1-3 /proc/loadavg)"
}
state_before=$(machine_state)

echo "Program: $tolvarin"
echo "Rounds: $rounds (S4, S5, SH4: $half_rounds); page cache: $([ "$cold" -eq 1 ] && echo "dropped before every run of S1 to S3" || echo warm)"

s1_old=$data/s1/old; s1_new=$data/s1/new
if wanted S1; then
  echo "S1: one identical $big_bytes-byte pair, counterpart read-only"
  check_run "$s1_old" "$s1_new" s1-tolvarin "Ficheiros iguais" "Bytes: 0 Ficheiros eliminados: 0"
  dd_both="dd if=$(q "$s1_new/big.bin") of=/dev/null bs=30720 status=none && dd if=$(q "$s1_old/big.bin") of=/dev/null bs=30720 status=none"
  measure S1 "$rounds" "$cache_prepare" -- \
    s1-tolvarin "$(tolvarin_cmd "$s1_old" "$s1_new" s1-tolvarin)" \
    s1-cat "cat $(q "$s1_new/big.bin") $(q "$s1_old/big.bin") > /dev/null" \
    s1-dd "$dd_both > $(q "$work/out/s1-dd.txt")" \
    s1-cmp "cmp $(q "$s1_new/big.bin") $(q "$s1_old/big.bin") > $(q "$work/out/s1-cmp.txt")"
  report_pair S1 s1-tolvarin s1-cat "both files, cat to /dev/null" "$([ "$cold" -eq 1 ] && echo — || echo 1.30)"
  report_pair S1 s1-tolvarin s1-dd "both files, dd bs=30720" —
  report_pair S1 s1-tolvarin s1-cmp "cmp" "$([ "$cold" -eq 1 ] && echo — || echo 1.00)"
fi

if wanted S2; then
  echo "S2: the same pair with 1,000 scattered differing bytes"
  s2_old=$data/s2/old; s2_new=$data/s2/new
  check_run "$s2_old" "$s2_new" s2-tolvarin "***???*** Dif 1000 "
  measure S2 "$rounds" "$cache_prepare" -- \
    s2-tolvarin "$(tolvarin_cmd "$s2_old" "$s2_new" s2-tolvarin)" \
    s2-cmpl "cmp -l $(q "$s2_new/big.bin") $(q "$s2_old/big.bin") | wc -l > $(q "$work/out/s2-cmpl.txt")"
  [ "$(tr -d ' ' <"$work/out/s2-cmpl.txt")" = 1000 ] || { echo "run.sh: cmp -l did not find 1000 differences" >&2; exit 1; }
  report_pair S2 s2-tolvarin s2-cmpl 'cmp -l \| wc -l' "$([ "$cold" -eq 1 ] && echo — || echo 1.00)"
fi

s3_old=$data/s3/old; s3_new=$data/s3/new
s3_dirs=$(( s3_files / files_per_dir ))
if wanted S3; then
  echo "S3: $s3_files files of 100 B to 8 KB in $s3_dirs directories, counterparts read-only"
  check_run "$s3_old" "$s3_new" s3-tolvarin "Ficheiros: $s3_files   Directorios: $s3_dirs " \
    "Erros: Ficheiros ou directorios: 0 Bytes: 0 Ficheiros eliminados: 0"
  measure S3 "$rounds" "$cache_prepare" -- \
    s3-tolvarin "$(tolvarin_cmd "$s3_old" "$s3_new" s3-tolvarin)" \
    s3-diff "diff -rq $(q "$s3_new") $(q "$s3_old") > $(q "$work/out/s3-diff.txt")"
  report_pair S3 s3-tolvarin s3-diff "diff -rq" "$([ "$cold" -eq 1 ] && echo — || echo 0.60)"
fi

if wanted S4; then
  echo "S4: S3 with deletion, a fresh copy of the counterpart tree before every run (not timed)"
  s4_old=$data/s4/old
  refresh="rm -rf $(q "$s4_old") && mkdir -p $(q "$data/s4") && cp -a $(q "$s3_new") $(q "$s4_old") && sync"
  [ "$synced" -eq 1 ] || refresh=${refresh% && sync}
  sh -c "$refresh"
  check_run "$s4_old" "$s3_new" s4-tolvarin "Ficheiros eliminados: $s3_files"
  # diff -rq then rm -r of the same fresh copy: the same reading, then the deletions, by the two
  # commands a user would otherwise run; and rm -r alone, the deletions with nothing read.
  measure S4 "$half_rounds" "$refresh" -- s4-tolvarin "$(tolvarin_cmd "$s4_old" "$s3_new" s4-tolvarin)" \
    s4-diffrm "diff -rq $(q "$s3_new") $(q "$s4_old") > $(q "$work/out/s4-diff.txt") && rm -r $(q "$s4_old")" \
    s4-rm "rm -r $(q "$s4_old") > $(q "$work/out/s4-rm.txt")"
  report_pair S4 s4-tolvarin s4-diffrm "diff -rq, then rm -r of the copy" 1.00
  s4=$(median "$results/s4-tolvarin.wall"); s4cpu=$(median "$results/s4-tolvarin.cpu")
  per_second=$(awk -v n="$s3_files" -v t="$s4" 'BEGIN { printf "%.0f", n / t }')
  if [ -f "$results/s3-tolvarin.wall" ]; then
    row S4 "S3 (tolvarin, no deletion)" "$(secs "$s4")" "$(secs "$(median "$results/s3-tolvarin.wall")")" \
      "$(ratio "$s4" "$(median "$results/s3-tolvarin.wall")")" "$(secs "$s4cpu")" \
      "$(secs "$(median "$results/s3-tolvarin.cpu")")" "$(ratio "$s4cpu" "$(median "$results/s3-tolvarin.cpu")")" \
      "report files/s" "$per_second files/s"
  fi
  rm_wall=$(median "$results/s4-rm.wall"); rm_cpu=$(median "$results/s4-rm.cpu")
  row S4 "rm -r of the same copy (the deletions alone)" "$(secs "$s4")" "$(secs "$rm_wall")" \
    "$(ratio "$s4" "$rm_wall")" "$(secs "$s4cpu")" "$(secs "$rm_cpu")" "$(ratio "$s4cpu" "$rm_cpu")" "—" \
    "rm -r: $(awk -v n="$s3_files" -v t="$rm_wall" 'BEGIN { printf "%.0f", n / t }') files/s"
fi

if wanted S5; then
  echo "S5: S3 at ${s5_sizes[*]} files"
  args=()
  for n in "${s5_sizes[@]}"; do
    t=$data/$(s5_tree "$n")
    check_run "$t/old" "$t/new" "s5-$n" "Ficheiros: $n " "Erros: Ficheiros ou directorios: 0 Bytes: 0"
    args+=("s5-$n" "$(tolvarin_cmd "$t/old" "$t/new" "s5-$n")")
  done
  measure S5 "$half_rounds" "" -- "${args[@]}"
  per_file=() per_file_cpu=()
  for n in "${s5_sizes[@]}"; do
    per_file+=("$(awk -v t="$(median "$results/s5-$n.wall")" -v n="$n" 'BEGIN { printf "%.2f", t / n * 1e6 }')")
    per_file_cpu+=("$(awk -v t="$(median "$results/s5-$n.cpu")" -v n="$n" 'BEGIN { printf "%.2f", t / n * 1e6 }')")
  done
  spread_of() { printf '%s\n' "$@" | sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%.2f", hi / lo }'; }
  spread=$(spread_of "${per_file[@]}"); spread_cpu=$(spread_of "${per_file_cpu[@]}")
  for i in "${!s5_sizes[@]}"; do
    n=${s5_sizes[$i]}
    row "S5 $n files" "itself: µs per file" "$(secs "$(median "$results/s5-$n.wall")")" "—" \
      "${per_file[$i]} µs/file" "$(secs "$(median "$results/s5-$n.cpu")")" "—" "${per_file_cpu[$i]} µs/file" \
      "slowest/fastest ≤ 1.20" "$spread: $(meets "$spread" 1.20) / $spread_cpu: $(meets "$spread_cpu" 1.20)"
  done
fi

if wanted SH3 || wanted SH4; then
  # shellcheck source=bench/share.sh
  . "$repo/bench/share.sh"
  share_build "$work"
  trap share_unmount_all EXIT
  share=$work/share
  share_mount "$data/share" "$share" "delay=$share_delay,timeout=$share_timeout,threads=$share_threads"
  share_row_ms() {  # label -> milliseconds per pair
    awk -v t="$(median "$results/$1.wall")" -v n="$share_files" 'BEGIN { printf "%.1f ms/pair", t / n * 1000 }'
  }
fi

if wanted SH3; then
  echo "SH3: $share_files files in $share_dirs directories on the share (delay $share_delay ms, timeout $share_timeout s, $share_threads threads), counterparts read-only"
  check_run "$share/old" "$share/new" sh3-tolvarin "Ficheiros: $share_files   Directorios: $share_dirs " \
    "Erros: Ficheiros ou directorios: 0 Bytes: 0 Ficheiros eliminados: 0"
  measure SH3 "$rounds" "" -- \
    sh3-tolvarin "$(tolvarin_cmd "$share/old" "$share/new" sh3-tolvarin)" \
    sh3-diff "diff -rq $(q "$share/new") $(q "$share/old") > $(q "$work/out/sh3-diff.txt")"
  report_pair SH3 sh3-tolvarin sh3-diff "diff -rq, on the share" 0.60 wall
  row SH3 "(per pair)" "$(share_row_ms sh3-tolvarin)" "$(share_row_ms sh3-diff)" — — — — — —
fi

if wanted SH4; then
  echo "SH4: SH3 with deletion, a fresh copy of the counterpart tree before every run (not timed)"
  # The copy is made beside the share's source, not through it: at a round trip per call, making
  # it would take longer than the run. The wait lets whatever the kernel kept of the share's
  # look-ups and attributes expire, so that no run sees the copy before.
  refresh="rm -rf $(q "$data/share/old4") && cp -a $(q "$data/share/new") $(q "$data/share/old4") && sleep $share_timeout"
  sh -c "$refresh"
  check_run "$share/old4" "$share/new" sh4-tolvarin "Ficheiros eliminados: $share_files"
  measure SH4 "$half_rounds" "$refresh" -- sh4-tolvarin "$(tolvarin_cmd "$share/old4" "$share/new" sh4-tolvarin)" \
    sh4-diffrm "diff -rq $(q "$share/new") $(q "$share/old4") > $(q "$work/out/sh4-diff.txt") && rm -r $(q "$share/old4")" \
    sh4-rm "rm -r $(q "$share/old4") > $(q "$work/out/sh4-rm.txt")"
  report_pair SH4 sh4-tolvarin sh4-diffrm "diff -rq, then rm -r of the copy, on the share" 1.00 wall
  report_pair SH4 sh4-tolvarin sh4-rm "rm -r of the same copy (the deletions alone)" —
  if [ -f "$results/sh3-tolvarin.wall" ]; then
    report_pair SH4 sh4-tolvarin sh3-tolvarin "SH3 (tolvarin, no deletion)" —
  fi
  row SH4 "(per pair)" "$(share_row_ms sh4-tolvarin)" "$(share_row_ms sh4-diffrm); rm -r: $(share_row_ms sh4-rm)" — — — — — —
fi
if wanted SH3 || wanted SH4; then share_unmount "$share"; fi

# Peak memory of every workload that runs without deleting, against the 8 MiB bound.
memory_rows=()
echo "Peak memory (/usr/bin/time, median of 3 runs) ..."
peak_row() {  # workload old new label
  local kb
  kb=$(peak_kb "$2" "$3" "$4")
  memory_rows+=("$(printf '| %s | %s KiB | %s |' "$1" "$kb" "$(awk -v k="$kb" 'BEGIN { print (k < 8192 ? "yes" : "no") }')")")
}
if wanted S1; then peak_row S1 "$s1_old" "$s1_new" s1-peak; fi
if wanted S2; then peak_row S2 "$data/s2/old" "$data/s2/new" s2-peak; fi
if wanted S3; then peak_row S3 "$s3_old" "$s3_new" s3-peak; fi
if wanted S5; then
  for n in "${s5_sizes[@]}"; do
    t=$data/$(s5_tree "$n")
    peak_row "S5 $n files" "$t/old" "$t/new" "s5-$n-peak"
  done
fi

{
  echo
  echo "Medians of $rounds interleaved rounds (S4, S5, SH4: $half_rounds), page cache $([ "$cold" -eq 1 ] && echo cold || echo warm)$([ "$synced" -eq 1 ] && echo ", S4's copy synced to the disk"). Seconds of wall time,"
  echo "then of CPU time (user + system); ratio = tolvarin / reference. met: wall / CPU."
  if wanted SH3 || wanted SH4; then
    echo "SH3, SH4: both trees behind slowfs (delay $share_delay ms, look-ups and attributes kept $share_timeout s, $share_threads threads answering, file data dropped at each open)."
  fi
  echo "Machine before: $state_before"
  echo "Machine after:  $(machine_state)"
  echo
  echo "| workload | reference | tolvarin s | reference s | ratio | tolvarin CPU s | reference CPU s | CPU ratio | target | met |"
  echo "|---|---|---|---|---|---|---|---|---|---|"
  printf '%s\n' "${rows[@]}"
  if [ ${#memory_rows[@]} -gt 0 ]; then
    echo
    echo "| peak memory | tolvarin | under 8 MiB |"
    echo "|---|---|---|"
    printf '%s\n' "${memory_rows[@]}"
  fi
} | tee "$results/table.md"
echo
echo "Every run's seconds: $results/*.wall and *.cpu; hyperfine's own report: $results/hyperfine.log"

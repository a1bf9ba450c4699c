#!/usr/bin/env bash
# What the check of the program's own file costs at start-up.
#
#   bench/startup.sh [BUILD_DIR] [RUNS]      (defaults: build/release, 200)
#
# Times, in an empty directory, the shortest whole run of the sealed program (three empty answers:
# the notice, both prompts, the log created, the same-answers rejection, exit 2) and the unsealed
# build, which stops right after the check (exit 4). Both read and hash the whole file, so their
# difference is the rest of the sealed run, not the check; the check alone is timed in one process
# by seal_check_timer. Uses hyperfine when it is installed, else a loop over date +%s%N.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$repo/build/release}" && pwd)"
runs="${2:-200}"
sealed="$build/tolvarin"
unsealed="$build/tests/tolvarin_unsealed"
timer="$build/tests/seal_check_timer"
for f in "$sealed" "$unsealed" "$timer"; do
  [ -x "$f" ] || { echo "missing $f: build the tree first" >&2; exit 1; }
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

# One run of program on the three empty answers; its exit code.
run_once() { printf '\n\n\n' | "$1" >/dev/null 2>&1 && echo 0 || echo $?; }
[ "$(run_once "$sealed")" = 2 ] || { echo "the sealed program did not end with 2" >&2; exit 1; }
[ "$(run_once "$unsealed")" = 4 ] || { echo "the unsealed build did not end with 4" >&2; exit 1; }

# Median wall time of a whole run of program, in milliseconds.
median_ms() {
  local program="$1"
  if command -v hyperfine >/dev/null; then
    hyperfine --style none --warmup 20 --runs "$runs" --ignore-failure \
      --export-json "$work/times.json" "printf '\\n\\n\\n' | '$program' >/dev/null 2>&1" >/dev/null 2>&1
    sed -n 's/.*"median": *\([0-9.eE+-]*\).*/\1/p' "$work/times.json" | head -n 1 |
      awk '{ printf "%.3f", $1 * 1000 }'
  else
    local i start end
    for ((i = 0; i < runs; i++)); do
      start=$(date +%s%N)
      printf '\n\n\n' | "$program" >/dev/null 2>&1 || true
      end=$(date +%s%N)
      echo $((end - start))
    done | sort -n | awk '{ t[NR] = $1 } END { printf "%.3f", t[int((NR + 1) / 2)] / 1e6 }'
  fi
}

start_ms=$(median_ms /bin/true)
sealed_ms=$(median_ms "$sealed")
unsealed_ms=$(median_ms "$unsealed")
read -r check_ms check_min check_max bytes < <("$timer" "$sealed" "$runs")

echo "program file: $sealed ($bytes bytes)"
echo "timer: $(command -v hyperfine >/dev/null && echo hyperfine || echo 'date loop'), $runs runs each"
printf 'process start (/bin/true), for scale:     %8.3f ms (median)\n' "$start_ms"
printf 'sealed program, whole run to exit 2:       %8.3f ms (median)\n' "$sealed_ms"
printf 'unsealed build, check then exit 4:         %8.3f ms (median)\n' "$unsealed_ms"
printf 'difference (the sealed run past the check): %7.3f ms\n' \
  "$(awk -v a="$sealed_ms" -v b="$unsealed_ms" 'BEGIN { print a - b }')"
printf 'the check alone (read and hash):           %8.3f ms (median; min %.3f, max %.3f)\n' \
  "$check_ms" "$check_min" "$check_max"
printf 'share of the sealed whole run:             %7.1f %%\n' \
  "$(awk -v c="$check_ms" -v s="$sealed_ms" 'BEGIN { print 100 * c / s }')"

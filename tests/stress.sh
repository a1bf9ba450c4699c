#!/usr/bin/env bash
# The long checks the regular test run leaves out, one after the other:
#   - hundreds of seeds of the property test (TOLVARIN_PROPERTY_SEEDS, "1000-1399" unless set);
#   - a pair of files over 2 GiB that differ in more than 2^31 byte positions (about 2 GiB is
#     written, to /dev/shm when it has the room, else to /tmp, and 4 GiB is read);
#   - the random fault runs over 1,000 random trees with the preloaded library and 500 with libfiu
#     (libfiu only in an optimised build: it does not run under AddressSanitizer);
#   - 300 MB pairs that another process keeps changing while they are compared;
#   - hundreds of seeds of the Windows program's property test under Wine
#     (TOLVARIN_WINDOWS_PROPERTY_SEEDS, "1000-1299" unless set), on build/windows.
#
#   tests/stress.sh [build directory]
#
# The build directory defaults to build/release and is configured as an optimised build when it
# is not yet; give a sanitizer build's directory to run the same checks under the sanitizers.
# Run ./scripts/test.sh once first: it installs what the tests need (libfiu among it). A failing
# property seed is named in the output; TOLVARIN_PROPERTY_SEEDS=<seed> runs it alone, on the same
# trees.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/release}
seeds=${TOLVARIN_PROPERTY_SEEDS:-1000-1399}
windows_seeds=${TOLVARIN_WINDOWS_PROPERTY_SEEDS:-1000-1299}
jobs=$(nproc 2>/dev/null || echo 2)

free_kib() { df -Pk "$1" 2>/dev/null | awk 'NR == 2 { print $4 }'; }
need=$((3 * 1024 * 1024))
if [ "$(free_kib /tmp || echo 0)" -lt "$need" ] && [ "$(free_kib /dev/shm || echo 0)" -lt "$need" ]; then
  echo "stress.sh: the pair over 2 GiB needs 3 GiB free in /tmp or /dev/shm" >&2
  df -h /tmp /dev/shm >&2 || true
  exit 1
fi

[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake -S . -B "$build" -DTOLVARIN_TESTS=ON >/dev/null
targets=(property_tests stress_tests fault_tests race_stress_tests)
sanitized=false
grep -q '^TOLVARIN_SANITIZE:BOOL=ON$' "$build/CMakeCache.txt" && sanitized=true
$sanitized || targets+=(fiu_tests)
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

echo "== property test, seeds $seeds"
TOLVARIN_PROPERTY_SEEDS=$seeds "$build/tests/property_tests" --gtest_brief=1
echo "== files over 2 GiB"
"$build/tests/stress_tests" --gtest_brief=1
echo "== random faults, preloaded library"
TOLVARIN_FAULT_SEEDS=1000 "$build/tests/fault_tests" --gtest_filter='RandomFaults.*' --gtest_brief=1
if ! $sanitized; then
  echo "== random faults, libfiu"
  TOLVARIN_FAULT_SEEDS=500 "$build/tests/fiu_tests" --gtest_filter='Libfiu.*' --gtest_brief=1
fi
echo "== pairs changed throughout their comparison"
"$build/tests/race_stress_tests" --gtest_brief=1

echo "== Windows property test under Wine, seeds $windows_seeds"
[ -f build/windows/CMakeCache.txt ] || cmake --preset windows >/dev/null
cmake --preset windows -DTOLVARIN_TESTS=ON >/dev/null
cmake --build build/windows -j "$jobs" --target windows_property_tests
trap 'tests/wine/session.sh stop "$PWD/build/windows/wine" >/dev/null 2>&1 || true' EXIT
tests/wine/session.sh start "$PWD/build/windows/wine"
TOLVARIN_PROPERTY_SEEDS=$windows_seeds tests/wine/wine-run.sh "$PWD/build/windows/wine" \
  build/windows/tests/wine/windows_property_tests.exe --gtest_brief=1

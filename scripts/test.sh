#!/usr/bin/env bash
# Installs what the tests need, builds the program twice (optimised, and under AddressSanitizer
# with UndefinedBehaviorSanitizer) and runs every test against each build; then cross-builds
# Tolvarin.exe for Windows and runs its tests under Wine on a virtual display. Among the tests,
# each build makes its package (the .deb, the Windows zip) and tries it as a user would, and the
# optimised builds are made again elsewhere to give the same packages.
set -euo pipefail
cd "$(dirname "$0")/.."

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

packages=()
# The compiler, CMake and GoogleTest (its library for the Linux tests, its sources for the Windows
# ones), for a machine that has none of them yet.
command -v g++ >/dev/null || packages+=(g++)
command -v cmake >/dev/null || packages+=(cmake)
[ -f /usr/include/gtest/gtest.h ] || packages+=(libgtest-dev)
[ -f /usr/src/googletest/CMakeLists.txt ] || packages+=(googletest)
command -v tmux >/dev/null || packages+=(tmux)
command -v localedef >/dev/null && [ -d /usr/share/i18n/locales ] || packages+=(locales)
command -v cmp >/dev/null || packages+=(diffutils)
command -v setpriv >/dev/null || packages+=(util-linux)
# The fault tests preload libfiu's POSIX library (fiu-run); the memory test runs the program under
# valgrind's memcheck.
command -v fiu-run >/dev/null || packages+=(fiu-utils)
command -v valgrind >/dev/null || packages+=(valgrind)
# The second-tree tests mirror trees through FUSE (bindfs) and make bind mounts: they need root.
command -v bindfs >/dev/null || packages+=(bindfs)
# and a FUSE file system of their own (bench/slowfs.c) whose listings fail part-way. liburing's
# headers bring the program's io_uring path (the program alone builds without them).
for package in libfuse3-dev pkg-config liburing-dev; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed' || packages+=("$package")
done
# The Windows disk tests make NTFS, FAT and exFAT images and mount them with the FUSE drivers (the
# kernel's where it has them), set the read-only attribute with mtools and setfattr, and let a
# private smbd on the loopback interface mark a file as a Windows client would.
for package in ntfs-3g dosfstools mtools exfatprogs exfat-fuse attr samba smbclient; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed' || packages+=("$package")
done
# The packages: the manual page is checked with groff and man, the .deb's dependencies are found
# by dpkg-shlibdeps (its changelog read by dpkg-parsechangelog, of the same package), the .deb is
# checked by Debian's lintian, and the Windows zip is unpacked to be run.
command -v groff >/dev/null || packages+=(groff-base)
command -v man >/dev/null || packages+=(man-db)
command -v dpkg-shlibdeps >/dev/null || packages+=(dpkg-dev)
command -v lintian >/dev/null || packages+=(lintian)
command -v unzip >/dev/null || packages+=(unzip)
# The Windows build: the cross compiler, Wine with its fonts and the X libraries its display
# driver loads, and a virtual display.
windows_packages=(g++-mingw-w64-x86-64-posix wine64 fonts-wine xvfb libxrender1 libxrandr2 libxi6
  libxcursor1 libxinerama1 libxcomposite1 libxfixes3 libxxf86vm1)
for package in "${windows_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed' || packages+=("$package")
done
if [ ${#packages[@]} -gt 0 ]; then
  as_root apt-get update -qq
  DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq --no-install-recommends \
    "${packages[@]}" >/dev/null
fi
# The date and number tests need a 12-hour and a 24-hour locale with a comma for decimals; the
# Windows code-page tests run Wine in a Japanese one (code page 932), whose file names are UTF-8.
for loc in en_US pt_PT ja_JP; do
  if ! locale -a 2>/dev/null | grep -qi "^${loc}\.utf-\?8$"; then
    as_root localedef -i "$loc" -f UTF-8 "$loc.UTF-8"
  fi
done

jobs=$(nproc 2>/dev/null || echo 2)
# Both builds submit the pair's calls through io_uring where the kernel takes it. The whole suite
# runs once on each path: the optimised build's as it ships (plain calls on local disks, the ring on
# the FUSE mounts of the tests), the sanitizer build's with the ring on local disks too.
for preset in release sanitize; do
  ring_everywhere=OFF
  [ "$preset" = sanitize ] && ring_everywhere=ON
  cmake --preset "$preset" -DTOLVARIN_TESTS=ON -DTOLVARIN_IO_URING=ON \
    -DTOLVARIN_RING_ON_LOCAL_DISKS=$ring_everywhere >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done
# And the program alone builds without liburing, on plain calls only.
cmake -S . -B build/plain -DCMAKE_BUILD_TYPE=Release -DTOLVARIN_IO_URING=OFF >/dev/null
cmake --build build/plain -j "$jobs" --target tolvarin
build/plain/tolvarin </dev/null >/dev/null 2>&1 || [ $? -eq 5 ]

# The Windows tests open a Wine session (a virtual display and a Wine server) as a CTest fixture;
# it is closed here too should the run be cut short.
trap 'tests/wine/session.sh stop build/windows/wine >/dev/null 2>&1 || true' EXIT
cmake --preset windows -DTOLVARIN_TESTS=ON >/dev/null
cmake --build --preset windows -j "$jobs"
ctest --preset windows -j "$jobs"

#!/usr/bin/env bash
# The Debian package of a build, as a user gets it:
#
#   package_deb.sh BUILD_DIR CPACK
#
# Makes the .deb with cpack from BUILD_DIR and checks what it declares and holds; unpacks it into
# a scratch root (dpkg -x) and plays a whole piped run with the program found there; then
# installs it into a scratch dpkg root (dpkg --root) and removes it, leaving nothing behind.
set -euo pipefail
build=$(cd "$1" && pwd)
cpack=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/package_trees.sh"
work=$(mktemp -d /tmp/tolvarin-deb-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$build" && "$cpack" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log" >&2; fail "cpack"; }
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
deb=$work/out/tolvarin_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "cpack made no $deb: $(ls "$work/out")"

# What it declares and holds: the program and its manual page, owned by root, nothing else.
[ "$(dpkg-deb -f "$deb" Package)" = tolvarin ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version"
dpkg-deb -f "$deb" Depends | grep -qE '(^|, )libc6 ' || fail "no dependency on libc6: $(dpkg-deb -f "$deb" Depends)"
contents=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $1, $2, $6}')
expected="-rwxr-xr-x root/root ./usr/bin/tolvarin
-rw-r--r-- root/root ./usr/share/man/man1/tolvarin.1"
[ "$contents" = "$expected" ] || fail "the package holds:
$contents"

# Unpacked, the program is the sealed file of the build, and its page renders cleanly.
dpkg -x "$deb" "$work/root"
cmp "$work/root/usr/bin/tolvarin" "$build/tolvarin" || fail "the packaged program is not the build's sealed one"
"$here/man_lint.sh" "$work/root/usr/share/man/man1/tolvarin.1"
grep -q "^\.TH TOLVARIN 1 \"[0-9-]*\" \"tolvarin $version\"" "$work/root/usr/share/man/man1/tolvarin.1" ||
  fail "the manual page does not name version $version"

# A whole piped run of the installed program: an identical pair in a subdirectory (deleted, and
# its emptied directory removed), a pair of other sizes and a pair one byte apart (both kept).
run=$work/run
make_package_trees "$run"
head -c 5000 /dev/urandom >"$run/NEW/c.bin"
cp "$run/NEW/c.bin" "$run/OLD/c.bin"
printf '\001' | dd of="$run/OLD/c.bin" bs=1 seek=4321 conv=notrunc status=none
cmp -s "$run/NEW/c.bin" "$run/OLD/c.bin" && fail "the fixture's differing pair is identical"
second_before=$(cd "$run/NEW" && find . -type f -exec sha256sum {} + | sort)
code=0
(cd "$run/work" && printf '\n%s\n%s\n' "$run/OLD" "$run/NEW" |
  "$work/root/usr/bin/tolvarin" >"$run/stdout" 2>"$run/stderr") || code=$?
[ "$code" -eq 0 ] || fail "the installed program ended with $code: $(cat "$run/stderr")"
[ ! -e "$run/OLD/sub" ] || fail "the identical copy or its directory is still there"
[ -f "$run/OLD/b.txt" ] && [ -f "$run/OLD/c.bin" ] || fail "a copy that differs was deleted"
[ "$(cd "$run/NEW" && find . -type f -exec sha256sum {} + | sort)" = "$second_before" ] ||
  fail "the second tree changed"
log=$run/work/tolvarin.txt
for line in "Ficheiro igual eliminado $run/OLD/sub/a.bin" "Directorio vazio eliminado $run/OLD/sub" \
            "***???*** C.f1:4*$run/NEW/b.txt, C.f2:3*$run/OLD/b.txt" "***???*** Dif 1 $run/NEW/c.bin pos"; do
  grep -aqF -- "$line" "$log" || fail "no line \"$line\" in the log:
$(cat "$log")"
done

# Installed into a dpkg root of its own and removed: dpkg knows it, and takes all of it away.
sys=$work/sys
mkdir -p "$sys/var/lib/dpkg/info" "$sys/var/lib/dpkg/updates" "$sys/var/lib/dpkg/triggers"
touch "$sys/var/lib/dpkg/status"
# The scratch root has no libc6 of its own to satisfy the dependency with.
dpkg_root() { dpkg --root="$sys" --force-not-root --force-depends --log=/dev/null "$@" >>"$work/dpkg.log" 2>&1; }
dpkg_root -i "$deb" || { cat "$work/dpkg.log" >&2; fail "dpkg -i"; }
[ "$(dpkg-query --admindir="$sys/var/lib/dpkg" -W -f='${Status} ${Version}' tolvarin)" = \
  "install ok installed $version" ] || fail "dpkg does not list the package as installed"
cmp "$sys/usr/bin/tolvarin" "$build/tolvarin" || fail "the installed program is not the build's sealed one"
dpkg_root --purge tolvarin || { cat "$work/dpkg.log" >&2; fail "dpkg --purge"; }
left=$(cd "$sys" && find . -path ./var/lib/dpkg -prune -o -print | sort)
[ "$left" = ". ./var ./var/lib" ] || [ "$left" = "$(printf '.\n./var\n./var/lib')" ] ||
  fail "removing the package left:
$left"
echo "package $(basename "$deb") installs, runs and removes cleanly"

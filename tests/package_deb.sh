#!/usr/bin/env bash
# The Debian package of a build, as a user gets it:
#
#   package_deb.sh BUILD_DIR CPACK
#
# Makes the .deb with cpack from BUILD_DIR and checks what it declares and holds, and that Debian's
# own check (lintian) finds no error and no warning in it; unpacks it into a scratch root (dpkg -x)
# and plays a whole piped run with the program found there, whose seal covers it as it was
# stripped; then installs it into a scratch dpkg root (dpkg --root) and removes it, leaving
# nothing behind.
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

# What it declares and holds: the program, its manual page, changelog and copyright, owned by
# root, nothing else.
[ "$(dpkg-deb -f "$deb" Package)" = tolvarin ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version"
dpkg-deb -f "$deb" Depends | grep -qE '(^|, )libc6 ' || fail "no dependency on libc6: $(dpkg-deb -f "$deb" Depends)"
# A program that submits its pair's calls through io_uring names liburing's package.
if readelf -d "$build/stripped/tolvarin" | grep -q 'NEEDED.*liburing'; then
  dpkg-deb -f "$deb" Depends | grep -qE '(^|, )liburing2 ' ||
    fail "links liburing, but no dependency on liburing2: $(dpkg-deb -f "$deb" Depends)"
fi
contents=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $1, $2, $6}')
expected="-rwxr-xr-x root/root ./usr/bin/tolvarin
-rw-r--r-- root/root ./usr/share/doc/tolvarin/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/tolvarin/copyright
-rw-r--r-- root/root ./usr/share/man/man1/tolvarin.1.gz"
[ "$contents" = "$expected" ] || fail "the package holds:
$contents"

# Debian's own check: the changelog, the copyright in its machine-readable form, the compressed
# manual page, the stripped program and the description's lines all pass it.
lintian --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1 || fail "lintian finds faults:
$(cat "$work/lintian.log")"
grep -E '^[EW]: ' "$work/lintian.log" && fail "lintian warns"

# Unpacked, the program is the build's stripped and sealed file, and its page renders cleanly.
dpkg -x "$deb" "$work/root"
program=$work/root/usr/bin/tolvarin
cmp "$program" "$build/stripped/tolvarin" || fail "the packaged program is not the build's stripped one"
gzip -dc "$work/root/usr/share/man/man1/tolvarin.1.gz" >"$work/tolvarin.1"
"$here/man_lint.sh" "$work/tolvarin.1"
grep -q "^\.TH TOLVARIN 1 \"[0-9-]*\" \"tolvarin $version\"" "$work/tolvarin.1" ||
  fail "the manual page does not name version $version"
# The changelog's newest entry is this version, of the date the manual page gives.
gzip -dc "$work/root/usr/share/doc/tolvarin/changelog.gz" >"$work/changelog"
[ "$(dpkg-parsechangelog -l "$work/changelog" -S Version)" = "$version" ] || fail "the changelog's version"
man_date=$(sed -n 's/^\.TH TOLVARIN 1 "\([0-9-]*\)".*/\1/p' "$work/tolvarin.1")
[ "$(date -u -d "$(dpkg-parsechangelog -l "$work/changelog" -S Date)" +%F)" = "$man_date" ] ||
  fail "the changelog's date is not the manual page's $man_date"

# The seal was made after the stripping: the packaged program's self-check holds on it (it shows
# its notice and takes the answers below), and refuses it with one byte of its notice changed.
altered=$work/altered
cp "$program" "$altered"
notice_at=$(grep -boa 'Indicar no 1' "$altered" | head -n 1 | cut -d: -f1)
[ -n "$notice_at" ] || fail "no usage notice in the packaged program"
printf 'J' | dd of="$altered" bs=1 seek="$notice_at" conv=notrunc status=none
code=0
(cd "$work" && printf '\n' | "$altered" >/dev/null 2>&1) || code=$?
[ "$code" -eq 4 ] || fail "the packaged program with one byte changed ended with $code, not 4"

# A whole piped run of the installed program: an identical pair in a subdirectory (deleted, and
# its emptied directory removed), a pair of other sizes and a pair one byte apart (both kept).
run=$work/run
make_package_trees "$run"
head -c 5000 /dev/urandom >"$run/NEW/c.bin"
cp "$run/NEW/c.bin" "$run/OLD/c.bin"
# Complemented, not set: a fixed value would be the one already there once in 256 runs.
byte=$(od -An -tu1 -j 4321 -N 1 "$run/OLD/c.bin" | tr -d ' ')
printf "\\$(printf '%03o' $((byte ^ 0xFF)))" | dd of="$run/OLD/c.bin" bs=1 seek=4321 conv=notrunc status=none
cmp -s "$run/NEW/c.bin" "$run/OLD/c.bin" && fail "the fixture's differing pair is identical"
second_before=$(cd "$run/NEW" && find . -type f -exec sha256sum {} + | sort)
code=0
(cd "$run/work" && printf '\n%s\n%s\n' "$run/OLD" "$run/NEW" |
  "$program" >"$run/stdout" 2>"$run/stderr") || code=$?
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
cmp "$sys/usr/bin/tolvarin" "$build/stripped/tolvarin" || fail "the installed program is not the build's stripped one"
dpkg_root --purge tolvarin || { cat "$work/dpkg.log" >&2; fail "dpkg --purge"; }
left=$(cd "$sys" && find . -path ./var/lib/dpkg -prune -o -print | sort)
[ "$left" = ". ./var ./var/lib" ] || [ "$left" = "$(printf '.\n./var\n./var/lib')" ] ||
  fail "removing the package left:
$left"
echo "package $(basename "$deb") installs, runs and removes cleanly"

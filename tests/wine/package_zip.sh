#!/usr/bin/env bash
# The Windows zip of a build, as a user gets it:
#
#   package_zip.sh STATE_DIR BUILD_DIR CPACK DRIVER
#
# Makes the zip with cpack from the Windows BUILD_DIR and checks what it holds: one folder with
# the build's stripped and sealed Tolvarin.exe and LEIA-ME.txt (UTF-8 with its byte-order mark,
# CR LF lines). Then unpacks it and plays a whole run of the unpacked program under Wine (the
# session of STATE_DIR must be open), through the dialog DRIVER.
set -euo pipefail
state=$1
build=$(cd "$2" && pwd)
cpack=$3
driver=$4
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../package_trees.sh"
work=$(mktemp -d /tmp/tolvarin-zip-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
windows() { local p=${1//\//\\}; echo "Z:$p"; }

(cd "$build" && "$cpack" -G ZIP -B "$work/out" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log" >&2; fail "cpack"; }
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
folder=tolvarin-$version-win64
zip=$work/out/$folder.zip
[ -f "$zip" ] || fail "cpack made no $zip: $(ls "$work/out")"
listing=$(unzip -Z1 "$zip" | sort)
[ "$listing" = "$(printf '%s\n' "$folder/LEIA-ME.txt" "$folder/Tolvarin.exe")" ] || fail "the zip holds:
$listing"

unzip -q "$zip" -d "$work/unpacked"
exe=$work/unpacked/$folder/Tolvarin.exe
cmp "$exe" "$build/stripped/Tolvarin.exe" || fail "the zip's Tolvarin.exe is not the build's stripped one"
# Stripped: the COFF header (after the PE signature, whose offset is at 0x3C) points to no symbol
# table.
pe=$(od -An -tu4 -j 60 -N 4 "$exe" | tr -d ' ')
[ "$(od -An -tu4 -j $((pe + 12)) -N 4 "$exe" | tr -d ' ')" = 0 ] || fail "the zip's Tolvarin.exe has a symbol table"
# The seal was made after the stripping and covers the whole file, resources included: its
# trailer is the SHA-256 of every byte before it.
size=$(stat -c %s "$exe")
trailer=$(tail -c 85 "$exe")
digest=$(head -c $((size - 85)) "$exe" | sha256sum | cut -d' ' -f1)
[ "$trailer" = "TOLVARIN-SEAL-SHA256:$digest" ] || fail "the zip's Tolvarin.exe is not sealed: $trailer"

readme=$work/unpacked/$folder/LEIA-ME.txt
[ "$(head -c 3 "$readme" | od -An -tx1 | tr -d ' ')" = efbbbf ] || fail "LEIA-ME.txt has no byte-order mark"
iconv -f UTF-8 -t UTF-8 "$readme" >/dev/null || fail "LEIA-ME.txt is not UTF-8"
[ "$(grep -c $'\r$' "$readme")" = "$(wc -l <"$readme")" ] || fail "LEIA-ME.txt has lines that do not end in CR LF"
[ "$(tail -c +4 "$readme" | grep -c "^Tolvarin $version"$'\r$')" = 2 ] || fail "LEIA-ME.txt does not name version $version twice"

# A whole run of the unpacked program, from its own folder.
run=$work/run
make_package_trees "$run"
code=0
"$here/wine-run.sh" "$state" "$driver" "$(windows "$exe")" "$(windows "$run/work")" "$(windows "$run/work")" \
  ok "ok=$(windows "$run/OLD")" "ok=$(windows "$run/NEW")" ok ok ok >"$work/transcript.txt" || code=$?
[ "$code" -eq 0 ] || fail "the unpacked program ended with $code:
$(cat "$work/transcript.txt")"
[ ! -e "$run/OLD/sub" ] || fail "the identical copy or its directory is still there"
[ -f "$run/OLD/b.txt" ] && [ -f "$run/NEW/sub/a.bin" ] || fail "a file that must stay is gone"
log=$run/work/tolvarin.txt
for line in "Ficheiro igual eliminado $(windows "$run/OLD")\\sub\\a.bin"$'\r' \
            "Directorio vazio eliminado $(windows "$run/OLD")\\sub"$'\r'; do
  grep -aqF -- "$line" "$log" || fail "no line \"$line\" in the log:
$(cat "$log")"
done
echo "$folder.zip unpacks and its Tolvarin.exe runs"

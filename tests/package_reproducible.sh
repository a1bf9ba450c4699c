#!/usr/bin/env bash
# Two builds of the same sources make the same package, byte for byte:
#
#   package_reproducible.sh BUILD_DIR CPACK GENERATOR PROGRAM     (DEB tolvarin, ZIP Tolvarin.exe)
#
# Makes the package of BUILD_DIR, then configures and builds the same sources afresh, reached
# through a path of another length and into a build tree elsewhere, with the build type, options
# and toolchain of BUILD_DIR, makes its package and compares the two. Neither build's PROGRAM, as
# linked or as stripped, may hold a path of its source or build tree. The time the packages' files
# are dated with comes from the sources' last commit, so the comparison holds at any hour.
set -euo pipefail
build=$(cd "$1" && pwd)
cpack=$2
generator=$3
program=$4
work=$(mktemp -d /tmp/tolvarin-reproducible-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
cached() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }

source_dir=$(cached CMAKE_HOME_DIRECTORY)
[ -f "$source_dir/CMakeLists.txt" ] || fail "no sources at $source_dir"
mkdir -p "$work/elsewhere/at/another/depth" "$work/out"
sources=$work/elsewhere/at/another/depth/tolvarin-sources
ln -s "$source_dir" "$sources"
fresh=$work/b

package_of() {  # BUILD_DIR NAME: makes BUILD_DIR's package as $work/out/NAME
  local dir=$1 name=$2
  (cd "$dir" && "$cpack" -G "$generator" -B "$work/cpack-$name" >"$work/cpack-$name.log" 2>&1) ||
    { cat "$work/cpack-$name.log" >&2; fail "cpack in $dir"; }
  local made=("$work/cpack-$name"/*."${generator,,}")
  [ ${#made[@]} -eq 1 ] && [ -f "${made[0]}" ] || fail "cpack in $dir made: $(ls "$work/cpack-$name")"
  mv "${made[0]}" "$work/out/$name"
}

package_of "$build" tested
toolchain=$(cached CMAKE_TOOLCHAIN_FILE)
cmake -S "$sources" -B "$fresh" -DCMAKE_BUILD_TYPE="$(cached CMAKE_BUILD_TYPE)" \
  -DTOLVARIN_SANITIZE="$(cached TOLVARIN_SANITIZE)" ${toolchain:+-DCMAKE_TOOLCHAIN_FILE="$toolchain"} \
  >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log" >&2; fail "configuring the second build"; }
cmake --build "$fresh" -j "$(nproc 2>/dev/null || echo 2)" >"$work/build.log" 2>&1 ||
  { cat "$work/build.log" >&2; fail "the second build"; }
package_of "$fresh" fresh

for file in "$build/stripped/$program" "$fresh/stripped/$program" "$build/$program" "$fresh/$program"; do
  for path in "$source_dir" "$sources" "$build" "$fresh"; do
    if grep -qaF -- "$path" "$file"; then fail "$file holds the path $path"; fi
  done
done

if ! cmp "$work/out/tested" "$work/out/fresh"; then
  # Where they part: the packages' listings, then the files that differ.
  for name in tested fresh; do
    mkdir -p "$work/$name"
    if [ "$generator" = DEB ]; then
      dpkg-deb -R "$work/out/$name" "$work/$name"
      dpkg-deb -c "$work/out/$name" >"$work/$name.list"
    else
      unzip -q "$work/out/$name" -d "$work/$name"
      unzip -Z -l "$work/out/$name" >"$work/$name.list"
    fi
  done
  diff "$work/tested.list" "$work/fresh.list" >&2 || true
  diff -r "$work/tested" "$work/fresh" >&2 || true
  fail "two builds of the same sources made different packages"
fi
echo "two builds of the sources make the same package, SHA-256 $(sha256sum <"$work/out/fresh" | cut -d' ' -f1)"

# Sourced by the package tests (package_deb.sh, wine/package_zip.sh): the trees of a whole run in
# RUN, as make_package_trees RUN leaves them: RUN/work to start in, an identical pair in a
# subdirectory (its copy in RUN/OLD is deleted and the emptied directory removed) and a pair of
# other sizes (kept).
make_package_trees() {
  local run=$1
  mkdir -p "$run/work" "$run/OLD/sub" "$run/NEW/sub"
  head -c 100000 /dev/urandom >"$run/NEW/sub/a.bin"
  cp "$run/NEW/sub/a.bin" "$run/OLD/sub/a.bin"
  printf 'old' >"$run/OLD/b.txt"
  printf 'new!' >"$run/NEW/b.txt"
}

#!/bin/sh
# The layering check on small trees of its own: an include that goes up
# the stack and one across two folders of one floor are reported with file
# and line, an include the rows allow and one of the folder itself are not,
# and rows that name a folder before its own row are refused.
set -u
check="$1"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0

tree() {  # tree DIR ROWS: a tree with those rows and three floors of files
  mkdir -p "$1/scripts" "$1/low" "$1/mid" "$1/side" "$1/top/sub"
  printf '%b' "$2" > "$1/scripts/layers.txt"
  printf '#include "low/a.h"\n' > "$1/low/a.cpp"
  printf '#include "low/a.h"\n#include "mid/b.h"\n' > "$1/mid/b.cpp"
  printf '#include "low/a.h"\n' > "$1/side/c.cpp"
  printf '#include "mid/b.h"\n#include "top/sub/d.h"\n' > "$1/top/sub/d.cpp"
}
expect() {  # expect WHAT STATUS PATTERN: the check's status and output
  out=$("$check" "$dir" 2>&1); status=$?
  if [ "$status" -ne "$2" ] || ! printf '%s\n' "$out" | grep -q -- "$3"; then
    echo "FAIL $1: status $status, output:"; printf '%s\n' "$out"; fail=1
  fi
}

dir=$tmp/clean
tree "$dir" 'low:\nmid: low\nside: low\ntop: low mid side\n'
expect "allowed includes" 0 '^$'

dir=$tmp/up
tree "$dir" 'low:\nmid: low\nside: low\ntop: low mid side\n'
printf '// a comment\n#include "mid/b.h"\n' > "$dir/low/up.h"
expect "an include going up" 1 '^low/up.h:2: low includes mid/b.h (mid)$'

dir=$tmp/across
tree "$dir" 'low:\nmid: low\nside: low\ntop: low mid side\n'
printf '#include "side/c.h"\n' >> "$dir/mid/b.cpp"
expect "an include across a floor" 1 '^mid/b.cpp:3: mid includes side/c.h (side)$'

dir=$tmp/rows
tree "$dir" 'low: mid\nmid: low\n'
expect "a row naming a folder above it" 2 "low may include mid, which is not a row above it"


exit "$fail"

#!/bin/sh
# The persistent translation cache end to end, through the stand-in runtime
# and libvelmora_report (the library that writes its translation report to
# standard error at exit):
#  - a first run under a zygote parent runs the workload and more, and
#    leaves the committed cache file (mode 0600);
#  - a second run, with libvelmora loaded at another address and without
#    the library that the first run loaded before the workload's, loads it
#    and translates nothing, with the same results (the workload's library
#    put back at its saved place);
#  - each crafted file of a table is refused with its code, deleted, and the
#    run's results stay right;
#  - an unfinished file left by an earlier run is deleted without a word.
#
#   persistent_cache.sh RUNTIME LIBRARY TWIN DEVROOT CRAFT
set -e
runtime=$1 library=$2 twin=$3 devroot=$4 craft=$5
package=com.example.pcache
name=com.example.pca
data=$devroot/data/user/$(($(id -u) / 100000))/$package
committed=$data/.vptc_kache_$name
unfinished=$data/.vptc_cache_$name
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Without address-space randomisation where the machine allows it, so that
# --displace is what moves the library.
norandom="setarch $(uname -m) -R"
$norandom true 2>/dev/null || norandom=""

# run MODE ROUNDS [runtime options]: output in $work/out, report in $work/err.
run() {
  mode=$1 rounds=$2
  shift 2
  $norandom "$runtime" --zygote $package "$@" --library "$library" \
    pcache arm-sysv "$twin" "$mode" "$rounds" >"$work/out" 2>"$work/err" || {
    fail "$mode run exited with $?"
    cat "$work/out" "$work/err"
  }
}

units() { sed -n 's/.*units \([0-9]*\) installed.*/\1/p' "$work/err"; }
expect_line() {
  grep -q "^$1\$" "$work/out" || { fail "$2: no line \"$1\""; cat "$work/out"; }
}
warnings() { grep -c "Warning error" "$work/out" || true; }

rm -rf "$data"

# The first run writes the file.
run write 1000
expect_line "another library first yes" "first run"
expect_line "1000 rounds: same as the twin yes" "first run"
expect_line "more, 1000 rounds: same as the twin yes" "first run"
expect_line "cache file committed yes" "first run"
first=$(units)
[ -f "$committed" ] || fail "no committed file"
[ "$(stat -c %a "$committed")" = 600 ] || fail "committed file mode $(stat -c %a "$committed")"
[ ! -e "$unfinished" ] || fail "unfinished file left behind"
cp "$committed" "$work/good"

# The second run, with the library 64 MiB lower, reuses the translations.
run read 1000 --displace 64
expect_line "1000 rounds: same as the twin yes" "second run"
second=$(units)
[ "$(warnings)" = 0 ] || fail "second run: $(grep 'Warning error' "$work/out")"
[ -n "$second" ] && [ "$second" -le $((first / 50)) ] || fail "second run translated $second units (first $first)"
[ -f "$committed" ] || fail "second run deleted the file"
echo "first run $first units, second run $second units"

# Each crafted file: the case, then the code it must be refused with.
while read -r case code; do
  [ -n "$case" ] || continue
  cp -p "$work/good" "$committed"
  case $case in
    symlink)
      mv "$committed" "$work/target"
      ln -s "$work/target" "$committed" ;;
    owner)
      if [ "$(id -u)" != 0 ]; then echo "skipped $case: needs root"; continue; fi
      chown 12345 "$committed" ;;
    mode) chmod 644 "$committed" ;;
    hardlink) ln "$committed" "$work/second-link" ;;
    *) python3 "$craft" "$case" "$committed" ;;
  esac
  cp "$committed" "$work/crafted"
  run read 200
  expect_line "200 rounds: same as the twin yes" "$case"
  want=$(printf 'Warning error (ID:0x014%05x).' "$code")
  grep -qF "$want" "$work/out" || { fail "$case: no \"$want\""; grep "Warning" "$work/out"; }
  # On a slow machine the run's own translation requests may pass the
  # snapshot period, and its writer may commit a new file: only the crafted
  # one must be gone.
  if [ -L "$committed" ] || { [ -e "$committed" ] && cmp -s "$committed" "$work/crafted"; }; then
    fail "$case: the file was not deleted"
  fi
  if [ "$case" = symlink ]; then
    [ -f "$work/target" ] || fail "$case: the link's target went"
    rm -f "$work/target"
  fi
  rm -f "$work/second-link"
  # With the file refused the run starts from an empty cache.
  [ "$(units)" -gt 0 ] || fail "$case: nothing translated"
done <<EOF
magic 1202
area 1202
size 1202
tag 1209
apk-suffix 1209
apk-time 1209
apk-nsec 1209
late 1209
early 1209
no-time 1209
flip 1240
truncated 1237
outside 1245
cycle 1245
symlink 1173
owner 1173
mode 1173
hardlink 1173
EOF

# The file accepted one second late (the window) is still taken.
cp -p "$work/good" "$committed"
python3 "$craft" lag-1 "$committed"
run read 200
[ "$(warnings)" = 0 ] || fail "one second late: $(grep 'Warning error' "$work/out")"
[ -f "$committed" ] || fail "one second late: the file was deleted"

# An unfinished file is deleted; with no committed file nothing is said.
rm -f "$committed"
echo partial >"$unfinished"
run read 200
# (An unfinished file a snapshot of this run was writing at exit is not the old one.)
if [ -e "$unfinished" ] && [ "$(cat "$unfinished")" = partial ]; then fail "the unfinished file was left"; fi
[ "$(warnings)" = 0 ] || fail "no file: $(grep 'Warning error' "$work/out")"

rm -rf "$data"
[ "$failures" = 0 ] || exit 1
echo "all cases passed"

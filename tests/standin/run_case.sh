#!/bin/sh
# Runs one scenario of the stand-in Android runtime and compares what it
# prints with the expected lines.
#
#   run_case.sh RUNTIME LIBRARY EXPECTED [--uid UID] ARGS...
#
# --uid runs it as that user id in a user namespace of its own (skipped,
# exit 77, where the machine allows none). The argument @HELPER_SYMBOLS@
# becomes the library's helper-segment start, end and fix-up table offsets.
set -e
runtime=$1 library=$2 expected=$3
shift 3
prefix=""
if [ "$1" = "--uid" ]; then
  if ! unshare --user --map-user="$2" true 2>/dev/null; then
    echo "no user namespaces here"; exit 77
  fi
  prefix="unshare --user --map-user=$2"
  shift 2
fi
symbol() { nm "$library" | awk -v s="$1" '$3 == s { print $1 }'; }
args=""
for a in "$@"; do
  if [ "$a" = "@HELPER_SYMBOLS@" ]; then
    a="$(symbol __text_rel_seg_0) $(symbol __text_rel_seg_4) $(symbol __text_rel_tbl_0)"
  fi
  args="$args $a"
done
out=$(mktemp)
trap 'rm -f "$out"' EXIT
# shellcheck disable=SC2086
$prefix "$runtime" --library "$library" $args >"$out" 2>&1 || { echo "exit status $?"; cat "$out"; exit 1; }
if ! diff -u "$expected" "$out"; then
  exit 1
fi

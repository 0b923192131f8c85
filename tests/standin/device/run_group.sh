#!/bin/sh
# Runs one group of the device ABI test and compares its lines with the
# expected ones.
#
#   run_group.sh PROGRAM LIBDIR EXPECTED GROUP [ARGS...]
program=$1 libdir=$2 expected=$3
shift 3
out=$(mktemp)
trap 'rm -f "$out"' EXIT
status=0
"$program" "$libdir" "$@" >"$out" || status=$?
if ! diff -u "$expected" "$out"; then
  echo "device ABI test $1: output differs from $expected (exit status $status)"
  exit 1
fi
if [ "$status" -ne 0 ]; then
  echo "device ABI test $1: exit status $status"
  exit 1
fi

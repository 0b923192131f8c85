#!/bin/sh
# run_guest.sh VELMORA|- PROGRAM ARGS...
# Runs the ARM program under qemu-arm and, unless the first argument is "-",
# under velmora; compares standard output and exit status.
velmora="$1"; shift
prog="$1"; shift
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# The reference is an ARMv7-A processor (Cortex-A9), the architecture
# velmora emulates.
timeout 60 qemu-arm -cpu cortex-a9 "$prog" "$@" >"$tmp/qemu.out" 2>"$tmp/qemu.err" </dev/null
qrc=$?
if [ "$velmora" = "-" ]; then
  cat "$tmp/qemu.out"
  echo "qemu-arm exit status $qrc (velmora not compared)"
  exit 0
fi
# velmora takes the program path, then the guest argument vector from
# its argv[0] on.
timeout 120 "$velmora" "$prog" "$prog" "$@" >"$tmp/vm.out" 2>"$tmp/vm.err" </dev/null
vrc=$?
fail=0
if ! cmp -s "$tmp/qemu.out" "$tmp/vm.out"; then
  echo "standard output differs (qemu-arm -, velmora +):"
  diff -u "$tmp/qemu.out" "$tmp/vm.out" | head -60
  fail=1
fi
if [ "$qrc" != "$vrc" ]; then
  echo "exit status differs: qemu-arm $qrc, velmora $vrc"
  fail=1
fi
if [ $fail -ne 0 ]; then
  echo "--- velmora stderr:"; head -20 "$tmp/vm.err"
  exit 1
fi
echo "ok: $(wc -l <"$tmp/vm.out") lines, exit status $vrc"
# The translation statistics of the test builds that write them.
grep "^velmora-[a-z0-9]*: units" "$tmp/vm.err"
exit 0

#!/bin/sh
# run_translated.sh VELMORA_HOT1 VELMORA_INTERP DRIVER GROUP [qemu]
# Runs one group of the NEON driver with every case at its own address under
# velmora translating from a pc's second run and under velmora never
# translating, and compares the two outputs and exit statuses bit for bit;
# with "qemu" the output of qemu-arm too. Shows the translation statistics.
hot1="$1"; interp="$2"; prog="$3"; group="$4"; qemu="$5"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
timeout 120 "$hot1" "$prog" "$prog" "$group" apart >"$tmp/hot1.out" 2>"$tmp/hot1.err" </dev/null
hrc=$?
timeout 120 "$interp" "$prog" "$prog" "$group" apart >"$tmp/interp.out" 2>"$tmp/interp.err" </dev/null
irc=$?
if ! cmp -s "$tmp/interp.out" "$tmp/hot1.out" || [ "$hrc" != "$irc" ]; then
  echo "translated differs from interpreted (interpreted -, translated +; exit $irc, $hrc):"
  diff -u "$tmp/interp.out" "$tmp/hot1.out" | head -60
  fail=1
fi
if [ "$qemu" = "qemu" ]; then
  timeout 60 qemu-arm -cpu cortex-a9 "$prog" "$group" apart >"$tmp/qemu.out" 2>/dev/null </dev/null
  qrc=$?
  if ! cmp -s "$tmp/qemu.out" "$tmp/hot1.out" || [ "$hrc" != "$qrc" ]; then
    echo "translated differs from qemu-arm (qemu-arm -, translated +; exit $qrc, $hrc):"
    diff -u "$tmp/qemu.out" "$tmp/hot1.out" | head -60
    fail=1
  fi
fi
head -20 "$tmp/hot1.err"
[ $fail -eq 0 ] && echo "ok: $(wc -l <"$tmp/hot1.out") lines, exit status $hrc"
exit $fail

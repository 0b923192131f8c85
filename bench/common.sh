# Sourced by bench/run and bench/debian/run after RUNS and tmp are set:
# the timing of one command, the two ratios of a table row and their
# geometric means.
t() {  # t OUTFILE CMD... -> best seconds (wall clock) of RUNS runs; output in
       # OUTFILE, the first run's standard error in OUTFILE.err, or
       # "(runs differ)" when one run's output differs from the first's
  out=$1; shift
  best= i=0
  while [ $i -lt "$RUNS" ]; do
    s=$(date +%s.%N)
    "$@" >"$out.run" 2>"$out.errrun" || echo "(exit $?)" >>"$out.run"
    e=$(date +%s.%N)
    if [ $i -eq 0 ]; then mv "$out.run" "$out"; mv "$out.errrun" "$out.err"
    elif ! cmp -s "$out.run" "$out"; then echo "(runs differ)" >>"$out"; fi
    best=$(awk -v s="$s" -v e="$e" -v b="$best" \
      'BEGIN { d = e - s; if (b != "" && b + 0 < d) d = b; printf "%.3f", d }')
    i=$((i + 1))
  done
  echo "$best"
}
ratios() {  # ratios VELMORA NATIVE QEMU (seconds): rn and rq, velmora/native
            # and velmora/qemu-arm; the times are kept for geometricMean
  rn=$(awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", a / (b > 0 ? b : 0.001) }')
  rq=$(awk -v a="$1" -v b="$3" 'BEGIN { printf "%.2f", a / (b > 0 ? b : 0.001) }')
  echo "$1 $2 $3" >>"$tmp/ratios"
}
geometricMean() {  # the geometric means of the ratios of every row so far
  awk '{ if ($2 <= 0) $2 = 0.001; if ($3 <= 0) $3 = 0.001; ln += log($1 / $2); lq += log($1 / $3); n++ }
       END { if (n) printf "geometric mean: velmora/native %.2f  velmora/qemu-arm %.2f\n", exp(ln / n), exp(lq / n) }' "$tmp/ratios"
}

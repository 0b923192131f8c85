# bench/debian input for the compressor: N lines of pseudo-random log-like
# text (words from a fixed vocabulary, numbers, hex ids), compressible but
# not trivially so. A Park-Miller generator in exact double arithmetic
# makes the file the same under every awk.
function r(n) { x = (x * 16807) % 2147483647; return int(x / 2147483647 * n) }
BEGIN {
  x = 42
  split("alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu " \
        "nu xi omicron pi rho sigma tau upsilon phi chi psi omega request " \
        "reply open close read write map unmap signal thread lock unlock", w, " ")
  nw = 0; for (k in w) nw++
  split("INFO WARN DEBUG ERROR", lv, " ")
  for (i = 1; i <= N; i++) {
    line = sprintf("%08d %s [%04x]", i * 3 + r(3), lv[1 + r(4)], r(65536))
    m = 4 + r(8)
    for (j = 0; j < m; j++) line = line " " w[1 + r(nw)]
    printf "%s %d %x\n", line, r(1000000), r(1048576)
  }
}

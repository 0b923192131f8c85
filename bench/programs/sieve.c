/* Integer: sieve of Eratosthenes. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Sieves up to N afresh in each round and sums the prime counts. */
int main(int argc, char** argv) {
  int rounds = argc > 1 ? atoi(argv[1]) : 12;
  enum { N = 4000000 };
  static unsigned char comp[N + 1];
  long total = 0;
  for (int r = 0; r < rounds; r++) {
    memset(comp, 0, sizeof comp);
    int count = 0;
    for (int i = 2; i <= N; i++) {
      if (comp[i]) continue;
      count++;
      /* Smaller multiples have a smaller prime factor and are marked already; i * i leaves the int
         range from i = 46341. */
      for (long long j = (long long)i * i; j <= N; j += i) comp[j] = 1;
    }
    total += count;
  }
  printf("primes %ld\n", total);
  return 0;
}

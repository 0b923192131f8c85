/* Integer: naive and Horspool string search over generated text. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Each round counts one of five patterns twice over the same text, once with skips and once by
   testing every position, so an occurrence adds two to hits. */
int main(int argc, char** argv) {
  int rounds = argc > 1 ? atoi(argv[1]) : 30;
  enum { N = 1 << 20 };
  static char text[N + 1];
  unsigned x = 99;
  for (int i = 0; i < N; i++) { x = x * 1664525u + 1013904223u; text[i] = "abcde"[(x >> 24) % 5]; }
  const char* pats[] = {"abcab", "eeddc", "aaaaab", "decade", "cabbage"};
  long hits = 0;
  for (int r = 0; r < rounds; r++) {
    const char* p = pats[r % 5];
    int m = (int)strlen(p);
    int skip[256];
    for (int i = 0; i < 256; i++) skip[i] = m;
    /* The last character is left out so that no shift is 0: for "abcab", a gives 1, c gives 2 and
       b gives 3. */
    for (int i = 0; i < m - 1; i++) skip[(unsigned char)p[i]] = m - 1 - i;
    for (int i = 0; i + m <= N;) {
      int j = m - 1;
      while (j >= 0 && text[i + j] == p[j]) j--;
      if (j < 0) hits++;
      i += skip[(unsigned char)text[i + m - 1]];
    }
    for (int i = 0; i + m <= N; i++) if (memcmp(text + i, p, m) == 0) hits++;
  }
  printf("hits %ld\n", hits);
  return 0;
}

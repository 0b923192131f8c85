/* Integer: CRC-32 and Adler-32 over a generated buffer. */
#include <stdio.h>
#include <stdint.h>
#include <stdlib.h>

/* Builds the CRC table, fills a 1 MiB buffer and runs both checksums over it in every round, then
   prints the results. */
static uint32_t table[256];

int main(int argc, char** argv) {
  int rounds = argc > 1 ? atoi(argv[1]) : 40;
  enum { N = 1 << 20 };
  static uint8_t buf[N];
  uint32_t x = 12345;
  for (int i = 0; i < N; i++) { x = x * 1103515245u + 12345u; buf[i] = (uint8_t)(x >> 16); }
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t c = i;
    /* For i = 128, seven shifts leave 1 and the eighth step gives table[128] = 0xEDB88320. */
    for (int k = 0; k < 8; k++) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  uint32_t crc = 0, a = 1, b = 0;
  for (int r = 0; r < rounds; r++) {
    uint32_t c = ~0u;
    for (int i = 0; i < N; i++) c = table[(c ^ buf[i]) & 0xff] ^ (c >> 8);
    crc ^= ~c;
    for (int i = 0; i < N; i++) { a = (a + buf[i]) % 65521u; b = (b + a) % 65521u; }
    /* Changes the next round's input. */
    buf[r] ^= (uint8_t)crc;
  }
  printf("crc %08x adler %08x\n", crc, (b << 16) | a);
  return 0;
}

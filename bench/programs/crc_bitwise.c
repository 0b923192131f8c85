/* Integer: a bitwise CRC-16 over a generated buffer, one bit per pass of the
   inner loop, in the shape of CoreMark's crcu8/crc16 (a shift whose carry
   decides an exclusive or). */
#include <stdio.h>
#include <stdint.h>
#include <stdlib.h>

static uint16_t crcu8(uint8_t data, uint16_t crc) {
  uint8_t x16 = 0, carry = 0;
  for (int i = 0; i < 8; i++) {
    x16 = (uint8_t)((data & 1) ^ ((uint8_t)crc & 1));
    data >>= 1;
    if (x16 == 1) {
      crc ^= 0x4002;
      carry = 1;
    } else {
      carry = 0;
    }
    crc >>= 1;
    if (carry)
      crc |= 0x8000;
    else
      crc &= 0x7fff;
  }
  return crc;
}

static uint16_t crc16(int16_t newval, uint16_t crc) {
  crc = crcu8((uint8_t)newval, crc);
  return crcu8((uint8_t)((uint16_t)newval >> 8), crc);
}

/* One step of the reflected CRC-16: the bit shifted out picks the
   polynomial. On ARM it is written as other compilers emit it, the carry of
   a flag-setting shift read by a conditional exclusive or. */
static inline uint32_t crcStep(uint32_t crc) {
#if defined(__thumb2__)
  __asm__("lsrs %0, %0, #1\n\tit cs\n\teorcs %0, %0, %1" : "+r"(crc) : "r"(0xA001u) : "cc");
#elif defined(__arm__)
  __asm__("movs %0, %0, lsr #1\n\teorcs %0, %0, %1" : "+r"(crc) : "r"(0xA001u) : "cc");
#else
  crc = (crc & 1) ? (crc >> 1) ^ 0xA001u : crc >> 1;
#endif
  return crc;
}

static uint16_t crcBits(const uint8_t* p, int n, uint16_t crc16v) {
  uint32_t crc = crc16v;
  for (int i = 0; i < n; i++) {
    crc ^= p[i];
    for (int k = 0; k < 8; k++) crc = crcStep(crc);
  }
  return (uint16_t)crc;
}

int main(int argc, char** argv) {
  int rounds = argc > 1 ? atoi(argv[1]) : 24;
  enum { N = 1 << 18 };
  static uint8_t buf[N];
  uint32_t x = 2463534242u;
  for (int i = 0; i < N; i++) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    buf[i] = (uint8_t)x;
  }
  uint16_t a = 0, b = 0xFFFF;
  for (int r = 0; r < rounds; r++) {
    for (int i = 0; i + 1 < N; i += 2) a = crc16((int16_t)(buf[i] | (buf[i + 1] << 8)), a);
    b = crcBits(buf, N, b);
    buf[r] ^= (uint8_t)(a ^ b);
  }
  printf("crc16 %04x crcbits %04x\n", a, b);
  return 0;
}

// The stand-in libz.so where this machine has no i386 zlib: the checksums
// and the version only (a real zlib, when found, is DT_NEEDED instead and
// serves everything). Compression entry points are absent: a lookup of
// them fails as it would on a device that lacked them.
#include <stddef.h>

#include "shim.h"

const char* bn_zlibVersion(void) BIONIC_EXPORT(zlibVersion);
const char* bn_zlibVersion(void) { return "1.2.13"; }

const char* const bn_z_errmsg[10] BIONIC_EXPORT(z_errmsg) = {
    "need dictionary", "stream end", "", "file error", "stream error",
    "data error", "insufficient memory", "buffer error", "incompatible version", ""};

static unsigned long crcTable[256];

__attribute__((constructor)) static void fillCrcTable(void) {
  for (unsigned long n = 0; n < 256; ++n) {
    unsigned long c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320UL ^ (c >> 1) : c >> 1;
    crcTable[n] = c;
  }
}

unsigned long bn_crc32_z(unsigned long crc, const unsigned char* buf, size_t length) BIONIC_EXPORT(crc32_z);
unsigned long bn_crc32_z(unsigned long crc, const unsigned char* buf, size_t length) {
  if (!buf) return 0;
  crc = ~crc & 0xffffffffUL;
  while (length--) crc = crcTable[(crc ^ *buf++) & 0xff] ^ (crc >> 8);
  return ~crc & 0xffffffffUL;
}
unsigned long bn_crc32(unsigned long crc, const unsigned char* buf, unsigned length) BIONIC_EXPORT(crc32);
unsigned long bn_crc32(unsigned long crc, const unsigned char* buf, unsigned length) {
  return bn_crc32_z(crc, buf, length);
}

unsigned long bn_adler32_z(unsigned long adler, const unsigned char* buf, size_t length) BIONIC_EXPORT(adler32_z);
unsigned long bn_adler32_z(unsigned long adler, const unsigned char* buf, size_t length) {
  if (!buf) return 1;
  unsigned long a = adler & 0xffff, b = (adler >> 16) & 0xffff;
  while (length--) {
    a = (a + *buf++) % 65521;
    b = (b + a) % 65521;
  }
  return (b << 16) | a;
}
unsigned long bn_adler32(unsigned long adler, const unsigned char* buf, unsigned length) BIONIC_EXPORT(adler32);
unsigned long bn_adler32(unsigned long adler, const unsigned char* buf, unsigned length) {
  return bn_adler32_z(adler, buf, length);
}

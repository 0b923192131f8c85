#include "runtime/rtlibc.h"

namespace {

// Sixteen bytes at any alignment: the translator clears and copies its
// records (nodes of 152 bytes, blocks of 224, instructions of 92) by the
// hundred per unit, where a word loop or the string instructions' start-up
// cost more than the bytes.
typedef u32 Bytes16 __attribute__((vector_size(16), aligned(1), may_alias));
typedef u32 Word __attribute__((aligned(1), may_alias));

VM_INLINE void copy16(u8* d, const u8* s) { *(Bytes16*)d = *(const Bytes16*)s; }

// n >= 16, the ranges apart or the destination below the source: forward
// 16-byte steps, then the 16 bytes that end at the last byte (they may
// overlap the step before; read first, before any step can change them).
VM_INLINE void copyForward16(u8* d, const u8* s, size_t n) {
  Bytes16 last = *(const Bytes16*)(s + n - 16);
  for (size_t i = 0; i + 16 <= n; i += 16) copy16(d + i, s + i);
  *(Bytes16*)(d + n - 16) = last;
}

}  // namespace

// The loops below must stay loops: the compiler would otherwise make
// memset and memcpy calls of them, and those are these routines.
__attribute__((optimize("no-tree-loop-distribute-patterns"))) void* rtMemcpy(void* dst, const void* src, size_t n) {
  u8* d = (u8*)dst;
  const u8* s = (const u8*)src;
  if (n >= 16 && n <= 256) {
    copyForward16(d, s, n);
    return dst;
  }
  // Word copies when both sides are aligned alike; bytes otherwise.
  if ((((uptr)d ^ (uptr)s) & 3) == 0) {
    while (n && ((uptr)d & 3)) { *d++ = *s++; n--; }
    // The string move runs a large block copy at the processor's own pace;
    // the direction flag is clear by the calling convention.
    u32 words = (u32)(n / 4);
    __asm__ volatile("rep movsl" : "+D"(d), "+S"(s), "+c"(words) : : "memory");
    n &= 3;
  }
  while (n) { *d++ = *s++; n--; }
  return dst;
}

__attribute__((optimize("no-tree-loop-distribute-patterns"))) void* rtMemmove(void* dst, const void* src,
                                                                             size_t n) {
  u8* d = (u8*)dst;
  const u8* s = (const u8*)src;
  if (d == s || n == 0) return dst;
  // Every path of rtMemcpy copies forward and reads each byte before a
  // store can reach it when the destination lies below the source.
  if (d < s || d >= s + n) return rtMemcpy(dst, src, n);
  // Backward, from the end.
  while (n >= 16) {
    n -= 16;
    copy16(d + n, s + n);
  }
  while (n) { n--; d[n] = s[n]; }
  return dst;
}

__attribute__((optimize("no-tree-loop-distribute-patterns"))) void* rtMemset(void* dst, int c, size_t n) {
  u8* d = (u8*)dst;
  u32 w = (u8)c * 0x01010101u;
  if (n >= 16) {
    const Bytes16 v = {w, w, w, w};
    for (size_t i = 0; i + 16 <= n; i += 16) *(Bytes16*)(d + i) = v;
    *(Bytes16*)(d + n - 16) = v;
    return dst;
  }
  while (n >= 4) { *(Word*)d = w; d += 4; n -= 4; }
  while (n) { *d++ = (u8)c; n--; }
  return dst;
}

int rtMemcmp(const void* a, const void* b, size_t n) {
  const u8* x = (const u8*)a;
  const u8* y = (const u8*)b;
  for (size_t i = 0; i < n; i++)
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  return 0;
}

size_t rtStrlen(const char* s) {
  size_t n = 0;
  while (s[n]) n++;
  return n;
}

size_t rtStrnlen(const char* s, size_t max) {
  size_t n = 0;
  while (n < max && s[n]) n++;
  return n;
}

int rtStrcmp(const char* a, const char* b) {
  while (*a && *a == *b) { a++; b++; }
  return (int)(u8)*a - (int)(u8)*b;
}

int rtStrncmp(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; i++) {
    if (a[i] != b[i]) return (int)(u8)a[i] - (int)(u8)b[i];
    if (!a[i]) return 0;
  }
  return 0;
}

char* rtStrcpy(char* dst, const char* src) {
  char* d = dst;
  while ((*d++ = *src++)) {}
  return dst;
}

char* rtStrncpy(char* dst, const char* src, size_t n) {
  size_t i = 0;
  for (; i < n && src[i]; i++) dst[i] = src[i];
  for (; i < n; i++) dst[i] = 0;
  return dst;
}

size_t rtStrlcpy(char* dst, const char* src, size_t size) {
  size_t len = rtStrlen(src);
  if (size) {
    size_t n = len < size - 1 ? len : size - 1;
    rtMemcpy(dst, src, n);
    dst[n] = 0;
  }
  return len;
}

const char* rtStrchr(const char* s, int c) {
  for (;; s++) {
    if (*s == (char)c) return s;
    if (!*s) return nullptr;
  }
}

const char* rtStrrchr(const char* s, int c) {
  const char* last = nullptr;
  for (;; s++) {
    if (*s == (char)c) last = s;
    if (!*s) return last;
  }
}

const char* rtStrstr(const char* hay, const char* needle) {
  size_t n = rtStrlen(needle);
  if (!n) return hay;
  for (; *hay; hay++)
    if (*hay == *needle && rtStrncmp(hay, needle, n) == 0) return hay;
  return nullptr;
}

bool rtStartsWith(const char* s, const char* prefix) {
  return rtStrncmp(s, prefix, rtStrlen(prefix)) == 0;
}

bool rtEndsWith(const char* s, const char* suffix) {
  size_t a = rtStrlen(s), b = rtStrlen(suffix);
  return a >= b && rtStrcmp(s + a - b, suffix) == 0;
}

int rtParseDecimal(const char* s, u32* out) {
  u32 v = 0;
  int n = 0;
  while (s[n] >= '0' && s[n] <= '9') { v = v * 10 + (u32)(s[n] - '0'); n++; }
  *out = v;
  return n;
}

namespace {

struct FormatSink {
  char* buf;
  size_t size;
  size_t len;
};

void putChar(FormatSink* o, char c) {
  if (o->size && o->len < o->size - 1) o->buf[o->len++] = c;
}

void putRepeat(FormatSink* o, char c, int n) {
  while (n-- > 0) putChar(o, c);
}

struct Spec {
  bool left, zero, plus, space, alt;
  int width, precision;  // precision -1 when absent
};

void putField(FormatSink* o, const Spec& sp, const char* prefix, const char* body, int bodyLen, bool numeric) {
  int prefixLen = (int)rtStrlen(prefix);
  int zeros = 0;
  if (numeric && sp.precision > bodyLen) zeros = sp.precision - bodyLen;
  int total = prefixLen + zeros + bodyLen;
  int pad = sp.width > total ? sp.width - total : 0;
  if (!sp.left && !(sp.zero && numeric && sp.precision < 0)) { putRepeat(o, ' ', pad); pad = 0; }
  for (int i = 0; i < prefixLen; i++) putChar(o, prefix[i]);
  if (!sp.left && pad) { putRepeat(o, '0', pad); pad = 0; }
  putRepeat(o, '0', zeros);
  for (int i = 0; i < bodyLen; i++) putChar(o, body[i]);
  putRepeat(o, ' ', pad);
}

int toDigits(char* out, u64 v, unsigned base, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char tmp[24];
  int n = 0;
  do {
    tmp[n++] = digits[v % base];
    v /= base;
  } while (v);
  for (int i = 0; i < n; i++) out[i] = tmp[n - 1 - i];
  return n;
}

}  // namespace

int rtVsnprintf(char* buf, size_t size, const char* f, va_list ap) {
  FormatSink o{buf, size, 0};
  while (*f) {
    if (*f != '%') { putChar(&o, *f++); continue; }
    f++;
    Spec sp{false, false, false, false, false, 0, -1};
    for (;; f++) {
      if (*f == '-') sp.left = true;
      else if (*f == '0') sp.zero = true;
      else if (*f == '+') sp.plus = true;
      else if (*f == ' ') sp.space = true;
      else if (*f == '#') sp.alt = true;
      else break;
    }
    if (*f == '*') {
      sp.width = va_arg(ap, int);
      if (sp.width < 0) { sp.left = true; sp.width = -sp.width; }
      f++;
    } else {
      while (*f >= '0' && *f <= '9') sp.width = sp.width * 10 + (*f++ - '0');
    }
    if (*f == '.') {
      f++;
      sp.precision = 0;
      if (*f == '*') { sp.precision = va_arg(ap, int); f++; if (sp.precision < 0) sp.precision = -1; }
      else while (*f >= '0' && *f <= '9') sp.precision = sp.precision * 10 + (*f++ - '0');
    }
    int length = 0;  // 0 int, 1 long, 2 long long, -1 short, -2 char
    for (;; f++) {
      if (*f == 'l') length = length == 1 ? 2 : 1;
      else if (*f == 'h') length = length == -1 ? -2 : -1;
      else if (*f == 'z' || *f == 'j' || *f == 't') length = (*f == 'j') ? 2 : 1;
      else break;
    }
    char c = *f;
    if (!c) break;
    f++;
    char digits[32];
    switch (c) {
      case 'd':
      case 'i': {
        s64 v = length == 2 ? va_arg(ap, long long) : (s64)va_arg(ap, long);
        if (length == -1) v = (short)v;
        if (length == -2) v = (signed char)v;
        const char* prefix = v < 0 ? "-" : sp.plus ? "+" : sp.space ? " " : "";
        u64 mag = v < 0 ? (u64)0 - (u64)v : (u64)v;
        int n = (sp.precision == 0 && mag == 0) ? 0 : toDigits(digits, mag, 10, false);
        putField(&o, sp, prefix, digits, n, true);
        break;
      }
      case 'u':
      case 'x':
      case 'X':
      case 'o': {
        u64 v = length == 2 ? va_arg(ap, unsigned long long) : (u64)va_arg(ap, unsigned long);
        if (length == -1) v = (u16)v;
        if (length == -2) v = (u8)v;
        unsigned base = c == 'u' ? 10 : c == 'o' ? 8 : 16;
        int n = (sp.precision == 0 && v == 0) ? 0 : toDigits(digits, v, base, c == 'X');
        const char* prefix = "";
        if (sp.alt && v && base == 16) prefix = c == 'X' ? "0X" : "0x";
        if (sp.alt && base == 8) prefix = "0";
        putField(&o, sp, prefix, digits, n, true);
        break;
      }
      case 'p': {
        u32 v = (u32)(uptr)va_arg(ap, void*);
        int n = toDigits(digits, v, 16, false);
        putField(&o, sp, "0x", digits, n, true);
        break;
      }
      case 'c': {
        char ch = (char)va_arg(ap, int);
        putField(&o, sp, "", &ch, 1, false);
        break;
      }
      case 's': {
        const char* s = va_arg(ap, const char*);
        if (!s) s = "(null)";
        int n = (int)(sp.precision >= 0 ? rtStrnlen(s, (size_t)sp.precision) : rtStrlen(s));
        putField(&o, sp, "", s, n, false);
        break;
      }
      case '%':
        putChar(&o, '%');
        break;
      default:
        putChar(&o, '%');
        putChar(&o, c);
        break;
    }
  }
  if (o.size) o.buf[o.len] = 0;
  return (int)o.len;
}

int rtSnprintf(char* buf, size_t size, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = rtVsnprintf(buf, size, format, ap);
  va_end(ap);
  return n;
}

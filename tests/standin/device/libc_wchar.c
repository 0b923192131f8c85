// Bionic's multibyte conversions: always UTF-8, with a 4-byte mbstate_t
// (glibc's is 8 bytes, and its C locale rejects every byte past 0x7f).
// The state keeps the bytes of an incomplete character in seq[0..2] and
// their count in seq[3].
//
// Exported: mbrtowc, mbrlen, mbsinit, mbsrtowcs, mbsnrtowcs, wcrtomb,
// wcsrtombs, wcsnrtombs, and the stateless mbtowc, mblen, wctomb,
// mbstowcs, wcstombs over them. btowc and wctob agree with glibc's.
#define _GNU_SOURCE
#include <errno.h>
#include <stdint.h>
#include <string.h>
#include <wchar.h>

#include "shim.h"

// Converts between UTF-8 and wchar_t on top of two primitives: bn_mbrtowc decodes one character
// and bn_wcrtomb encodes one. The string converters loop over these, and the stateless functions
// call them with a zeroed state of their own. Decoding may stop in the middle of a character: the
// bytes seen so far wait in the state, and the next call with that state carries on from them. A
// function given no state falls back on a static one of its own, so unfinished input in one
// function does not leak into another.
#define ERROR_SEQUENCE ((size_t)-1)
#define INCOMPLETE ((size_t)-2)

// Clears the state as well as reporting EILSEQ, so the next call with it starts on a fresh
// character.
static size_t illegal(bionic_mbstate_t* state) {
  memset(state, 0, sizeof *state);
  errno = EILSEQ;
  return ERROR_SEQUENCE;
}

// The length of a sequence from its lead byte; 0 for a byte that cannot lead.
static int sequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  // 0xc0 and 0xc1 could only begin overlong forms of values below 0x80, and bytes from 0xf5 up
  // would pass U+10FFFF. 0x80 to 0xbf are continuation bytes, so they cannot lead either.
  if (lead >= 0xc2 && lead <= 0xdf) return 2;
  if (lead >= 0xe0 && lead <= 0xef) return 3;
  if (lead >= 0xf0 && lead <= 0xf4) return 4;
  return 0;
}

// Whether byte number `index` (1-3) may follow the lead byte: overlong
// forms, surrogates and values past U+10FFFF are refused at the second byte.
static int validFollower(unsigned char lead, int index, unsigned char byte) {
  if (index == 1) {
    if (lead == 0xe0) return byte >= 0xa0 && byte <= 0xbf;
    // 0xed 0xa0 would begin U+D800, the first surrogate, so the second byte stops at 0x9f.
    if (lead == 0xed) return byte >= 0x80 && byte <= 0x9f;
    if (lead == 0xf0) return byte >= 0x90 && byte <= 0xbf;
    if (lead == 0xf4) return byte >= 0x80 && byte <= 0x8f;
  }
  return byte >= 0x80 && byte <= 0xbf;
}

size_t bn_mbrtowc(wchar_t* out, const char* s, size_t n, bionic_mbstate_t* state) BIONIC_EXPORT(mbrtowc);
// Resumes from the saved bytes, adds input until the character is whole, then decodes it. For the
// euro sign e2 82 ac split after two bytes, the first call returns INCOMPLETE with seq holding e2
// 82 and a count of 2; the second takes ac, stores 0x20ac and returns 1.
size_t bn_mbrtowc(wchar_t* out, const char* s, size_t n, bionic_mbstate_t* state) {
  static bionic_mbstate_t privateState;
  if (!state) state = &privateState;
  if (!s) {
    // A null s asks for the state to be finished, which is an error while a character is still
    // partial.
    if (state->seq[3]) return illegal(state);
    return 0;
  }
  if (n == 0) return INCOMPLETE;
  unsigned char bytes[4];
  int have = state->seq[3];
  memcpy(bytes, state->seq, (size_t)have);
  // With saved bytes the lead is the first of them; s[0] is then a continuation byte.
  unsigned char lead = have ? bytes[0] : (unsigned char)s[0];
  int length = sequenceLength(lead);
  if (!length) return illegal(state);
  size_t taken = 0;
  while (have < length && taken < n) {
    unsigned char byte = (unsigned char)s[taken++];
    // Each follower is checked on arrival, so a bad sequence fails at once, even when its
    // remaining bytes are not there yet.
    if (have > 0 && !validFollower(lead, have, byte)) return illegal(state);
    bytes[have++] = byte;
  }
  if (have < length) {
    memcpy(state->seq, bytes, (size_t)have);
    state->seq[3] = (uint8_t)have;
    return INCOMPLETE;
  }
  wchar_t c;
  switch (length) {
    case 1: c = bytes[0]; break;
    case 2: c = (wchar_t)(((bytes[0] & 0x1f) << 6) | (bytes[1] & 0x3f)); break;
    case 3: c = (wchar_t)(((bytes[0] & 0x0f) << 12) | ((bytes[1] & 0x3f) << 6) | (bytes[2] & 0x3f)); break;
    default:
      c = (wchar_t)(((bytes[0] & 0x07) << 18) | ((bytes[1] & 0x3f) << 12) | ((bytes[2] & 0x3f) << 6) |
                    (bytes[3] & 0x3f));
  }
  memset(state, 0, sizeof *state);
  if (out) *out = c;
  // Counts only the bytes taken from s in this call, not those saved earlier; a decoded null
  // character gives 0 instead.
  return c == 0 ? 0 : taken;
}

size_t bn_mbrlen(const char* s, size_t n, bionic_mbstate_t* state) BIONIC_EXPORT(mbrlen);
size_t bn_mbrlen(const char* s, size_t n, bionic_mbstate_t* state) {
  static bionic_mbstate_t privateState;
  return bn_mbrtowc(NULL, s, n, state ? state : &privateState);
}

int bn_mbsinit(const bionic_mbstate_t* state) BIONIC_EXPORT(mbsinit);
int bn_mbsinit(const bionic_mbstate_t* state) { return !state || state->seq[3] == 0; }

size_t bn_wcrtomb(char* s, wchar_t c, bionic_mbstate_t* state) BIONIC_EXPORT(wcrtomb);
size_t bn_wcrtomb(char* s, wchar_t c, bionic_mbstate_t* state) {
  static bionic_mbstate_t privateState;
  if (!state) state = &privateState;
  // The encoder never leaves bytes in the state, so a nonzero count comes from an unfinished
  // decode and is refused.
  if (state->seq[3]) return illegal(state);
  if (!s) return 1;
  // As unsigned, a negative wchar_t becomes a huge value and fails the U+10FFFF check below.
  uint32_t u = (uint32_t)c;
  if (u < 0x80) {
    s[0] = (char)u;
    return 1;
  }
  if (u < 0x800) {
    s[0] = (char)(0xc0 | (u >> 6));
    s[1] = (char)(0x80 | (u & 0x3f));
    return 2;
  }
  if (u >= 0xd800 && u <= 0xdfff) return illegal(state);
  if (u < 0x10000) {
    s[0] = (char)(0xe0 | (u >> 12));
    s[1] = (char)(0x80 | ((u >> 6) & 0x3f));
    s[2] = (char)(0x80 | (u & 0x3f));
    return 3;
  }
  if (u > 0x10ffff) return illegal(state);
  s[0] = (char)(0xf0 | (u >> 18));
  s[1] = (char)(0x80 | ((u >> 12) & 0x3f));
  s[2] = (char)(0x80 | ((u >> 6) & 0x3f));
  s[3] = (char)(0x80 | (u & 0x3f));
  return 4;
}

size_t bn_mbsnrtowcs(wchar_t* dst, const char** src, size_t limit, size_t length, bionic_mbstate_t* state)
    BIONIC_EXPORT(mbsnrtowcs);
// Converts at most limit bytes into at most length characters. With a null dst it only counts:
// length is ignored and *src stays as it was. Otherwise *src ends at the failing character, at the
// first unread byte, or at NULL once the terminator has been stored.
size_t bn_mbsnrtowcs(wchar_t* dst, const char** src, size_t limit, size_t length, bionic_mbstate_t* state) {
  static bionic_mbstate_t privateState;
  if (!state) state = &privateState;
  const char* s = *src;
  size_t count = 0;
  while (!dst || count < length) {
    wchar_t c;
    size_t r = bn_mbrtowc(&c, s, limit, state);
    if (r == ERROR_SEQUENCE) {
      if (dst) *src = s;
      return ERROR_SEQUENCE;
    }
    // Reached when the input ends inside a character, whose bytes are now in the state, and also
    // when limit has dropped to 0. In both cases the remaining input counts as consumed.
    if (r == INCOMPLETE) {
      s += limit;
      break;
    }
    if (r == 0) {
      if (dst) {
        dst[count] = 0;
        *src = NULL;
      }
      return count;
    }
    if (dst) dst[count] = c;
    s += r;
    limit -= r;
    ++count;
  }
  if (dst) *src = s;
  return count;
}

size_t bn_mbsrtowcs(wchar_t* dst, const char** src, size_t length, bionic_mbstate_t* state)
    BIONIC_EXPORT(mbsrtowcs);
size_t bn_mbsrtowcs(wchar_t* dst, const char** src, size_t length, bionic_mbstate_t* state) {
  // SIZE_MAX lifts the byte limit, leaving the terminator, a full dst or an error to end the
  // conversion.
  return bn_mbsnrtowcs(dst, src, SIZE_MAX, length, state);
}

size_t bn_wcsnrtombs(char* dst, const wchar_t** src, size_t limit, size_t length, bionic_mbstate_t* state)
    BIONIC_EXPORT(wcsnrtombs);
size_t bn_wcsnrtombs(char* dst, const wchar_t** src, size_t limit, size_t length, bionic_mbstate_t* state) {
  static bionic_mbstate_t privateState;
  if (!state) state = &privateState;
  const wchar_t* w = *src;
  size_t count = 0;
  for (size_t i = 0; i < limit; ++i, ++w) {
    // Encoded here first so that a character is copied to dst whole or not at all. With length 4,
    // count 2 and a 3-byte character, the loop stops and *src points at that character.
    char bytes[4];
    size_t r = bn_wcrtomb(bytes, *w, state);
    if (r == ERROR_SEQUENCE) {
      if (dst) *src = w;
      return ERROR_SEQUENCE;
    }
    if (dst) {
      if (count + r > length) break;
      memcpy(dst + count, bytes, r);
    }
    // Tested after the copy, so the terminator is written but not counted. If it does not fit, the
    // break above leaves *src pointing at it.
    if (*w == 0) {
      if (dst) *src = NULL;
      return count;
    }
    count += r;
  }
  if (dst) *src = w;
  return count;
}

size_t bn_wcsrtombs(char* dst, const wchar_t** src, size_t length, bionic_mbstate_t* state)
    BIONIC_EXPORT(wcsrtombs);
size_t bn_wcsrtombs(char* dst, const wchar_t** src, size_t length, bionic_mbstate_t* state) {
  return bn_wcsnrtombs(dst, src, SIZE_MAX, length, state);
}

// ------------------------------------------------------------ stateless
int bn_mbtowc(wchar_t* out, const char* s, size_t n) BIONIC_EXPORT(mbtowc);
int bn_mbtowc(wchar_t* out, const char* s, size_t n) {
  // A fresh state on each call means a partial character is not remembered, so INCOMPLETE becomes
  // an error below.
  bionic_mbstate_t state = {{0}};
  if (!s) return 0;  // UTF-8 has no shift states
  size_t r = bn_mbrtowc(out, s, n, &state);
  if (r == INCOMPLETE) {
    errno = EILSEQ;
    return -1;
  }
  return r == ERROR_SEQUENCE ? -1 : (int)r;
}

int bn_mblen(const char* s, size_t n) BIONIC_EXPORT(mblen);
int bn_mblen(const char* s, size_t n) { return bn_mbtowc(NULL, s, n); }

int bn_wctomb(char* s, wchar_t c) BIONIC_EXPORT(wctomb);
int bn_wctomb(char* s, wchar_t c) {
  bionic_mbstate_t state = {{0}};
  if (!s) return 0;
  size_t r = bn_wcrtomb(s, c, &state);
  return r == ERROR_SEQUENCE ? -1 : (int)r;
}

size_t bn_mbstowcs(wchar_t* dst, const char* src, size_t n) BIONIC_EXPORT(mbstowcs);
size_t bn_mbstowcs(wchar_t* dst, const char* src, size_t n) {
  bionic_mbstate_t state = {{0}};
  // &src is the address of the parameter, so the caller's own pointer does not move.
  return bn_mbsrtowcs(dst, &src, n, &state);
}

size_t bn_wcstombs(char* dst, const wchar_t* src, size_t n) BIONIC_EXPORT(wcstombs);
size_t bn_wcstombs(char* dst, const wchar_t* src, size_t n) {
  bionic_mbstate_t state = {{0}};
  return bn_wcsrtombs(dst, &src, n, &state);
}

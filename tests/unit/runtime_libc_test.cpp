// The runtime's string routines and bounded formatter.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "runtime/rtlibc.h"

TEST(RuntimeFormat, AgreesWithHostPrintf) {
  struct Row {
    const char* format;
    long long value;
  };
  const Row rows[] = {
      {"%d", 0}, {"%d", -1}, {"%d", 2147483647}, {"%d", -2147483647 - 1}, {"%5d", 42}, {"%-5d|", 42},
      {"%05d", -42}, {"%+d", 7}, {"% d", 7}, {"%.3d", 5}, {"%x", 0xdeadbeef}, {"%X", 0xabc},
      {"%08x", 0x1a4}, {"%05x", 420}, {"%05x", 0x123456}, {"%#x", 255}, {"%#o", 8}, {"%u", 4000000000u},
      {"%o", 511}, {"%.0d", 0}, {"%3c|", 'a'},
  };
  // The cast passes each value as the single int that these formats read. The bits survive it:
  // 4000000000 travels as -294967296, and %u prints 4000000000 again.
  for (const Row& r : rows) {
    char a[64], b[64];
    int na = rtSnprintf(a, sizeof a, r.format, (int)r.value);
    int nb = snprintf(b, sizeof b, r.format, (int)r.value);
    EXPECT_STREQ(a, b) << r.format;
    EXPECT_EQ(na, nb) << r.format;
  }
  char a[64], b[64];
  rtSnprintf(a, sizeof a, "%lld %llx %llu", -5ll, 0x123456789abcull, 18446744073709551615ull);
  snprintf(b, sizeof b, "%lld %llx %llu", -5ll, 0x123456789abcull, 18446744073709551615ull);
  EXPECT_STREQ(a, b);
  // The star takes its width from the arguments, so 4 and 9 give "[   9]".
  rtSnprintf(a, sizeof a, "[%s] [%8s] [%-8s] [%.2s] [%*d]", "abc", "abc", "abc", "abc", 4, 9);
  snprintf(b, sizeof b, "[%s] [%8s] [%-8s] [%.2s] [%*d]", "abc", "abc", "abc", "abc", 4, 9);
  EXPECT_STREQ(a, b);
  // The length modifiers cut the value before printing: 0x1ff as a signed char and 0x1ffff as a
  // short are both -1.
  rtSnprintf(a, sizeof a, "%hhd %hd %zu %%", 0x1ff, 0x1ffff, (size_t)12);
  snprintf(b, sizeof b, "%hhd %hd %zu %%", 0x1ff, 0x1ffff, (size_t)12);
  EXPECT_STREQ(a, b);
}

TEST(RuntimeFormat, TruncatesToTheBuffer) {
  char buf[8];
  std::memset(buf, 'x', sizeof buf);
  int n = rtSnprintf(buf, sizeof buf, "%s-%d", "abcdef", 12345);
  // Unlike snprintf, which would return the full length of 12, the result counts the characters
  // stored: seven, plus the terminator in the eighth byte.
  EXPECT_EQ(n, 7);
  EXPECT_STREQ(buf, "abcdef-");
  // With size 1 there is room for the terminator only.
  EXPECT_EQ(rtSnprintf(buf, 1, "abc"), 0);
  EXPECT_EQ(buf[0], 0);
  buf[0] = 'q';
  EXPECT_EQ(rtSnprintf(buf, 0, "abc"), 0);
  EXPECT_EQ(buf[0], 'q');  // size 0 writes nothing
}

TEST(RuntimeString, Routines) {
  char buf[32];
  EXPECT_EQ(rtStrlen(""), 0u);
  EXPECT_EQ(rtStrlen("velmora"), 7u);
  EXPECT_LT(rtStrcmp("abc", "abd"), 0);
  EXPECT_GT(rtStrcmp("abd", "abc"), 0);
  EXPECT_EQ(rtStrcmp("abc", "abc"), 0);
  EXPECT_GT(rtStrcmp("\xff", "a"), 0);  // unsigned comparison
  EXPECT_EQ(rtStrncmp("abcx", "abcy", 3), 0);
  EXPECT_STREQ(rtStrcpy(buf, "copy"), "copy");
  // The result is the length of the source, 9, so a caller can see the cut by comparing it with
  // the size 4. Three characters and the terminator are stored.
  EXPECT_EQ(rtStrlcpy(buf, "truncated", 4), 9u);
  EXPECT_STREQ(buf, "tru");
  const char* p = "/a/b/c";
  EXPECT_EQ(rtStrrchr(p, '/'), p + 4);
  EXPECT_EQ(rtStrchr(p, 'x'), nullptr);
  EXPECT_STREQ(rtStrstr("hello world", "o w"), "o world");
  EXPECT_EQ(rtStrstr("hello", "hex"), nullptr);
  EXPECT_TRUE(rtStartsWith("/system/lib/x", "/system/lib"));
  EXPECT_TRUE(rtEndsWith("/proc/self/auxv", "/auxv"));
  // The text is shorter than the suffix, so the comparison must not start before its first byte.
  EXPECT_FALSE(rtEndsWith("uxv", "/auxv"));
  // Overlapping moves in both directions at distances below and above the
  // 16-byte steps, and copies and fills at every alignment, of lengths
  // around the steps and past the word copy's threshold.
  for (int n : {5, 20, 47, 300})
    for (int shift : {-17, -16, -5, -1, 1, 3, 16, 33}) {
      // Large enough for each case: the lowest target starts at 40 - 17 = 23, and the highest ends
      // at 40 + 33 + 300 = 373.
      u8 m[400], ref[400];
      for (int i = 0; i < 400; i++) m[i] = ref[i] = (u8)(i * 13 + 5);
      rtMemmove(m + 40 + shift, m + 40, (size_t)n);
      std::memmove(ref + 40 + shift, ref + 40, (size_t)n);
      ASSERT_EQ(std::memcmp(m, ref, 400), 0) << n << " " << shift;
    }
  for (int s = 0; s < 4; s++)
    for (int d = 0; d < 4; d++)
      for (int n : {0, 1, 3, 4, 7, 12, 15, 16, 17, 31, 32, 33, 92, 152, 255, 256, 257, 400}) {
        // The whole arrays are compared, so the 0xee bytes around the target also show a write
        // before or after the range.
        u8 src[420], dst[420], ref[420];
        for (int i = 0; i < 420; i++) { src[i] = (u8)(i * 7 + 1); dst[i] = ref[i] = 0xee; }
        rtMemcpy(dst + d, src + s, (size_t)n);
        std::memcpy(ref + d, src + s, (size_t)n);
        ASSERT_EQ(std::memcmp(dst, ref, 420), 0) << s << " " << d << " " << n;
        rtMemset(dst + d, 0x5a, (size_t)n);
        std::memset(ref + d, 0x5a, (size_t)n);
        ASSERT_EQ(std::memcmp(dst, ref, 420), 0) << d << " " << n;
      }
  // As unsigned bytes 1 is below 129; as signed ones 0x81 would be -127 and the order would turn
  // round.
  EXPECT_LT(rtMemcmp("\x01", "\x81", 1), 0);
}

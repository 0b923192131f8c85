// MD5 and the file digests: the test messages of RFC 1321, padding tails
// of 55 and 56 bytes and the block boundaries, the exported block function
// fed in pieces, the streaming context (pieces, peek, final, copies at
// unaligned and overlapping addresses) and the digest of a file by its
// descriptor. Expected digests of the patterned messages were recorded
// with Python's hashlib.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "codecache/file_digest.h"

extern "C" void UpdateMD5(u32* state, const void* data, s32 length, const u32* table);

namespace {

std::string hex(const u8* digest, u32 n = kMd5DigestSize) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (u32 i = 0; i < n; i++) {
    s += kDigits[digest[i] >> 4];
    s += kDigits[digest[i] & 15];
  }
  return s;
}

std::string digestOf(const std::vector<u8>& m) {
  u8 d[kMd5DigestSize];
  EXPECT_EQ(md5Digest(m.data(), (s32)m.size(), d), 0);
  return hex(d);
}

// Byte i is 7i + 3 (mod 256).
std::vector<u8> pattern(u32 n) {
  std::vector<u8> m(n);
  for (u32 i = 0; i < n; i++) m[i] = (u8)(i * 7 + 3);
  return m;
}

std::vector<u8> bytesOf(const char* text) { return std::vector<u8>(text, text + strlen(text)); }

TEST(Md5, MessagesOfRfc1321) {
  const struct {
    const char* message;
    const char* digest;
  } rows[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& r : rows) EXPECT_EQ(digestOf(bytesOf(r.message)), r.digest) << '"' << r.message << '"';
}

// The lengths around the padding limits: a tail of 55 bytes takes one
// final block, one of 56 two; 64 and 128 leave no tail at all.
const struct {
  u32 length;
  const char* digest;
} kPatterned[] = {
    {55, "52c0e574e1198de5fe3f8f11440dcb1b"},  {56, "46c9907fc908ee68b1e7b8e71286a518"},
    {63, "a62f6d59e837867693f042f5b8f5a236"},  {64, "7160b8fb5e9e4023d549c3971fbaeead"},
    {65, "70bd662e7aefbda85a0f7244167b7897"},  {100, "f85d474760cb48f459327ba2209c185d"},
    {119, "e84905d4214f4d1ca56c2cdcc152b143"}, {120, "e3eb5a6c8669ea01a8c185b8abc8a5dc"},
    {128, "10b2da1a82f16d99a81a7203fe9f02cb"}, {1000, "10046f077f2082ac19676b8079f1cb1a"},
    {4099, "3fb87017f1390b035d52d6903f8b427a"},
};

TEST(Md5, PaddingTailsAndBlockBoundaries) {
  for (const auto& r : kPatterned) EXPECT_EQ(digestOf(pattern(r.length)), r.digest) << r.length << " bytes";
}

TEST(Md5, RefusesWhatItCannotRead) {
  u8 d[kMd5DigestSize] = {};
  EXPECT_EQ(md5Digest("abc", -1, d), -1);
  EXPECT_EQ(md5Digest(nullptr, 10, d), -1);
  EXPECT_EQ(hex(d), std::string(32, '0')) << "nothing written";
  EXPECT_EQ(md5Digest(nullptr, 0, d), 0) << "an empty message needs no data";
  EXPECT_EQ(hex(d), "d41d8cd98f00b204e9800998ecf8427e");
}

// The exported block function over the whole blocks in pieces of any
// multiple of 64 gives the chaining words of one call over them all.
TEST(Md5, ExportedBlockFunctionInPiecesEqualsOneCall) {
  const std::vector<u8> m = pattern(64 * 40);
  const u32 initial[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  u32 whole[4];
  memcpy(whole, initial, sizeof whole);
  UpdateMD5(whole, m.data(), (s32)m.size(), md5AdditiveConstants);
  for (u32 pieceBlocks : {1u, 3u, 7u, 39u}) {
    u32 state[4];
    memcpy(state, initial, sizeof state);
    for (u32 at = 0; at < m.size(); at += pieceBlocks * 64) {
      u32 n = std::min<u32>(pieceBlocks * 64, (u32)m.size() - at);
      UpdateMD5(state, m.data() + at, (s32)n, md5AdditiveConstants);
    }
    EXPECT_EQ(0, memcmp(state, whole, sizeof state)) << "pieces of " << pieceBlocks << " blocks";
  }
  // Fewer than 64 bytes, nothing, or a negative count: no block is read.
  for (s32 length : {63, 0, -64}) {
    u32 state[4];
    memcpy(state, initial, sizeof state);
    UpdateMD5(state, m.data(), length, md5AdditiveConstants);
    EXPECT_EQ(0, memcmp(state, initial, sizeof state)) << length;
  }
}

// A context at an odd address in a buffer of 99 bytes.
struct ContextBuffer {
  u8 bytes[kMd5ContextBufferSize + 1];
  void* at() { return bytes + 1; }
  Md5Context* aligned() { return (Md5Context*)(((uptr)bytes + 1 + 3) & ~(uptr)3); }
};

TEST(Md5Context, PiecesOfAnySizeGiveTheDigest) {
  const std::vector<u8> m = pattern(1000);
  for (u32 piece : {1u, 13u, 55u, 56u, 63u, 64u, 65u, 100u, 1000u}) {
    ContextBuffer c;
    md5Init(c.at());
    for (u32 at = 0; at < m.size(); at += piece)
      md5Update(m.data() + at, (s32)std::min<u32>(piece, (u32)m.size() - at), c.at());
    u8 d[kMd5DigestSize];
    md5Final(d, c.at());
    EXPECT_EQ(hex(d), "10046f077f2082ac19676b8079f1cb1a") << "pieces of " << piece;
  }
}

TEST(Md5Context, HundredBytesThenFinal) {
  const std::vector<u8> m = pattern(100);
  ContextBuffer c;
  md5Init(c.at());
  EXPECT_EQ(c.aligned()->magic, kMd5ContextMagic);
  md5Update(m.data(), 100, c.at());
  EXPECT_EQ(c.aligned()->buffered, 36u);
  EXPECT_EQ(c.aligned()->total, 100u);
  // Zero and negative lengths change nothing.
  Md5Context before = *c.aligned();
  md5Update(m.data(), 0, c.at());
  md5Update(m.data(), -5, c.at());
  EXPECT_EQ(0, memcmp(&before, c.aligned(), sizeof before));

  u8 peek1[kMd5DigestSize] = {}, peek2[kMd5DigestSize] = {};
  md5Peek(peek1, 16, c.at());
  md5Peek(peek2, 16, c.at());
  EXPECT_EQ(hex(peek1), "f85d474760cb48f459327ba2209c185d");
  EXPECT_EQ(hex(peek2), hex(peek1));
  EXPECT_EQ(0, memcmp(&before, c.aligned(), sizeof before)) << "peeking leaves the context";
  // A short peek writes n bytes; 0, negative and over-long counts stay in
  // the 16 bytes.
  u8 out[20];
  const struct {
    s32 n;
    u32 written;
  } peeks[] = {{4, 4}, {0, 0}, {-3, 0}, {40, 16}};
  for (const auto& p : peeks) {
    memset(out, 0xEE, sizeof out);
    md5Peek(out, p.n, c.at());
    EXPECT_EQ(hex(out, p.written), hex(peek1, p.written)) << p.n;
    EXPECT_EQ(out[p.written], 0xEE) << p.n;
  }

  u8 d[kMd5DigestSize];
  md5Final(d, c.at());
  EXPECT_EQ(hex(d), "f85d474760cb48f459327ba2209c185d");
  EXPECT_EQ(c.aligned()->buffered, 0u);
  EXPECT_EQ(c.aligned()->total, 0u);
  md5Final(d, c.at());
  EXPECT_EQ(hex(d), "d41d8cd98f00b204e9800998ecf8427e") << "fresh again after final";
}

TEST(Md5Context, CopiesCarryTheDigestOn) {
  const std::vector<u8> m = pattern(1000);
  ContextBuffer a;
  md5Init(a.at());
  md5Update(m.data(), 500, a.at());
  // Save to a plain buffer and load into another context; copy between
  // contexts; and copy into an area overlapping the source 8 bytes on.
  u8 plain[kMd5ContextSize + 1];
  md5SaveContext(a.at(), plain + 1);
  ContextBuffer b;
  md5LoadContext(plain + 1, b.at());
  ContextBuffer c;
  md5CopyContext(a.at(), c.at());
  u8 big[kMd5ContextBufferSize + 16];
  md5Init(big);
  md5Update(m.data(), 500, big);
  md5CopyContext(big, big + 8);
  for (void* ctx : {a.at(), b.at(), c.at(), (void*)(big + 8)}) {
    md5Update(m.data() + 500, 500, ctx);
    u8 d[kMd5DigestSize];
    md5Final(d, ctx);
    EXPECT_EQ(hex(d), "10046f077f2082ac19676b8079f1cb1a");
  }
}

// A context loaded from a damaged buffer (a count above 63) is fed without
// writing outside its block.
TEST(Md5Context, DamagedCountStaysInsideTheBlock) {
  struct {
    u8 context[kMd5ContextSize];
    u8 after[16];
  } guarded;
  memset(guarded.after, 0x5A, sizeof guarded.after);
  md5Init(guarded.context);
  ((Md5Context*)guarded.context)->buffered = 0xFFFFFFF0;
  const std::vector<u8> m = pattern(200);
  md5Update(m.data(), 200, guarded.context);
  u8 d[kMd5DigestSize];
  md5Peek(d, 16, guarded.context);
  md5Final(d, guarded.context);
  for (u8 b : guarded.after) EXPECT_EQ(b, 0x5A);
}

class FileDigest : public ::testing::Test {
 protected:
  void SetUp() override { snprintf(path, sizeof path, "/tmp/velmora_digest_%d", (int)getpid()); }
  void TearDown() override { unlink(path); }
  int fileWith(const std::vector<u8>& contents) {
    int fd = open(path, O_RDWR | O_CREAT | O_TRUNC, 0600);
    EXPECT_EQ(write(fd, contents.data(), contents.size()), (ssize_t)contents.size());
    lseek(fd, 0, SEEK_SET);
    return fd;
  }
  char path[64];
};

TEST_F(FileDigest, WholeFileFromItsDescriptor) {
  for (u32 size : {1u, 56u, 4099u, 3u * 4096u}) {
    const std::vector<u8> m = pattern(size);
    int fd = fileWith(m);
    u8 d[kMd5DigestSize];
    ASSERT_EQ(digestLibraryFile(fd, d), 0) << size;
    EXPECT_EQ(hex(d), digestOf(m)) << size;
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), (off_t)size) << "left at the end";
    close(fd);
  }
}

TEST_F(FileDigest, FailuresGiveMinusOne) {
  u8 d[kMd5DigestSize];
  int fd = fileWith({});
  EXPECT_EQ(digestLibraryFile(fd, d), -1) << "an empty file cannot be mapped";
  close(fd);
  EXPECT_EQ(digestLibraryFile(fd, d), -1) << "a closed descriptor";
  EXPECT_EQ(digestLibraryFile(-1, d), -1);
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  EXPECT_EQ(digestLibraryFile(pipeFds[0], d), -1) << "a pipe has no size";
  close(pipeFds[0]);
  close(pipeFds[1]);
}

}  // namespace

#include "codecache/file_digest.h"

#include "runtime/heap.h"
#include "runtime/locks.h"
#include "runtime/rtlibc.h"
#include "runtime/syscall.h"

// floor(2^32 * |sin(i)|) for i = 1 .. 64.
const u32 md5AdditiveConstants[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

namespace {

enum : u32 { kSeekEnd = 2 };

const u32 kInitialState[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};

// The left rotations of each round's four steps.
const u8 kShifts[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// Serialises digestLibraryFile: one file mapped at a time.
LockWord digestLock;

VM_INLINE u32 rotateLeft(u32 v, u32 n) { return (v << n) | (v >> (32 - n)); }

// One 64-byte block: the four rounds of 16 steps. Step i uses word k of the
// block, where k runs i, 5i + 1, 3i + 5 and 7i (mod 16) in the four rounds.
void transformBlock(u32* state, const u8* block) {
  u32 x[16];
  rtMemcpy(x, block, sizeof x);  // the words are little-endian, as the host's
  u32 a = state[0], b = state[1], c = state[2], d = state[3];
  for (u32 i = 0; i < 64; i++) {
    u32 f, k;
    switch (i >> 4) {
      case 0: f = (b & c) | (~b & d); k = i; break;
      case 1: f = (b & d) | (c & ~d); k = (5 * i + 1) & 15; break;
      case 2: f = b ^ c ^ d; k = (3 * i + 5) & 15; break;
      default: f = c ^ (b | ~d); k = (7 * i) & 15; break;
    }
    u32 rotated = b + rotateLeft(a + f + x[k] + md5AdditiveConstants[i], kShifts[i >> 4][i & 3]);
    a = d;
    d = c;
    c = b;
    b = rotated;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

// Pads the last r bytes of a message of totalLength bytes (0x80, zeros, the
// length in bits as a little-endian 64-bit number at the end of one block,
// or of two when r is 56 or more) and runs them through the state.
void finishDigest(u32* state, const u8* tail, u32 r, u64 totalLength) {
  u8 block[2 * kMd5BlockSize];
  u32 length = r >= 56 ? 2 * kMd5BlockSize : kMd5BlockSize;
  rtMemset(block, 0, length);
  rtMemcpy(block, tail, r);
  block[r] = 0x80;
  u64 bits = totalLength * 8;
  for (u32 i = 0; i < 8; i++) block[length - 8 + i] = (u8)(bits >> (8 * i));
  md5Blocks(state, block, (s32)length, md5AdditiveConstants);
}

void storeDigest(const u32* state, u8* out, u32 n) {
  for (u32 i = 0; i < n; i++) out[i] = (u8)(state[i / 4] >> (8 * (i % 4)));
}

VM_INLINE Md5Context* alignedContext(const void* p) { return (Md5Context*)(((uptr)p + 3) & ~(uptr)3); }

}  // namespace

void md5Blocks(u32* state, const void* data, s32 length, const u32* table) {
  if (!state || !data) return;
  const u8* p = (const u8*)data;
  for (; length >= (s32)kMd5BlockSize; length -= kMd5BlockSize, p += kMd5BlockSize) transformBlock(state, p);
}

s32 md5Digest(const void* data, s32 length, u8* digest) {
  if (length < 0 || !digest || (!data && length > 0)) return -1;
  u32 state[4];
  rtMemcpy(state, kInitialState, sizeof state);
  u32 whole = (u32)length & ~(kMd5BlockSize - 1);
  if (whole) md5Blocks(state, data, (s32)whole, md5AdditiveConstants);
  finishDigest(state, (const u8*)data + whole, (u32)length - whole, (u64)(s64)length);
  storeDigest(state, digest, kMd5DigestSize);
  return 0;
}

s32 digestLibraryFile(s32 fd, u8* digest) {
  rtLock(&digestLock);
  s32 result = -1;
  u32 size = sys3(kSysLseek, (u32)fd, 0, kSeekEnd);
  if (!isSyscallError(size)) {
    // mmap2 refuses an empty file (length 0).
    u32 map = sysMmap(0, size, kProtRead, kMapPrivate, fd, 0);
    if (map != (u32)-1) {
      result = md5Digest((const void*)(uptr)map, (s32)size, digest);
      sysMunmap(map, size);
    }
  }
  rtUnlock(&digestLock);
  return result;
}

s32 md5Init(void* context) {
  Md5Context* c = alignedContext(context);
  c->magic = kMd5ContextMagic;
  c->buffered = 0;
  c->total = 0;
  rtMemcpy(c->state, kInitialState, sizeof c->state);
  return 0;
}

s32 md5Update(const void* data, s32 length, void* context) {
  if (length <= 0 || !data) return 0;
  Md5Context* c = alignedContext(context);
  const u8* p = (const u8*)data;
  u32 left = (u32)length;
  c->total += (u64)(s64)length;
  // A context loaded from a buffer may hold any count: only 0 to 63 is used.
  u32 buffered = c->buffered & (kMd5BlockSize - 1);
  if (buffered) {
    u32 take = kMd5BlockSize - buffered < left ? kMd5BlockSize - buffered : left;
    rtMemcpy(c->block + buffered, p, take);
    c->buffered = buffered + take;
    p += take;
    left -= take;
    if (c->buffered < kMd5BlockSize) return 0;
    md5Blocks(c->state, c->block, kMd5BlockSize, md5AdditiveConstants);
    c->buffered = 0;
  }
  u32 whole = left & ~(kMd5BlockSize - 1);
  if (whole) md5Blocks(c->state, p, (s32)whole, md5AdditiveConstants);
  rtMemcpy(c->block, p + whole, left - whole);
  c->buffered = left - whole;
  return 0;
}

s32 md5Peek(u8* out, s32 n, void* context) {
  if (n <= 0) return 0;
  Md5Context* c = alignedContext(context);
  u32 state[4];
  u8 block[kMd5BlockSize];
  rtMemcpy(state, c->state, sizeof state);
  rtMemcpy(block, c->block, sizeof block);
  finishDigest(state, block, c->buffered & (kMd5BlockSize - 1), c->total);
  storeDigest(state, out, (u32)n < kMd5DigestSize ? (u32)n : kMd5DigestSize);
  return 0;
}

s32 md5Final(u8* out, void* context) {
  Md5Context* c = alignedContext(context);
  finishDigest(c->state, c->block, c->buffered & (kMd5BlockSize - 1), c->total);
  storeDigest(c->state, out, kMd5DigestSize);
  md5Init(context);
  return 0;
}

s32 md5SaveContext(void* context, void* buffer) {
  rtMemmove(buffer, alignedContext(context), kMd5ContextSize);
  return 0;
}

s32 md5LoadContext(const void* buffer, void* context) {
  rtMemmove(alignedContext(context), buffer, kMd5ContextSize);
  return 0;
}

s32 md5CopyContext(void* source, void* destination) {
  rtMemmove(alignedContext(destination), alignedContext(source), kMd5ContextSize);
  return 0;
}

// MD5 (RFC 1321) and the digest of a library file. The ARM loader
// identifies a library by the digest of its whole file, so that a saved
// translation of it is reused only while the file is the same; libvelmora
// also exports the block function as UpdateMD5 (compose/library_exports.cpp).
#pragma once

#include "runtime/types.h"

enum : u32 {
  kMd5DigestSize = 16,
  kMd5BlockSize = 64,
  kMd5ContextMagic = 0x204d4435,
  kMd5ContextSize = 96,
  // A caller's buffer for a context at an unaligned address: the operations
  // align the address up to a multiple of 4.
  kMd5ContextBufferSize = kMd5ContextSize + 3,
};

// The 64 additive constants of RFC 1321 (passed as the table of md5Blocks;
// the block function has them in its own code).
extern const u32 md5AdditiveConstants[64];

// The compression function over consecutive 64-byte blocks: state is the
// four chaining words A, B, C, D, updated in place. Only whole blocks are
// processed: a length below 64 (or a null pointer) changes nothing, and the
// bytes of a final partial block are not read.
void md5Blocks(u32* state, const void* data, s32 length, const u32* table);

// The digest of length bytes at data into 16 bytes: 0, or -1 (nothing
// written) for a negative length or a null pointer.
s32 md5Digest(const void* data, s32 length, u8* digest);

// The digest of the whole file open on fd: 0, or -1 when its size or a
// mapping of it cannot be had (an empty file cannot be mapped). The file's
// position is left at its end; one file is digested at a time.
s32 digestLibraryFile(s32 fd, u8* digest);

// A streaming digest; its fields have this order without gaps.
struct Md5Context {
  u32 magic;      // kMd5ContextMagic after md5Init and md5Final; never tested
  u32 buffered;   // bytes waiting in block, 0 to 63
  u64 total;      // bytes fed so far
  u8 block[kMd5BlockSize];
  u32 state[4];
};
static_assert(sizeof(Md5Context) == kMd5ContextSize, "Md5Context size");
static_assert(offsetof(Md5Context, buffered) == 4, "Md5Context buffered");
static_assert(offsetof(Md5Context, total) == 8, "Md5Context total");
static_assert(offsetof(Md5Context, block) == 16, "Md5Context block");
static_assert(offsetof(Md5Context, state) == 80, "Md5Context state");

// Each context operation takes the context's address unaligned and works on
// the context at that address rounded up to a multiple of 4. All return 0.
s32 md5Init(void* context);
// Feeds length bytes; 0 or a negative length changes nothing.
s32 md5Update(const void* data, s32 length, void* context);
// The first n bytes (n cut to 16; nothing for n <= 0) of the digest of what
// was fed so far, leaving the context as it was.
s32 md5Peek(u8* out, s32 n, void* context);
// Writes the 16-byte digest and starts the context afresh.
s32 md5Final(u8* out, void* context);
// Copies of the 96 bytes of a context: to a plain buffer, from one, and
// between two contexts. The areas may overlap.
s32 md5SaveContext(void* context, void* buffer);
s32 md5LoadContext(const void* buffer, void* context);
s32 md5CopyContext(void* source, void* destination);

#include "codecache/cache_zlib.h"

#if !VELMORA_STANDALONE

#include "runtime/rtlibc.h"
#include "runtime/startup.h"
#include "runtime/syscall.h"

namespace {

enum : u32 {
  kSysRename = 38,
  kSeekSet = 0,
  kSeekEnd = 2,
  // gzread and gzwrite count in int and return how much they did: the
  // image goes through in bounded chunks, each checked whole.
  kGzipChunk = 1u << 20,
};
enum : s32 { kZOk = 0 };

u32 noLibrary(const char*) { return 0; }
u32 noSymbol(u32, const char*) { return 0; }
u32 noThread(void* (*)(void*), void*) { return 0; }

// In loadZlib's lookup order, the slots of cacheZlib they fill.
const char* const kZlibSymbols[] = {"gzopen", "gzdopen", "gzclose", "gzread", "gzwrite", "gzflush", "gzsetparams"};
static_assert(sizeof(CacheZlib) == sizeof(kZlibSymbols), "one slot per zlib symbol");



// Compresses size bytes of body into the descriptor, which the gzip
// writer owns from here on (closed in every case): 0 or the code.
u32 compressInto(s32 fd, const void* body, u32 size) {
  CacheGzFile gz = cacheZlib.gzdopen(fd, "wb");
  if (!gz) {
    sysClose(fd);
    return kCacheCreateFailed;
  }
  bool ok = cacheZlib.gzsetparams(gz, kCacheZlibLevel, kCacheZlibStrategy) == kZOk;
  const u8* p = (const u8*)body;
  for (u32 left = size; ok && left;) {
    u32 n = left < kGzipChunk ? left : kGzipChunk;
    s32 put = cacheZlib.gzwrite(gz, p, n);
    ok = put > 0 && (u32)put == n;
    p += n;
    left -= n;
  }
  // The close writes the stream's last block and its checksum: a failure
  // there leaves a stream that would not decompress.
  if (cacheZlib.gzclose(gz) != kZOk) ok = false;
  return ok ? 0 : kCacheGzipWriteFailed;
}

// Appends the header, its fileMtime from the reopened file, and the
// digest trailer: 0 or the code. Leaves fd open.
u32 appendHeaderAndTrailer(s32 fd, const X86Stat64* stat, const CacheHeader* header) {
  CacheHeader h = *header;
  h.fileMtime = stat->st_mtimeSec;
  if (isSyscallError(sys3(kSysLseek, (u32)fd, 0, kSeekEnd))) return kCacheEndSeekFailed;
  if (!writeCacheFileBytes(fd, &h, sizeof h)) return kCacheHeaderWriteFailed;
  return appendCacheTrailer(fd);
}

// Decompresses exactly size bytes from the descriptor into scratch; the
// gzip reader owns the descriptor (closed in every case). 0 or the code.
u32 decompressFrom(s32 fd, void* scratch, u32 size) {
  CacheGzFile gz = cacheZlib.gzdopen(fd, "rb");
  if (!gz) {
    sysClose(fd);
    return kCacheGzipOpenFailed;
  }
  bool ok = true;
  u8* p = (u8*)scratch;
  for (u32 left = size; ok && left;) {
    u32 n = left < kGzipChunk ? left : kGzipChunk;
    s32 got = cacheZlib.gzread(gz, p, n);
    ok = got > 0 && (u32)got == n;
    p += n;
    left -= n;
  }
  // A stream longer than the header says is refused as well: the header
  // and the image would not describe the same snapshot.
  if (ok) {
    u8 extra;
    ok = cacheZlib.gzread(gz, &extra, 1) == 0;
  }
  cacheZlib.gzclose(gz);
  return ok ? 0 : kCacheBodyUnreadable;
}

}  // namespace

CacheZlib cacheZlib;
CacheLibraryHooks cacheLibraryHooks = {noLibrary, noSymbol, noThread};

s32 loadZlib() {
  u32 handle = cacheLibraryHooks.openLibrary(kCacheZlibLibrary);
  const u32 count = sizeof kZlibSymbols / sizeof kZlibSymbols[0];
  u32 slots[count];
  bool complete = handle != 0;
  for (u32 i = 0; complete && i < count; i++) {
    slots[i] = cacheLibraryHooks.findSymbol(handle, kZlibSymbols[i]);
    complete = slots[i] != 0;
  }
  if (!complete) {
    // Half a set would let a caller reach a null function.
    rtMemset(&cacheZlib, 0, sizeof cacheZlib);
    persistentCacheEnabled = 0;
    return -1;
  }
  rtMemcpy(&cacheZlib, slots, sizeof cacheZlib);
  return 0;
}

u32 writeCacheFile(const char* unfinished, const char* committed, const void* body, u32 size,
                   const CacheHeader* header) {
  if (!cacheZlib.gzdopen) return kCacheCreateFailed;
  s32 fd;
  u32 code = createUnfinishedCacheFile(unfinished, &fd);
  if (code) return code;
  code = compressInto(fd, body, size);
  if (!code) {
    // Opened again through the checks a load makes, so the file's time is
    // that of the finished stream and the file is still the one created.
    X86Stat64 stat;
    code = openCacheFile(unfinished, kCacheReadWrite, kCacheReopenFailed, &fd, &stat);
    if (!code) {
      code = appendHeaderAndTrailer(fd, &stat, header);
      sysClose(fd);
    }
  }
  if (!code && isSyscallError(sys2(kSysRename, ptrArg(unfinished), ptrArg(committed)))) code = kCacheRenameFailed;
  if (code) deleteCacheFile(unfinished);
  return code;
}

u32 readCacheBody(const char* path, void* scratch, u32 capacity, CacheHeader* header, CacheHeaderCheck check,
                  void* context) {
  s32 fd = -1;
  X86Stat64 stat;
  u32 code = openCacheFile(path, kCacheReadOnly, kCacheOpenFailed, &fd, &stat);
  if (!code) code = readCacheHeader(fd, header);
  if (!code && check) code = check(header, &stat, context);
  if (!code && header->bodySize > capacity) code = kCacheHeaderWrongArea;
  if (!code && !cacheZlib.gzdopen) code = kCacheGzipOpenFailed;
  // The whole file is verified before a byte of it is decompressed.
  if (!code) code = checkCacheFileDigest(fd);
  if (!code && isSyscallError(sys3(kSysLseek, (u32)fd, 0, kSeekSet))) code = kCacheRewindFailed;
  if (!code) {
    code = decompressFrom(fd, scratch, header->bodySize);  // closes fd
    fd = -1;
  }
  if (fd >= 0) sysClose(fd);
  if (code) deleteCacheFile(path);
  return code;
}

#endif

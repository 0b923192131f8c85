#include "codecache/cache_file.h"

#if !VELMORA_STANDALONE

#include "codecache/file_digest.h"
#include "runtime/app_identity.h"
#include "runtime/rtlibc.h"
#include "runtime/syscall.h"

namespace {

// x86 system calls and constants that only the cache file uses.
enum : u32 {
  kSysFchmod = 94,
  kSysFstat64 = 197,
  kSysGeteuid32 = 201,
  kSeekSet = 0,
  kSeekEnd = 2,
  kErrnoLoop = 40,
  kOExcl = 0x80,
  kONoctty = 0x100,
  kONonblock = 0x800,
  kOLargefile = 0x8000,
  kONofollow = 0x20000,
  kOCloexec = 0x80000,
  kFileTypeMask = 0170000,
  kFileTypeRegular = 0100000,
  kPermissionMask = 07777,
  kStreamChunk = 4096,
};

const char kUnfinishedFormat[] = "%s/.vptc_cache_%s";
const char kCommittedFormat[] = "%s/.vptc_kache_%s";
// Both formats have this many characters besides their two "%s".
const u32 kCacheNameLength = sizeof("/.vptc_cache_") - 1;

bool processNameCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
         c == ':';
}

VM_INLINE u32 seekTo(s32 fd, u32 offset, u32 whence) { return sys3(kSysLseek, (u32)fd, offset, whence); }

// Reads exactly n bytes: true, or false on an error or an early end.
bool readWhole(s32 fd, void* buffer, u32 n) {
  u8* p = (u8*)buffer;
  while (n) {
    u32 got = sysRead(fd, p, n);
    if (isSyscallError(got) || got == 0) return false;
    p += got;
    n -= got;
  }
  return true;
}


// The digest of the file's first length bytes, read from its start in
// chunks (the body is up to 9 MiB; nothing of it is mapped or held).
bool digestFilePrefix(s32 fd, u32 length, u8* digest) {
  if (isSyscallError(seekTo(fd, 0, kSeekSet))) return false;
  Md5Context context;
  md5Init(&context);
  u8 chunk[kStreamChunk];
  while (length) {
    u32 n = length < kStreamChunk ? length : kStreamChunk;
    if (!readWhole(fd, chunk, n)) return false;
    md5Update(chunk, (s32)n, &context);
    length -= n;
  }
  md5Final(digest, &context);
  return true;
}

// The file's size through its descriptor; false for one the 32-bit seek
// cannot describe.
bool fileSize(s32 fd, u32* size) {
  u32 end = seekTo(fd, 0, kSeekEnd);
  if (isSyscallError(end)) return false;
  *size = end;
  return true;
}

}  // namespace

bool writeCacheFileBytes(s32 fd, const void* buffer, u32 n) {
  const u8* p = (const u8*)buffer;
  while (n) {
    u32 put = sysWrite(fd, p, n);
    if (isSyscallError(put) || put == 0) return false;
    p += put;
    n -= put;
  }
  return true;
}


void cacheProcessNameFrom(const char* comm, char* out, u32 size) {
  if (!size) return;
  out[0] = 0;
  if (!comm) return;
  u32 n = (u32)rtStrlen(comm);
  if (n && comm[n - 1] == '\n') n--;
  if (n >= size) return;
  for (u32 i = 0; i < n; i++)
    if (!processNameCharacter(comm[i])) return;
  rtMemcpy(out, comm, n);
  out[n] = 0;
}

void readCacheProcessName(char* out, u32 size) {
  char comm[kCacheProcessNameSize];
  cacheProcessNameFrom(readProcSelfComm(comm, sizeof comm) ? comm : nullptr, out, size);
}

s32 formatCachePaths(const char* dataDir, const char* processName, char* unfinished, char* committed) {
  unfinished[0] = 0;
  committed[0] = 0;
  if (!dataDir || !processName) return -1;
  // The formatter cuts silently, so the length is worked out first.
  u32 length = (u32)rtStrlen(dataDir) + kCacheNameLength + (u32)rtStrlen(processName);
  if (length >= kCachePathSize) return -1;
  rtSnprintf(unfinished, kCachePathSize, kUnfinishedFormat, dataDir, processName);
  rtSnprintf(committed, kCachePathSize, kCommittedFormat, dataDir, processName);
  return 0;
}

u32 cpuModelNumber(u32 signature) { return ((signature >> 12) & 0xf0) | ((signature >> 4) & 0x0f); }

u32 checkCacheHeader(const CacheHeader* found, const CacheHeader* current, u32 areaSize,
                     const X86Stat64* fileStat, u32 model5d) {
  if (found->magic != kCacheHeaderMagic || found->areaStart != current->areaStart || found->bodySize > areaSize)
    return kCacheHeaderWrongArea;
  if (rtMemcmp(found->buildTag, current->buildTag, kCacheBuildTagSize) != 0) return kCacheHeaderStale;
  if (found->apkSuffix != current->apkSuffix) return kCacheHeaderStale;
  if (found->apkMtimeSec == 0 || found->apkMtimeSec != current->apkMtimeSec) return kCacheHeaderStale;
  if (found->apkMtimeNsec != current->apkMtimeNsec) return kCacheHeaderStale;
  if (found->fileMtime == 0 || !fileStat) return kCacheHeaderStale;
  // A file older than its header wraps to a huge difference.
  u32 window = model5d ? kCacheMtimeWindowModel5d : kCacheMtimeWindow;
  if (fileStat->st_mtimeSec - found->fileMtime > window) return kCacheHeaderStale;
  return 0;
}

u32 openCacheFile(const char* path, u32 access, u32 openFailedCode, s32* fd, X86Stat64* stat) {
  *fd = -1;
  // O_NONBLOCK keeps a FIFO put in the file's place from holding the open;
  // it changes nothing for a regular file.
  u32 flags = access | kONofollow | kONonblock | kONoctty | kOCloexec | kOLargefile;
  u32 opened = sysOpen(path, flags, 0);
  if (isSyscallError(opened)) return opened == (u32)-kErrnoLoop ? kCacheFileUnsafe : openFailedCode;
  // Checked through the descriptor, so nothing can be swapped in between.
  X86Stat64 st;
  u32 statResult = sys2(kSysFstat64, opened, ptrArg(&st));
  bool safe = !isSyscallError(statResult) && (st.st_mode & kFileTypeMask) == kFileTypeRegular &&
              st.st_uid == sys0(kSysGeteuid32) && (st.st_mode & kPermissionMask) == kCacheFileMode &&
              st.st_nlink == 1;
  if (!safe) {
    sysClose((int)opened);
    return kCacheFileUnsafe;
  }
  if (stat) *stat = st;
  *fd = (s32)opened;
  return 0;
}

void deleteCacheFile(const char* path) {
  if (path && path[0]) sys1(kSysUnlink, ptrArg(path));
}

u32 createUnfinishedCacheFile(const char* path, s32* fd) {
  *fd = -1;
  deleteCacheFile(path);
  u32 flags = kOWronly | kOCreat | kOExcl | kONofollow | kOCloexec | kOLargefile;
  u32 opened = sysOpen(path, flags, kCacheFileMode);
  if (isSyscallError(opened)) return kCacheCreateFailed;
  // The umask may have taken bits off the mode; the load wants exactly 0600.
  if (isSyscallError(sys2(kSysFchmod, opened, kCacheFileMode))) {
    sysClose((int)opened);
    deleteCacheFile(path);
    return kCacheCreateFailed;
  }
  *fd = (s32)opened;
  return 0;
}

u32 readCacheHeader(s32 fd, CacheHeader* header) {
  u32 size;
  if (!fileSize(fd, &size) || size < kCacheHeaderSize + kCacheTrailerSize) return kCacheSeekFailed;
  if (isSyscallError(seekTo(fd, size - kCacheHeaderSize - kCacheTrailerSize, kSeekSet))) return kCacheSeekFailed;
  if (!readWhole(fd, header, kCacheHeaderSize)) return kCacheHeaderUnreadable;
  return 0;
}

u32 appendCacheTrailer(s32 fd) {
  u32 size;
  if (!fileSize(fd, &size) || size < kCacheHeaderSize) return kCacheTrailerWriteFailed;
  CacheTrailer trailer;
  trailer.magic = kCacheTrailerMagic;
  trailer.bodyLength = size - kCacheHeaderSize;
  if (!digestFilePrefix(fd, size, trailer.digest)) return kCacheTrailerWriteFailed;
  if (isSyscallError(seekTo(fd, size, kSeekSet))) return kCacheTrailerWriteFailed;
  if (!writeCacheFileBytes(fd, &trailer, sizeof trailer)) return kCacheTrailerWriteFailed;
  return 0;
}

u32 checkCacheFileDigest(s32 fd) {
  u32 size;
  if (!fileSize(fd, &size) || size < kCacheHeaderSize + kCacheTrailerSize) return kCacheDigestMismatch;
  CacheTrailer trailer;
  if (isSyscallError(seekTo(fd, size - kCacheTrailerSize, kSeekSet)) || !readWhole(fd, &trailer, sizeof trailer))
    return kCacheDigestMismatch;
  // A body cut short or grown leaves the recorded length off the file's.
  if (trailer.magic != kCacheTrailerMagic || trailer.bodyLength != size - kCacheHeaderSize - kCacheTrailerSize)
    return kCacheDigestMismatch;
  u8 digest[kMd5DigestSize];
  if (!digestFilePrefix(fd, size - kCacheTrailerSize, digest)) return kCacheDigestMismatch;
  if (rtMemcmp(digest, trailer.digest, kMd5DigestSize) != 0) return kCacheDigestMismatch;
  return 0;
}

#endif

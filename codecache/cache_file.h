// The persistent translation cache's file (libvelmora only): its two paths
// in the application's data directory, the header that describes the saved
// image, the checks a load makes on that header, the opening of the file
// that refuses anything but a private regular file of this process's user,
// and the digest trailer that lets a load verify the whole file before it
// adopts any of it.
//
// File layout, in file order (all words little-endian):
//   body          the gzip stream of the image (bodyLength bytes)
//   CacheHeader   60 bytes, raw
//   CacheTrailer  24 bytes, raw: the MD5 digest of body and header
//
// Every refusal is a code of the message family kWarning014
// ("Warning error (ID:0x014%05x).\n"); the functions here return the code
// and the load or the writer logs it, closes what is open and deletes the
// file, so that one place decides what a refusal does.
#pragma once

#include "runtime/file_syscalls.h"
#include "runtime/types.h"

#if !VELMORA_STANDALONE

enum : u32 {
  kCachePathSize = 256,
  kCacheProcessNameSize = 64,
  kCacheHeaderMagic = 0xfacefeed,
  kCacheBuildTagSize = 32,
  kCacheHeaderSize = 60,
  kCacheTrailerMagic = 0x44545056,  // "VPTD"
  kCacheTrailerSize = 24,
  // The file's time may lag the header's by this much: the header and the
  // trailer are appended after the time was taken. Model 0x5D processors
  // (slow storage on those devices) are given more.
  kCacheMtimeWindow = 1,
  kCacheMtimeWindowModel5d = 5,
  kCacheModel5d = 0x5d,
  kCacheFileMode = 0600,
};

// The numbered refusals (printed in hexadecimal after "0x014").
enum : u32 {
  kCacheCreateFailed = 1048,        // the unfinished file cannot be created
  kCacheTrailerWriteFailed = 1094,  // appending the digest trailer failed or was short
  kCacheOpenFailed = 1172,          // the committed file cannot be opened
  kCacheFileUnsafe = 1173,          // not a regular file of ours, mode 0600, one link
  kCacheSeekFailed = 1179,          // seeking to the header failed (also a file too short for it)
  kCacheHeaderUnreadable = 1188,    // the header cannot be read whole
  kCacheHeaderWrongArea = 1202,     // magic, area start or body size wrong
  kCacheHeaderStale = 1209,         // build tag, package or file time mismatch, or no stat
  kCacheDigestMismatch = 1240,      // the trailer is missing or does not match the file
};

// What a saved image is valid for.
struct CacheHeader {
  u32 magic;         // kCacheHeaderMagic
  u32 areaStart;     // start of the translation area (the RuntimeStateRecord)
  u32 bodySize;      // image bytes
  u32 apkSuffix;     // 1 or 2: which package file was found
  u32 apkMtimeSec;   // that package file's modification time
  u32 apkMtimeNsec;
  u32 fileMtime;     // the unfinished file's time after its gzip stream was closed; 0 when unknown
  u8 buildTag[kCacheBuildTagSize];  // hexadecimal characters, no terminator
};
static_assert(sizeof(CacheHeader) == kCacheHeaderSize, "CacheHeader size");
static_assert(offsetof(CacheHeader, magic) == 0, "CacheHeader magic");
static_assert(offsetof(CacheHeader, areaStart) == 4, "CacheHeader areaStart");
static_assert(offsetof(CacheHeader, bodySize) == 8, "CacheHeader bodySize");
static_assert(offsetof(CacheHeader, apkSuffix) == 12, "CacheHeader apkSuffix");
static_assert(offsetof(CacheHeader, apkMtimeSec) == 16, "CacheHeader apkMtimeSec");
static_assert(offsetof(CacheHeader, apkMtimeNsec) == 20, "CacheHeader apkMtimeNsec");
static_assert(offsetof(CacheHeader, fileMtime) == 24, "CacheHeader fileMtime");
static_assert(offsetof(CacheHeader, buildTag) == 28, "CacheHeader buildTag");

// The last bytes of the file.
struct CacheTrailer {
  u32 magic;       // kCacheTrailerMagic
  u32 bodyLength;  // bytes of the gzip stream, before the header
  u8 digest[16];   // MD5 of the file's first bodyLength + 60 bytes
};
static_assert(sizeof(CacheTrailer) == kCacheTrailerSize, "CacheTrailer size");
static_assert(offsetof(CacheTrailer, magic) == 0, "CacheTrailer magic");
static_assert(offsetof(CacheTrailer, bodyLength) == 4, "CacheTrailer bodyLength");
static_assert(offsetof(CacheTrailer, digest) == 8, "CacheTrailer digest");

// The process name of the cache files from the contents of
// "/proc/self/comm" (null when it could not be read): the contents without
// their final newline, or "" when that is unreadable, does not fit in size
// bytes, or holds a character other than A-Z, a-z, 0-9, '_', '.' and ':'.
void cacheProcessNameFrom(const char* comm, char* out, u32 size);
// The same from this process's "/proc/self/comm".
void readCacheProcessName(char* out, u32 size);

// Formats "%s/.vptc_cache_%s" into unfinished and "%s/.vptc_kache_%s" into
// committed (kCachePathSize bytes each) from the data directory and the
// process name: 0, or -1 with both left empty when a path would not fit
// (a cut path would name another file) or the directory is missing.
s32 formatCachePaths(const char* dataDir, const char* processName, char* unfinished, char* committed);

// The model number of a cpuid leaf 1 signature: the extended model in the
// high nibble, the model in the low one.
u32 cpuModelNumber(u32 signature);

// The header checks of a load, in order: 0 when the file's header may be
// adopted; kCacheHeaderWrongArea when magic, area start (against this run's
// header) or body size (against areaSize) is wrong; kCacheHeaderStale when
// the build tag, the package suffix, the package time (seconds, not 0, and
// nanoseconds) differ, the header's file time is 0, fileStat is null (its
// stat failed) or the file's time minus the header's, as an unsigned 32-bit
// difference, exceeds 1 second (5 when model5d is set).
u32 checkCacheHeader(const CacheHeader* found, const CacheHeader* current, u32 areaSize,
                     const X86Stat64* fileStat, u32 model5d);

// Opens a cache file without following a symbolic link (and without
// blocking on a FIFO) for access (kCacheReadOnly or kCacheReadWrite) and
// verifies through its descriptor that it is a regular file owned by the
// effective uid with mode exactly 0600 and one link: 0 with the descriptor
// in *fd and its stat in *stat (may be null); openFailedCode when it cannot
// be opened; kCacheFileUnsafe (descriptor closed) for a symbolic link or a
// file that fails the checks. *fd is -1 unless 0 is returned.
enum : u32 { kCacheReadOnly = 0, kCacheReadWrite = 2 };
u32 openCacheFile(const char* path, u32 access, u32 openFailedCode, s32* fd, X86Stat64* stat);

// Deletes a cache file; a null or empty path does nothing, and a missing
// file just fails.
void deleteCacheFile(const char* path);

// Creates the unfinished file for writing: removes whatever has the name
// (a stale file, or a link planted there), then creates it exclusively,
// without following a link, with mode 0600 whatever the umask. 0 with the
// descriptor in *fd, or kCacheCreateFailed (*fd = -1).
u32 createUnfinishedCacheFile(const char* path, s32* fd);

// Reads the header in front of the trailer: 0, kCacheSeekFailed (also for
// a file shorter than header and trailer) or kCacheHeaderUnreadable.
u32 readCacheHeader(s32 fd, CacheHeader* header);

// Writes all n bytes at the descriptor's position: false on an error or
// when nothing more can be written.
bool writeCacheFileBytes(s32 fd, const void* buffer, u32 n);

// Appends the trailer to a file opened for reading and writing that holds
// the body and the header: digests everything in it. 0 or
// kCacheTrailerWriteFailed.
u32 appendCacheTrailer(s32 fd);

// Verifies the trailer of the file open on fd (readable) by streaming the
// file: 0 when its magic is right, the body length accounts for the whole
// file and the digest of body and header equals the recorded one; else
// kCacheDigestMismatch. The file's position is left anywhere.
u32 checkCacheFileDigest(s32 fd);

#endif

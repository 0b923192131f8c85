// The persistent translation cache's compression (libvelmora only): the
// zlib entry points, resolved at run time from the device's own libz.so,
// and the two file operations built on them, the writer's "compress an
// image into a new cache file and commit it" and the load's "verify the
// committed file and decompress its image into scratch memory".
//
// The code cache floor cannot reach the platform's dynamic linker; the
// library start-up (compose/) puts the platform's openLibrary and
// findSymbol into cacheLibraryHooks before the cache starts.
#pragma once

#include "codecache/cache_file.h"
#include "runtime/file_syscalls.h"
#include "runtime/types.h"

#if !VELMORA_STANDALONE

// Refusals of the write and the read besides those of cache_file.h (same
// message family, same numbering).
enum : u32 {
  kCacheGzipWriteFailed = 1058,   // gzsetparams, gzwrite or the closing flush failed or was short
  kCacheReopenFailed = 1077,      // the unfinished file cannot be opened again
  kCacheEndSeekFailed = 1082,     // seeking to its end failed
  kCacheHeaderWriteFailed = 1093, // appending the header failed or was short
  kCacheRenameFailed = 1095,      // the unfinished file cannot take the committed name
  kCacheRewindFailed = 1220,      // seeking back to the start of the committed file failed
  kCacheGzipOpenFailed = 1230,    // the gzip reader cannot be opened
  kCacheBodyUnreadable = 1237,    // the image is not exactly bodySize bytes, or does not decompress
};

// The device library and the level the writer compresses with: speed over
// size, the writer runs beside the application.
#define kCacheZlibLibrary "libz.so"
enum : s32 { kCacheZlibLevel = 1, kCacheZlibStrategy = 0 };

// zlib's gzFile, opaque here.
typedef void* CacheGzFile;

// The seven functions loadZlib resolves, in its lookup order; all 0 until
// it has found every one of them.
struct CacheZlib {
  CacheGzFile (*gzopen)(const char* path, const char* mode);
  CacheGzFile (*gzdopen)(s32 fd, const char* mode);
  s32 (*gzclose)(CacheGzFile file);
  s32 (*gzread)(CacheGzFile file, void* buffer, u32 length);
  s32 (*gzwrite)(CacheGzFile file, const void* buffer, u32 length);
  s32 (*gzflush)(CacheGzFile file, s32 flush);
  s32 (*gzsetparams)(CacheGzFile file, s32 level, s32 strategy);
};
extern CacheZlib cacheZlib;

// The platform's dynamic linker and threads as the cache needs them. All
// answer 0 until the library start-up fills them (and always in velmora).
struct CacheLibraryHooks {
  // A handle of the host library of that name, 0 when it cannot be opened.
  u32 (*openLibrary)(const char* name);
  // The address of a symbol of an opened library, 0 when it has none.
  u32 (*findSymbol)(u32 handle, const char* symbol);
  // Starts a thread of the host's C library running fn(arg): 1, or 0 when
  // none could be started. The cache writer calls zlib, which needs the C
  // library's own thread state, so it cannot run on a runtime thread.
  u32 (*startThread)(void* (*fn)(void*), void* arg);
};
extern CacheLibraryHooks cacheLibraryHooks;

// Opens libz.so (kept open for the life of the process) and resolves the
// seven functions into cacheZlib: 0, or -1 when the library or any of them
// is missing; then cacheZlib stays all 0 and the persistent cache is
// switched off (persistentCacheEnabled = 0) without a message.
s32 loadZlib();

// The writer's file steps: creates unfinished (0600, exclusively, no link
// followed), compresses the size bytes of body into it as a gzip stream
// (level 1, default strategy), closes it, opens it again read-write
// through the safe open, appends *header with fileMtime replaced by the
// file's modification time (all other fields as given, bodySize included),
// appends the digest trailer and renames it to committed. 0, or the code
// of the failed step; after a failure the unfinished file is gone and an
// earlier committed file is left as it was.
u32 writeCacheFile(const char* unfinished, const char* committed, const void* body, u32 size,
                   const CacheHeader* header);

// The header check the load makes between reading the header and reading
// anything else: 0 to go on, or the refusal code. fileStat is the opened
// file's stat.
typedef u32 (*CacheHeaderCheck)(const CacheHeader* found, const X86Stat64* fileStat, void* context);

// The load's file steps: opens path through the safe open (kCacheOpenFailed
// or kCacheFileUnsafe), reads the header into *header, lets check (may be
// null) refuse it, refuses a bodySize above capacity (kCacheHeaderWrongArea),
// verifies the digest trailer over the whole file before any of it is
// decompressed, then gunzips exactly header->bodySize bytes into scratch
// (kCacheBodyUnreadable when the stream is corrupt, shorter or longer).
// scratch is memory of the caller's that nothing executes; the caller
// adopts it only after 0. Any refusal deletes path and returns its code.
u32 readCacheBody(const char* path, void* scratch, u32 capacity, CacheHeader* header, CacheHeaderCheck check,
                  void* context);

#endif

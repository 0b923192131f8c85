// The persistent translation cache (libvelmora only): what the application
// translated in one run, saved in its data directory and put back at the
// next start, so that translated code is there from the first call.
//
// A save is a snapshot of the used part of the translation area (the
// RuntimeStateRecord with the code-cache bookkeeping, the block hash, the
// module registry and the library-region map, then the 16 KB chunks behind
// it), copied while every other thread is stopped and compressed into the
// cache file by a writer thread of its own. A load decompresses the file
// into scratch memory, checks the whole image and only then copies it into
// the translation area at the same address; the module registry then
// decides which of the restored translations may run.
//
// A saved image holds absolute addresses: it is only usable with the
// translation area at the same address (the start-up turns the cache off
// otherwise) and for the same build (the build tag).
#pragma once

#include "codecache/cache_file.h"
#include "runtime/types.h"

#if !VELMORA_STANDALONE

enum : u32 {
  kSnapshotMinimumUsed = 1u << 20,  // below this there is too little to save
  kSnapshotMaximumUsed = 9u << 20,  // above it the copy would stop the world too long
  kSnapshotRequestPeriod = 4095,    // requests between snapshots (and the default threshold)
  kCacheWriterStartFailed = 1328,
};

// The 32 hexadecimal characters of this build, fixed when it is built.
extern const char kCacheBuildTag[kCacheBuildTagSize + 1];

// This run's header: filled by initPersistentCache, replaced by a loaded
// file's header, its bodySize set by every snapshot.
extern CacheHeader cacheHeader;
// 1 once a saved image has been adopted into the translation area.
extern u32 cacheLoaded;
// The snapshot not yet written (its header, then the image), 0 when none.
extern volatile u32 pendingSnapshot;

// The two request counts of one path of translation requests.
struct SnapshotCounters {
  u32 requests;
  u32 libraryRequests;  // those for code in the guest library region or the program image
};

// Fills cacheHeader and the two file paths; any failure (no package name,
// no data directory, no package file, no zlib) turns the cache off.
void initPersistentCache();
// Restores the translation area from the committed file when it passes
// every check: 1 when it was adopted (cacheLoaded), 0 otherwise. A refusal
// logs its code and deletes the file. Runs before any guest code.
u32 loadPersistentCache();
// Starts the writer thread; when it cannot be started the cache is off.
void startCacheWriter();
// The policy after a translation request of a path: every
// kSnapshotRequestPeriod requests (on model 0x5D processors, per
// snapshotThreshold requests of which half are library code) a snapshot.
void applySnapshotPolicy(SnapshotCounters* counters, u32 pc);

// The writer's work on one snapshot mapping (its header, then the image):
// the file written to unfinishedCachePath and committed under
// committedCachePath (a failure logs its code), the mapping unmapped and
// pendingSnapshot cleared.
void writeSnapshot(u32 snapshot);

#endif

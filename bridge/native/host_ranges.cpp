#include "bridge/native/host_ranges.h"

#include "bridge/native/host_binding.h"
#include "bridge/native/library_loader.h"
#include "platform/platform.h"
#include "runtime/app_identity.h"
#include "runtime/heap.h"
#include "runtime/locks.h"
#include "runtime/log.h"
#include "runtime/mem_syscalls.h"
#include "runtime/rtlibc.h"
#include "runtime/syscall.h"

HostRangeTableRecord HostRangeTable;

namespace {

enum : u32 {
  kMessageNoLinkerList = 3746,
  kMessageTooManyRanges = 3752,
};

LockWord* tableLock() { return systemLock(kLockHostRanges); }

bool tooManyRanges;

void visitLibrary(const char* name, u32 base, u32 size, void*) {
  if (!HostRangeTable.zlibBound && rtStrcmp(name, "libz.so") == 0) {
    // The host zlib's functions that ARM code may branch to.
    u32 handle = platform.openLibrary(name);
    if (handle) {
      bindKnownHostLibrary(handle, name, base, size);
      platform.closeLibrary(handle);
    }
    HostRangeTable.zlibBound = 1;
  }
  if (!insertHostRange(base, base + size)) tooManyRanges = true;
}

// The quick rejections: below the lowest start, at or above the highest
// end.
bool outsideAll(u32 start, u32 end) {
  const HostRangeTableRecord& t = HostRangeTable;
  return t.count == 0 || end <= t.ranges[t.count - 1].start || start >= t.ranges[0].end;
}

}  // namespace

bool insertHostRange(u32 b, u32 e) {
  HostRangeTableRecord& t = HostRangeTable;
  s32 i = t.count;
  while (i > 0 && b >= t.ranges[i - 1].start) i--;
  if (i < t.count && b == t.ranges[i].end) {
    t.ranges[i].end = e;
    return true;
  }
  if (i > 0 && e == t.ranges[i - 1].start) {
    t.ranges[i - 1].start = b;
    return true;
  }
  if (t.count >= (s32)kHostRangeMax) return false;
  for (s32 k = t.count; k > i; k--) t.ranges[k] = t.ranges[k - 1];
  t.ranges[i] = {b, e};
  t.count++;
  return true;
}

void buildHostRangeTable() {
  futexLock(tableLock());
  rtMemset(HostRangeTable.ranges, 0, sizeof HostRangeTable.ranges);
  HostRangeTable.count = 0;
  tooManyRanges = false;
  bool listed = platform.forEachLoadedLibrary(visitLibrary, nullptr);
  futexUnlock(tableLock());
  if (!listed) {
    logPrintf(kFatal002, kMessageNoLinkerList);
    fatalStop();
  }
  // More host libraries than the table holds would leave host code that
  // guest code cannot tell from its own.
  if (tooManyRanges) {
    logPrintf(kFatal002, kMessageTooManyRanges);
    fatalStop();
  }
}

u32 isHostCodeAddress(u32 address) {
  futexLock(tableLock());
  u32 result = 0;
  const HostRangeTableRecord& t = HostRangeTable;
  if (!outsideAll(address, address + 1))
    for (s32 i = 0; i < t.count; i++)
      if (address - t.ranges[i].start < t.ranges[i].end - t.ranges[i].start) {
        result = 1;
        break;
      }
  futexUnlock(tableLock());
  return result;
}

void refreshHostRanges(u32 start, u32 length, u32 protection) {
  if (!(protection & kProtExec)) return;
  futexLock(tableLock());
  bool overlap = false;
  const HostRangeTableRecord& t = HostRangeTable;
  u32 end = start + length;
  if (!outsideAll(start, end))
    for (s32 i = 0; i < t.count && !overlap; i++) overlap = end > t.ranges[i].start && start < t.ranges[i].end;
  futexUnlock(tableLock());
  if (overlap) buildHostRangeTable();
}

namespace {

void adjustLibraryMappings(bool add) {
  recursiveLock(loaderLock());
  for (LibraryRecord* r = ArmLibraryList.head; r; r = r->next) {
    if (!(r->flags & kLibraryLinked) || (r->flags & kLibraryError) || r->kind != kOrdinaryLibrary) continue;
    if ((r->execAdded != 0) == add) continue;
    for (MapsEntry* e = findMapsEntries(sysGetpid(), r->name); e;) {
      MapsEntry* next = e->next;
      u32 prot = mapsEntryProt(e);
      if (add != ((prot & kProtExec) != 0) &&
          emulateMprotect(e->start, e->end - e->start, add ? prot | kProtExec : prot & ~kProtExec) == 0)
        r->execAdded = add ? 1 : 0;
      runtimeFree(e);
      e = next;
    }
  }
  recursiveUnlock(loaderLock());
}

}  // namespace

void addExecToLibraryMappings() { adjustLibraryMappings(true); }
void removeExecFromLibraryMappings() { adjustLibraryMappings(false); }

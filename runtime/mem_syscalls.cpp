#include "runtime/mem_syscalls.h"

#include "runtime/atomic.h"
#include "runtime/guarded_copy.h"
#include "runtime/heap.h"
#include "runtime/locks.h"
#include "runtime/log.h"
#include "runtime/startup.h"
#include "runtime/syscall.h"
#include "runtime/syscall_hooks.h"

// The first and last bytes of the runtime's own loaded image (the program in
// velmora, the library in libvelmora), from the linker.
extern "C" char __ehdr_start[] __attribute__((visibility("hidden")));
extern "C" char _end[] __attribute__((visibility("hidden")));

ReadOnlyRange ReadOnlyRegionList = {&ReadOnlyRegionList, &ReadOnlyRegionList, 0, 0};

namespace {

enum : u32 {
  kPage = 4096,
  kSysRemapFilePages = 257,
};

VM_INLINE u32 pageRoundUp(u32 v) { return (v + kPage - 1) & ~(kPage - 1); }

// One slot per runtime range: {start in the low word, end in the high word},
// 0 when free.
volatile u64 runtimeRanges[kRuntimeRangeSlots];

VM_INLINE u64 packRange(u32 start, u32 end) { return ((u64)end << 32) | start; }

// Whether the page range [page, page + pages) reaches into [base, end): 0 no,
// else the message code.
u32 overlapCode(u32 page, u64 pageEnd, u32 base, u64 end) {
  if (end <= base) return 0;
  if (page < base) return pageEnd > base ? (u32)kOverlapBelowCode : 0;
  return page < end ? (u32)kOverlapInsideCode : 0;
}

LockWord* readOnlyLock() { return systemLock(kLockReadOnlyRanges); }

// A listed range's end for [start, start + length): the length rounded up to
// a page; a length above 0xFFFFF000 counts as 0xFFFFFFFF; the end is kept
// within the address space.
u32 rangeEnd(u32 start, u32 length) {
  u64 len = length > 0xfffff000u ? 0xffffffffull : (u64)pageRoundUp(length);
  u64 end = (u64)start + len;
  return end > 0xffffffffull ? 0xffffffffu : (u32)end;
}

ReadOnlyRange* newRange(u32 start, u32 end) {
  ReadOnlyRange* r = (ReadOnlyRange*)runtimeAlloc(sizeof(ReadOnlyRange));
  if (!r) fatalStop();
  r->start = start;
  r->end = end;
  return r;
}

void linkBefore(ReadOnlyRange* node, ReadOnlyRange* at) {
  node->next = at;
  node->prev = at->prev;
  at->prev->next = node;
  at->prev = node;
}

void unlinkRange(ReadOnlyRange* node) {
  node->prev->next = node->next;
  node->next->prev = node->prev;
}

ReadOnlyRange* firstEndingAbove(u32 start) {
  ReadOnlyRange* n = ReadOnlyRegionList.next;
  while (n != &ReadOnlyRegionList && n->end <= start) n = n->next;
  return n;
}

void addLocked(u32 start, u32 end) {
  ReadOnlyRange* sentinel = &ReadOnlyRegionList;
  ReadOnlyRange* found = firstEndingAbove(start);
  ReadOnlyRange* merged;
  if (found->prev != sentinel && found->prev->end == start) {
    merged = found->prev;
    if (end > merged->end) merged->end = end;
  } else if (found == sentinel || found->start > end) {
    linkBefore(newRange(start, end), found);
    return;
  } else {
    merged = found;
    if (start < merged->start) merged->start = start;
    if (end > merged->end) merged->end = end;
  }
  while (merged->next != sentinel && merged->next->start <= merged->end) {
    ReadOnlyRange* n = merged->next;
    unlinkRange(n);
    u32 nEnd = n->end;
    runtimeFree(n);
    if (nEnd > merged->end) {
      merged->end = nEnd;
      break;
    }
  }
}

void removeLocked(u32 start, u32 end) {
  ReadOnlyRange* sentinel = &ReadOnlyRegionList;
  ReadOnlyRange* n = firstEndingAbove(start);
  while (n != sentinel && n->start < end) {
    ReadOnlyRange* next = n->next;
    if (n->start >= start) {
      if (n->end <= end) {
        unlinkRange(n);
        runtimeFree(n);
      } else {
        n->start = end;
        return;
      }
    } else if (n->end > end) {
      ReadOnlyRange* tail = newRange(end, n->end);
      n->end = start;
      linkBefore(tail, next);
      return;
    } else if (n->end == end) {
      n->end = start;
      return;
    } else {
      n->end = start;
    }
    n = next;
  }
}

u32 hostMmap2(u32 address, u32 length, u32 protection, u32 flags, u32 fd, u32 pageOffset) {
  return rawSyscall6(kSysMmap2, address, length, protection, flags, fd, pageOffset);
}

}  // namespace

void addRuntimeRange(u32 start, u32 length) {
  if (length == 0) return;
  u64 packed = packRange(start, rangeEnd(start, length));
  for (u32 i = 0; i < kRuntimeRangeSlots; i++)
    if (runtimeRanges[i] == 0 && atomicCas<u64>(&runtimeRanges[i], 0, packed) == 0) return;
  // A full table leaves the range unprotected; the runtime goes on.
}

void removeRuntimeRange(u32 start, u32 length) {
  if (length == 0) return;
  u64 packed = packRange(start, rangeEnd(start, length));
  for (u32 i = 0; i < kRuntimeRangeSlots; i++)
    if (atomicLoad<u64>(&runtimeRanges[i]) == packed && atomicCas<u64>(&runtimeRanges[i], packed, 0) == packed)
      return;
}

s32 checkRuntimeOverlap(u32 address, u32 length) {
  u32 page = address & ~(kPage - 1);
  u64 pageEnd = (u64)page + (((u64)length + kPage - 1) & ~(u64)(kPage - 1));
  u32 code = 0;
  if (codeCacheArea.size)
    code = overlapCode(page, pageEnd, codeCacheArea.base, (u64)codeCacheArea.base + codeCacheArea.size);
  if (!code) {
    u32 imageStart = (u32)(uptr)__ehdr_start & ~(kPage - 1);
    code = overlapCode(page, pageEnd, imageStart, pageRoundUp((u32)(uptr)_end));
  }
  for (u32 i = 0; !code && i < kRuntimeRangeSlots; i++) {
    u64 r = atomicLoad<u64>(&runtimeRanges[i]);
    if (r) code = overlapCode(page, pageEnd, (u32)r, (u32)(r >> 32));
  }
  if (!code) return 0;
  logPrintf(kFatal013, code);
  return -22;
}

void addReadOnlyRange(u32 start, u32 length) {
  u32 end = rangeEnd(start, length);
  futexLock(readOnlyLock());
  addLocked(start, end);
  futexUnlock(readOnlyLock());
}

void removeReadOnlyRange(u32 start, u32 length) {
  u32 end = rangeEnd(start, length);
  futexLock(readOnlyLock());
  removeLocked(start, end);
  futexUnlock(readOnlyLock());
}

void remapReadOnlyRanges(u32 oldStart, u32 oldLength, u32 newStart, u32 newLength) {
  futexLock(readOnlyLock());
  ReadOnlyRange* n = firstEndingAbove(oldStart);
  if (n != &ReadOnlyRegionList && n->start <= oldStart) {
    removeLocked(oldStart, rangeEnd(oldStart, oldLength));
    addLocked(newStart, rangeEnd(newStart, newLength));
  }
  futexUnlock(readOnlyLock());
}

u32 findReadOnlyWord(u32 address, u32* out) {
  u32 found = 0;
  futexLock(readOnlyLock());
  ReadOnlyRange* n = firstEndingAbove(address);
  if (n != &ReadOnlyRegionList && n->start <= address) {
    u32 word;
    if (guardedReadWord(address, &word) == 0) {
      if (out) *out = word;
      found = 1;
    }
  }
  futexUnlock(readOnlyLock());
  return found;
}

void applyProtectionRule(u32 start, u32 length, u32 protection) {
  if (protection & kProtWrite)
    removeReadOnlyRange(start, length);
  else if (protection & kProtRead)
    addReadOnlyRange(start, length);
}

u32 mapGuestMemory(u32 address, u32 length, u32 protection, u32 flags, u32 fd, u32 pageOffset,
                   bool useLargeMapHint) {
  if ((flags & kMapFixed) && checkRuntimeOverlap(address, length)) return (u32)-22;
  bool hinted = false;
  u32 hint = LargeMapHint;
  if (useLargeMapHint && address == 0 && fd == 0xffffffffu && !(flags & kMapFixed) &&
      protection == (kProtRead | kProtWrite) && length > kLargeMapThreshold) {
    address = hint;
    hinted = true;
  }
  u32 r = hostMmap2(address, length, protection, flags, fd, pageOffset);
  if (isSyscallError(r)) return r;
  applyProtectionRule(r, length, protection);
  if (hinted && r == hint) LargeMapHint = pageRoundUp(r + length) + kLargeMapThreshold;
  return r;
}

u32 protectGuestMemory(u32 address, u32 length, u32 protection) {
  if (checkRuntimeOverlap(address, length)) return (u32)-22;
  u32 r = sys3(kSysMprotect, address, length, protection);
  if (r == 0) applyProtectionRule(address, length, protection);
  return r;
}

u32 sysGuestMmap2(GuestCpuState* cpu) {
  const u32* a = cpu->r;
#if VELMORA_LIBRARY
  u32 r = mapGuestMemory(a[0], a[1], a[2], a[3], a[4], a[5], true);
  if (!isSyscallError(r)) refreshHostRangesHook(r, a[1], a[2]);
#else
  u32 r = mapGuestMemory(a[0], a[1], a[2], a[3], a[4], a[5], false);
#endif
  // A fixed mapping replaces whatever was there: translations of the old
  // contents must not run over the new ones.
  if (!isSyscallError(r) && (a[3] & kMapFixed)) invalidateCodeRangeHook(r, r + a[1]);
  return r;
}

u32 sysGuestMunmap(GuestCpuState* cpu) {
  u32 address = cpu->r[0], length = cpu->r[1];
  // The runtime's own mappings stay: unmapping them would tear the runtime
  // down under the guest.
  if (checkRuntimeOverlap(address, length)) return (u32)-22;
  u32 r = sys2(kSysMunmap, address, length);
  if (r == 0) {
    removeReadOnlyRange(address, length);
    invalidateCodeRangeHook(address, address + length);
  }
  return r;
}

u32 sysGuestMprotect(GuestCpuState* cpu) {
  u32 address = cpu->r[0], length = cpu->r[1], protection = cpu->r[2];
#if VELMORA_LIBRARY
  if (checkRuntimeOverlap(address, length)) return (u32)-22;
  u32 r = sys3(kSysMprotect, address, length, protection);
  if (r == 0) applyProtectionRule(address, length, protection);
  refreshHostRangesHook(address, length, protection);
  if (r != 0 || !(protection & kProtExec)) return r;
  void* library = nullptr;
  u32 recognized = 0;
  if (protection == (kProtRead | kProtExec) && (length & (kPage - 1)) == 0)
    recognized = recognizeSelfMappedLibraryHook(address, length, &library);
  if (persistentCacheEnabled)
    invalidateExecutableRangeHook(address, address + length);
  else
    invalidateCodeRangeHook(address, address + length);
  if (recognized) {
    if (persistentCacheEnabled) registerSelfMappedModuleHook(address, length, library);
    bindLibcAndLibmHook(library);
  }
  return r;
#else
  u32 r = protectGuestMemory(address, length, protection);
  if (r == 0 && (protection & kProtExec)) invalidateCodeRangeHook(address, address + length);
  return r;
#endif
}

u32 sysGuestMremap(GuestCpuState* cpu) {
  u32 oldAddress = cpu->r[0], oldLength = cpu->r[1], newLength = cpu->r[2], flags = cpu->r[3],
      newAddress = cpu->r[4];
  if (checkRuntimeOverlap(oldAddress, oldLength)) return (u32)-22;
  if ((flags & kMremapFixed) && checkRuntimeOverlap(newAddress, newLength)) return (u32)-22;
  u32 r = sys5(kSysMremap, oldAddress, oldLength, newLength, flags, newAddress);
  if (isSyscallError(r)) return r;
  remapReadOnlyRanges(oldAddress, oldLength, r, newLength);
  if ((flags & kMremapMaymove) && r != oldAddress) invalidateCodeRangeHook(oldAddress, oldAddress + oldLength);
  return r;
}

u32 sysGuestRemapFilePages(GuestCpuState* cpu) {
  const u32* a = cpu->r;
  if (checkRuntimeOverlap(a[0], a[1])) return (u32)-22;
  return sys5(kSysRemapFilePages, a[0], a[1], a[2], a[3], a[4]);
}

u32 emulateMmap(u32 address, u32 length, u32 protection, u32 flags, u32 fd, u32 pageOffset) {
#if VELMORA_LIBRARY
  u32 r = mapGuestMemory(address, length, protection, flags, fd, pageOffset, true);
  if (!isSyscallError(r)) refreshHostRangesHook(r, length, protection);
#else
  u32 r = mapGuestMemory(address, length, protection, flags, fd, pageOffset, false);
#endif
  return isSyscallError(r) ? (u32)-1 : r;
}

u32 emulateMprotect(u32 address, u32 length, u32 protection) {
  u32 r = sys3(kSysMprotect, address, length, protection);
  if (r == 0) applyProtectionRule(address, length, protection);
#if VELMORA_LIBRARY
  refreshHostRangesHook(address, length, protection);
#endif
  return r;
}

u32 emulateMremap(u32 oldAddress, u32 oldLength, u32 newLength, u32 flags, u32 newAddress) {
  u32 r = sys5(kSysMremap, oldAddress, oldLength, newLength, flags, newAddress);
  if (!isSyscallError(r)) remapReadOnlyRanges(oldAddress, oldLength, r, newLength);
  return r;
}

u32 emulateMunmap(u32 address, u32 length) {
  u32 r = sys2(kSysMunmap, address, length);
  if (r == 0) removeReadOnlyRange(address, length);
  return r;
}

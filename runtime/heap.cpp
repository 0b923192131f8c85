#include "runtime/heap.h"

#include "runtime/atomic.h"
#include "runtime/locks.h"
#include "runtime/log.h"
#include "runtime/mem_syscalls.h"
#include "runtime/rtlibc.h"
#include "runtime/syscall.h"
#include "runtime/thread_block.h"
#include "runtime/threads.h"

RuntimeHeap runtimeHeap;
PageRegion pageRegions[kPageRegionCount];
volatile u32 liveStackCount;

namespace {

VM_INLINE u32 roundUp(u32 v, u32 a) { return (v + a - 1) & ~(a - 1); }

// Maps anonymous memory at the heap's mapping hint; a failure stops the
// process without a message.
u32 heapMap(u32 size) {
  u32 r = sysMmap(runtimeHeap.mapHint, size, kProtRead | kProtWrite, kMapPrivate | kMapAnonymous, -1, 0);
  if (r == (u32)-1) fatalStop();
  runtimeHeap.mapHint += size;
  addRuntimeRange(r, size);
  return r;
}

HeapPageHeader* pageOfBlock(void* block) {
  u32 a = (u32)(uptr)block;
  if (a >= runtimeHeap.arenaStart && a < runtimeHeap.arenaStart + runtimeHeap.arenaSize)
    return (HeapPageHeader*)(uptr)(a & ~(kHeapPageSize - 1));
  return (HeapPageHeader*)(uptr)(a & ~(kSmallPageSize - 1));
}

void* mapLargeBlock(u32 s) {
  u32 size = roundUp(s + kHeapHeaderSize, 4096);
  HeapPageHeader* h = (HeapPageHeader*)(uptr)heapMap(size);
  h->kind = 3;
  h->flags = 1;
  h->sizeClass = kHeapLargeMark;
  h->carved = 1;
  h->freeCount = 0;
  h->carvePointer = (u32)(uptr)h + kHeapHeaderSize;
  h->carveRoom = size;
  h->prevPage = nullptr;
  h->nextPage = nullptr;
  return (void*)(uptr)h->carvePointer;
}

// Refills the empty list of class k from page p after a block was taken.
void refillFromPage(HeapPageHeader* p, u32 k) {
  u32 b = 1u << k;
  if (p->carveRoom >= b) {
    HeapFreeBlock* nb = (HeapFreeBlock*)(uptr)p->carvePointer;
    p->carvePointer += b;
    p->carveRoom -= b;
    p->carved++;
    nb->prev = nullptr;
    nb->next = nullptr;
    runtimeHeap.freeLists[k] = nb;
    if (p->carveRoom < b) p->flags |= 1;
  } else {
    p->freeCount--;
    runtimeHeap.freeLists[k] = nullptr;
    p->flags |= 1;
  }
}

void appendPage(HeapPageHeader* p) {
  HeapPageHeader* head = runtimeHeap.chainHead;
  if (!head) {
    p->prevPage = p;
    p->nextPage = nullptr;
    runtimeHeap.chainHead = p;
    return;
  }
  HeapPageHeader* tail = head->prevPage;
  tail->nextPage = p;
  p->prevPage = tail;
  p->nextPage = nullptr;
  head->prevPage = p;
}

void* allocLocked(u32 size) {
  if (size == 0) return nullptr;
  u32 s = size < 8 ? 8 : size;
  if (s > 8192) return mapLargeBlock(s);
  u32 k = 3;
  while ((1u << k) < s) k++;
  HeapFreeBlock* head = runtimeHeap.freeLists[k];
  if (head) {
    HeapPageHeader* p = pageOfBlock(head);
    if (head->next) {
      p->freeCount--;
      runtimeHeap.freeLists[k] = head->next;
      head->next->prev = nullptr;
    } else {
      refillFromPage(p, k);
    }
    return head;
  }
  for (;;) {
    for (HeapPageHeader* p = runtimeHeap.chainHead; p; p = p->nextPage) {
      if (p->carved != 0) continue;
      if (p->kind == 2 && k > 11) continue;
      p->sizeClass = k;
      HeapFreeBlock* result = (HeapFreeBlock*)(uptr)p->carvePointer;
      p->carvePointer += 1u << k;
      p->carveRoom -= 1u << k;
      p->carved = 1;
      p->freeCount = 1;
      result->prev = nullptr;
      result->next = nullptr;
      refillFromPage(p, k);
      return result;
    }
    if (s > 2048) return mapLargeBlock(s);
    HeapPageHeader* p = (HeapPageHeader*)(uptr)heapMap(kSmallPageSize);
    p->kind = 2;
    p->flags = 0;
    p->sizeClass = 0;
    p->carved = 0;
    p->freeCount = 0;
    p->carvePointer = (u32)(uptr)p + kHeapHeaderSize;
    p->carveRoom = kSmallPageSize - kHeapHeaderSize;
    appendPage(p);
  }
}

void unlinkPage(HeapPageHeader* p) {
  HeapPageHeader* head = runtimeHeap.chainHead;
  if (p == head) {
    runtimeHeap.chainHead = p->nextPage;
    if (p->nextPage) p->nextPage->prevPage = p->prevPage;
    return;
  }
  p->prevPage->nextPage = p->nextPage;
  if (p->nextPage)
    p->nextPage->prevPage = p->prevPage;
  else
    head->prevPage = p->prevPage;  // p was the tail
}

}  // namespace

void initRuntimeHeap(u32 base, u32 size) {
  if (base == 0 || (base & (kHeapPageSize - 1))) fatalStop();
  runtimeHeap.arenaStart = base;
  runtimeHeap.arenaSize = size;
  u32 pages = size / kHeapPageSize;
  for (u32 i = 0; i < VM_ARRAY_SIZE(runtimeHeap.freeLists); i++) runtimeHeap.freeLists[i] = nullptr;
  for (u32 i = 0; i < pages; i++) {
    HeapPageHeader* p = (HeapPageHeader*)(uptr)(base + i * kHeapPageSize);
    p->kind = 1;
    p->flags = 0;
    p->sizeClass = 0;
    p->carved = 0;
    p->freeCount = 0;
    p->carvePointer = (u32)(uptr)p + kHeapHeaderSize;
    p->carveRoom = kHeapPageSize - kHeapHeaderSize;
    p->prevPage = (HeapPageHeader*)(uptr)(base + ((i + pages - 1) % pages) * kHeapPageSize);
    p->nextPage = i + 1 < pages ? (HeapPageHeader*)(uptr)(base + (i + 1) * kHeapPageSize) : nullptr;
  }
  runtimeHeap.chainHead = pages ? (HeapPageHeader*)(uptr)base : nullptr;
  runtimeHeap.mapHint = roundUp(base + size, 4096);
}

void* runtimeAlloc(u32 size) {
  futexLock(systemLock(kLockHeap));
  void* r = allocLocked(size);
  futexUnlock(systemLock(kLockHeap));
  if (!r) logPrintf(kFatal001, 521);
  return r;
}

void runtimeFree(void* block) {
  if (!block) return;
  futexLock(systemLock(kLockHeap));
  u32 a = (u32)(uptr)block;
  // A large block sits right after the header at the start of its mapping.
  HeapPageHeader* h = (HeapPageHeader*)(uptr)(a - kHeapHeaderSize);
  if ((a & (kSmallPageSize - 1)) == kHeapHeaderSize && h->kind == 3 && h->sizeClass == kHeapLargeMark) {
    removeRuntimeRange((u32)(uptr)h, h->carveRoom);
    sysMunmap((u32)(uptr)h, h->carveRoom);
    futexUnlock(systemLock(kLockHeap));
    return;
  }
  HeapPageHeader* p = pageOfBlock(block);
  u32 k = p->sizeClass;
  HeapFreeBlock* fb = (HeapFreeBlock*)block;
  HeapFreeBlock* head = runtimeHeap.freeLists[k];
  fb->prev = nullptr;
  fb->next = head;
  if (head) head->prev = fb;
  runtimeHeap.freeLists[k] = fb;
  p->freeCount++;
  if (p->kind == 2 && (p->flags & 1) && p->freeCount == p->carved) {
    // Every block of the exhausted small page is free: give the page back.
    u32 lo = (u32)(uptr)p, hi = lo + kSmallPageSize;
    HeapFreeBlock* prev = nullptr;
    HeapFreeBlock* cur = runtimeHeap.freeLists[k];
    while (cur) {
      HeapFreeBlock* next = cur->next;
      u32 ca = (u32)(uptr)cur;
      if (ca >= lo && ca < hi) {
        if (prev) prev->next = next; else runtimeHeap.freeLists[k] = next;
        if (next) next->prev = prev;
      } else {
        prev = cur;
      }
      cur = next;
    }
    unlinkPage(p);
    removeRuntimeRange(lo, kSmallPageSize);
    sysMunmap(lo, kSmallPageSize);
  }
  futexUnlock(systemLock(kLockHeap));
}

u32 setPageRegionBase(u32 base) {
  pageRegions[0].base = base;
  return base + kPageRegionSize;
}

namespace {

// First run of n clear bits in a region's bitmap, or -1.
s32 scanRegion(PageRegion* r, u32 n) {
  u32 run = 0;
  for (u32 i = 0; i < kPagesPerRegion; i++) {
    if (r->bitmap[i >> 5] == 0xffffffffu && (i & 31) == 0) {
      run = 0;
      i += 31;
      continue;
    }
    if (r->bitmap[i >> 5] & (1u << (i & 31))) {
      run = 0;
      continue;
    }
    if (++run == n) return (s32)(i + 1 - n);
  }
  return -1;
}

}  // namespace

u32 findPageRun(u32 n) {
  LockWord* lock = systemLock(kLockPageRegion);
  futexLock(lock);
  bool swept = false;
  u32 mapped = 0;
  for (;;) {
    bool restart = false;
    for (u32 ri = 0; ri < kPageRegionCount; ri++) {
      PageRegion* r = &pageRegions[ri];
      if (r->base == 0) {
        if (!swept) {
          swept = true;
          futexUnlock(lock);
          sweepDeadThreads();
          futexLock(lock);
        } else {
          if (mapped == kPageRegionCount) break;
          u32 base = sysMmap(0, kPageRegionSize, kProtRead | kProtWrite, kMapPrivate | kMapAnonymous, -1, 0);
          if (base == (u32)-1) {
            futexUnlock(lock);
            logPrintf(kFatal001, 212);
            fatalStop();
          }
          r->base = base;
          addRuntimeRange(base, kPageRegionSize);
          mapped++;
        }
        restart = true;
        break;
      }
      s32 first = n ? scanRegion(r, n) : -1;
      if (first >= 0) {
        for (u32 i = (u32)first; i < (u32)first + n; i++) r->bitmap[i >> 5] |= 1u << (i & 31);
        futexUnlock(lock);
        return r->base + 4096u * (u32)first;
      }
    }
    if (!restart) break;
  }
  futexUnlock(lock);
  logPrintf(kFatal001, 241);
  fatalStop();
}

void releasePageRun(u32 address, u32 n) {
  PageRegion* r = nullptr;
  for (u32 ri = 0; ri < kPageRegionCount; ri++) {
    PageRegion* c = &pageRegions[ri];
    if (c->base && address >= c->base && address - c->base < kPageRegionSize) { r = c; break; }
  }
  if (!r) fatalStop();
  sysMprotect(address, n * 4096, kProtRead | kProtWrite);
  u32 first = (address - r->base) / 4096;
  LockWord* lock = systemLock(kLockPageRegion);
  for (u32 i = first; i < first + n && i < kPagesPerRegion; i++) {
    futexLock(lock);
    r->bitmap[i >> 5] &= ~(1u << (i & 31));
    futexUnlock(lock);
  }
}

u32 allocPages(u32 bytes) { return findPageRun((bytes + 4095) / 4096); }
void freePages(u32 address, u32 bytes) { releasePageRun(address, (bytes + 4095) / 4096); }
void freeThreadBlockPages(ThreadBlock* block) { freePages((u32)(uptr)block, guestBlockSize()); }

u32 sysMmap(u32 address, u32 length, u32 protection, u32 flags, s32 fd, u32 pageOffset) {
  u32 r = rawSyscall6(kSysMmap2, address, length, protection, flags, (u32)fd, pageOffset);
  return isSyscallError(r) ? (u32)-1 : r;
}

void sysMunmap(u32 address, u32 length) { sys2(kSysMunmap, address, length); }

void zeroAnonymousPages(void* p, u32 n) {
  u32 start = (u32)(uptr)p, end = start + n;
  u32 first = (start + 4095) & ~4095u, last = end & ~4095u;
  if (first >= last) {
    rtMemset(p, 0, n);
    return;
  }
  rtMemset(p, 0, first - start);
  rtMemset((void*)(uptr)last, 0, end - last);
  // MADV_DONTNEED cannot fail on mapped private memory; should it, the
  // pages are cleared by stores.
  if (isSyscallError(sys3(kSysMadvise, first, last - first, kMadvDontNeed)))
    rtMemset((void*)(uptr)first, 0, last - first);
}

void protectGuardPage(u32 address) { sysMprotect(address, 4096, kProtNone); }

u32 allocThreadStack(u32 size, u32 guard) {
  u32 count;
  u32 old = liveStackCount;
  for (;;) {
    u32 seen = atomicCas<u32>(&liveStackCount, old, old + 1);
    if (seen == old) break;
    old = seen;
  }
  count = old + 1;
  if (count >= 12) sweepDeadThreads();
  u32 base = rawSyscall6(kSysMmap2, 0, size, kProtRead | kProtWrite, kMapPrivate | kMapAnonymous | kMapNoReserve,
                         (u32)-1, 0);
  if (isSyscallError(base) || base == (u32)-1) {
    logPrintf(kFatal001, 1131);
    fatalStop();
  }
  if (base == 0) fatalStop();
  if (guard) sysMprotect(base, guard, kProtNone);
  return base;
}

void freeThreadStack(u32 base, u32 size) {
  atomicAdd<u32>(&liveStackCount, (u32)-1);
  // A host stack listed as the runtime's own is no longer one.
  removeRuntimeRange(base, size);
  sysMunmap(base, size);
}

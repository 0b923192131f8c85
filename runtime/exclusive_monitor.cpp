/*
 * Emulates exclusive loads and stores with a hashed reservation table and a compare-and-swap
 * against the value last loaded. A load takes over the bucket of its address and keeps what it
 * read in the calling thread's block. A later store succeeds only while that bucket still names
 * this thread and address and memory still holds the kept value. The table and its locks must be
 * initialised before either routine runs.
 */
#include "runtime/exclusive_monitor.h"

#include "runtime/atomic.h"
#include "runtime/runloop.h"
#include "runtime/thread_block.h"

MonitorBucket ExclusiveMonitor[kMonitorBuckets];

void initExclusiveMonitor() {
  for (u32 i = 0; i < kMonitorBuckets; i++) {
    ExclusiveMonitor[i].owner = 0;
    ExclusiveMonitor[i].address = 0;
    ExclusiveMonitor[i].valid = 0;
    rtLockInit(monitorBucketLock(i));
  }
}

// Sizes go up to 8 bytes, so the access spans at most two pages and touching its first and last
// byte reaches both.
void probeExclusiveRead(u32 address, u32 size) {
  (void)*(const volatile u8*)(uptr)address;
  (void)*(const volatile u8*)(uptr)(address + size - 1);
}

void probeExclusiveWrite(u32 address, u32 size) {
  // A locked OR with 0 writes the byte back unchanged, atomically, and
  // faults on a page that cannot be written.
  __atomic_fetch_or((volatile u8*)(uptr)address, (u8)0, __ATOMIC_RELAXED);
  __atomic_fetch_or((volatile u8*)(uptr)(address + size - 1), (u8)0, __ATOMIC_RELAXED);
}

void clearExclusiveReservation(u32 tid) {
  // Only this thread writes its own id as an owner, so buckets that do not
  // show it now cannot come to hold a reservation of ours.
  for (u32 i = 0; i < kMonitorBuckets; i++) {
    if (ExclusiveMonitor[i].owner != tid) continue;
    LockWord* lock = monitorBucketLock(i);
    rtLock(lock);
    // Checked again under the lock, because another thread may have taken over the bucket since
    // the unlocked test; its reservation must stay.
    if (ExclusiveMonitor[i].owner == tid) ExclusiveMonitor[i].valid = 0;
    rtUnlock(lock);
  }
}

namespace {

// Load-exclusive of size 1, 2, 4 or 8 bytes: reserve, read into
// exclusiveValue, return what was read.
u64 loadExclusive(u32 address, u32 size) {
  ThreadBlock* block = currentThreadBlock();
  u32 tid = osCurrentTid();
  // For example 0x1000 gives (0x400 ^ 8 ^ 0) & 127 = 8. Different addresses can share a bucket,
  // and the later load then displaces the earlier reservation, whose store reports 1.
  u32 index = monitorBucketIndex(address);
  u32 savedRunState = block->runState;
  block->runState = kRunInRuntime;
  probeExclusiveRead(address, size);
  LockWord* lock = monitorBucketLock(index);
  rtLock(lock);
  MonitorBucket& b = ExclusiveMonitor[index];
  b.owner = tid;
  b.valid = 1;
  b.address = address;
  // Only the low size bytes of exclusiveValue are replaced; a store of the same size compares just
  // those bytes.
  u8* kept = (u8*)&block->area.exclusiveValue;
  u64 value;
  switch (size) {
    case 1: value = *(volatile u8*)(uptr)address; *kept = (u8)value; break;
    case 2: value = *(volatile u16*)(uptr)address; *(u16*)kept = (u16)value; break;
    case 4: value = *(volatile u32*)(uptr)address; *(u32*)kept = (u32)value; break;
    default:
      // Two separate 32-bit reads, low word first. The 64-bit compare in the store checks both
      // halves together.
      value = (u64)((volatile u32*)(uptr)address)[0] | ((u64)((volatile u32*)(uptr)address)[1] << 32);
      *(u64*)kept = value;
      break;
  }
  rtUnlock(lock);
  block->runState = savedRunState;
  // Pending signals are looked at only after the bucket lock is released and the run state
  // restored.
  if (block->rec.signalPending) checkPendingSignals();
  return size == 8 ? block->area.exclusiveValue : value;
}

// Store-exclusive: 0 stored, 1 not stored.
u32 storeExclusive(u32 address, u64 value, u32 size, bool tryOnce) {
  ThreadBlock* block = currentThreadBlock();
  u32 tid = osCurrentTid();
  u32 index = monitorBucketIndex(address);
  u32 savedRunState = block->runState;
  block->runState = kRunInRuntime;
  u32 result = 1;
  probeExclusiveWrite(address, size);
  LockWord* lock = monitorBucketLock(index);
  bool locked = true;
  // With tryOnce a busy bucket counts as a failed store: result stays 1 and nothing is written, so
  // the guest's retry loop goes round again.
  if (tryOnce)
    locked = rtTryLock(lock) != 0;
  else
    rtLock(lock);
  if (locked) {
    MonitorBucket& b = ExclusiveMonitor[index];
    if (b.owner == tid && b.valid) {
      if (b.address != address) {
        b.valid = 0;
      } else {
        u64 expected = block->area.exclusiveValue;
        switch (size) {
          // atomicCas gives the value it found, so the comparison yields 0 when the store took
          // place and 1 when memory had changed.
          case 1: result = atomicCas((volatile u8*)(uptr)address, (u8)expected, (u8)value) != (u8)expected; break;
          case 2: result = atomicCas((volatile u16*)(uptr)address, (u16)expected, (u16)value) != (u16)expected; break;
          case 4: result = atomicCas((volatile u32*)(uptr)address, (u32)expected, (u32)value) != (u32)expected; break;
          default: result = atomicCas((volatile u64*)(uptr)address, expected, value) != expected; break;
        }
        // The reservation is used up whether or not the swap succeeded; another store needs a new
        // load.
        b.valid = 0;
      }
    }
    rtUnlock(lock);
  }
  block->runState = savedRunState;
  if (block->rec.signalPending) checkPendingSignals();
  return result;
}

}  // namespace

// The bodies of the helper segment's exclusive-access helpers, which jump
// here (codecache/helper_segment.S).
extern "C" {
u32 exclusiveLoadWord(u32 address) { return (u32)loadExclusive(address, 4); }
u32 exclusiveLoadByte(u32 address) { return (u32)loadExclusive(address, 1); }
u32 exclusiveLoadHalf(u32 address) { return (u32)loadExclusive(address, 2); }
u64 exclusiveLoadDouble(u32 address) { return loadExclusive(address, 8); }
u32 exclusiveStoreWord(u32 address, u32 value) { return storeExclusive(address, value, 4, true); }
u32 exclusiveStoreByte(u32 address, u32 value) { return storeExclusive(address, value & 0xFF, 1, false); }
u32 exclusiveStoreHalf(u32 address, u32 value) { return storeExclusive(address, value & 0xFFFF, 2, false); }
u32 exclusiveStoreDouble(u32 address, u32 low, u32 high) {
  return storeExclusive(address, (u64)low | ((u64)high << 32), 8, false);
}
}

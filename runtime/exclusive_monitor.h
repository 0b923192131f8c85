// The process-wide reservation table of the ARM load-exclusive and
// store-exclusive instructions, shared by the interpreter's handlers and
// the helpers that translated code calls.
#pragma once

#include "runtime/locks.h"
#include "runtime/types.h"

enum : u32 { kMonitorBuckets = 128 };

struct MonitorBucket {
  volatile u32 owner;    // host thread id of the reserving thread
  volatile u32 address;  // the reserved guest address
  volatile u32 valid;    // 1 while the reservation stands
};
static_assert(sizeof(MonitorBucket) == 12, "MonitorBucket size");

extern MonitorBucket ExclusiveMonitor[kMonitorBuckets];

VM_INLINE u32 monitorBucketIndex(u32 a) { return ((a >> 2) ^ (a >> 9) ^ (a >> 16)) & 127; }
VM_INLINE LockWord* monitorBucketLock(u32 index) { return translatorLock(kLockMonitorFirst + index); }

// Empties the table and frees the bucket lock words (start-up).
void initExclusiveMonitor();

// Touches the bytes [address, address + size) before a bucket lock is
// taken, so that an unmapped (or, for stores, unwritable) address faults
// while no lock is held.
void probeExclusiveRead(u32 address, u32 size);
void probeExclusiveWrite(u32 address, u32 size);

// Invalidates every reservation that the calling thread holds (CLREX).
void clearExclusiveReservation(u32 tid);

// The helpers of translated code (cdecl, stack arguments): entries of the
// helper segment, which jump to the bodies in exclusive_monitor.cpp.
extern "C" {
u32 guestLoadExclusive(u32 address);
u32 guestLoadExclusiveByte(u32 address);
u32 guestLoadExclusiveHalf(u32 address);
u64 guestLoadExclusiveDouble(u32 address);
u32 guestStoreExclusive(u32 address, u32 value);
u32 guestStoreExclusiveByte(u32 address, u32 value);
u32 guestStoreExclusiveHalf(u32 address, u32 value);
u32 guestStoreExclusiveDouble(u32 address, u32 low, u32 high);
}

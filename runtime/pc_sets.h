// Process-wide sets of guest program counters (pcs at which translation
// gave up, pcs of interpreted faults, sites that branched to the kernel
// compare-and-swap helper) and the map of recognised library routines'
// guest addresses to the inline handler slots of instruction selection.
#pragma once

#include "runtime/types.h"

enum : u32 {
  kSmallKeySetSlots = 128,
  kLibCallNameRows = 78,
  kLibCallBuckets = 293,
};

// 128 keys and an insertion count; members are the first min(count, 128)
// keys, and once full each new key overwrites the oldest.
struct SmallKeySet {
  u32* keys;
  u32 count;
};

extern SmallKeySet NoTranslatePcSet;
extern SmallKeySet FaultPcSet;
extern SmallKeySet MarkedSiteSet;

// Zeroes the key arrays of the pc sets and their counts (start-up).
void allocGuestPcSets();

u32 isNoTranslatePc(u32 pc);
u32 isFaultPc(u32 pc);
void addNoTranslatePc(u32 pc);
void addFaultPc(u32 pc);  // under the pc sets' lock word
void addMarkedSite(u32 address);
u32 isMarkedSite(u32 address);

// One row of the recognised routine names.
struct LibCallNameRow {
  const char* name;
  u32 slot;
  u32 argumentClass;
  u32 referenceAddress;  // learned from the guest's own libc/libm
  u32 referenceLength;
};
extern LibCallNameRow LibCallNameTable[kLibCallNameRows];

// One entry (bucket head or chained record) of the LibCallAddressMap.
struct LibCallEntry {
  u32 address;  // bit 0 set for Thumb code; 0 in an empty head
  u32 length;
  const char* name;
  u32 slot;
  LibCallEntry* next;
};
static_assert(sizeof(LibCallEntry) == 20, "LibCallEntry size");
extern LibCallEntry LibCallAddressMap[kLibCallBuckets];

VM_INLINE u32 libCallBucket(u32 address) { return ((address >> 4) * 0x9E3779B9u) % kLibCallBuckets; }

void lockLibCallMap();
void unlockLibCallMap();
// Offers a guest function symbol to the map; the caller holds the map lock.
void bindLibCall(const char* name, u32 address, u32 length, u32 learn);
// 1 with the entry's slot, address and length when address (bit 0 ignored)
// is in the map.
u32 lookupLibCall(u32 address, u32* slot, u32* entryAddress, u32* length);
// lookupLibCall, else through an ARM PLT stub at the address to its GOT word.
u32 lookupLibCallViaPlt(u32 address, u32* slot, u32* entryAddress, u32* length);
// The GOT slot that the standard three-instruction ARM PLT stub at address
// loads, or 0.
u32 pltGotSlot(u32 address);
// The word at the GOT slot when it lies in the guest library region, else 0.
u32 gotTargetInGuestLibraries(u32 gotSlot);
// Removes every entry whose code overlaps [low, high); the caller holds the
// map lock.
void dropLibCallsInRange(u32 low, u32 high);
void clearLibCallMap();

// The translator's fault-safe read of a guest word: 1 with the word, -1
// (out unchanged) when the address cannot be read.
extern "C" s32 probeGuestWord(u32 address, u32* out);

// The translator's forwards to the native bridge: the LibraryCallTrampoline
// of a resolved library-call trap word at a guest address (its index in
// *index), or 0; the trampoline of a resolved index, or 0.
u32 rtTrampolineAtGuestAddress(u32 address, u32* index);
u32 rtTrampolineForIndex(u32 index);

// Memory system calls (mmap2, munmap, mprotect, mremap, remap_file_pages),
// the runtime's own forms of them, the guest memory regions they keep (the
// ReadOnlyRegionList, the LargeMapHint) and the table of the runtime's own
// mappings that guest requests may not touch.
#pragma once

#include "runtime/startup.h"
#include "runtime/thread_block.h"

enum : u32 {
  kLargeMapThreshold = 0x100000,
  kRuntimeRangeSlots = 512,
  kOverlapBelowCode = 479,   // the request starts below a runtime range
  kOverlapInsideCode = 482,  // the request starts inside one
  kMremapMaymove = 1,
  kMremapFixed = 2,
};

// The runtime's own mappings besides the code-cache area (codeCacheArea, set
// by start-up) and the program image: page regions,
// runtime-heap pages and large blocks, host stacks of guest threads, host
// alternate signal stacks. Slots are
// claimed and freed by compare-and-swap, so any thread (and the heap with
// its lock held) may change the table.
void addRuntimeRange(u32 start, u32 length);
void removeRuntimeRange(u32 start, u32 length);
// 0 when the page range of [address, address + length) stays clear of the
// code-cache area and every runtime range; otherwise logs
// "Fatal error (ID:0x013%05x).\n" with 479 (starts below the range) or 482
// (starts inside it) and gives -22.
s32 checkRuntimeOverlap(u32 address, u32 length);

// A node of the ReadOnlyRegionList: the guest ranges mapped readable and not
// writable, ordered, neither overlapping nor adjacent; [start, end).
struct ReadOnlyRange {
  ReadOnlyRange* next;
  ReadOnlyRange* prev;
  u32 start;
  u32 end;
};
// The sentinel (range [0, 0)); the list is guarded by lock word
// kLockReadOnlyRanges of lock segment 0.
extern ReadOnlyRange ReadOnlyRegionList;
void addReadOnlyRange(u32 start, u32 length);
void removeReadOnlyRange(u32 start, u32 length);
void remapReadOnlyRanges(u32 oldStart, u32 oldLength, u32 newStart, u32 newLength);
// 1 with the word stored through out (when not null) when address lies in a
// listed range and the word there can be read; 0 otherwise. Never faults.
u32 findReadOnlyWord(u32 address, u32* out);
// After a successful map or protection change of [start, start+length):
// readable and not writable is listed, writable is cut out.
void applyProtectionRule(u32 start, u32 length, u32 protection);

// Guest calls (arguments in the guest registers; the result for r0).
u32 sysGuestMmap2(GuestCpuState* cpu);
u32 sysGuestMunmap(GuestCpuState* cpu);
u32 sysGuestMprotect(GuestCpuState* cpu);
u32 sysGuestMremap(GuestCpuState* cpu);
u32 sysGuestRemapFilePages(GuestCpuState* cpu);

// The shared steps of the guest mmap2: the overlap check for MAP_FIXED, the
// host call and the read-only rule; with useLargeMapHint the LargeMapHint
// placement of large anonymous read-write mappings.
u32 mapGuestMemory(u32 address, u32 length, u32 protection, u32 flags, u32 fd, u32 pageOffset,
                   bool useLargeMapHint);
// The shared first steps of the guest mprotect: the overlap check, the host
// call and the read-only rule. The host result.
u32 protectGuestMemory(u32 address, u32 length, u32 protection);

// The runtime's own callers (the bridges and the loader).
// The address mapped, or (u32)-1 for any failure.
u32 emulateMmap(u32 address, u32 length, u32 protection, u32 flags, u32 fd, u32 pageOffset);
// 0 or a negated error number; no overlap check and no invalidation.
u32 emulateMprotect(u32 address, u32 length, u32 protection);
u32 emulateMremap(u32 oldAddress, u32 oldLength, u32 newLength, u32 flags, u32 newAddress);
u32 emulateMunmap(u32 address, u32 length);

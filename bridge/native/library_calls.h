// The library-call table: one entry per function of the ARM stub libraries
// (bridge/native/stubs/manifest.txt), selected by the library-call trap
// word that begins the function, with the parallel table of the entries'
// trampolines and the translator's lookups of them.
//
// A trap word is the ARM instruction SVC with the condition AL whose
// immediate holds the index in bits 23..4 and the exit reason 14 in bits
// 3..0: 0xEF00000E + index * 16. Only indexes below kLibraryCallCount name
// an entry; the 20-bit field can hold larger ones.
#pragma once

#include "runtime/types.h"

#include "bridge/native/stubs/library_call_count.inc"

// One entry, 8 bytes: the trampolines and the slow path address entry n as
// LibraryCallTable + n * 8.
struct LibraryCallEntry {
  u32 hostFunction;  // the host x86 function; 0 until the entry is resolved
  u16 signatureId;   // 0 to 586: how arguments and result travel
  u8 flags;          // kLibraryCallMarkHostCall, the other bits 0
  u8 reserved;       // 0
};
static_assert(sizeof(LibraryCallEntry) == 8, "LibraryCallEntry size");
static_assert(offsetof(LibraryCallEntry, hostFunction) == 0, "LibraryCallEntry.hostFunction");
static_assert(offsetof(LibraryCallEntry, signatureId) == 4, "LibraryCallEntry.signatureId");
static_assert(offsetof(LibraryCallEntry, flags) == 6, "LibraryCallEntry.flags");
static_assert(offsetof(LibraryCallEntry, reserved) == 7, "LibraryCallEntry.reserved");

enum : u32 {
  // The slow path itself marks the thread as in a host call around the
  // call; clear for the SignatureIds that have a case of their own.
  kLibraryCallMarkHostCall = 1u << 0,
  kLibraryCallSignatureCount = 587,
  kLibraryCallTrapBase = 0xEF00000E,   // index 0
  kLibraryCallTrapMask = 0xFF00000F,   // the bits that make a word a trap word
  kLibraryCallIndexShift = 4,
  kLibraryCallIndexField = 0xFFFFF,    // bits 23..4
};

// Static: the SignatureIds and flags as built, the host functions 0 until
// resolved. Shared by all threads without a lock: a writer stores the
// whole hostFunction word at once, and every writer of an entry stores the
// same value.
extern LibraryCallEntry LibraryCallTable[kLibraryCallCount];
// Word n: the LibraryCallTrampoline of entry n's SignatureId, as linked
// (handed out only through helperAddress), or 0 for a SignatureId without
// one. All 0 until installLibraryCallTrampolines.
extern u32 LibraryCallTrampolineTable[kLibraryCallCount];
// Start-up: fills the trampoline table from the entries' SignatureIds and
// shows the trampolines where the LibraryCallTable lies.
void installLibraryCallTrampolines();

VM_INLINE u32 libraryCallTrapWord(u32 index) { return kLibraryCallTrapBase + (index << kLibraryCallIndexShift); }
// SVC with the condition AL and the exit reason 14 in the low nibble.
VM_INLINE bool isLibraryCallTrapWord(u32 word) { return (word & kLibraryCallTrapMask) == kLibraryCallTrapBase; }
// The 20-bit index field of a trap word, unchecked: it may lie past the
// table, so it is looked up only through libraryCallEntry.
VM_INLINE u32 trapWordIndex(u32 word) { return (word >> kLibraryCallIndexShift) & kLibraryCallIndexField; }

// The entry of an index, or null when the index is kLibraryCallCount or
// more. This is the checked accessor for every index that comes from a trap
// word: the slow path takes the index from the word at r15 - 4 without a
// bound, and a word whose index lies past the table must never be read
// there; with null it treats the word as an undefined instruction.
LibraryCallEntry* libraryCallEntry(u32 index);
// The entry's host function as one load (0 while unresolved): writers
// store the whole word at once.
VM_INLINE u32 loadHost(const LibraryCallEntry* e) { return __atomic_load_n(&e->hostFunction, __ATOMIC_RELAXED); }
// Stores the host function in the entry's hostFunction word (one 32-bit
// store) and returns it; the SignatureId and flags stay as built.
u32 setLibraryCallHost(LibraryCallEntry* entry, u32 host);

// For the translator's region building: when the guest word at the address
// is a trap word of a resolved entry, that entry's trampoline after the
// helper-address rule, with the index stored in *indexOut (when not null)
// even when the entry has no trampoline and the result is 0. Otherwise 0
// and *indexOut untouched: an unreadable address, a word that is not a
// trap word, an index past the table, an unresolved entry.
u32 trampolineAtGuestAddress(u32 address, u32* indexOut);
// For instruction selection: the trampoline of a resolved entry after the
// helper-address rule; 0 for an index past the table, an unresolved entry
// or an entry without a trampoline.
u32 trampolineForIndex(u32 index);

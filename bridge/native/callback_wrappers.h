// The slow path's wrappers of the library calls that hand guest function
// pointers to the host and have no trampoline of their own: every call of
// theirs comes through ExitReason 14 and these routines.
//
// - hostCallWithCallbacks: some argument words are guest function
//   pointers; each becomes its GuestThunk before the host call.
// - hostCallPatchRecord: a callback word lies in a record that the host
//   keeps; the word is replaced by its thunk in guest memory, for good.
// - hostCallPatchFunctionTable: the same for a table of callbacks that a
//   record points to, some of which take 64-bit arguments and so get value
//   thunks.
// - hostCallSetOption: an option call whose first word is the option code
//   and some of whose options hand over tables of callbacks; those get a
//   runtime-heap copy with every callback wrapped.
//
// Each takes the entry of the trap word (r15 already set to the return
// address), reads the guest registers and writes r0 itself.
// hostCallWithCallbacks, hostCallPatchRecord and hostCallPatchFunctionTable
// mark their host calls
// (RunState 3 with a pending guest signal delivered first);
// hostCallSetOption does not.
#pragma once

#include "bridge/native/library_calls.h"

enum : u32 {
  kSetOptionUnsupportedCode = 548,  // the message code of an option code we do not serve
  kMaxOptionBlockWords = 11,        // option 14's block
  kFunctionTableRecordWord = 52,    // SignatureId 544: the table's word in the record at r1
  kFunctionTableFirst = 16,         // the table's callback words, bytes 16 to 51
  kFunctionTableEnd = 52,
};

// SignatureIds 9, 11, 24, 25, 26, 428 to 431, 454, 503, 504, 512 to 514
// and 557. An id without a row here gives the guest -1 without a host call.
void hostCallWithCallbacks(LibraryCallEntry* entry);
// SignatureIds 451 (the word at 36 of the record at r3), 453 (40 of r0)
// and 455 (44 of r3).
void hostCallPatchRecord(LibraryCallEntry* entry);
// SignatureId 544, a function of (r0, r1, r2) without a result: the
// callbacks of the table named by the word at byte 52 of the record at r1
// that lie in the guest library region are replaced by their thunks in
// guest memory, for good, inside the marked call and before the host
// function runs. A null or unreadable record or table is not patched.
void hostCallPatchFunctionTable(LibraryCallEntry* entry);
// SignatureId 516. Option codes 12, 0 and above 16 are a fatal stop with
// message 548.
void hostCallSetOption(LibraryCallEntry* entry);

// Stores value at the guest address whatever the page's protection, and
// leaves the page with the protection it had: a page we may not write is
// made writable for the store and given its protection back. 1 when the
// word was stored; 0 when the address is not mapped or its protection
// cannot be found.
u32 storeGuestWordKeepingProtection(u32 address, u32 value);
// 1 with the PROT_ bits of the mapping that holds the address (from
// /proc/self/maps) in *protection; 0 when no mapping holds it or the file
// cannot be read.
u32 findMappingProtection(u32 address, u32* protection);

#include "bridge/native/library_calls.h"

#include "codecache/helper_segment.h"
#include "runtime/bridge_hooks.h"
#include "runtime/pc_sets.h"

// Generated from bridge/native/stubs/manifest.txt by gen_stubs.py.
LibraryCallEntry LibraryCallTable[kLibraryCallCount] = {
#include "bridge/native/stubs/library_call_table.inc"
};
static_assert(sizeof LibraryCallTable == kLibraryCallCount * sizeof(LibraryCallEntry),
              "one table row per manifest function");

u32 LibraryCallTrampolineTable[kLibraryCallCount];

namespace {

// Word n of the trampoline table after the helper-address rule; 0 stays 0.
VM_INLINE u32 trampolineWord(u32 index) {
  u32 t = LibraryCallTrampolineTable[index];
  return t ? helperAddress(t) : 0;
}

}  // namespace

namespace {

// The calls whose variable arguments the slow path lays out by their
// format: a trampoline would pass the words as the signature lists them
// (a double's ARM padding word too), so these have none.
const u16 kFormattedCallIndexes[] = {
#define FORMATTED_CALL(index, format, vaList) index,
#include "bridge/native/stubs/formatted_calls.inc"
#undef FORMATTED_CALL
};

}  // namespace

void installLibraryCallTrampolines() {
  static_assert(sizeof LibraryCallTrampolineOfSignature / 4 == kLibraryCallSignatureCount, "one per SignatureId");
  trampolineGlobals.libraryCallTable = (u32)(uptr)LibraryCallTable;
  for (u32 i = 0; i < kLibraryCallCount; i++)
    LibraryCallTrampolineTable[i] = LibraryCallTrampolineOfSignature[LibraryCallTable[i].signatureId];
  for (u16 i : kFormattedCallIndexes) LibraryCallTrampolineTable[i] = 0;
}

LibraryCallEntry* libraryCallEntry(u32 index) {
  return index < kLibraryCallCount ? &LibraryCallTable[index] : nullptr;
}

u32 setLibraryCallHost(LibraryCallEntry* entry, u32 host) {
  __atomic_store_n(&entry->hostFunction, host, __ATOMIC_RELAXED);
  return host;
}

u32 trampolineAtGuestAddress(u32 address, u32* indexOut) {
  u32 word;
  if (probeGuestWord(address, &word) != 1) return 0;
  if (!isLibraryCallTrapWord(word)) return 0;
  u32 index = trapWordIndex(word);
  const LibraryCallEntry* e = libraryCallEntry(index);
  if (!e || !loadHost(e)) return 0;
  if (indexOut) *indexOut = index;
  return trampolineWord(index);
}

u32 trampolineForIndex(u32 index) {
  const LibraryCallEntry* e = libraryCallEntry(index);
  if (!e || !loadHost(e)) return 0;
  return trampolineWord(index);
}

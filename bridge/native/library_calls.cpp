#include "bridge/native/library_calls.h"

#include "codecache/helper_segment.h"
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

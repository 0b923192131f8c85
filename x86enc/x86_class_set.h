// A set of x86 instruction classes as a bit per class, made at compile time
// from a readable list of class names. The back end's passes ask of nearly
// every node whether its class is in one of a dozen lists (the classes that
// take a memory operand in a given source, the read-modify-write classes,
// the copies value tracking follows); a bit test answers that in one load
// where a scan of the list took up to some eighty compares.
#pragma once

#include "runtime/types.h"
#include "x86enc/x86_class.h"

struct X86ClassSet {
  u32 words[(kX86ClassCount + 31) / 32];
};

template <u32 N>
constexpr X86ClassSet x86ClassSetOf(const u16 (&list)[N]) {
  X86ClassSet set = {};
  for (u32 i = 0; i < N; i++) set.words[list[i] >> 5] |= 1u << (list[i] & 31);
  return set;
}

VM_INLINE bool inX86ClassSet(const X86ClassSet& set, u32 cls) {
  return cls < kX86ClassCount && ((set.words[cls >> 5] >> (cls & 31)) & 1) != 0;
}

// Whether cls is in a class list with static storage (a constexpr array of
// class numbers): the list's set is made once, at compile time.
template <const auto& List>
inline constexpr X86ClassSet x86ClassSetOfList = x86ClassSetOf(List);

template <const auto& List>
VM_INLINE bool inX86ClassList(u32 cls) {
  return inX86ClassSet(x86ClassSetOfList<List>, cls);
}

// The x86 instruction-class numbering shared by the intermediate
// representation, the encoder request and the encoder tables, and the
// read-only per-class tables.
#pragma once

#include "runtime/types.h"

// Bits of an X86ClassFlagTable word.
enum X86ClassFlag : u32 {
  kClassTransfer = 0x20,       // a control transfer
  kClassCall = 0x40,           // a call
  kClassReturn = 0x80,         // a return
  kClassConditional = 0x8000,  // a conditional transfer
};

enum X86Class : u16 {
#define X86_CLASS(name, flags, layout, encodable) X86_##name,
#include "x86enc/x86_classes.def"
#undef X86_CLASS
};

enum : u32 {
  kX86ClassCount = X86_LAST + 1,  // 976 rows: INVALID, the classes, LAST
};

static_assert(X86_INVALID == 0, "class numbering");
static_assert(X86_ADDPD == 7, "class numbering");
static_assert(X86_CALL_NEAR == 38, "class numbering");
static_assert(X86_MOV == 301, "class numbering");
static_assert(X86_SETZ == 577, "class numbering");
static_assert(X86_XSETBV == 974, "class numbering");
static_assert(X86_LAST == 975, "class numbering");

// One word of X86ClassFlag bits per class.
extern const u32 X86ClassFlagTable[kX86ClassCount];

// Per class three operand lists of six bytes, each a run of at most three
// selectors ended by 0: 16 + k is source slot k, 32 + j destination slot j.
// Every class but IMUL uses only its first list.
extern const u8 X86ClassOperandLayout[kX86ClassCount][3][6];

// 1 for the 398 classes that the general encoder encodes (exactly those
// whose ClassEncoderTable entry holds a bind and an emit operation).
extern const u8 X86ClassEncodable[kX86ClassCount];

// The class's name as the class list spells it ("CALL_NEAR"); "" out of range.
const char* x86ClassName(u32 cls);


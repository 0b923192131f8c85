// A guest instruction decoded for translation (GuestInsn), its operand
// slots and register codes, the process-wide TranslatorDecodeCache, and the
// decoding operations that region selection reads guest code through.
#pragma once

#include "interp/decode/decode_tables.h"
#include "xlate/front/ir_list.h"

struct IrBlock;

// One operand slot, filled in the order of the non-empty operand
// descriptors of the instruction's DecodeInfo row.
struct GuestOperand {
  u8 reg;        // register code (below)
  u8 flags;      // GuestOperandFlag bits, register file in bits 2-5
  u8 shiftType;  // GuestShiftType of a shift operand
  u8 zero;
};
static_assert(sizeof(GuestOperand) == 4, "GuestOperand size");

enum GuestOperandFlag : u8 {
  kOperandRegister = 0x01,  // a register operand
  kOperandSource = 0x02,    // from descriptor position 2 to 5
  kOperandRotated = 0x40,   // a rotated immediate (produces a shifter carry)
  kOperandShift = 0x80,     // a shift operand
  kOperandFileShift = 2,
  kOperandFileMask = 0x3C,
};

// Register files of a slot (flags bits 2-5).
enum GuestRegisterFile : u8 {
  kFileCore = 0,
  kFileCoreReadWrite = 1,
  kFileS = 2,
  kFileD = 3,
  kFileQ = 4,
};

enum GuestShiftType : u8 {
  kGuestShiftLsl = 0,
  kGuestShiftLsr = 1,
  kGuestShiftAsr = 2,
  kGuestShiftRor = 3,
  kGuestShiftRrx = 4,
};

// Register codes: 0-15 r0-r15, 16-47 S0-S31, 48-79 D0-D31, 80-95 Q0-Q15.
enum : u8 {
  kRegCodeS0 = 16,
  kRegCodeD0 = 48,
  kRegCodeQ0 = 80,
  kRegCodeEnd = 96,
};

// Flags read and written (and live) as one byte.
enum GuestFlagBits : u8 {
  kGuestFlagZ = 0x01,
  kGuestFlagC = 0x02,
  kGuestFlagN = 0x04,
  kGuestFlagV = 0x08,
  kGuestFlagNzcv = 0x0F,
  kGuestFlagGe = 0x10,
  kGuestFlagFpscr = 0x20,
};

// Successor code (low 4 bits of the successor word).
enum SuccessorCode : u16 {
  kSuccFallThrough = 0x1,  // execution can continue with the next instruction
  kSuccTarget = 0x2,       // control can go to the branch target
  kSuccKindMask = 0xC,     // bits 2-3
  kSuccPlain = 0x0,
  kSuccCall = 0x4,         // writes the link register
  kSuccReturn = 0x8,       // indirect branch through r14
  kSuccIndirect = 0xC,     // other indirect transfer or write of the pc
  kSuccCodeMask = 0xF,
};

// Attribute word bits.
enum GuestInsnAttribute : u32 {
  kInsnAddSubU = 1u << 1,
  kInsnWriteBackW = 1u << 2,
  kInsnIndexP = 1u << 3,
  kInsnLibCallReturn = 1u << 6,  // a library-call pseudo instruction with a guest return address
  kInsnPseudo = 1u << 18,        // made by the translator, not decoded from a word
  kInsnSelector25 = 1u << 25,
  kInsnSelector26 = 1u << 26,
  kInsnSelector27 = 1u << 27,
  kInsnSimdUnsigned = 1u << 28,
  kInsnSimdFloat = 1u << 29,
};

// Opcode word: bits 0-10 opcode id, 11-14 length in bytes, 15 writes the pc.
enum : u16 {
  kOpcodeIdMask = 0x7FF,
  kOpcodeLengthShift = 11,
  kOpcodeLengthMask = 0x7800,
  kOpcodeWritesPc = 0x8000,
};

// Position word: bits 0-9 offset from the block's start, 10-16 block id,
// 17-27 byte offset of the instruction's bytes in insnWords, 28-31 marked
// site (1 when the address is in the MarkedSiteSet).
enum : u32 {
  kPosOffsetMask = 0x3FF,
  kPosBlockShift = 10,
  kPosBlockMask = 0x7F,
  kPosWordShift = 17,
  kPosWordMask = 0x7FF,
  kPosMarkShift = 28,
};

struct GuestInsn {
  IrListLink link;        // 0x00 the block's circular instruction list; detached: points to itself
  u32 kind0;              // 0x08 per-kind words of region selection's pseudo instructions
  u32 kind1;              // 0x0c
  u32 branchTarget;       // 0x10 guest address of a direct transfer, else 0
  // 0x14 working word of later passes: the call that the pre-header pass
  // matched to a return; the known-target mark that a lowering sets when it
  // found the value written to the pc.
  union {
    GuestInsn* matchedCall;
    u32 knownTarget;
  };
  u32 position;           // 0x18
  u32 liveAfter;          // 0x1c flag liveness: the flags live after the instruction (low byte)
  u32 flagWork;           // 0x20 second working word of flag liveness
  u32 attributes;         // 0x24 first of the 56 bytes the decode cache keeps
  u16 successor;          // 0x28 low 4 bits the successor code
  u8 decodeClass;         // 0x2a
  u8 condition;           // 0x2b low 4 bits; 14 unconditional
  u32 reserved2c;         // 0x2c keeps the immediates 8-byte aligned in the record
  u32 imm0;               // 0x30 the immediates; a 64-bit constant uses both, low word first
  u32 imm1;               // 0x34
  u32 word;               // 0x38 ARM as read; 32-bit Thumb first halfword high; 16-bit Thumb the halfword
  u16 opcode;             // 0x3c
  u8 flagsWritten;        // 0x3e
  u8 flagsRead;           // 0x3f
  GuestOperand operands[6];  // 0x40
  u32 spare;              // 0x58
};
static_assert(sizeof(GuestInsn) == 92, "GuestInsn size");
static_assert(offsetof(GuestInsn, kind0) == 0x08, "GuestInsn.kind0");
static_assert(offsetof(GuestInsn, branchTarget) == 0x10, "GuestInsn.branchTarget");
static_assert(offsetof(GuestInsn, knownTarget) == 0x14, "GuestInsn.knownTarget");
static_assert(offsetof(GuestInsn, position) == 0x18, "GuestInsn.position");
static_assert(offsetof(GuestInsn, liveAfter) == 0x1c, "GuestInsn.liveAfter");
static_assert(offsetof(GuestInsn, attributes) == 0x24, "GuestInsn.attributes");
static_assert(offsetof(GuestInsn, successor) == 0x28, "GuestInsn.successor");
static_assert(offsetof(GuestInsn, decodeClass) == 0x2a, "GuestInsn.decodeClass");
static_assert(offsetof(GuestInsn, condition) == 0x2b, "GuestInsn.condition");
static_assert(offsetof(GuestInsn, imm0) == 0x30, "GuestInsn.imm0");
static_assert(offsetof(GuestInsn, word) == 0x38, "GuestInsn.word");
static_assert(offsetof(GuestInsn, opcode) == 0x3c, "GuestInsn.opcode");
static_assert(offsetof(GuestInsn, flagsWritten) == 0x3e, "GuestInsn.flagsWritten");
static_assert(offsetof(GuestInsn, operands) == 0x40, "GuestInsn.operands");
static_assert(offsetof(GuestInsn, spare) == 0x58, "GuestInsn.spare");

// The decoded part of a GuestInsn that the decode cache keeps: from the
// attribute word through the spare word.
enum : u32 {
  kGuestInsnDecodedOffset = offsetof(GuestInsn, attributes),
  kGuestInsnDecodedBytes = sizeof(GuestInsn) - offsetof(GuestInsn, attributes),
};
static_assert(kGuestInsnDecodedBytes == 56, "decoded bytes");

VM_INLINE GuestInsn* insnOfLink(IrListLink* l) { return (GuestInsn*)l; }
VM_INLINE u32 insnOpcodeId(const GuestInsn* i) { return i->opcode & kOpcodeIdMask; }
VM_INLINE u32 insnLength(const GuestInsn* i) { return (i->opcode & kOpcodeLengthMask) >> kOpcodeLengthShift; }
VM_INLINE u32 insnSuccessorCode(const GuestInsn* i) { return i->successor & kSuccCodeMask; }
VM_INLINE u32 insnOffset(const GuestInsn* i) { return i->position & kPosOffsetMask; }
VM_INLINE u32 insnBlockId(const GuestInsn* i) { return (i->position >> kPosBlockShift) & kPosBlockMask; }
VM_INLINE u32 insnWordOffset(const GuestInsn* i) { return (i->position >> kPosWordShift) & kPosWordMask; }
VM_INLINE void setInsnOffset(GuestInsn* i, u32 off) { i->position = (i->position & ~kPosOffsetMask) | (off & kPosOffsetMask); }
VM_INLINE void setInsnBlockId(GuestInsn* i, u32 id) {
  i->position = (i->position & ~(kPosBlockMask << kPosBlockShift)) | ((id & kPosBlockMask) << kPosBlockShift);
}
VM_INLINE void setInsnWordOffset(GuestInsn* i, u32 off) {
  i->position = (i->position & ~(kPosWordMask << kPosWordShift)) | ((off & kPosWordMask) << kPosWordShift);
}

// The TranslatorDecodeCache: 1,024 sets of 4 ways, each way the word as
// looked up, its Thumb flag and the 56 decoded bytes of a GuestInsn. Guarded
// by TranslatorDecodeCacheLock, taken with a single try.
enum : u32 {
  kDecodeCacheSets = 1024,
  kDecodeCacheWays = 4,
};
struct TranslatorDecodeCacheWay {
  u32 key;    // 0: empty (the word 0 is never looked up or stored)
  u32 thumb;
  u8 decoded[kGuestInsnDecodedBytes];
};
static_assert(sizeof(TranslatorDecodeCacheWay) == 64, "TranslatorDecodeCacheWay size");
extern TranslatorDecodeCacheWay TranslatorDecodeCache[kDecodeCacheSets][kDecodeCacheWays];

VM_INLINE u32 translatorDecodeCacheSet(u32 w) { return (w ^ (w >> 10) ^ (w >> 20) ^ (w >> 30)) & 0x3FF; }

// Appends the instruction at the guest address to the block and returns
// it, or null when it cannot be taken (its address then joins the
// NoTranslatePcSet, except when the block is simply full). A kernel-helper
// address gives the compare-and-swap pseudo instruction followed by a
// return, of which the return is the result.
GuestInsn* fetchGuestInsn(IrBlock* block, u32 address);
// Appends a return (BX LR in the unit's instruction set) at the address.
GuestInsn* appendReturnInsn(IrBlock* block, u32 address);
// Fills the decode fields of an appended GuestInsn from the word; null when
// the word is refused or cannot be decoded.
GuestInsn* decodeGuestInsn(GuestInsn* insn, u32 word, u32 address, u32 thumb);
// Fills the operand slots and immediates from the row's descriptors;
// clears *carry when an operand produces a shifter carry; null when an
// immediate field is malformed.
GuestInsn* decodeOperands(GuestInsn* insn, u32 word, u32 thumb, u32 id, const DecodeInfo* row, u32* carry);
// The value of a two-part immediate (operand kind 10) of the word.
u32 assembleTwoPartImmediate(GuestInsn* insn, u32 word, const OperandDescriptor* descriptor);
// Turns an instruction into a pseudo instruction of the given opcode id.
void setInsnOpcode(GuestInsn* insn, u32 id);

// The guest instruction decode tables: one opcode id per ARM, 16-bit Thumb
// and 32-bit Thumb encoding, a DecodePattern (which words belong to it) and
// a DecodeInfo (what it does) per id, the scans over them and the
// interpreter's decode cache. The ids are one numbering shared by the
// interpreter, the translator's decoder, instruction selection and the NEON
// units; they never change.
#pragma once

#include "runtime/types.h"

enum : u32 {
  kOpcodeRowCount = 1318,      // ids 0..1316 and the spare row 1317
  kArmScanFirst = 1,
  kArmScanEnd = 679,           // exclusive
  kThumb16ScanFirst = 680,
  kThumb16ScanEnd = 795,       // exclusive
  kThumb32ScanFirst = 796,
  kThumb32ScanEnd = 1317,      // exclusive
  kDecodeCacheEntries = 16384,
};

struct DecodePattern {
  u32 value;
  u32 mask;            // 0: the row ends a scan
  u32 exclusionValue;
  u32 exclusionMask;
};
static_assert(sizeof(DecodePattern) == 16, "DecodePattern size");
static_assert(offsetof(DecodePattern, mask) == 4, "DecodePattern.mask");
static_assert(offsetof(DecodePattern, exclusionValue) == 8, "DecodePattern.exclusionValue");
static_assert(offsetof(DecodePattern, exclusionMask) == 12, "DecodePattern.exclusionMask");

struct OperandDescriptor {
  u8 lowBit;
  u8 highBit;
  u8 extraLow;
  u8 extraHigh;
  u32 kind;  // OperandKind
};
static_assert(sizeof(OperandDescriptor) == 8, "OperandDescriptor size");
static_assert(offsetof(OperandDescriptor, extraLow) == 2, "OperandDescriptor.extraLow");
static_assert(offsetof(OperandDescriptor, kind) == 4, "OperandDescriptor.kind");

struct DecodeInfo {
  // Class 40: the opcode id of the group head where the scan continues.
  // Otherwise bits 0..3 the flags written (Z 1, C 2, N 4, V 8) and bits
  // 4..8 the word bit that must be 1 for them to be written (0: always).
  u16 flagsWritten;
  u8 decodeClass;  // DecodeClass
  u8 reserved;
  u32 attributes;  // DecodeAttribute bits
  const char* name;
  OperandDescriptor operands[6];
};
static_assert(sizeof(DecodeInfo) == 60, "DecodeInfo size");
static_assert(offsetof(DecodeInfo, decodeClass) == 2, "DecodeInfo.decodeClass");
static_assert(offsetof(DecodeInfo, attributes) == 4, "DecodeInfo.attributes");
static_assert(offsetof(DecodeInfo, name) == 8, "DecodeInfo.name");
static_assert(offsetof(DecodeInfo, operands) == 12, "DecodeInfo.operands");

enum DecodeClass : u8 {
  kClassNotExecuted = 0,
  kClassHint = 1,
  kClassAddSub = 2,
  kClassLogical = 3,
  kClassMove = 4,
  kClassCompare = 5,
  kClassTest = 6,
  kClassExtend = 7,
  kClassLoad = 8,
  kClassStore = 9,
  kClassLoadMultiple = 10,
  kClassStoreMultiple = 11,
  kClassPush = 12,
  kClassPop = 13,
  kClassBranch = 14,
  kClassUnsignedLongMultiply = 15,
  kClassMultiply = 16,
  kClassSignedMultiply = 17,
  kClassDualMultiply = 18,
  kClassSaturatingUnsignedParallel = 19,
  kClassSignedParallel = 20,
  kClassBitField = 21,
  kClassReverse = 22,
  kClassStatusRegister = 23,
  kClassLoadExclusive = 24,
  kClassStoreExclusive = 25,
  kClassSaturate = 26,
  kClassPcRelativeAddress = 27,
  kClassMiscellaneous = 28,
  kClassCoprocessor = 29,
  kClassVfp = 30,
  kClassUnsupportedSystem = 31,
  kClassAdvancedSimd = 32,
  kClassPseudoCondBranch = 34,
  kClassPseudoLibCall = 35,
  kClassPseudoKernelCas = 36,
  kClassPseudoLibCallWithReturn = 37,
  kClassPseudoCompareBranch = 38,
  kClassDispatch = 40,
  kClassGroupHead = 41,
  kClassGroupEnd = 42,
};

enum OperandKind : u32 {
  kOpNone = 0,
  kOpCoreReg = 1,
  kOpCoreRegReadWrite = 2,
  kOpShiftByReg = 3,
  kOpRegList = 4,
  kOpRegListExtra = 5,
  kOpPopReg = 6,
  kOpHighReg = 7,
  kOpFixedReg = 8,
  kOpImm = 9,
  kOpImmTwoPart = 10,
  kOpArmImmShift = 11,
  kOpThumbImmShift = 12,
  kOpArmModImm = 13,
  kOpThumbModImm = 14,
  kOpScaledImm = 15,
  kOpBranchOffset = 16,
  kOpVfpImm8 = 17,
  kOpRotatedReg = 20,
  kOpCondition = 21,
  kOpVfpSingle = 22,
  kOpVfpDouble = 23,
  kOpVfpSingleOrDouble = 24,
  kOpSimdQuad = 25,
  kOpSimdDoubleOrQuad = 26,
  kOpSimdModImm = 27,
};

enum DecodeAttribute : u32 {
  kAttrPcRelative = 0x00000080,
  kAttrImmediate = 0x00000100,
  kAttrRegShiftedReg = 0x00000400,
  kAttrRegister = 0x00000800,
  kAttrWritesGe = 0x00001000,
  kAttrReadsGe = 0x00002000,
  kAttrVfpShortVector = 0x00004000,
  kAttrIndexP = 0x00010000,
  kAttrAddU = 0x00020000,
  kAttrWriteBackW = 0x00040000,
  kAttrSimdUnsigned = 0x00080000,
  kAttrWritesLink = 0x00100000,
  kAttrDirectBranch = 0x00200000,
  kAttrIndirectBranch = 0x00400000,
  kAttrSimdFloatForm = 0x00800000,
  kAttrZeroExtend = 0x01000000,
  kAttrReadsCarry = 0x02000000,
  kAttrLogical = 0x04000000,
  kAttrRegisterOffset = 0x08000000,
  kAttrSizeMask = 0x30000000,  // 0 word, 1 byte, 2 halfword, 3 doubleword
  kAttrSizeShift = 28,
  kAttrSigned = 0x40000000,
};

extern const DecodePattern DecodePatternTable[kOpcodeRowCount];
extern const DecodeInfo DecodeInfoTable[kOpcodeRowCount];

// The undefined forms of a row: words that match the row but that the
// architecture makes undefined (reserved sizes and immediates, odd Q
// register numbers, element and structure lists that run past D31) or that
// this system refuses like them. A word is such a form when its bits under
// a pattern's mask equal the pattern's value; the scan yields 0 for it, so
// that the interpreter and the translator's decoder both see an undefined
// instruction.
struct DecodeUndefinedForm {
  u32 value;
  u32 mask;
};
static_assert(sizeof(DecodeUndefinedForm) == 8, "DecodeUndefinedForm size");
// The patterns of one id: DecodeUndefinedTable[first .. first + count).
struct DecodeUndefinedSpan {
  u16 first;
  u16 count;
};
static_assert(sizeof(DecodeUndefinedSpan) == 4, "DecodeUndefinedSpan size");
extern const DecodeUndefinedForm DecodeUndefinedTable[];
extern const DecodeUndefinedSpan DecodeUndefinedSpanTable[kOpcodeRowCount];

VM_INLINE bool isUndefinedForm(u32 id, u32 word) {
  const DecodeUndefinedSpan& span = DecodeUndefinedSpanTable[id];
  for (u32 i = span.first, end = span.first + span.count; i < end; i++)
    if ((word & DecodeUndefinedTable[i].mask) == DecodeUndefinedTable[i].value) return true;
  return false;
}

// The scan of one instruction set: the opcode id of the first matching row
// (following dispatch rows into their groups), 0 for an undefined word
// (no row, or an undefined form of the matching row).
u32 scanDecodeTable(u32 word, u32 firstId, u32 endId);
VM_INLINE u32 scanArm(u32 word) { return scanDecodeTable(word, kArmScanFirst, kArmScanEnd); }
VM_INLINE u32 scanThumb16(u32 halfword) { return scanDecodeTable(halfword, kThumb16ScanFirst, kThumb16ScanEnd); }
// The 32-bit Thumb instruction with its first halfword in the upper half.
VM_INLINE u32 scanThumb32(u32 swapped) { return scanDecodeTable(swapped, kThumb32ScanFirst, kThumb32ScanEnd); }

// The interpreter's shared decode cache: 16,384 64-bit entries {key, Thumb
// bit 32, ARM condition-not-1111 bit 33, opcode id in bits 34..44}.
extern volatile u64 InterpreterDecodeCache[kDecodeCacheEntries];
// ARM decoding through the cache, then the scan.
u32 decodeArm(u32 word);
// Thumb decoding through the cache: *word is the instruction in memory order
// (first halfword in the low half); it is replaced by the halfword (16-bit,
// *length 2) or the swapped word (32-bit, *length 4).
u32 decodeThumb(u32* word, u32* length);

// Cache entry bits beside the 32-bit key.
enum : u64 {
  kDecodeCacheThumbBit = 1ull << 32,
  kDecodeCacheArmCondBit = 1ull << 33,  // ARM word whose condition is not 1111
  kDecodeCacheIdShift = 34,
  kDecodeCacheIdMask = 0x7FFull,
};
// The key and slot of a word in the InterpreterDecodeCache.
VM_INLINE u32 decodeCacheArmKey(u32 word) { return word & 0x0FFFFFFF; }
VM_INLINE u32 decodeCacheThumb32Key(u32 swapped) { return swapped & 0x1FFFFFFF; }
VM_INLINE u32 decodeCacheIndex(u32 key) { return (key ^ (key >> 14)) & 0x3FFF; }
VM_INLINE u32 decodeCacheThumb32Index(u32 key) { return decodeCacheIndex(key) ^ (key >> 28); }

// Opcode ids of the integer divide encodings that the table knows (32-bit
// Thumb SDIV and UDIV; the ARM divide words decode as 0). The processor that
// guests are built for has no divide instruction, so these ids are
// undefined instructions for the guest (SIGILL), never a reason to stop.
enum : u32 {
  kOpcodeThumbUdiv = 1114,
  kOpcodeThumbSdiv = 1308,
};
VM_INLINE bool isUndefinedDivideId(u32 id) { return id == kOpcodeThumbSdiv || id == kOpcodeThumbUdiv; }

// The primary field (bits lowBit..highBit) of a descriptor.
VM_INLINE u32 operandField(const OperandDescriptor& d, u32 word) {
  u32 width = (u32)d.highBit - d.lowBit + 1;
  u32 v = word >> d.lowBit;
  return width >= 32 ? v : v & ((1u << width) - 1);
}
// The second field extraLow..extraHigh of a descriptor.
VM_INLINE u32 operandExtraField(const OperandDescriptor& d, u32 word) {
  u32 width = (u32)d.extraHigh - d.extraLow + 1;
  u32 v = word >> d.extraLow;
  return width >= 32 ? v : v & ((1u << width) - 1);
}

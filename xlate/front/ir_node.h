// The translator's intermediate representation: one IrNode per x86
// instruction that the back end will emit, and the operand vocabulary that
// every later pass shares (RegId, size codes, SubRegisterCode, SegmentCode,
// IrPrefixKind). Nodes are made only through the constructors below, from
// the unit's nodeArena, and live until the unit ends.
#pragma once

#include "codecache/guest_state_map.h"
#include "x86enc/x86_class.h"
#include "xlate/front/ir_list.h"

struct IrBlock;

// ---------------------------------------------------------------------------
// RegId: a 16-bit operand id, register number times 32 plus a 5-bit kind.
// The value 0 ends an operand list.

enum RegKind : u32 {
  kRegKindNone = 0,       // RegIdNone: no base or no index
  kRegKindGpr = 1,        // general-purpose register
  kRegKindVector = 2,     // vector register
  kRegKindAs32 = 3,       // a register treated as 32 bits wide
  kRegKindAs128 = 4,      // a register treated as 128 bits wide
  kRegKindSegment = 5,    // segment register
  kRegKindAs16 = 8,       // a register treated as 16 bits wide
  kRegKindControl = 9,    // 32-bit control register (MXCSR)
  kRegKindImmediate = 13, // reference to an immediate word of the node
  kRegKindMemory = 14,    // memory-operand marker
};

VM_INLINE constexpr u32 makeRegId(u32 number, u32 kind) { return number * 32 + kind; }
VM_INLINE constexpr u32 regIdNumber(u32 id) { return id >> 5; }
VM_INLINE constexpr u32 regIdKind(u32 id) { return id & 31; }

// Register numbers.
enum : u32 {
  kRegNumEax = 34,        // EAX ECX EDX EBX ESP EBP ESI EDI = 34..41
  kRegNumFurther32 = 42,  // 42..49 the further 32-bit registers of the encoder's file
  kRegNumAx = 50,         // AX .. DI = 50..57
  kRegNumFurther16 = 58,  // 58..65
  kRegNumAl = 66,         // AL CL DL BL = 66..69
  kRegNumSpl = 70,        // SPL BPL SIL DIL = 70..73
  kRegNumFurther8 = 74,   // 74..81
  kRegNumAh = 82,         // AH CH DH BH = 82..85
  kRegNumXmm0 = 86,       // XMM0..XMM15 = 86..101
  kRegNumGuestR0 = 102,   // guest r0..r15 = 102..117
  kRegNumGprTemp0 = 118,  // general temporaries from 118 upward
  kRegNumGuestS0 = 134,   // guest S0..S31 = 134..165 (118 + register code)
  kRegNumGuestD0 = 166,   // guest D0..D31 = 166..197
  kRegNumGuestQ0 = 198,   // guest Q0..Q15 = 198..213
  kRegNumXmmTemp0 = 214,  // vector temporaries from 214 upward
  kRegNumMapFirst = 230,  // numbers of the block-boundary register mapping start here
  kRegNumSegCs = 1641,    // CS DS ES SS FS GS = 1641..1646
  kRegNumMxcsr = 1657,
};

enum : u32 {
  RegIdNone = makeRegId(1, kRegKindNone),  // 32
  RegIdImmediate = 0xCCCD,                 // the first immediate
  RegIdImmediate2 = 0xCCED,                // the second immediate
  RegIdMemory = 0x8CCE,                    // the memory operand
  RegIdEax = makeRegId(34, kRegKindGpr),   // 1089
  RegIdEcx = makeRegId(35, kRegKindGpr),
  RegIdEdx = makeRegId(36, kRegKindGpr),
  RegIdEbx = makeRegId(37, kRegKindGpr),
  RegIdEsp = makeRegId(38, kRegKindGpr),
  RegIdEbp = makeRegId(39, kRegKindGpr),   // 1249: the ThreadBlock in translated code
  RegIdEsi = makeRegId(40, kRegKindGpr),
  RegIdEdi = makeRegId(41, kRegKindGpr),   // 1313
  RegIdAx = makeRegId(50, kRegKindGpr),    // 1601
  RegIdAl = makeRegId(66, kRegKindGpr),    // 2113
  RegIdAh = makeRegId(82, kRegKindGpr),    // 2625
  RegIdXmm0 = makeRegId(86, kRegKindVector),  // 2754
  RegIdGuestR0 = makeRegId(102, kRegKindGpr), // 3265
  RegIdGprTemp0 = makeRegId(118, kRegKindGpr),   // 3777
  RegIdXmmTemp0 = makeRegId(214, kRegKindVector),  // 6850
  RegIdCarry = 4193,                       // the lazy carry register (general temporary 131)
  RegIdSegCs = makeRegId(1641, kRegKindSegment),
  RegIdSegDs = makeRegId(1642, kRegKindSegment),  // 52549: no segment override
  RegIdSegFs = makeRegId(1645, kRegKindSegment),
  RegIdSegGs = makeRegId(1646, kRegKindSegment),
  RegIdMxcsr = makeRegId(1657, kRegKindControl),  // 53033
  kRegIdVirtualFirst = 3264,               // ids 3264..35999: guest registers and temporaries
  kRegIdVirtualLast = 35999,
  kRegIdStep = 32,                         // each new temporary is the previous one + 32
};

// Host 32-bit register of x86 number n (0 EAX .. 7 EDI).
VM_INLINE constexpr u32 hostGpr(u32 n) { return makeRegId(kRegNumEax + n, kRegKindGpr); }
VM_INLINE constexpr u32 hostXmm(u32 n) { return makeRegId(kRegNumXmm0 + n, kRegKindVector); }
// Guest core register rn.
VM_INLINE constexpr u32 guestCoreReg(u32 n) { return makeRegId(kRegNumGuestR0 + n, kRegKindGpr); }
// Guest vector register by GuestInsn register code (16..95).
VM_INLINE constexpr u32 guestVectorReg(u32 code) { return makeRegId(118 + code, kRegKindVector); }
VM_INLINE constexpr u32 guestSReg(u32 n) { return guestVectorReg(16 + n); }
VM_INLINE constexpr u32 guestDReg(u32 n) { return guestVectorReg(48 + n); }
VM_INLINE constexpr u32 guestQReg(u32 n) { return guestVectorReg(80 + n); }
VM_INLINE constexpr bool isVirtualRegId(u32 id) { return id >= kRegIdVirtualFirst && id <= kRegIdVirtualLast; }

// ---------------------------------------------------------------------------
// Size codes: 3 bits naming a width; the table gives the bits.

enum SizeCode : u32 {
  kSizeNone = 0,
  kSize8 = 1,
  kSize16 = 2,
  kSize32 = 3,
  kSize64 = 4,
  kSize80 = 5,
  kSize128 = 6,
  kSize256 = 7,
};
extern const u32 SizeCodeBits[8];

// Which part of a register an operand uses (bytes of a general register,
// 32-bit lanes of a vector register). 4 is invalid; 5 and 6 name AL and AH
// directly (encoders only).
enum SubRegisterCode : u8 {
  kSubNone = 0,
  kSubLowByte = 1,    // or the low 32-bit lane
  kSubHighByte = 2,   // AH-style
  kSubLow16 = 3,      // or the low 64 bits of a vector
  kSubAl = 5,
  kSubAh = 6,
  kSubWhole32 = 7,    // the whole 32-bit general register
  kSubWhole = 15,     // the whole 64-bit general value or the whole vector
};

// The segment of a memory operand: the segment register's number modulo 8.
enum SegmentCode : u8 {
  kSegNone = 0,
  kSegCs = 1,
  kSegDs = 2,  // no prefix
  kSegEs = 3,
  kSegSs = 4,
  kSegFs = 5,
  kSegGs = 6,
};

enum IrPrefixKind : u32 {
  kPrefixNone = 0,
  kPrefixLock = 1,
  kPrefixRep = 2,
  kPrefixRepne = 3,
};

// Node flags word. Bits set by instruction selection and the back end.
enum IrNodeFlag : u32 {
  kNodeKeepsDestination = 0x01,  // the destination's earlier value stays live (partial or conditional write)
  kNodeFixedBranch = 0x02,       // leaves the unit / a branch the block passes leave unchanged
  kNodeRelocate = 0x04,          // the last four bytes hold an absolute address to relocate
  kNodeExitLow = 0x08,
  kNodePatchableExit = 0x10,     // with 0x08 clear: a patchable exit jump
  kNodeFlagsUsed = 0x20,         // its x86 flag results are read later
  kNodeReadsFlags = 0x40,        // it reads the host flags
  kNodeFeedsFinalBranch = 0x100, // a CMP whose flags feed only the block's final jump, and that jump
  kNodeCallKeepsVectorHomes = 0x200, // a helper call that writes no guest vector register's home but ones
                                     // loaded into their registers after it (a VFP element's redo)
};

// IrNode.flagState: the IrFlagState of codecache/guest_state_map.h, whose
// flag points keep it.
// The state byte of a lazy-flag descriptor and the carry-pending word.
VM_INLINE u8 irFlagState(u32 lazyFlags, u32 carryPending) {
  u32 s = kFlagStateKnown;
  if (lazyFlags & 0x8000) s |= kFlagStateN;
  if (lazyFlags & 0x4000) s |= kFlagStateZ;
  if (lazyFlags & 0x0100) s |= kFlagStateC;
  if (lazyFlags & 0x0001) s |= kFlagStateV;
  if (lazyFlags & 0xC1010000) s |= kFlagStateCaptured;
  if (carryPending) s |= kFlagStateCarryPending;
  return (u8)s;
}

// Memory access bits (the node's last byte).
enum IrMemoryAccess : u8 {
  kMemReads = 0x01,
  kMemWrites = 0x02,
  kMemSavesEax = 0x04,
  kMemRestoresEax = 0x08,
  kMemSavesEdx = 0x10,
  kMemRestoresEdx = 0x20,
  kMemKeepAccess = 0x40,
};

// Memory descriptor: bit 0 present, bits 1-3 the source slot of the base
// (the index in the next slot, the displacement in the one after), bits 4-9
// the three-part form, bits 10-13 the scale factor.
enum : u16 {
  kMemDescPresent = 0x0001,
  kMemDescBaseShift = 1,
  kMemDescForm = 0x01F0,
  kMemDescScaleShift = 10,
};
VM_INLINE u32 memDescBaseSlot(u16 d) { return (d >> kMemDescBaseShift) & 7; }
VM_INLINE u32 memDescScale(u16 d) { return (d >> kMemDescScaleShift) & 15; }

enum : u32 {
  kIrOperandSlots = 18,
  kIrValueSlots = 16,
  kIrMaxSources = 14,  // sources that have a SubRegisterCode byte
  kIrSegmentShift = 4,
  kIrSegmentMask = 0x70,
};

struct IrNode {
  IrListLink link;          // 0x00 the block's node list
  u32 guestAddress;         // 0x08 0xEEEEEEEE for nodes of a block's exit
  u16 labelWord;            // 0x0c for the later passes (the emitter's label on a block's first node)
  u16 x86Class;             // 0x0e
  u32 flags;                // 0x10 IrNodeFlag
  u8 blockId;               // 0x14 0 when made without a block
  u8 sizeCode;              // 0x15
  u16 operands[kIrOperandSlots];  // 0x16 sources from slot 0 up, destinations from slot 17 down
  u16 values[kIrValueSlots];      // 0x3a value numbers of the register mapping, arranged alike
  u16 valueSpare;           // 0x5a
  u32 imm0;                 // 0x5c first immediate (RegIdImmediate)
  u32 imm1;                 // 0x60 second immediate (RegIdImmediate2)
  u16 ordinal;              // 0x64 back end: the node's position in the walk
  u16 reserved66;           // 0x66
  void* addressDescriptor;  // 0x68 back end: cached description of the memory operand
  u8 flagState;             // 0x6c where the guest flags were when the node was made (IrFlagState)
  u8 guestValue[2];         // 0x6d 1 + the guest register (its register index less r0's) that
                            //      destination 0 / 1 defines, once renamed or allocated; 0 none
  u8 guestMarkBefore[2];    // 0x6f back end: a definition removed just before / after the node:
  u8 guestMarkAfter[2];     // 0x71 {1 + value, 1 + location of its new value (0 none)}
  u8 guestLostBefore[2];    // 0x73 back end: a mask of guest values whose definitions were
  u8 guestLostAfter[2];     // 0x75 removed just before / after the node (no place known):
                            //      bits 0-14 r0-r14 (13 the carry register), 15 every vector view
  u8 reserved77[3];         // 0x77 for the later passes
  u16 memDescriptor;        // 0x7a 0 without a memory operand
  u8 subRegs[16];           // 0x7c byte i source slot i (0..13), 15 first destination, 14 second
  u16 segmentWord;          // 0x8c bits 4-6 the SegmentCode
  u16 reserved8e;           // 0x8e
  u32 prefix;               // 0x90 IrPrefixKind
  u8 effectiveSize;         // 0x94 size code
  u8 accessSize;            // 0x95 size code; 0 without a memory operand
  u8 addressSize;           // 0x96 3 with a memory operand, else 0
  u8 memAccess;             // 0x97 IrMemoryAccess
};
static_assert(sizeof(IrNode) == 152, "IrNode size");
static_assert(offsetof(IrNode, guestAddress) == 0x08, "IrNode.guestAddress");
static_assert(offsetof(IrNode, labelWord) == 0x0c, "IrNode.labelWord");
static_assert(offsetof(IrNode, x86Class) == 0x0e, "IrNode.x86Class");
static_assert(offsetof(IrNode, flags) == 0x10, "IrNode.flags");
static_assert(offsetof(IrNode, blockId) == 0x14, "IrNode.blockId");
static_assert(offsetof(IrNode, sizeCode) == 0x15, "IrNode.sizeCode");
static_assert(offsetof(IrNode, operands) == 0x16, "IrNode.operands");
static_assert(offsetof(IrNode, values) == 0x3a, "IrNode.values");
static_assert(offsetof(IrNode, valueSpare) == 0x5a, "IrNode.valueSpare");
static_assert(offsetof(IrNode, imm0) == 0x5c, "IrNode.imm0");
static_assert(offsetof(IrNode, imm1) == 0x60, "IrNode.imm1");
static_assert(offsetof(IrNode, ordinal) == 0x64, "IrNode.ordinal");
static_assert(offsetof(IrNode, addressDescriptor) == 0x68, "IrNode.addressDescriptor");
static_assert(offsetof(IrNode, flagState) == 0x6c, "IrNode.flagState");
static_assert(offsetof(IrNode, guestValue) == 0x6d, "IrNode.guestValue");
static_assert(offsetof(IrNode, guestMarkBefore) == 0x6f, "IrNode.guestMarkBefore");
static_assert(offsetof(IrNode, guestMarkAfter) == 0x71, "IrNode.guestMarkAfter");
static_assert(offsetof(IrNode, guestLostBefore) == 0x73, "IrNode.guestLostBefore");
static_assert(offsetof(IrNode, guestLostAfter) == 0x75, "IrNode.guestLostAfter");
static_assert(offsetof(IrNode, memDescriptor) == 0x7a, "IrNode.memDescriptor");
static_assert(offsetof(IrNode, subRegs) == 0x7c, "IrNode.subRegs");
static_assert(offsetof(IrNode, segmentWord) == 0x8c, "IrNode.segmentWord");
static_assert(offsetof(IrNode, prefix) == 0x90, "IrNode.prefix");
static_assert(offsetof(IrNode, effectiveSize) == 0x94, "IrNode.effectiveSize");
static_assert(offsetof(IrNode, accessSize) == 0x95, "IrNode.accessSize");
static_assert(offsetof(IrNode, addressSize) == 0x96, "IrNode.addressSize");
static_assert(offsetof(IrNode, memAccess) == 0x97, "IrNode.memAccess");

VM_INLINE IrNode* nodeOfLink(IrListLink* l) { return (IrNode*)l; }
// Source i (slot i) and destination j (0 the first, in the last slot).
VM_INLINE u32 irSource(const IrNode* n, u32 i) { return n->operands[i]; }
VM_INLINE u32 irDestination(const IrNode* n, u32 j) { return n->operands[kIrOperandSlots - 1 - j]; }
VM_INLINE u32 irSourceSubReg(const IrNode* n, u32 i) { return n->subRegs[i]; }
VM_INLINE u32 irDestinationSubReg(const IrNode* n, u32 j) { return n->subRegs[15 - j]; }
VM_INLINE u32 irSegmentCode(const IrNode* n) { return (n->segmentWord & kIrSegmentMask) >> kIrSegmentShift; }

// ---------------------------------------------------------------------------
// Operations.

// A new zeroed node from the current unit's nodeArena (8-byte aligned) with
// its class, size code and the state's nodeGuestAddress; appended at the
// tail of the block's node list with the block's id when a block is given.
IrNode* newIrNode(IrBlock* block, u32 x86Class, u32 sizeCode);
// The SubRegisterCode of a register operand under the governing size code;
// *id becomes the 32-bit parent of an 8- or 16-bit host register.
u32 foldRegisterOperand(u32* id, u32 sizeCode);
// Sources before the first 0; destinations from the last slot down to the
// first 0. Every pass asks for them at every node: inline.
VM_INLINE u32 irSourceCount(const IrNode* node) {
  u32 n = 0;
  while (n < kIrOperandSlots && node->operands[n]) n++;
  return n;
}
VM_INLINE u32 irDestinationCount(const IrNode* node) {
  u32 n = 0;
  while (n < kIrOperandSlots && node->operands[kIrOperandSlots - 1 - n]) n++;
  return n;
}

// The constructors. Letters: D destination, E second destination, R source
// register, I immediate (first immediate), J second immediate, M memory
// source, S memory destination (SM read-modify-write); V fixes the
// effective operand size at 32 bits. A memory operand is (base, index,
// scale, displacement, segment): base and index RegIds or 0 for none, the
// scale factor (0 without an index), a 32-bit displacement and a segment
// RegId or 0 for none.
IrNode* irOp(IrBlock* b, u32 cls);
IrNode* irR(IrBlock* b, u32 cls, u32 size, u32 src);
IrNode* irI(IrBlock* b, u32 cls, u32 imm);
IrNode* irD(IrBlock* b, u32 cls, u32 size, u32 dst);
IrNode* irM(IrBlock* b, u32 cls, u32 size, u32 base, u32 index, u32 scale, u32 disp, u32 seg);
IrNode* irMR(IrBlock* b, u32 cls, u32 size, u32 base, u32 index, u32 scale, u32 disp, u32 seg, u32 src);
IrNode* irMRLock(IrBlock* b, u32 cls, u32 size, u32 base, u32 index, u32 scale, u32 disp, u32 seg, u32 src);
IrNode* irMRR(IrBlock* b, u32 cls, u32 size, u32 base, u32 index, u32 scale, u32 disp, u32 seg, u32 src1, u32 src2);
IrNode* irMI(IrBlock* b, u32 cls, u32 size, u32 base, u32 index, u32 scale, u32 disp, u32 seg, u32 imm);
IrNode* irRR(IrBlock* b, u32 cls, u32 size, u32 src1, u32 src2);
IrNode* irRRV(IrBlock* b, u32 cls, u32 size, u32 src1, u32 src2);
IrNode* irRI(IrBlock* b, u32 cls, u32 size, u32 src, u32 imm);
IrNode* irDI(IrBlock* b, u32 cls, u32 size, u32 dst, u32 imm);
IrNode* irDR(IrBlock* b, u32 cls, u32 size, u32 dst, u32 src);
IrNode* irDRV(IrBlock* b, u32 cls, u32 size, u32 dst, u32 src);
IrNode* irDRMixed(IrBlock* b, u32 cls, u32 dstSize, u32 dst, u32 srcSize, u32 src);
IrNode* irDM(IrBlock* b, u32 cls, u32 size, u32 dst, u32 base, u32 index, u32 scale, u32 disp, u32 seg);
IrNode* irDMExtend(IrBlock* b, u32 cls, u32 size, u32 dst, u32 accessSize, u32 base, u32 index, u32 scale, u32 disp,
                   u32 seg);
IrNode* irDMWidth(IrBlock* b, u32 cls, u32 size, u32 dst, u32 accessSize, u32 base, u32 index, u32 scale, u32 disp,
                  u32 seg);
IrNode* irSR(IrBlock* b, u32 cls, u32 size, u32 base, u32 index, u32 scale, u32 disp, u32 seg, u32 src);
IrNode* irSRWidth(IrBlock* b, u32 cls, u32 accessSize, u32 base, u32 index, u32 scale, u32 disp, u32 seg, u32 size,
                  u32 src);
IrNode* irSI(IrBlock* b, u32 cls, u32 size, u32 base, u32 index, u32 scale, u32 disp, u32 seg, u32 imm);
IrNode* irS(IrBlock* b, u32 cls, u32 size, u32 base, u32 index, u32 scale, u32 disp, u32 seg);
IrNode* irSMR(IrBlock* b, u32 cls, u32 size, u32 base, u32 index, u32 scale, u32 disp, u32 seg, u32 src);
IrNode* irSMI(IrBlock* b, u32 cls, u32 size, u32 base, u32 index, u32 scale, u32 disp, u32 seg, u32 imm);
IrNode* irDRI(IrBlock* b, u32 cls, u32 size, u32 dst, u32 src, u32 imm);
IrNode* irDRIV(IrBlock* b, u32 cls, u32 size, u32 dst, u32 src, u32 imm);
IrNode* irDRIExtract(IrBlock* b, u32 cls, u32 size, u32 dst, u32 src, u32 imm);
IrNode* irDRIJV(IrBlock* b, u32 cls, u32 size, u32 dst, u32 src, u32 imm, u32 imm2);
IrNode* irDRR(IrBlock* b, u32 cls, u32 size, u32 dst, u32 src1, u32 src2);
IrNode* irDRRV(IrBlock* b, u32 cls, u32 size, u32 dst, u32 src1, u32 src2);
IrNode* irDRRI(IrBlock* b, u32 cls, u32 size, u32 dst, u32 src1, u32 src2, u32 imm);
IrNode* irDRRIV(IrBlock* b, u32 cls, u32 size, u32 dst, u32 src1, u32 src2, u32 imm);
IrNode* irDRRIMixed(IrBlock* b, u32 cls, u32 size, u32 dst, u32 src1, u32 size2, u32 src2, u32 imm);
IrNode* irDMR(IrBlock* b, u32 cls, u32 size, u32 base, u32 index, u32 scale, u32 disp, u32 seg, u32 dst, u32 src);
IrNode* irDRM(IrBlock* b, u32 cls, u32 size, u32 base, u32 index, u32 scale, u32 disp, u32 seg, u32 dst, u32 src);
IrNode* irDRMV(IrBlock* b, u32 cls, u32 size, u32 base, u32 index, u32 scale, u32 disp, u32 seg, u32 dst, u32 src);
IrNode* irDRMIV(IrBlock* b, u32 cls, u32 size, u32 base, u32 index, u32 scale, u32 disp, u32 seg, u32 dst, u32 src,
                u32 imm);
IrNode* irDERR(IrBlock* b, u32 cls, u32 size, u32 dst1, u32 dst2, u32 src1, u32 src2);
IrNode* irDERRR(IrBlock* b, u32 cls, u32 size, u32 dst1, u32 dst2, u32 src1, u32 src2, u32 src3);

// Instruction selection: the driver that lowers every GuestInsn of a unit
// into IrNodes (selectBlocks, lowerGuestInsn), the lazy guest-flag routines
// that keep N, Z, C and V in host EFLAGS until something needs them
// captured in AH/AL, the lowering support routines (bit fields, VFP
// register arithmetic and short vectors, the carry, the unit's exits) and
// the lowering routine of every DecodeClass.
//
// Conventions of every lowering: (insn, block), nodes appended at the end of
// the block, no result (lowerVfp returns the last GuestInsn it consumed);
// temporaries come from nextGprTemp / nextXmmTemp and live for one guest
// instruction only.
#pragma once

#include "runtime/log.h"
#include "runtime/thread_block.h"
#include "xlate/front/opcode_props.h"
#include "xlate/front/translator_state.h"

// ---------------------------------------------------------------------------
// Block fields as instruction selection names them.

enum : u8 {
  kBlockNoPredecessor = 0x01,  // finalState: selection found no in-edge
  kBlockContinuation = 0x10,   // finalState: the continuation that a split gave a block without successors
  kBlockSelectionTime = 0x04,  // entryFlags bit 2 of the blocks that selection itself makes (no trace successor)
};

VM_INLINE bool blockIsEntry(const IrBlock* b) { return (b->entryFlags & kBlockEntry) != 0; }
VM_INLINE bool blockIsLoopHeader(const IrBlock* b) { return (b->stateFlags & kBlockLoopHeader) != 0; }
VM_INLINE bool blockIsClosed(const IrBlock* b) { return (b->finalState & kBlockClosed) != 0; }
VM_INLINE void closeBlock(IrBlock* b) { b->finalState |= kBlockClosed; }
// The 128-bit loop-membership set of block ids that selection keeps.
VM_INLINE u32* blockLoopMembers(IrBlock* b) { return (u32*)b->selectionWords; }
VM_INLINE void setIdBit(u32* set, u32 id) { set[id >> 5] |= 1u << (id & 31); }
VM_INLINE void clearIdBit(u32* set, u32 id) { set[id >> 5] &= ~(1u << (id & 31)); }

// The unit option byte.
enum : u16 {
  kUnitFpUsed = 0x0008,         // some node names an XMM temporary or a guest vector register
  kUnitFixedSimdMxcsr = 0x0020, // the unit runs with GuestMxcsr and loads the guest image at every exit
  kUnitFixedSoftFloatMxcsr = kUnitSoftFloatMxcsr,  // ... with SoftFloatMxcsr (inline soft-float routines, no guest VFP)
};

// The address of the MXCSR value that a unit of fixed MXCSR runs with
// (GuestMxcsr or SoftFloatMxcsr), 0 for a unit that runs with the guest's.
u32 fixedUnitMxcsr();
// SoftFloatMxcsr: round to nearest, no flush to zero, every exception masked.
// It lives in the helper segment (codecache/helper_segment.S), so that a
// unit reads it from the segment's copy when that copy is in use.
extern "C" const u32 SoftFloatMxcsr;

// ---------------------------------------------------------------------------
// Lazy guest flags (LazyFlagDescriptor values and the routines).

enum : u32 {
  kLazyN = 0x8000,
  kLazyZ = 0x4000,
  kLazyC = 0x0100,
  kLazyV = 0x0001,
  kLazyEflagsMask = 0xFFFF,
  kLazyCaptured = 0xC1010000,
  kLazyNeutral = 0xC101C101,
};

void materializeFlags(IrBlock* block, u32 descriptor, u32 need, u32 clobber, u32 clearPending);
void materializeFlagsClearingCarry(IrBlock* block, u32 descriptor, u32 need, u32 clobber);
void normalizeLazyFlagState();
void prepareConditionFlags(IrBlock* block, u32 cond);
void loadCarryIntoHostCarry(IrBlock* block);
void saveIncomingCarry(IrBlock* block, GuestInsn* insn);
void recordWrittenFlags(IrBlock* block, GuestInsn* insn, u32 complement, u32 carrySource);
void resetLoweringTemporaries(TranslatorThreadState* state);
// The meet of the predecessors' end states at a block start.
void meetPredecessorFlags(IrBlock* block);
// The EFLAGS-part mask of a GuestFlagSet.
u32 eflagsPartOf(u32 flagSet);
// (liveFlags minus written) plus read, the set a clobbering lowering keeps.
u32 neededFlags(const GuestInsn* insn);
// Stores lazyFlags and carryPending into the block's end state.
void recordBlockEndState(IrBlock* block);

// ---------------------------------------------------------------------------
// Driver.

void selectBlocks();
// The walk of selectBlocks without the final clearing of the selection
// fields (the golden tests dump the end states in between).
void lowerAllBlocks();
void finishSelection();
GuestInsn* lowerGuestInsn(IrBlock* block, GuestInsn* insn, TranslatorThreadState* state);
// The block that lowering currently appends to: a split with a join block
// or an open jump moves it on, and the driver continues there.
IrBlock* currentLoweringBlock();
void setCurrentLoweringBlock(IrBlock* block);
void materializeFlagsOnEdge(IrBlock* block, IrBlock* successor, IrEdge* edge, GuestInsn* insn);

typedef void (*LoweringRoutine)(GuestInsn* insn, IrBlock* block);
extern const LoweringRoutine LoweringDispatchTable[39];
extern const LoweringRoutine PcWriteCheckTable[26];

// ---------------------------------------------------------------------------
// Operand helpers shared by the lowerings.

// The RegId of a GuestInsn register code (0-15 core, 16-95 vector),
// recording its kind in the unit's RegisterStateRecord.
u32 guestRegId(u32 code);
u32 operandReg(const GuestInsn* insn, u32 index);
VM_INLINE u32 operandCode(const GuestInsn* insn, u32 index) { return insn->operands[index].reg; }
u32 takeGprTemp();
u32 takeXmmTemp();
// The value of r15 as a source: the instruction address + 8 (ARM) / + 4 (Thumb).
u32 pcValueOf(const GuestInsn* insn);
// A source register; r15 becomes a new temporary holding the pc value.
u32 sourceReg(IrBlock* block, const GuestInsn* insn, u32 index);
u32 sourceRegOfCode(IrBlock* block, const GuestInsn* insn, u32 code);
u32 isThumbUnit();
// ThreadBlock field displacements from EBP.
enum : u32 {
  kTbGuestReg0 = CPU_OFF(r),
  kTbFlags = CPU_OFF(flags),
  kTbQ = CPU_OFF(q),
  kTbGe = CPU_OFF(ge),
  kTbD0 = CPU_OFF(d),
  kTbMxcsrImage = CPU_OFF(mxcsrImage),
  kTbExitValue = CPU_OFF(exitValue),
  kTbTls = CPU_OFF(tls),
  kTbSavedEax = AREA_OFF(savedEax),
  kTbSavedEdx = AREA_OFF(savedEdx),
  kTbHostMxcsr = AREA_OFF(hostMxcsr),
  kTbHostStack = AREA_OFF(hostStack),
  kTbOnHostStack = AREA_OFF(onHostStack),
  kTbGuestSpSaved = AREA_OFF(guestSpSaved),
  kTbXmmCallSave = AREA_OFF(xmmCallSave),
  kTbLeaveRequested = AREA_OFF(leaveRequested),
};
VM_INLINE u32 tbGuestReg(u32 n) { return kTbGuestReg0 + 4 * n; }
// MOV [EBP+disp] <- src / MOV dst <- [EBP+disp] / MOV [EBP+disp] <- imm (32-bit).
IrNode* storeToThreadBlock(IrBlock* block, u32 disp, u32 src);
IrNode* loadFromThreadBlock(IrBlock* block, u32 dst, u32 disp);
IrNode* storeImmToThreadBlock(IrBlock* block, u32 disp, u32 imm);
// Adds a source or a destination to a node beyond what its constructor set.
void appendIrSource(IrNode* node, u32 id, u32 size);
void setIrDestination(IrNode* node, u32 slot, u32 id);
u32 widenHostRegister(u32 id);
u32 hostStackPointerReg();
// MOV / LEA / ALU conveniences (32-bit).
IrNode* emitMovImm(IrBlock* block, u32 dst, u32 imm);
IrNode* emitMovReg(IrBlock* block, u32 dst, u32 src);
// x86 classes of ARM condition c (0-13): Jcc, inverse Jcc, CMOVcc, SETcc.
u32 jccOfCondition(u32 cond);
u32 inverseJccOfCondition(u32 cond);
u32 cmovOfCondition(u32 cond);
// dst := src when the flags pass the CMOV class cls (dst is also read);
// 32 bits unless size says 16.
IrNode* emitCmov(IrBlock* block, u32 cls, u32 dst, u32 src, u32 size = kSize32);
// A conditional jump of the condition's Jcc (no target, flag 0x40).
IrNode* emitJcc(IrBlock* block, u32 jccClass);
// JMP to lookupIndirectBranch (LDMXCSR of the guest image first under fixedSimdMxcsr).
IrNode* emitLookupJump(IrBlock* block);
// JMP to an exit slot for target (LDMXCSR first under fixedSimdMxcsr); marks the block.
IrNode* emitExitSlotJump(IrBlock* block, u32 target);
void emitGuestMxcsrReload(IrBlock* block);
// The switch to the host MXCSR before a call into host code: the live MXCSR
// into the guest image (unless fixedSimdMxcsr), then LDMXCSR hostMxcsr.
void emitSwitchToHostMxcsr(IrBlock* block);
// The switch back after the call: STMXCSR hostMxcsr, LDMXCSR guest image
// (GuestMxcsr under fixedSimdMxcsr).
void emitSwitchToGuestMxcsr(IrBlock* block);
// Whether the unit as a whole uses guest vector state (decided before the walk).
u32 unitUsesVectorState();

// ---------------------------------------------------------------------------
// Support routines.

void lowerUnsignedBitfieldExtract(IrBlock* block, u32 dst, u32 src, u32 msb, u32 lsb);
void lowerSignedBitfieldExtract(IrBlock* block, u32 dst, u32 src, u32 msb, u32 lsb);
u32 isLowDOfQ(u32 dReg);
u32 qRegisterOfD(u32 dReg);
u32 firstSOfD(u32 number);
u32 isVfpScalarDest(GuestInsn* insn, TranslatorThreadState* state);
u32 isVfpScalarOperand(GuestInsn* insn, u32 n);
u32 vfpBankStep(u32 reg, u32 step);
IrNode* guestCarryToRegister(IrBlock* block, u32 dst);
void selectCarrySource(const GuestInsn* insn);
u32 takeExitSlot(InstallRecord* record);
u32 addExitTarget(InstallRecord* record, u32 target);
void clearExitEntryFlag(InstallRecord* record, u32 handle);

enum : u32 {
  kExitHandleFirst = 0x1000000,
  kExitHandleNumberMask = 0xFFF,
};

// ---------------------------------------------------------------------------
// Lowerings by DecodeClass.

void lowerAddSub(GuestInsn* insn, IrBlock* block);
void lowerLogical(GuestInsn* insn, IrBlock* block);
void lowerMoveShift(GuestInsn* insn, IrBlock* block);
void lowerCompare(GuestInsn* insn, IrBlock* block);
void lowerTest(GuestInsn* insn, IrBlock* block);
void lowerMove(GuestInsn* insn, IrBlock* block);
void lowerMvnRegister(GuestInsn* insn, IrBlock* block);
u32 getShifterOperand(IrBlock* block, GuestInsn* insn, u32 t);
void emitImmediateShift(IrBlock* block, u32 type, u32 src, u32 amount, u32 dst);
void emitRegisterShiftWithCarry(IrBlock* block, u32 dst, u32 src, u32 amount, u32 cls);
void emitRegisterAsrWithCarry(IrBlock* block, u32 dst, u32 src, u32 amount);
extern const u16 AluClassTable[kOpcodeRowCount];

void lowerBranch(GuestInsn* insn, IrBlock* block);
void lowerDirectBranch(GuestInsn* insn, IrBlock* block);
void lowerIndirectBranch(GuestInsn* insn, IrBlock* block);
void lowerConditionalBlockEnd(GuestInsn* insn, IrBlock* block);
void lowerMemoryCompareBranch(GuestInsn* insn, IrBlock* block);
void lowerSwitchTest(GuestInsn* insn, IrBlock* block);
void emitConditionalLinkMove(IrBlock* block, u32 value, u32 cond);
void emitIndirectExit(GuestInsn* insn, IrBlock* block);
void emitPredictedIndirectExit(GuestInsn* insn, IrBlock* block);
void emitBlockExit(IrBlock* block, GuestInsn* lastLowered, TranslatorThreadState* state);
IrBlock* splitBlockOnCondition(IrBlock** ref, GuestInsn* insn, u32 cond, u32 withJoin, u32 zero);
// Moves a block that rarely runs (the exit of a split that leaves the unit)
// to the end of the unit's block list: the code it was split from then
// falls straight into its join instead of jumping over it.
void placeBlockLast(IrBlock* block);
// The regionEndKind of an instruction (the block's end kind for its last one).
u32 insnRegionEndKind(const IrBlock* block, const GuestInsn* insn);

struct GuestAddress {
  u32 base;   // RegId or 0
  u32 index;  // RegId or 0
  u32 scale;  // 0 without an index
  u32 disp;
};
void lowerLoad(GuestInsn* insn, IrBlock* block);
void lowerStore(GuestInsn* insn, IrBlock* block);
GuestAddress formLoadAddress(IrBlock* block, GuestInsn* insn);
GuestAddress formStoreAddress(IrBlock* block, GuestInsn* insn);
void computeOffsetAddress(IrBlock* block, GuestInsn* insn, u32 dst);
u32 baseOperandIndex(const GuestInsn* insn);
u32 isX86Addressable(const GuestInsn* insn);
IrNode* extendLoad(IrBlock* block, u32 isSigned, u32 dst, u32 base, u32 index, u32 scale, u32 disp, u32 seg,
                   u32 accessSize);
IrNode* extendRegister(IrBlock* block, u32 isSigned, u32 dst, u32 src, u32 srcSize);

void lowerLoadMultiple(GuestInsn* insn, IrBlock* block);
void lowerStoreMultiple(GuestInsn* insn, IrBlock* block);
void lowerPush(GuestInsn* insn, IrBlock* block);
void lowerPop(GuestInsn* insn, IrBlock* block);
void lowerVfpLoadMultiple(GuestInsn* insn, IrBlock* block);
void lowerVfpStoreMultiple(GuestInsn* insn, IrBlock* block);
void lowerVfpLoadSingle(GuestInsn* insn, IrBlock* block);
void lowerVfpStoreSingle(GuestInsn* insn, IrBlock* block);
// The names the VFP lowering calls them by.
void lowerVfpLoad(GuestInsn* insn, IrBlock* block);
void lowerVfpStore(GuestInsn* insn, IrBlock* block);

void lowerLoadExclusive(GuestInsn* insn, IrBlock* block);
void lowerStoreExclusive(GuestInsn* insn, IrBlock* block);
// The helper-call entry and exit around a CALL into host code (the exit
// restores what the entry saved for the same instruction).
void enterHelperCall(IrBlock* block, GuestInsn* insn);
void leaveHelperCall(IrBlock* block, GuestInsn* insn);
// The saves of EAX (when a guest flag is needed across the call) and EDX
// (in units that are not large): bit 0 EAX, bit 1 EDX.
u32 helperCallSaves(u32 need);
u32 saveCallRegisters(IrBlock* block, u32 need);
void restoreCallRegisters(IrBlock* block, u32 saves);
IrNode* emitHelperCall(IrBlock* block, u32 address);
void pushHelperArguments3(IrBlock* block, u32 first, u32 second, u32 third);
IrNode* emitPushReg(IrBlock* block, u32 reg);
void callLoadExclusiveDouble(IrBlock* block, u32 address, u32 rt, u32 rt2);

void lowerUnsignedLongMultiply(GuestInsn* insn, IrBlock* block);
void lowerMultiply(GuestInsn* insn, IrBlock* block);
void lowerSignedMultiply(GuestInsn* insn, IrBlock* block);
void lowerDualMultiply(GuestInsn* insn, IrBlock* block);

void lowerExtend(GuestInsn* insn, IrBlock* block);
void lowerSaturate(GuestInsn* insn, IrBlock* block);
void setQAndLoadBound(IrBlock* block, u32 reg, u32 bound);
void emitSaturate16Clamp(GuestInsn* insn, IrBlock* block);

void lowerAdr(GuestInsn* insn, IrBlock* block);
void lowerBitfield(GuestInsn* insn, IrBlock* block);
void lowerReverse(GuestInsn* insn, IrBlock* block);
void lowerMiscellaneous(GuestInsn* insn, IrBlock* block);
IrNode* lowerSupervisorCall(GuestInsn* insn, IrBlock* block);
u32 bitFieldMask(u32 value, u32 msb, u32 lsb);

void lowerStatusRegister(GuestInsn* insn, IrBlock* block);
void lowerCoprocessorTransfer(GuestInsn* insn, IrBlock* block);
void lowerKuserCmpxchg(GuestInsn* insn, IrBlock* block);

void lowerCall(GuestInsn* insn, IrBlock* block, u32 fpUsed, TranslatorThreadState* state);
void lowerCallDispatch(GuestInsn* insn, IrBlock* block);
typedef void (*LibCallHandler)(GuestInsn* insn, IrBlock* block);
extern const LibCallHandler LibCallHandlerTable[60];
IrBlock* endBlockWithOpenJump(IrBlock** ref, GuestInsn* insn, u32 cond);
void linkOpenJump(IrBlock* from, IrBlock* target);
// The library-call trampoline call of DecodeClass 37, inline in the driver.
void lowerTrampolineCall(GuestInsn* insn, IrBlock* block);

// The lowerings of the VFP and parallel-arithmetic half, which take the
// current block by reference and leave in it the block where code
// continues.
GuestInsn* lowerVfp(GuestInsn* insn, IrBlock** block);
void lowerParallelArith(GuestInsn* insn, IrBlock** block);
// The lowering of Advanced SIMD instructions (decode class 32): the NEON
// translation's lowerSimd, which start-up puts here.
extern void (*lowerSimdHook)(GuestInsn* insn, IrBlock* block);

// The back end of the translator: value tracking, the two-operand form,
// register allocation (a local allocator for ordinary units, a global
// graph-colouring one for large units), operand rewriting with spill code,
// the clean-up after allocation, and the emission of the unit's x86 code
// through the hand-written encoders and the general encoder.
//
// Per unit the front end's driver calls runBackEnd after instruction
// selection, then insertAllBlockEndJumps, then emitTranslationUnit. A limit
// that trips anywhere gives the whole unit up through the translator's
// escape (checkLimit with an AbandonReason); nothing here returns an error.
#pragma once

#include "xlate/front/translator_state.h"
#include "x86enc/encoder.h"

// ---------------------------------------------------------------------------
// Entry points.

void runBackEnd();
// In a large unit, a virtual register for each separate value of an XMM
// temporary (before the liveness and the allocation).
void splitVectorTemporaries(TranslatorThreadState* s);
void emitTranslationUnit();
// Returns the value unchanged (called once at the translator's start-up).
u32 identityPointer(u32 value);

// Switches for tests and the differential checks: the global allocator for
// every unit, and value tracking or the clean-up left out. 0 in normal use.
enum : u32 {
  kBackEndForceGlobal = 1,
  kBackEndNoValueTracking = 2,
  kBackEndNoCleanUp = 4,
};
extern u32 backEndSwitches;

// The node flag that block liveness sets on a node writing only part of a
// register whose other parts stay live.
enum : u32 { kNodePartialDefinition = 0x200 };

// ---------------------------------------------------------------------------
// Register indexes and RegIds as the back end sees them.

enum : u32 {
  kIndexEax = 34,
  kIndexXmm0 = 86,
  kIndexGuestR0 = 102,
  kIndexGuestR13 = 115,
  kIndexGprTempFirst = 118,
  kIndexGuestS0 = 134,
  kIndexGuestD0 = 166,
  kIndexGuestQ0 = 198,
  kIndexXmmTempFirst = 214,
  kIndexLocalGprLimit = 134,
  kRegIdGuestR13 = 3681,
  kRegIdTwoOperandGpr = 4225,   // the two-operand form's first general temporary
  kRegIdTwoOperandXmm = 7298,   // ... and first XMM temporary
  kRegIdGuestCoreFirst = 3265,
  kRegIdGuestCoreLast = 3745,
  kRegIdGuestVectorFirst = 4290,
  kRegIdGuestVectorLast = 6818,
  kRegIdGuestQuadFirst = 6336,
  kRegIdGuestQuadLast = 6847,
};

VM_INLINE bool isGuestCoreRegId(u32 id) { return id >= kRegIdGuestCoreFirst && id <= kRegIdGuestCoreLast && (id & 31) == 1; }
VM_INLINE bool isGuestVectorRegId(u32 id) {
  return id >= kRegIdGuestVectorFirst && id <= kRegIdGuestVectorLast && (id & 31) == 2;
}
VM_INLINE bool isHostGprId(u32 id) { return (id & 31) == 1 && regIdNumber(id) >= 34 && regIdNumber(id) <= 41; }

// ---------------------------------------------------------------------------
// RegisterAssignment: one record per register index, shared by both
// allocators and read by the operand rewriter.

struct AllocEdgeCell;

struct RegisterAssignment {
  u16 fixedRegister;   // global: 1 for EBP and ECX, which interfere with nothing
  u16 node;            // global: the node number
  u16 virtualReg;      // the RegId the record stands for; 0 for a host register
  u16 hostReg;         // the host register given to it; 0 none
  union {
    RegisterAssignment* costOrderNext;  // local: the next record by descending cost
    u32 clearedWord;                    // global: cleared, unused
  };
  s32 spillSlot;       // -1 in hostReg, -2 its GuestCpuState home, else a spill slot
  u32 spillCost;
  union {
    u32 excludedHosts; // local: bank positions it may not receive
    u32 degree;        // global: neighbours still in the graph
  };
  AllocEdgeCell* neighbours;  // global
  u16* partners;              // global: count word (1 + entries), then node numbers
  u32 removed;                // global
};
static_assert(offsetof(RegisterAssignment, virtualReg) == 4, "RegisterAssignment.virtualReg");
static_assert(offsetof(RegisterAssignment, spillSlot) == 12, "RegisterAssignment.spillSlot");
static_assert(sizeof(RegisterAssignment) == 36, "RegisterAssignment size");

enum : s32 {
  kSlotInRegister = -1,
  kSlotGuestHome = -2,
};

VM_INLINE RegisterAssignment* assignmentOf(TranslatorThreadState* s, u32 regId) {
  return (RegisterAssignment*)s->registerAssignmentTable[regIdNumber(regId)];
}

// The bank of host registers of a RegId kind: {first register number,
// position mask}; position p of kind k is the host RegId (first + p) * 32 + k.
struct RegisterBank {
  u16 first;
  u16 mask;
};
extern const RegisterBank RegisterBankTable[3];

// The displacement from EBP of the memory home of a register without a host
// register (its GuestCpuState word or view, or its spill slot).
u32 homeDisplacement(const RegisterAssignment* r);

// ---------------------------------------------------------------------------
// The phases (in runBackEnd's order).

void toTwoOperandForm(IrBlock* block, IrNode* node, TranslatorThreadState* s);
// Conditional moves with a memory source into the (moved source, old
// destination) order of the register form.
void orderConditionalMoves(IrBlockListHead* blocks);
void trackValues(TranslatorThreadState* s);
void allocateRegistersLocal(TranslatorThreadState* s);
void accumulateSpillCosts(IrBlock* block, TranslatorThreadState* s);
void computeBlockLiveness();
void allocateRegistersGlobal(TranslatorThreadState* s);
void rewriteOperands(IrBlock* block, TranslatorThreadState* s);
void cleanUpAfterAllocation(IrBlockListHead* blocks);
// The clean-up's move canonicalisation alone (each move gets the class its
// operand kinds need, which encoding relies on): what runs when the
// clean-up is switched off.
void canonicaliseMoves(IrBlockListHead* blocks);

// Shared by value tracking and the clean-up: the cached description of a
// node's memory operand and the address comparisons built on it.
struct AddressDescriptor {
  u16 base;
  u16 index;
  u16 segment;
  u16 reserved;
  s32 displacement;
  u8 scale;
  u8 reserved2[3];
};
AddressDescriptor* addressDescriptorOf(IrNode* node);
u32 sameAddress(IrNode* a, IrNode* b);
u32 compareAddresses(IrNode* a, IrNode* b);

// ---------------------------------------------------------------------------
// Node helpers shared by the phases.

// The RegIds of a node's memory operand: the base and index slots (RegIdNone
// when absent) and the displacement.
u32 memoryBaseSlot(const IrNode* n);
u32 memoryBase(const IrNode* n);
u32 memoryIndex(const IrNode* n);
u32 memoryDisplacement(const IrNode* n);
void setMemoryDisplacement(IrNode* n, u32 value);
// 1 when the memory operand is [EBP + displacement] without index.
bool isEbpRelative(const IrNode* n);
// 1 for the save of host register XMMk (1 to 7) to its call slot of the
// ThreadRuntimeArea before a call, or its reload from there after it: the
// pair keeps whatever XMMk holds across the call, so that register
// allocation sees in it neither a use nor a definition of XMMk (else XMMk
// would be live from the unit's entry to the save, and no value live on
// the way could have a register).
bool isXmmCallSaveMove(const IrNode* n);
// The immediate marker of the node's first free immediate word, or 0 when
// both are named by its sources.
u32 freeImmediateMarker(const IrNode* n);
u32 immediateValue(const IrNode* n, u32 marker);
void setImmediateValue(IrNode* n, u32 marker, u32 value);
// Links a node made without a block in before or after another node of
// block, with the block's id and the other node's guest address.
void insertNodeBefore(IrBlock* block, IrNode* at, IrNode* n);
void insertNodeAfter(IrBlock* block, IrNode* at, IrNode* n);
void unlinkNode(IrNode* n);
// Appends the three memory-operand parts [base + index * scale + disp] after
// the node's last source, with the segment code and the access size code;
// sets the memory selector and the address size.
void appendMemoryOperand(IrNode* n, u32 base, u32 index, u32 scale, u32 disp, u32 segmentCode, u32 accessSize);
// Access size code of a register part (a SubRegisterCode) for a kind.
u32 accessSizeOfPart(u32 kind, u32 part);
// The part code of a node's first destination: 6 for AH, 5 for AL, 15 for
// an XMM register, else its SubRegisterCode.
u32 destinationPartCode(const IrNode* n);

// The GuestStateMap (codecache/guest_state_map.h), made while emitting: the
// pass over the allocated blocks that finds each block's starting places
// (before any branch is encoded), each block's start and each node with its
// host offsets, and the finished map named by the InstallRecord.
void initGuestStateMap(TranslatorThreadState* s);
// 1 + the GuestStateMap's number of the guest value a RegId stands for (r0-r12,
// r14, the carry register, a vector view), 0 for any other.
u32 guestValueOfRegister(u32 id);
// The GuestStateMap pass's location of a host register (0-7 general, 8-15
// XMM), the second byte of a node's guest mark less 1.
u32 guestMarkLocation(u32 hostReg);
// The guest definitions of a node that is taken out (its own, as copies
// where it is a whole move between host registers, and the marks it
// carries) go to the marks before or after another node; a node that
// carries any, and clearing them.
bool hasGuestMarks(const IrNode* n);
void passGuestMarks(IrNode* into, bool before, const IrNode* from);
void clearGuestMarks(IrNode* n);
void noteGuestBlockStart(TranslatorThreadState* s, const IrBlock* block, u32 position);
void noteGuestNode(TranslatorThreadState* s, const IrNode* node, u32 start, u32 end);
void finishGuestStateMap(TranslatorThreadState* s, u32 codeSize);

// ---------------------------------------------------------------------------
// Encoding.

// The hand-written encoders: 1 and the length when the node has a fast form,
// else 0 (bytes written before a 0 are to be ignored).
u32 encodeFast(const IrNode* node, u8* destination, u32* length);
// The general encoder's front end: fill a request from a node. The retry
// form gives a byte immediate (v & 0xFF) instead of a signed one.
u32 encodeGeneral(EncoderRequest* request, const IrNode* node);
u32 encodeGeneralRetry(EncoderRequest* request, const IrNode* node);
// The operand list of a node: at most three selectors ended by 0 (16 + k
// source slot k, 32 + j destination slot j).
const u8* operandLayoutOf(const IrNode* node);
// HostRegField: the 3-bit x86 register field of a host register number
// (EAX..EDI, AX..DI, AL..BL, XMM0-XMM7 and ST0-ST7 give 0-7 in order, AH..BH
// 4-7, every other number 0).
enum : u32 { kHostRegFieldEntries = 1664 };
u32 hostRegField(u32 number);

// The emitter's per-node step: returns the position after the node.
struct BranchLabelEntry;
u32 emitHostInstruction(IrBlock* block, IrNode* node, u8* code, u32 position, u32 capacity,
                        BranchLabelEntry* labels);

struct BranchFixup {
  u16 position;
  u16 reserved;
  BranchFixup* next;
};
struct BranchLabelEntry {
  u16 position;
  u16 reserved;
  BranchFixup* next;
};
static_assert(sizeof(BranchFixup) == 8 && sizeof(BranchLabelEntry) == 8, "branch fix-up records");
enum : u32 {
  kBranchLabels = 81,
  kEntryPrologueSize = 10,
  kVectorCheckSize = 57,       // the stride and length check after the current-block store
  kVectorCheckExitSize = 29,   // its way out, which the check's JZ skips
  kMxcsrSaveSize = 7,          // STMXCSR [EBP + mxcsrImage] of a unit with a fixed MXCSR
};

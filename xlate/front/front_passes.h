// The passes of the translator front end, in the order in which the driver
// runs them: region selection, block ordering, control-flow simplification,
// loop pre-headers with call-return matching, flag liveness with
// post-dominators, the block-boundary register mapping (after instruction
// selection), and the trace and block-end passes (around the back end).
#pragma once

#include "xlate/front/translator_state.h"

// ---------------------------------------------------------------------------
// Region selection.

// Why a region block ends (IrBlock exitKind); 0 while it continues.
enum RegionExitKind : u32 {
  kExitKindContinue = 0,
  kExitKindLimit = 2,          // instruction limit, raised-limit mark or condition cost when popped
  kExitKindGrowthLimit = 3,    // grown-block limit or 8 loop edges when popped
  kExitKindCold = 4,           // neither hot nor allowed to grow when popped
  kExitKindTranslated = 5,     // an installed translation starts here; the region goes on into it
  kExitKindTranslatedEnd = 6,  // an installed translation starts here; the region ends
  kExitKindUntranslatable = 8, // the next instruction cannot be translated
  kExitKindVmsr = 9,
  kExitKindIndirectCall = 12,  // indirect call, or marked indirect transfer or return, not followed
  kExitKindIndirect = 13,
  kExitKindReturn = 14,
  kExitKindOtherTransfer = 15,
  kExitKindStopped = 16,
  kExitKindSvc = 20,
  kExitKindDropped = 24,       // a block that may not grow lost its instructions
  kExitKindLibraryCall = 26,   // a call through a library-call trampoline
  kExitKindInstructionSet = 27,// a branch that changes the instruction set
  kExitKindOtherSet = 28,      // an indirect target in the other instruction set
  kExitKindConditionCost = 30,
};

// RegionParameters slots.
enum : u32 {
  kRegionHotWeight = 15,
  kRegionInsnLimit = 16,
  kRegionFpInsnLimit = 17,
  kRegionGrownBlocks = 18,
  kRegionGrownLimit = 19,
  kRegionInsns = 20,
  kRegionBlocks = 21,
  kRegionLoopEdges = 22,
  kRegionHeavyInsns = 23,
  kRegionColdInsnLimit = 24,
  kRegionShortSkip = 25,
  kRegionLimitReached = 26,
  kRegionParameterSlots = 27,
};
extern u32 RegionParameters[kRegionParameterSlots];

// Region flags of a block: the high byte of its priority word.
enum : u8 {
  kRegionNotEntry = 0x01,
  kRegionSideEntries = 0x02,   // growth may record side entries from it
  kRegionCallTarget = 0x04,
  kRegionMayGrow = 0x08,       // may grow although not hot
  kRegionHot = 0x10,
};
// The first region flag byte (regionFlags0) during selection.
enum : u8 {
  kRegionDealtWith = 0x02,
  kRegionHasHead = 0x04,
  kRegionCondSuccessor = 0x08,
  kRegionIndirectTarget = 0x10,
  kRegionVisitMark = 0x20,
  kRegionSideOrReturn = 0x40,
};
// The second region flag byte (regionFlags1) during selection.
enum : u8 {
  kRegionContinuesReturn = 0x01,
  kRegionShortSkipMark = 0x08,
};
// The region-wide flags byte.
enum : u8 {
  kRegionConsultTranslations = 0x04,
  kRegionFollowedIndirect = 0x10,
  kRegionReturnEnded = 0x20,
};

// The lock that lets one unit at a time select a region.
extern LockWord regionSelectionLock;
// How selection asks whether guest code already has a translation: the code
// cache's lookupBlockForTranslator (tests put their own answers here).
extern u32 (*installedTranslationAt)(u32 pc);

// Selects the unit's region around pc: on return blockList holds its blocks
// and guestInsnCount the instructions taken. Ends the unit through
// checkStack(0) when there is nothing to translate.
void selectRegion(u32 entryPc);
// The region-wide flags byte of the last selection.
u8 regionFlagsByte();

// ---------------------------------------------------------------------------
// Branch bias and control-flow simplification.

extern const u8 BranchBiasTable[256];
// The history of the condition at a guest address (0 when not recorded).
u32 conditionHistoryAt(u32 address);
// The probability out of 128 that the conditional instruction at pc passes
// (side 0) or fails (side non-zero); sets the block's bias byte.
u32 branchBias(u32 pc, const GuestInsn* insn, IrBlock* block, u32 side);
void simplifyRegionCfg();
// Whether a conditional instruction stays in its block as straight-line code
// ending in a CMOV (no flags set, r0-r12 written): a move of a register or an
// immediate, an ADD or SUB of an immediate, and, when next (the instruction
// after it in its block, or null) writes all four flags and reads none, a
// logical operation of an immediate or an unshifted register or an
// unrotated extend.
bool isSimpleConditionalMove(const GuestInsn* insn, const GuestInsn* next);

// ---------------------------------------------------------------------------
// Block ordering, traces and block ends.

void orderRegionBlocks(u32 record, TranslatorThreadState* state);
void formTraces(IrBlockListHead* blockList, TraceListHead* traceList);
IrBlock* chooseTraceSuccessor(IrBlock* block, u32 needSinglePredecessor);
void removeEmptyTraceBlocks(TraceListHead* traceList);
void insertBlockEndJumps(Trace* trace, TraceListHead* traceList);
void insertAllBlockEndJumps();

// ---------------------------------------------------------------------------
// Loop pre-headers, call-return matching, edge removal, installation info.

void insertPreheaders(TranslatorThreadState* state);
// Removes an edge; 1 when it marked a loop header for breaking.
u32 removeEdge(IrEdge* edge, IrBlock** preheaders);
void recordBlockInstallInfo(IrBlock* block, InstallRecord* record);

// ---------------------------------------------------------------------------
// Flag liveness, post-dominators and the block-boundary register mapping.

enum : u8 { kAllGuestFlags = 63 };
u32 flagsLiveOut(const IrBlock* block);
// Moves each flag-only compare of a block down past the plain register
// instructions after it that leave flags and its registers alone (before
// flag liveness).
void sinkFlagOnlyCompares();
void computeFlagLiveness(u32 withPostDominators);
u32 propagatePostDominators(IrBlock* block);
void reconcileBlockRegisterMaps(TranslatorThreadState* state);

// ---------------------------------------------------------------------------
// Verification of a unit between passes.

// The passes after which a unit can be verified, as the driver runs them.
enum UnitPass : u32 {
  kPassRegion = 0,
  kPassOrder,
  kPassSimplify,
  kPassPreheaders,
  kPassLiveness,
  kPassSelect,
  kPassRegisterMap,
  kPassBackEnd,
  kPassBlockEnds,
  kPassCount,
};
extern const char* const UnitPassNames[kPassCount];

struct IrText;
// The whole unit as text: its words and InstallRecord parts, every block of
// blockList with its edges and instructions or nodes, and the traces.
void dumpTranslationUnit(IrText* t);
// Checks the unit's blocks and edges as they must be after the pass;
// writes one line per fault to out (when given) and returns their number.
u32 verifyTranslationUnit(u32 pass, IrText* out);

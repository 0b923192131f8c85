// The working record of one translation unit (TranslatorThreadState), its
// option words (TranslationOptions), the numbering of the reasons for which
// a unit is given up (AbandonReason) and the limit checks that give it up.
//
// A unit is never abandoned through return codes: a limit that trips
// records the proposed option words and the reason in the failure record
// and leaves the unit by the run loop's translator escape; the driver's
// escape handlers retry with smaller limits or leave the code to the
// interpreter.
#pragma once

#include "codecache/install_record.h"
#include "runtime/thread_block.h"
#include "xlate/front/arena.h"
#include "xlate/front/ir_block.h"

// ---------------------------------------------------------------------------
// TranslationOptions: two 32-bit words of switches and limits.

enum : u32 {
  kOpt0Publish = 1u << 23,       // word 0: enter the new block's entries into the pc hash
  kOpt0Carried = 0xF8000000,     // word 0 bits 27-31: carried along unchanged
  kOpt1MaxInsnsShift = 0,        // word 1 bits 0-8: most guest instructions in a region
  kOpt1MaxFpInsnsShift = 9,      // bits 9-17: most once the region holds VFP or Advanced SIMD
  kOpt1MaxGrownShift = 18,       // bits 18-24: most region blocks that receive instructions
  kOpt1SpareShift = 25,          // bits 25-28: spare limit, cleared by every retry
  kOpt1InsnMask = 0x1FF,
  kOpt1GrownMask = 0x7F,
  kOpt1SpareMask = 0xF,
  kDefaultMaxInsns = 155,
  kDefaultMaxFpInsns = 150,
  kDefaultMaxGrownBlocks = 30,
  kDefaultSpareLimit = 8,
  kDefaultOptions1 = 0x10792C9B,  // bits 0-28 of the default word 1
};

VM_INLINE u32 optMaxInsns(u32 w1) { return (w1 >> kOpt1MaxInsnsShift) & kOpt1InsnMask; }
VM_INLINE u32 optMaxFpInsns(u32 w1) { return (w1 >> kOpt1MaxFpInsnsShift) & kOpt1InsnMask; }
VM_INLINE u32 optMaxGrownBlocks(u32 w1) { return (w1 >> kOpt1MaxGrownShift) & kOpt1GrownMask; }
VM_INLINE u32 optSetMaxInsns(u32 w1, u32 v) { return (w1 & ~(kOpt1InsnMask << kOpt1MaxInsnsShift)) | ((v & kOpt1InsnMask) << kOpt1MaxInsnsShift); }
VM_INLINE u32 optSetMaxFpInsns(u32 w1, u32 v) {
  return (w1 & ~(kOpt1InsnMask << kOpt1MaxFpInsnsShift)) | ((v & kOpt1InsnMask) << kOpt1MaxFpInsnsShift);
}

// ---------------------------------------------------------------------------
// AbandonReason: why a unit was given up.

enum AbandonReason : u32 {
  kAbandonInstall = 0,          // an InstallRecord part or the exit slots are full (installation code says which)
  kAbandonStack = 1,            // native-stack guard, empty region, or a dropped unit
  kAbandonCodeBuffer = 4,       // the unit's code buffer is full
  kAbandonLoopNesting = 5,      // loop nesting reached 8
  kAbandonVirtualRegs = 6,      // virtual registers reached 1,023
  kAbandonSpillSlots = 7,       // spill slots of a kind used up
  kAbandonLocationTable = 16,   // the register mapping's location table is full
  kAbandonBlocks = 17,          // all 73 IrBlocks in use
  kAbandonEdges = 18,           // the edge count would reach 160
  kAbandonTraces = 19,          // all 72 Traces in use
  kAbandonArenaChunk = 20,      // the arena chunk pool has no chunk
  kAbandonCodeTooLarge = 21,    // the code does not fit in a code-cache chunk
  kAbandonEdgeRemovalLoop = 23, // removing an edge leaves a loop header with back edges only
  kAbandonHotCredits = 26,      // more than 22 hot-counter credits
  kAbandonRegionBlocks = 27,    // 73 region blocks exist already
  kAbandonRegionPcHash = 28,    // the region pc hash holds 480 entries
  kAbandonEdgeRemovalEntry = 29,// a block that must become an entry is an entry already
  kAbandonShortBranch = 33,     // a short branch cannot reach its target
  kAbandonReasonSlots = 34,
};

// ---------------------------------------------------------------------------
// The TranslatorThreadState.

struct CachedBlock;
typedef void (*TranslationCompletion)(CachedBlock* block, u32 data);

enum : u32 {
  kCodeBufferSize = 18708,
  kInsnWordsSize = 1024,
  kInsnWordsCursorLimit = 1008,  // a cursor further into insnWords refuses the instruction
  kRegionTargets = 16,
  kHotCredits = 22,
  kCallTableSize = 16,
  kLazyFlagsAtStart = 0xC1010000,
};

struct HotCredit {
  u32 guestPc;
  u32 credit;
};

// unitFlags bits.
enum : u16 {
  kUnitHasLoop = 0x0001,         // block ordering found a loop
  kUnitSmallLoop = 0x0002,       // ... a small, rarely left loop
  kUnitVectorRegs = 0x0008,      // the unit uses vector registers
  kUnitVfpFloat = 0x0010,        // region holds VFP arithmetic (decoding)
  kUnitSimdFloat = 0x0020,       // region holds Advanced SIMD floating point; the unit runs with GuestMxcsr
  kUnitVectorStateCheck = 0x0040,// entry guard on the VFP stride and length codes
  kUnitSoftFloatMxcsr = 0x0100,  // the only floating point is inline soft-float: the unit runs with SoftFloatMxcsr
};

// A unit that runs with a fixed MXCSR keeps the guest's own in its image
// (stored at each entry, loaded at each exit), never in MXCSR.
inline bool unitHasFixedMxcsr(u32 unitFlags) { return (unitFlags & (kUnitSimdFloat | kUnitSoftFloatMxcsr)) != 0; }

// The fields in order; the working areas of later stages are named as those
// stages name them (in comments: the name another stage uses for a field).
struct TranslatorThreadState {
  Arena nodeArena;          // GuestInsns, IrNodes, the register-state record
  Arena scratchArena;       // working records; emptied after lowering, then the back end's
  InstallRecord installRecord;
  u8 codeBuffer[kCodeBufferSize];  // the unit's x86 code while it is emitted
  // Failure record.
  u32 failureOptions0;
  u32 failureOptions1;
  u32 abandonReason;
  // The unit's TranslationOptions.
  u32 options0;
  u32 options1;
  u32 guestInsnCount;       // guest instructions taken into the region; 0: nothing to translate
  TranslationCompletion completion;
  u32 completionData;
  u32 entryPc;
  u8 vfpStride;             // 1 when the request's stride code is 0, else 2 (also called vectorStride)
  u8 vfpLength;             // the request's length code + 1 (also called vectorLength)
  u16 vfpCodes;             // the request's stride and length codes as one value
  u32 thumb;                // the request's instruction-set state (also called unitIsThumb)
  u32 blockIndexLockHeld;
  u32 hotTableSelector;
  u32 unitKind;             // the driver's kind argument, kept across restarts
  u32 largeUnit;
  u32 heavyInsnCount;
  u32 liveMapMask;          // bit n: rn is read in the unit, loaded at every entry (register mapping)
  u32 lowering;             // 1 before lowering (also called lazyFlagsEnabled)
  u16 targetCount;          // region selection's short list of guest addresses
  u16 reservedTargets;
  u32 targets[kRegionTargets];
  u32 regionLockHeld;
  u32 compactRegion;        // bit 0: the region-shape bit for the InstallRecord
  u32 fpRegion;
  HotCredit hotCredits[kHotCredits];
  u32 hotCreditCount;
  // Pre-header area: the call table of call-return matching.
  GuestInsn* callTable[kCallTableSize];
  u32 callCount;
  // The register mapping's location table and working words.
  u32* valueTable;
  u16 valueCount;
  u16 reservedValueCount;
  u32 mapWords[3];
  Arena mapArena;           // the block-boundary register mapping's allocator
  // Lazy-flag state of instruction selection.
  u32 lazyFlags;            // descriptor; 0xC1010000 at start
  u8 liveFlags;             // mask; 0xFF at start
  u8 reservedLiveFlags[3];
  u32 carryPending;
  u16 carrySource;
  u16 savedCarry;
  u32 complementCarry;
  u32 lazySpare[2];
  // Guest instruction words read for the region.
  u8* insnWordCursor;
  u8 insnWords[kInsnWordsSize];
  u8 loopCount;             // loop nesting found by block ordering
  u8 reservedLoop[3];
  u32 loopWord;
  IrListLink sideList;      // an empty circular list at start
  u16 nextGprTemp;          // next temporary RegIds of instruction selection
  u16 nextXmmTemp;
  // Selection words.
  u32 nextScratchSlot;
  GuestInsn* loweredFirst;  // loweredInsns: the GuestInsns of the block being lowered
  GuestInsn* loweredLast;
  u32 reservedLoadMask;     // unused (the entry loads follow liveMapMask)
  // Inline soft-float double results of the block being lowered, kept
  // whole in XMM temporaries (lowerCall): the node up to which they are
  // known (null: none kept; cleared at every block's start), and per kept
  // temporary the guest registers that hold its low (bits 0-14) and its
  // high word (bits 16-30).
  IrNode* softFloatCursor;
  u32 softFloatKept[4];
  u32 softFloatNextKept;
  u32 selectionSpare[2];
  u32 preheaderFlags;
  u32 decodeFlags;          // the decoded instructions' attribute words ORed; bit 6 by region growth
  u8 savedExits[24];        // the out-edges of the block being split by control-flow simplification
  u16 virtualRegCount;      // (also called virtualRegisterCount)
  u16 reservedVirtualRegs;
  RegisterStateRecord* registerState;
  u32 nodeGuestAddress;     // the guest address given to new IrNodes
  IrBlock blocks[kMaxIrBlocks];
  u32 blockCount;
  IrEdge edges[kIrEdgeSlots];
  u32 edgeCount;            // starts at 1: the next index to hand out
  IrBlockListHead blockList;
  Trace traces[kMaxTraces];
  u32 traceCount;
  TraceListHead traceList;
  u16 unitFlags;            // (also called unitOptions; its low byte the option byte)
  u16 reservedUnitFlags;
  // Back-end area: register allocation and emission working data.
  void** registerAssignmentTable;
  u16 firstTrackedRegister;
  u16 registerIndexLimit;
  u16 spillSlotCount[2];
  u32 takenHosts[2];
  u16 lastHost[2];
  u32 freeScratchGprs;
  u32 freeScratchXmms;
  u16 scratchMap[4][2];
  IrNode** definitionTable;
  u8* definitionRegion;
  u8 regionNumber;
  u8 memoryRingHead;
  u8 memoryRingTail;
  u8 reservedRing;
  IrNode* memoryRingNodes[32];
  u8 memoryRingKinds[32];
  IrNode entryStackDefinition;
  IrBlock** worklist;
  u8 worklistHead;
  u8 worklistTail;
  u16 reservedWorklist;
  u32 backEndSpare[32];
  u8 guestLostBlocks[32];   // bit per block id: a guest value's definition was removed with the
                            // block's last node (the GuestStateMap knows no place there)
  void* guestStateBuilder;  // the emitter's GuestStateMap under construction (flag points, places)
  u32 reservedGuestState;
  void* branchLabelTable;
  u16 labelCounter;
  u16 reservedLabel;
  // Heap chunks the state's arenas gave back, kept for its next units
  // (a chunk the runtime heap maps and unmaps one by one costs page faults
  // at every unit): a list through the chunks' trailers, and its length.
  ArenaChunkTrailer* spareChunks;
  u32 spareChunkCount;
};

static_assert(offsetof(TranslatorThreadState, nodeArena) == 0, "nodeArena first");
static_assert(offsetof(TranslatorThreadState, installRecord) == 2 * sizeof(Arena), "installRecord after the arenas");
static_assert(offsetof(TranslatorThreadState, codeBuffer) ==
                  offsetof(TranslatorThreadState, installRecord) + kInstallRecordSize,
              "codeBuffer follows the InstallRecord");
static_assert(sizeof(((TranslatorThreadState*)0)->codeBuffer) == 18708, "codeBuffer size");
static_assert(sizeof(((TranslatorThreadState*)0)->insnWords) == 1024, "insnWords size");
static_assert(sizeof(((TranslatorThreadState*)0)->targets) == 16 * 4, "targets");
static_assert(sizeof(((TranslatorThreadState*)0)->hotCredits) == 22 * 8, "hotCredits");
static_assert(sizeof(((TranslatorThreadState*)0)->blocks) == 73 * 224, "blocks");
static_assert(sizeof(((TranslatorThreadState*)0)->edges) == 160 * 8, "edges");
static_assert(sizeof(((TranslatorThreadState*)0)->traces) == 72 * 28, "traces");
static_assert(sizeof(((TranslatorThreadState*)0)->savedExits) == 24, "savedExits");
static_assert(offsetof(TranslatorThreadState, installRecord) % 4 == 0, "InstallRecord alignment");

// Fields of the state by byte, as the driver's order gives them.
static_assert(offsetof(TranslatorThreadState, failureOptions0) < offsetof(TranslatorThreadState, options0),
              "failure record before the options");
static_assert(offsetof(TranslatorThreadState, nodeGuestAddress) < offsetof(TranslatorThreadState, blocks),
              "nodeGuestAddress before the blocks");
static_assert(offsetof(TranslatorThreadState, unitFlags) > offsetof(TranslatorThreadState, traceList),
              "unitFlags after the traces");

// ---------------------------------------------------------------------------
// Limit checks and the escapes they raise.

// Returns when failed is 0; otherwise records the proposed option words
// and the reason in the failure record and leaves the unit (translator
// escape 36).
void checkLimit(u32 failed, u32 proposed0, u32 proposed1, u32 reason);
// Returns when ok is non-zero, otherwise leaves the unit (translator
// escape 37).
void checkStack(u32 ok);
// Counts the installation code and gives the unit up with AbandonReason 0
// and the unit's own option words.
VM_NORETURN void abandonUnit(u32 installCode);

// Counts of installation codes, raised by abandonUnit and read by nothing
// in the system.
extern u32 installCodeCounts[kInstallCodeSlots];

// The native-stack guard of the recursive walks: 1 on a runtime-internal
// thread, else 1 while the stack pointer lies strictly within 0xD000 bytes
// below the thread's runtimeStackTop.
u32 nativeStackGuardHolds();

// The option words of a unit.
struct TranslationOptions {
  u32 word0;
  u32 word1;
};

// The two default option words; a non-zero argument replaces the 30 of
// maxGrownBlocks by argument & 0x7F.
TranslationOptions defaultOptions(u32 grownBlocksArgument);
// The hot-counter threshold of a unit's selector.
u32 hotTableThreshold(u32 hotTableSelector);

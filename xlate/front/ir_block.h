// The blocks, edges and traces of a translation unit: fixed array slots of
// the TranslatorThreadState addressed by 8-bit numbers (block id 73 and
// trace number 73 mean none, edge index 0 means none), never freed one by
// one. A block first holds the GuestInsns that region selection read into
// it and, after instruction selection, the IrNodes made for them.
#pragma once

#include "xlate/front/guest_insn.h"
#include "xlate/front/ir_node.h"

struct InstallRecord;
struct TranslatorThreadState;

enum : u32 {
  kMaxIrBlocks = 73,      // ids 0..72
  kIrBlockNone = 73,
  kIrEdgeSlots = 160,     // slot 0 is never used
  kIrEdgeLimit = 160,     // the raised edge count may not reach it: indexes 1..158
  kMaxTraces = 72,
  kTraceNone = 73,
  kBlockMaxSpan = 1024,   // an instruction lies at most 1,023 bytes after its block's start
};

// IrBlock.stateFlags
enum : u8 {
  kBlockSelected = 0x01,        // has been through instruction selection
  kBlockLinked = 0x02,          // set when made, cleared when all its edges are unlinked
  kBlockPendingLowering = 0x04, // waits for instruction selection: the list holds GuestInsns
  kBlockLoopHeader = 0x08,
};
// IrBlock.entryFlags
enum : u8 {
  kBlockEntry = 0x01,           // an entry point of the translation
  kBlockLinkedMark = 0x02,      // instruction selection's; cleared when the block is set to a guest address
  kBlockNoTraceSuccessor = 0x04,// may not be appended to a trace as a successor
  kBlockDirectExit = 0x08,      // the last node carries an exit handle
  kBlockHomesAtStart = 0x10,    // guest registers return to their homes at its start
};
// IrBlock.loopByte
enum : u8 {
  kLoopLevelMask = 0x07,
  kLoopByteEntry = 0x08,
};
// IrBlock.finalState (instruction selection)
enum : u8 {
  kBlockIndirectEnd = 0x02,     // a block without successors leaves through the indirect-branch lookup
  kBlockClosed = 0x08,          // its last lowering recorded the end state
};

// A block of the unit (224 bytes). Offsets are pinned below.
struct IrBlock {
  IrBlock* next;                // 0x00 blockList
  IrBlock* prev;                // 0x04
  IrBlock* traceNext;           // 0x08 its Trace's chain; self when made, null after leaving a trace
  IrBlock* tracePrev;           // 0x0c
  u32 dominators[4];            // 0x10 bit i for block id i (instruction selection)
  u32 postDominators[4];        // 0x20 (flag liveness)
  u8 firstInEdge;               // 0x30
  u8 firstOutEdge;              // 0x31
  u8 traceNumber;               // 0x32 73 while in no trace
  u8 stateFlags;                // 0x33
  u8 loopMembers;               // 0x34 bit k: in the loop of nesting level k
  u8 loopByte;                  // 0x35 bits 0-2 the level of the loop it heads; bit 3 translation entry
  u8 liveFlags;                 // 0x36 guest flags live on entry
  u8 finalState;                // 0x37 instruction selection's end-state byte
  u32 linkedBlock;              // 0x38 instruction selection's linked block
  u32 kept;                     // 0x3c 1 when made; 0: the trace clean-up removes the block
  u8 entryFlags;                // 0x40
  u8 entryIndex;                // 0x41 the code cache's number of the block's entry
  u8 laterByte;                 // 0x42 for the later passes
  u8 id;                        // 0x43
  u32 weight;                   // 0x44 0..100
  u32 guestStart;               // 0x48
  u32 regionWord;               // 0x4c region selection's
  u32 pageBase;                 // 0x50 0xFFFFFFFF once the block lost all its instructions
  u32 lastPage;                 // 0x54 page number of the last byte; 0xFFFFF when empty
  u32 lastInsnAddress;          // 0x58 (0 for a block that ends with a guard)
  u8 firstPageRef;              // 0x5c InstallRecord page indexes
  u8 lastPageRef;               // 0x5d 255 when empty
  u8 bias;                      // 0x5e branch bias of the final branch, 255 none
  u8 splitMark;                 // 0x5f bit 0
  u32 endFlags;                 // 0x60 lazy-flag descriptor at the block's end
  u32 endCarryPending;          // 0x64
  u16 guestWords[2];            // 0x68 cleared when the block is set to a guest address
  // Region words (16 bytes).
  u16 priority;                 // 0x6c high byte: the region flags
  u16 splitStack;               // 0x6e high half of the call-stack word at a split
  u8 regionFlags0;              // 0x70 later: count of unplaced in-edges (block ordering)
  u8 regionFlags1;              // 0x71 later: loop-entry flag byte (bit 4)
  u8 regionBytes[2];            // 0x72 later: [0] the search-flag byte
  u32 callStack;                // 0x74 high 16 bits four 4-bit target indexes
  u32 exitKind;                 // 0x78 low 8 bits: why the block ends
  // Instruction selection and the back end.
  u32 liveSummary[14];          // 0x7c back end
  void* liveOutSet;             // 0xb4 global allocator
  void* liveInSet;              // 0xb8
  void* liveParts;              // 0xbc
  u64 selectionWords[2];        // 0xc0 instruction selection
  IrListLink nodes;             // 0xd0 GuestInsns before instruction selection, IrNodes after
  u32 serviceExitBlock;         // 0xd8 1 when the block ends with an SVC's service exit
  u32 exitSavesState;           // 0xdc non-zero when the block's exit stores the guest state itself
};
static_assert(sizeof(IrBlock) == 224, "IrBlock size");
static_assert(offsetof(IrBlock, traceNext) == 0x08, "IrBlock.traceNext");
static_assert(offsetof(IrBlock, dominators) == 0x10, "IrBlock.dominators");
static_assert(offsetof(IrBlock, postDominators) == 0x20, "IrBlock.postDominators");
static_assert(offsetof(IrBlock, firstInEdge) == 0x30, "IrBlock.firstInEdge");
static_assert(offsetof(IrBlock, traceNumber) == 0x32, "IrBlock.traceNumber");
static_assert(offsetof(IrBlock, stateFlags) == 0x33, "IrBlock.stateFlags");
static_assert(offsetof(IrBlock, loopMembers) == 0x34, "IrBlock.loopMembers");
static_assert(offsetof(IrBlock, liveFlags) == 0x36, "IrBlock.liveFlags");
static_assert(offsetof(IrBlock, linkedBlock) == 0x38, "IrBlock.linkedBlock");
static_assert(offsetof(IrBlock, kept) == 0x3c, "IrBlock.kept");
static_assert(offsetof(IrBlock, entryFlags) == 0x40, "IrBlock.entryFlags");
static_assert(offsetof(IrBlock, id) == 0x43, "IrBlock.id");
static_assert(offsetof(IrBlock, weight) == 0x44, "IrBlock.weight");
static_assert(offsetof(IrBlock, guestStart) == 0x48, "IrBlock.guestStart");
static_assert(offsetof(IrBlock, pageBase) == 0x50, "IrBlock.pageBase");
static_assert(offsetof(IrBlock, lastInsnAddress) == 0x58, "IrBlock.lastInsnAddress");
static_assert(offsetof(IrBlock, firstPageRef) == 0x5c, "IrBlock.firstPageRef");
static_assert(offsetof(IrBlock, bias) == 0x5e, "IrBlock.bias");
static_assert(offsetof(IrBlock, endFlags) == 0x60, "IrBlock.endFlags");
static_assert(offsetof(IrBlock, guestWords) == 0x68, "IrBlock.guestWords");
static_assert(offsetof(IrBlock, priority) == 0x6c, "IrBlock.priority");
static_assert(offsetof(IrBlock, regionFlags0) == 0x70, "IrBlock.regionFlags0");
static_assert(offsetof(IrBlock, callStack) == 0x74, "IrBlock.callStack");
static_assert(offsetof(IrBlock, exitKind) == 0x78, "IrBlock.exitKind");
static_assert(offsetof(IrBlock, liveSummary) == 0x7c, "IrBlock.liveSummary");
static_assert(offsetof(IrBlock, selectionWords) == 0xc0, "IrBlock.selectionWords");
static_assert(offsetof(IrBlock, nodes) == 0xd0, "IrBlock.nodes");
static_assert(offsetof(IrBlock, serviceExitBlock) == 0xd8, "IrBlock.serviceExitBlock");

// The list heads of blockList (a pseudo block of which only the list and
// trace links are used) and of a trace's chain of blocks.
struct IrBlockListHead {
  IrBlock* next;
  IrBlock* prev;
  IrBlock* traceNext;
  IrBlock* tracePrev;
};
static_assert(sizeof(IrBlockListHead) == 16, "IrBlockListHead size");
VM_INLINE IrBlock* asBlock(IrBlockListHead* h) { return (IrBlock*)h; }

// IrEdge.flags
enum : u8 {
  kEdgeBack = 0x40,  // a loop back edge
  kEdgeJump = 0x80,  // the edge the source block's final jump takes
};

// An edge between blocks (8 bytes).
struct IrEdge {
  u8 flags;
  u8 probability;  // share of the source's executions, out of 128
  u8 target;       // block id
  u8 nextOut;      // next out-edge of the source (0 ends)
  u8 source;       // block id
  u8 nextIn;       // next in-edge of the target (0 ends)
  u8 reserved[2];
};
static_assert(sizeof(IrEdge) == 8, "IrEdge size");

// A chain of blocks that the back end lays out one after another. The
// chain head is a pseudo-block position: its own two list links point to
// themselves and its trace links are the first and the last block.
struct Trace {
  Trace* next;          // traceList
  Trace* prev;
  IrBlockListHead chain;
  u8 flags;             // for the back end; bit 0 cleared when made
  u8 reserved[3];
};
static_assert(sizeof(Trace) == 28, "Trace size");
static_assert(offsetof(Trace, chain) == 8, "Trace.chain");
VM_INLINE IrBlock* traceChainHead(Trace* t) { return asBlock(&t->chain); }
VM_INLINE IrBlock* traceFirstBlock(Trace* t) { return t->chain.traceNext; }
VM_INLINE IrBlock* traceLastBlock(Trace* t) { return t->chain.tracePrev; }

struct TraceListHead {
  Trace* next;
  Trace* prev;
};
VM_INLINE Trace* asTrace(TraceListHead* h) { return (Trace*)h; }

// The per-unit register-state record (296 bytes, 16-byte aligned, from
// nodeArena): two header words, then 2-bit classes, sixteen per word, by
// register number: 0 general, 1 vector, 2 x87.
enum : u32 {
  kRegisterStateHeader = 0x900,
  kRegisterStateWords = 72,
  kRegisterClassGeneral = 0,
  kRegisterClassVector = 1,
  kRegisterClassX87 = 2,
};
struct RegisterStateRecord {
  u32 header;  // 0x900
  u32 unused;
  u32 classes[kRegisterStateWords];
};
static_assert(sizeof(RegisterStateRecord) == 296, "RegisterStateRecord size");
VM_INLINE u32 registerClass(const RegisterStateRecord* r, u32 number) {
  return (r->classes[number / 16] >> (2 * (number % 16))) & 3;
}
VM_INLINE void setRegisterClass(RegisterStateRecord* r, u32 number, u32 cls) {
  u32 shift = 2 * (number % 16);
  r->classes[number / 16] = (r->classes[number / 16] & ~(3u << shift)) | ((cls & 3) << shift);
}

// ---------------------------------------------------------------------------
// Blocks and edges.

// The next block of the array, cleared, with its id, its links pointing to
// itself, an empty node list, state flags linked and waiting for selection,
// kept word 1 and trace number 73; AbandonReason 17 when 73 are in use.
IrBlock* newIrBlock();
// A new zeroed edge from source to target at the head of both lists;
// AbandonReason 18 when the index to hand out is 159 or more.
IrEdge* addIrEdge(IrBlock* source, IrBlock* target);
// Moves the edge to another target; it becomes its source's first out-edge.
void retargetIrEdge(IrEdge* edge, IrBlock* target);
u32 countInEdges(const IrBlock* block);
// The old owner's whole out-list becomes the new owner's.
void moveOutEdges(IrBlock* newOwner, IrBlock* oldOwner);
// Takes every edge of the block out of its other end's list and empties
// both lists of the block; the edges stay allocated.
void unlinkBlockEdges(IrBlock* block);
// blockCount 0, empty blockList, edgeCount 1, empty traceList, traceCount
// 0, unitFlags 0.
void initUnitLists(TranslatorThreadState* state);
// virtualRegCount 128 and a new register-state record in nodeArena.
void newRegisterStateRecord(TranslatorThreadState* state);

// Edge list removals used by the operations above.
void removeFromOutList(IrEdge* edge);
void removeFromInList(IrEdge* edge);

// Edges, blocks and lists of the calling thread's unit.
IrEdge* irEdge(u32 index);
IrBlock* irBlockById(u32 id);
IrBlock* blockListHead();
VM_INLINE bool blockNodesEmpty(const IrBlock* b) { return b->nodes.next == &b->nodes; }
VM_INLINE IrListLink* blockNodesHead(IrBlock* b) { return &b->nodes; }
// Appends the block at the tail of blockList.
void appendToBlockList(IrBlock* block);

// ---------------------------------------------------------------------------
// Block and guest-instruction list primitives.

// newIrBlock set to a guest address: empty node list; start and page base
// = address; last page = address >> 12; bias 255; split mark and entry
// flags bit 1 cleared; guestWords 0.
IrBlock* newBlockAtPc(u32 address);
// The same, then by mode: -2 nothing more; -1 the page fields from the
// model's page base and first page reference; d: page base = model's page
// base + d, last page and page references from the model.
IrBlock* newBlockLike(u32 address, IrBlock* model, s32 mode);
// A new block that takes over insn and every instruction after it, and all
// the block's out-edges.
IrBlock* splitBlockAt(IrBlock* block, GuestInsn* insn);
// Moves first and every node after it in oldHead's list into the empty
// list newHead, keeping their order.
void moveListTail(IrListLink* oldHead, IrListLink* first, IrListLink* newHead);
// A cleared, detached GuestInsn from nodeArena (4-byte aligned).
GuestInsn* newGuestInsn();
// A new GuestInsn for address at the tail of the block; null when address
// - start is 1,024 or more.
GuestInsn* appendGuestInsnAt(IrBlock* block, u32 address, InstallRecord* record);
// Places an existing instruction before position (an instruction of the
// block, or the block's list head for the tail).
void insertGuestInsnBefore(IrBlock* block, GuestInsn* insn, IrListLink* position);
// Removes insn and every instruction after it from its block.
void truncateBlockAt(GuestInsn* insn);
// Records a second page when the instruction's last byte lies in another
// page than the page base.
void notePageOfInsn(IrBlock* block, GuestInsn* insn, InstallRecord* record);
// Clears the region words that later passes reuse (the 16-bit word after
// the priority keeps its value).
void clearRegionWords(IrBlock* block);
u32 guestInsnAddress(const GuestInsn* insn);
u32 guestInsnEndAddress(const GuestInsn* insn);
u32 isNotPseudoInsn(const GuestInsn* insn);
// Ends the unit without a translation after re-arming the hot counter of
// the block's start.
VM_NORETURN void giveUpRegionAt(IrBlock* block);

VM_INLINE GuestInsn* firstInsn(IrBlock* b) { return blockNodesEmpty(b) ? nullptr : insnOfLink(b->nodes.next); }
VM_INLINE GuestInsn* lastInsn(IrBlock* b) { return blockNodesEmpty(b) ? nullptr : insnOfLink(b->nodes.prev); }
VM_INLINE IrNode* firstNode(IrBlock* b) { return blockNodesEmpty(b) ? nullptr : nodeOfLink(b->nodes.next); }
VM_INLINE IrNode* lastNode(IrBlock* b) { return blockNodesEmpty(b) ? nullptr : nodeOfLink(b->nodes.prev); }

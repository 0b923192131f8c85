// Entering translated code, linking a block's exits to their target blocks,
// unlinking them again, and pinning the blocks that stopped or signalled
// threads are executing. The exit operations go through the
// BlockOperationTable.
#pragma once

#include "codecache/cache_records.h"

struct InstallRecord;
struct ExitDescriptor;

// The operations on a block's exits, in their table order.
struct BlockOperationTable {
  const char* modeName;  // "normal"
  void (*copyExitDescriptor)(const ExitDescriptor* from, BlockExit* to);
  u32 (*exitStubForSlot)(const InstallRecord* record, u32 exitWord);
  u32 (*patchExitJump)(CachedBlock* block, BlockExit* exit, u32 unused, u32 target);
  void (*unsupported)();
  BlockExit* (*unlinkExit)(CachedBlock* block, BlockExit* exit);
  void (*removeFromIncomingChain)(BlockExit* exit);
  void (*resetExitToStub)(CachedBlock* block, BlockExit* exit, u32 chainWalk);
};
extern const BlockOperationTable blockOperations;
// ORed into every exit's position mask when the jump-offset table is sized.
extern const u32 blockOperationMask;

// Entry.
VM_NORETURN void jumpToBlock(BlockEntry* entry);
VM_NORETURN void enterBlock(BlockEntry* entry);
extern "C" VM_NORETURN void handleBranchCacheMiss();
// Reached from ExitStub k.
extern "C" VM_NORETURN void linkBlockExit(u32 slot);

// Exits.
void linkExitToTarget(BlockExit* exit, BlockEntry* entry);
CachedBlock* targetBlockOfExit(const BlockExit* exit);
// The site of an exit's jump displacement in the block's code.
u32 exitJumpSite(CachedBlock* block, const BlockExit* exit);
// The target of the jump at a site (site + 4 + displacement).
u32 jumpTargetAt(u32 site);
// Whether an exit's target word names a BlockEntry.
bool exitIsLinked(const BlockExit* exit);
void unlinkIncomingExits(CachedBlock* block);
void unlinkOwnExits(CachedBlock* block);

// Pinning.
struct PinRecord {
  CachedBlock* block;
  u32 count;
  PinRecord* next;
};
u32 suspendBlockAtPc(u32 hostPc, u32 anyPc);
void resumeBlockAtPc(u32 hostPc, u32 anyPc);
// The block whose code a thread interrupted at hostPc is executing, or 0.
CachedBlock* blockOfHostPc(u32 hostPc);
void pinBlock(CachedBlock* block);
void unpinBlock(CachedBlock* block);
// Whether any block is pinned.
bool anyBlockPinned();
// Empties the pin list and initialises its lock.
void enableCodeCacheReset();
// The pins of the calling thread alone survive: every pin is dropped and
// the caller gives back its own (a fork child, whose other threads are
// gone).
void dropAllPins();
// Unlinks the own exits of the block that a thread interrupted at hostPc is
// executing and empties the thread's and the global branch-target caches,
// so that it leaves translated code at the block's next exit (the stops
// that wait for threads to leave translated code ask this of them; linking
// and entering are refused meanwhile).
void unlinkBlockAtPc(u32 hostPc);

// Finding translated code by guest pc: the 16,384-row BlockHash inside the
// RuntimeStateRecord (the authority), the 64-row SideBlockHash of alias
// entries, and the rules by which entries enter and leave them. Keys are
// guest pcs with bit 0 set for Thumb code; key 0 never has a translation.
#pragma once

#include "codecache/cache_records.h"

extern BlockHashRow sideBlockHash[kSideHashRows];

void clearBlockHash();
void clearSideBlockHash();

// The BlockEntry of pc's translation, or 0 (the block hash, then the side
// hash); a miss is remembered in the row's memo.
BlockEntry* lookupBlockByPc(u32 pc);
// 0 only when both rows remember pc as a miss.
u32 mayHaveTranslation(u32 pc);
// The same search for region selection: 0 none, 1 found with the block-kind
// flag set, 2 found with it clear.
u32 lookupBlockForTranslator(u32 pc);

// Makes one entry of a locked, newly installed block visible; a block that
// had an entry for the same pc is superseded.
void insertBlockEntry(BlockEntry* entry);
// Every entry of a block, in entry order (the caller holds its lock).
void publishBlock(CachedBlock* block);
// Takes every entry of a block out of its hash chain.
void unpublishBlock(CachedBlock* block);
// When a has a translation and b has none, gives b a's host code through
// the spare entry of a's block.
void addBlockAlias(u32 a, u32 b);

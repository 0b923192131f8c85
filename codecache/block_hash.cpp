#include "codecache/block_hash.h"

#include "codecache/branch_cache.h"
#include "codecache/module_registry.h"
#include "codecache/exit_linking.h"
#include "codecache/translation_queue.h"
#include "runtime/heap.h"
#include "runtime/log.h"
#include "runtime/thread_block.h"

BlockHashRow sideBlockHash[kSideHashRows];

namespace {

VM_INLINE BlockEntry* entryAt(u32 index) { return (BlockEntry*)(uptr)linkAddressOf(index); }
VM_INLINE BlockHashRow* rowForEntry(const BlockEntry* e) {
  u32 pc = e->guestPc;
  return (e->link & kEntrySideBit) ? &sideBlockHash[sideHashRowOf(pc)] : &runtimeState()->blockHash[blockHashRowOf(pc)];
}

// A module made non-cacheable hides its translations.
VM_INLINE bool moduleHidesPc(u32 pc) { return droppedModuleCount() != 0 && !moduleCacheableAt(pc, nullptr); }

BlockEntry* searchRow(BlockHashRow* row, u32 pc) {
  rtLock(&row->lock);
  for (BlockEntry* e = (BlockEntry*)(uptr)row->head; e; e = entryAt(e->link & kLinkIndexMask)) {
    if (e->guestPc == pc) {
      rtUnlock(&row->lock);
      return e;
    }
  }
  row->memo = pc;
  rtUnlock(&row->lock);
  return nullptr;
}

BlockEntry* search(u32 pc) {
  BlockHashRow* row = &runtimeState()->blockHash[blockHashRowOf(pc)];
  bool hidden = moduleHidesPc(pc);
  if (pc != row->memo && !hidden) {
    BlockEntry* e = searchRow(row, pc);
    if (e) return e;
  }
  BlockHashRow* side = &sideBlockHash[sideHashRowOf(pc)];
  if (pc == side->memo || hidden) return nullptr;
  return searchRow(side, pc);
}

// Takes an entry out of its row's chain (the caller holds the row's lock);
// false when it is not on the chain.
bool unchain(BlockHashRow* row, BlockEntry* entry) {
  u32 next = entry->link & kLinkIndexMask;
  if ((BlockEntry*)(uptr)row->head == entry) {
    row->head = linkAddressOf(next);
    entry->link &= ~kLinkIndexMask;
    return true;
  }
  for (BlockEntry* e = (BlockEntry*)(uptr)row->head; e; e = entryAt(e->link & kLinkIndexMask)) {
    if (entryAt(e->link & kLinkIndexMask) == entry) {
      e->link = (e->link & ~kLinkIndexMask) | next;
      entry->link &= ~kLinkIndexMask;
      return true;
    }
  }
  return false;
}

// An empty row is all zero (no chain, the lock free, no memo). The rows lie in
// private anonymous memory (the runtime state record of the code-cache area,
// static data), so their pages are handed back instead of written: at
// start-up they are still untouched. Called only while no thread looks up
// (start-up, and a full reset with every other thread stopped).
void clearRows(BlockHashRow* rows, u32 count) { zeroAnonymousPages(rows, count * sizeof(BlockHashRow)); }

}  // namespace

void clearBlockHash() { clearRows(runtimeState()->blockHash, kBlockHashRows); }
void clearSideBlockHash() { clearRows(sideBlockHash, kSideHashRows); }

BlockEntry* lookupBlockByPc(u32 pc) {
  if (pc == 0) return nullptr;
  return search(pc);
}

u32 mayHaveTranslation(u32 pc) {
  return pc == runtimeState()->blockHash[blockHashRowOf(pc)].memo && pc == sideBlockHash[sideHashRowOf(pc)].memo ? 0
                                                                                                              : 1;
}

u32 lookupBlockForTranslator(u32 pc) {
  BlockEntry* e = search(pc);
  if (!e) return 0;
  return (blockOfEntry(e)->chainAndTable & kBlockKindBit) ? 1 : 2;
}

void insertBlockEntry(BlockEntry* entry) {
  if (entry->guestPc == 0) return;  // a spare not yet given a pc
  if (!(entry->link & kEntrySideBit)) {
    TranslationRequest* request = currentThreadBlock()->translationRequest;
    if (request) {
      if (request->isaState == kIsaThumb)
        entry->guestPc |= 1;
      else if (request->isaState != kIsaArm)
        fatalInternalError();
    }
  }
  u32 pc = entry->guestPc;
  if (!moduleCacheableAt(pc, nullptr)) markModuleWritten(pc);
  BlockHashRow* row = rowForEntry(entry);
  CachedBlock* superseded = nullptr;
  rtLock(&row->lock);
  for (BlockEntry* e = (BlockEntry*)(uptr)row->head; e; e = entryAt(e->link & kLinkIndexMask)) {
    if (e->guestPc == pc && e != entry) {
      unchain(row, e);
      removeEntryFromBranchCaches(e);
      superseded = blockOfEntry(e);
      break;
    }
  }
  entry->link = (entry->link & ~kLinkIndexMask) | linkIndexOf((BlockEntry*)(uptr)row->head);
  row->head = (u32)(uptr)entry;
  if (row->memo == pc) row->memo = 0;
  rtUnlock(&row->lock);
  if (superseded && superseded != blockOfEntry(entry)) {
    rtLock(&superseded->lock);
    superseded->exitsAndFlags |= kBlockSupersededBit;
    unlinkIncomingExits(superseded);
    rtUnlock(&superseded->lock);
  }
}

void publishBlock(CachedBlock* block) {
  u32 n = blockEntryCount(block);
  BlockEntry* e = blockEntries(block);
  for (u32 i = 0; i < n; i++) insertBlockEntry(&e[i]);
}

void unpublishBlock(CachedBlock* block) {
  u32 n = blockEntryCount(block);
  BlockEntry* e = blockEntries(block);
  for (u32 i = 0; i < n; i++) {
    if (e[i].guestPc == 0) continue;
    BlockHashRow* row = rowForEntry(&e[i]);
    rtLock(&row->lock);
    unchain(row, &e[i]);
    rtUnlock(&row->lock);
  }
}

void addBlockAlias(u32 a, u32 b) {
  BlockEntry* target = search(a);
  if (!target || a == 0) return;
  if (b == 0 || search(b)) return;
  CachedBlock* block = blockOfEntry(target);
  rtLock(&block->lock);
  u32 n = blockEntryCount(block);
  BlockEntry* spare = n ? &blockEntries(block)[n - 1] : nullptr;
  if (spare && spare->guestPc == 0 && (spare->link & kEntrySideBit)) {
    spare->hostAddress = target->hostAddress;
    spare->guestPc = b;
    insertBlockEntry(spare);
  }
  rtUnlock(&block->lock);
}

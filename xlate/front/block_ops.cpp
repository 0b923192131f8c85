// Block and guest-instruction list primitives: blocks at a guest address,
// splitting, GuestInsns placed in and cut from blocks, the blocks' page
// references and instruction addresses.
#include "codecache/install_record.h"
#include "interp/interp_profile.h"
#include "runtime/rtlibc.h"
#include "xlate/front/ir_block.h"
#include "xlate/front/translator_state.h"

namespace {

void setToGuestAddress(IrBlock* b, u32 address) {
  listInit(&b->nodes);
  b->guestStart = address;
  b->pageBase = address;
  b->lastPage = address >> 12;
  b->bias = 255;
  b->splitMark &= (u8)~1u;
  b->entryFlags &= (u8)~kBlockLinkedMark;
  b->guestWords[0] = 0;
  b->guestWords[1] = 0;
}

}  // namespace

IrBlock* newBlockAtPc(u32 address) {
  IrBlock* b = newIrBlock();
  setToGuestAddress(b, address);
  return b;
}

IrBlock* newBlockLike(u32 address, IrBlock* model, s32 mode) {
  IrBlock* b = newBlockAtPc(address);
  if (mode == -2) return b;
  if (mode == -1) {
    b->pageBase = model->pageBase;
    b->lastPage = model->pageBase >> 12;
    b->firstPageRef = model->firstPageRef;
    b->lastPageRef = model->firstPageRef;
    return b;
  }
  b->pageBase = model->pageBase + (u32)mode;
  b->lastPage = model->lastPage;
  b->firstPageRef = model->firstPageRef;
  b->lastPageRef = model->lastPageRef;
  return b;
}

void moveListTail(IrListLink* oldHead, IrListLink* first, IrListLink* newHead) {
  if (first == oldHead) return;
  IrListLink* last = oldHead->prev;
  // Close the old list before first.
  oldHead->prev = first->prev;
  first->prev->next = oldHead;
  // The run first..last becomes the new list.
  newHead->next = first;
  first->prev = newHead;
  newHead->prev = last;
  last->next = newHead;
}

IrBlock* splitBlockAt(IrBlock* block, GuestInsn* insn) {
  u32 off = insnOffset(insn);
  u32 address = block->guestStart + off;
  IrBlock* tail = newBlockAtPc(address);
  tail->pageBase = block->pageBase + off;
  tail->lastPage = block->lastPage;
  tail->firstPageRef = block->firstPageRef;
  tail->lastPageRef = block->lastPageRef;
  moveOutEdges(tail, block);
  moveListTail(&block->nodes, &insn->link, &tail->nodes);
  tail->lastInsnAddress = block->lastInsnAddress;
  block->lastInsnAddress = 0;
  for (IrListLink* l = tail->nodes.next; l != &tail->nodes; l = l->next) {
    GuestInsn* i = insnOfLink(l);
    setInsnOffset(i, insnOffset(i) - off);
    setInsnBlockId(i, tail->id);
  }
  return tail;
}

GuestInsn* newGuestInsn() {
  TranslatorThreadState* s = currentTranslatorState();
  GuestInsn* i = (GuestInsn*)arenaTake(&s->nodeArena, sizeof(GuestInsn), 4);
  rtMemset(i, 0, sizeof(GuestInsn));
  listInit(&i->link);
  return i;
}

GuestInsn* appendGuestInsnAt(IrBlock* block, u32 address, InstallRecord* record) {
  u32 start = block->guestStart;
  if (address == start) {
    block->pageBase = start;
    block->lastPage = start >> 12;
    u8 ref = (u8)addPageRefByOffset(record, start, start);
    block->firstPageRef = ref;
    block->lastPageRef = ref;
  }
  GuestInsn* insn = newGuestInsn();
  if (address - start >= kBlockMaxSpan) return nullptr;
  setInsnOffset(insn, address - start);
  setInsnBlockId(insn, block->id);
  listInsertBefore(&block->nodes, &insn->link);
  return insn;
}

void insertGuestInsnBefore(IrBlock* block, GuestInsn* insn, IrListLink* position) {
  u32 off = 0;
  if (position != &block->nodes) {
    off = insnOffset(insnOfLink(position));
  } else if (!blockNodesEmpty(block)) {
    GuestInsn* last = lastInsn(block);
    off = (insnOffset(last) + insnLength(last)) % kBlockMaxSpan;
  }
  setInsnOffset(insn, off);
  setInsnBlockId(insn, block->id);
  listInsertBefore(position, &insn->link);
}

void truncateBlockAt(GuestInsn* insn) {
  IrBlock* block = irBlockById(insnBlockId(insn));
  if (insn->link.prev == &block->nodes) {
    block->pageBase = 0xFFFFFFFF;
    block->lastPage = 0xFFFFF;
    block->lastPageRef = 255;
  } else {
    GuestInsn* last = insnOfLink(insn->link.prev);
    block->lastPage = (block->guestStart + insnOffset(last) + insnLength(last) - 1) >> 12;
  }
  IrListLink* l = &insn->link;
  while (l != &block->nodes) {
    IrListLink* next = l->next;
    listRemove(l);
    l = next;
  }
}

void notePageOfInsn(IrBlock* block, GuestInsn* insn, InstallRecord* record) {
  u32 b = insnOffset(insn) + insnLength(insn) - 1;
  if ((block->pageBase >> 12) == ((block->pageBase + b) >> 12)) return;
  u32 last = block->guestStart + b;
  block->lastPage = last >> 12;
  block->lastPageRef = (u8)addPageRefByOffset(record, last, last);
}

void clearRegionWords(IrBlock* block) {
  block->priority = 0;
  block->regionFlags0 = 0;
  block->regionFlags1 = 0;
  block->callStack = 0;
  block->exitKind = 0;
}

u32 guestInsnAddress(const GuestInsn* insn) {
  return currentTranslatorState()->blocks[insnBlockId(insn)].guestStart + insnOffset(insn);
}

u32 guestInsnEndAddress(const GuestInsn* insn) { return guestInsnAddress(insn) + insnLength(insn); }

u32 isNotPseudoInsn(const GuestInsn* insn) { return (insn->attributes & kInsnPseudo) ? 0 : 1; }

void giveUpRegionAt(IrBlock* block) {
  currentTranslatorState()->guestInsnCount = 0;
  u32 pc = block->guestStart;
  HotCounterEntry* e = &HotCounterTable[hotCounterIndex(pc)];
  e->tag = hotCounterTag(pc);
  e->count = (s16)hotThreshold;
  checkStack(0);
  __builtin_unreachable();
}

// Blocks and edges of a translation unit: making them under the unit's
// limits, the edge-list operations every pass uses, the unit's list heads
// and the register-state record.
#include "xlate/front/ir_block.h"

#include "runtime/rtlibc.h"
#include "xlate/front/translator_state.h"

IrEdge* irEdge(u32 index) { return &currentTranslatorState()->edges[index]; }
IrBlock* irBlockById(u32 id) { return &currentTranslatorState()->blocks[id]; }
IrBlock* blockListHead() { return asBlock(&currentTranslatorState()->blockList); }

void appendToBlockList(IrBlock* block) {
  IrBlock* head = blockListHead();
  block->next = head;
  block->prev = head->prev;
  head->prev->next = block;
  head->prev = block;
}

IrBlock* newIrBlock() {
  TranslatorThreadState* s = currentTranslatorState();
  checkLimit(s->blockCount >= kMaxIrBlocks, s->options0, s->options1, kAbandonBlocks);
  u32 id = s->blockCount++;
  IrBlock* b = &s->blocks[id];
  rtMemset(b, 0, sizeof(IrBlock));
  b->id = (u8)id;
  b->next = b->prev = b;
  b->traceNext = b->tracePrev = b;
  // The node list starts empty, so that the block can take nodes or
  // instructions at once.
  listInit(&b->nodes);
  b->stateFlags = kBlockLinked | kBlockPendingLowering;
  b->kept = 1;
  b->traceNumber = kTraceNone;
  return b;
}

IrEdge* addIrEdge(IrBlock* source, IrBlock* target) {
  TranslatorThreadState* s = currentTranslatorState();
  u32 index = s->edgeCount++;
  checkLimit(s->edgeCount >= kIrEdgeLimit, s->options0, s->options1, kAbandonEdges);
  IrEdge* e = &s->edges[index];
  rtMemset(e, 0, sizeof(IrEdge));
  e->source = source->id;
  e->target = target->id;
  e->nextOut = source->firstOutEdge;
  source->firstOutEdge = (u8)index;
  e->nextIn = target->firstInEdge;
  target->firstInEdge = (u8)index;
  return e;
}

namespace {

u32 edgeIndex(const TranslatorThreadState* s, const IrEdge* e) { return (u32)(e - s->edges); }

}  // namespace

// A block has at most two out-edges: when the edge is not the first, it is
// the second, and the first's next becomes 0.
void removeFromOutList(IrEdge* edge) {
  TranslatorThreadState* s = currentTranslatorState();
  IrBlock* source = &s->blocks[edge->source];
  u32 index = edgeIndex(s, edge);
  if (source->firstOutEdge == index)
    source->firstOutEdge = edge->nextOut;
  else if (source->firstOutEdge)
    s->edges[source->firstOutEdge].nextOut = 0;
}

void removeFromInList(IrEdge* edge) {
  TranslatorThreadState* s = currentTranslatorState();
  IrBlock* target = &s->blocks[edge->target];
  u32 index = edgeIndex(s, edge);
  if (target->firstInEdge == index) {
    target->firstInEdge = edge->nextIn;
    return;
  }
  for (u32 i = target->firstInEdge; i; i = s->edges[i].nextIn) {
    if (s->edges[i].nextIn == index) {
      s->edges[i].nextIn = edge->nextIn;
      return;
    }
  }
}

void retargetIrEdge(IrEdge* edge, IrBlock* target) {
  TranslatorThreadState* s = currentTranslatorState();
  u32 index = edgeIndex(s, edge);
  removeFromInList(edge);
  removeFromOutList(edge);
  IrBlock* source = &s->blocks[edge->source];
  edge->target = target->id;
  edge->nextIn = target->firstInEdge;
  target->firstInEdge = (u8)index;
  edge->nextOut = source->firstOutEdge;
  source->firstOutEdge = (u8)index;
}

u32 countInEdges(const IrBlock* block) {
  TranslatorThreadState* s = currentTranslatorState();
  u32 n = 0;
  for (u32 i = block->firstInEdge; i; i = s->edges[i].nextIn) n++;
  return n;
}

void moveOutEdges(IrBlock* newOwner, IrBlock* oldOwner) {
  TranslatorThreadState* s = currentTranslatorState();
  newOwner->firstOutEdge = oldOwner->firstOutEdge;
  for (u32 i = newOwner->firstOutEdge; i; i = s->edges[i].nextOut) s->edges[i].source = newOwner->id;
  oldOwner->firstOutEdge = 0;
}

void unlinkBlockEdges(IrBlock* block) {
  TranslatorThreadState* s = currentTranslatorState();
  for (u32 i = block->firstInEdge; i; i = s->edges[i].nextIn) removeFromOutList(&s->edges[i]);
  for (u32 i = block->firstOutEdge; i; i = s->edges[i].nextOut) removeFromInList(&s->edges[i]);
  block->firstInEdge = 0;
  block->firstOutEdge = 0;
  block->stateFlags &= (u8)~kBlockLinked;
}

void initUnitLists(TranslatorThreadState* state) {
  state->blockCount = 0;
  IrBlock* head = asBlock(&state->blockList);
  state->blockList.next = state->blockList.prev = head;
  state->blockList.traceNext = state->blockList.tracePrev = head;
  state->edgeCount = 1;
  state->traceList.next = state->traceList.prev = asTrace(&state->traceList);
  state->traceCount = 0;
  state->unitFlags = 0;
}

void newRegisterStateRecord(TranslatorThreadState* state) {
  state->virtualRegCount = 128;
  RegisterStateRecord* r = (RegisterStateRecord*)arenaTake(&state->nodeArena, sizeof(RegisterStateRecord), 16);
  rtMemset(r, 0, sizeof(RegisterStateRecord));
  r->header = kRegisterStateHeader;
  for (u32 n = 2; n <= 9; n++) setRegisterClass(r, n, kRegisterClassX87);
  for (u32 n = kRegNumXmm0; n <= kRegNumXmm0 + 7; n++) setRegisterClass(r, n, kRegisterClassVector);
  for (u32 n = kRegNumGuestS0; n <= 229; n++) setRegisterClass(r, n, kRegisterClassVector);
  state->registerState = r;
}

// Traces and block ends. formTraces groups the ordered blocks into chains
// that the back end lays out one after another, choosing at each
// conditional branch which successor falls through (and turning the
// block's final jump to match); removeEmptyTraceBlocks drops traces that
// nothing reaches; the block-end pass removes jumps to the next block of a
// trace, sends jumps to a lone exit jump straight to its target, and adds
// a jump where a trace does not fall into its successor.
#include "codecache/install.h"
#include "runtime/log.h"
#include "xlate/front/front_passes.h"
#include "xlate/front/neighbour_services.h"

namespace {

TranslatorThreadState* st() { return currentTranslatorState(); }
IrEdge* edgeAt(u32 i) { return &st()->edges[i]; }
IrBlock* target(const IrEdge* e) { return irBlockById(e->target); }
u32 traceIndex(const Trace* t) { return (u32)(t - st()->traces); }

struct JumpPair {
  u16 a, b;
};
const JumpPair kInverse[] = {
    {X86_JB, X86_JNB}, {X86_JBE, X86_JNBE}, {X86_JL, X86_JNL}, {X86_JLE, X86_JNLE},
    {X86_JO, X86_JNO}, {X86_JP, X86_JNP},   {X86_JS, X86_JNS}, {X86_JZ, X86_JNZ},
};

u32 inverseJump(u32 cls) {
  for (const JumpPair& p : kInverse) {
    if (p.a == cls) return p.b;
    if (p.b == cls) return p.a;
  }
  fatalInternalError();
}

bool isJumpToBlock(const IrNode* n) { return n && n->x86Class == X86_JMP && n->operands[0] == RegIdImmediate; }

bool qualifies(IrBlock* t, u32 needSinglePredecessor) {
  if (t->traceNumber != kTraceNone || (t->entryFlags & kBlockNoTraceSuccessor)) return false;
  return !needSinglePredecessor || countInEdges(t) == 1;
}

bool trivial(IrBlock* t) {
  if (blockNodesEmpty(t)) return true;
  IrNode* f = firstNode(t);
  return f == lastNode(t) && isJumpToBlock(f);
}

void appendToChain(Trace* t, IrBlock* b) {
  IrBlock* head = traceChainHead(t);
  b->traceNext = head;
  b->tracePrev = head->tracePrev;
  head->tracePrev->traceNext = b;
  head->tracePrev = b;
  b->traceNumber = (u8)traceIndex(t);
}

void leaveChain(IrBlock* b) {
  b->tracePrev->traceNext = b->traceNext;
  b->traceNext->tracePrev = b->tracePrev;
  b->traceNext = b->tracePrev = nullptr;
  b->traceNumber = kTraceNone;
}

Trace* newTrace(TraceListHead* list) {
  TranslatorThreadState* s = st();
  s->traceCount++;
  checkLimit(s->traceCount >= kMaxTraces + 1, s->options0, s->options1, kAbandonTraces);
  Trace* t = &s->traces[s->traceCount - 1];
  t->flags &= (u8)~1u;
  t->chain.next = t->chain.prev = asBlock(&t->chain);
  t->chain.traceNext = t->chain.tracePrev = asBlock(&t->chain);
  Trace* h = asTrace(list);
  t->next = h;
  t->prev = h->prev;
  h->prev->next = t;
  h->prev = t;
  return t;
}

void unlinkEdge(IrEdge* e) {
  removeFromInList(e);
  removeFromOutList(e);
}

// A block of a dropped trace gives up its exit, or its edges into other
// traces.
void giveUpLinks(IrBlock* b, u32 trace) {
  IrNode* last = lastNode(b);
  if (last && (b->entryFlags & kBlockDirectExit)) {
    clearExitEntryFlag(&st()->installRecord, last->imm0);
    return;
  }
  if (last && (X86ClassFlagTable[last->x86Class] & kClassConditional)) {
    for (u32 i = b->firstOutEdge; i;) {
      IrEdge* e = edgeAt(i);
      i = e->nextOut;
      if (target(e)->traceNumber != trace) unlinkEdge(e);
    }
    return;
  }
  if (b->firstOutEdge) {
    IrEdge* e = edgeAt(b->firstOutEdge);
    if (target(e)->traceNumber != trace) unlinkEdge(e);
  }
}

void dropBlock(IrBlock* b) {
  b->kept = 0;
  b->traceNumber = kTraceNone;
}

bool holdsEntry(Trace* t) {
  for (IrBlock* b = traceFirstBlock(t); b != traceChainHead(t); b = b->traceNext)
    if (b->entryFlags & kBlockEntry) return true;
  return false;
}

// The traces that start at a rarely run block that instruction selection
// split off (weight 1: a slow path, such as a VFP element's retry and redo)
// go after all the others, in their order. The hot code stays dense,
// and a test falls through into the code after it instead of jumping over
// its slow path.
void moveColdTracesLast(TraceListHead* traceList) {
  Trace* h = asTrace(traceList);
  Trace* firstMoved = nullptr;
  for (Trace* t = h->next; t != h && t != firstMoved;) {
    Trace* next = t->next;
    IrBlock* first = traceFirstBlock(t);
    if (first->weight <= 1 && (first->entryFlags & kBlockNoTraceSuccessor) && !holdsEntry(t)) {
      t->prev->next = t->next;
      t->next->prev = t->prev;
      t->next = h;
      t->prev = h->prev;
      h->prev->next = t;
      h->prev = t;
      if (!firstMoved) firstMoved = t;
    }
    t = next;
  }
}

}  // namespace

IrBlock* chooseTraceSuccessor(IrBlock* b, u32 needSinglePredecessor) {
  if (!b->firstOutEdge) return nullptr;
  IrEdge* e1 = edgeAt(b->firstOutEdge);
  if (!e1->nextOut) {
    IrBlock* t = target(e1);
    return qualifies(t, needSinglePredecessor) ? t : nullptr;
  }
  IrEdge* e2 = edgeAt(e1->nextOut);
  IrBlock* t1 = target(e1);
  IrBlock* t2 = target(e2);
  bool q1 = qualifies(t1, needSinglePredecessor), q2 = qualifies(t2, needSinglePredecessor);
  IrNode* last = lastNode(b);
  if (!q1 && !q2) {
    if (last && !(last->flags & kNodeFixedBranch)) last->imm0 = (e1->flags & kEdgeJump) ? t1->id : t2->id;
    return nullptr;
  }
  IrEdge* chosen;
  if (q1 && q2) {
    u32 p1 = e1->probability, p2 = e2->probability;
    bool takeFirst = (p2 < p1 && !trivial(t1)) || (p2 >= p1 && trivial(t2));
    chosen = takeFirst ? e1 : e2;
  } else {
    chosen = q1 ? e1 : e2;
  }
  IrEdge* other = chosen == e1 ? e2 : e1;
  if (last && !(last->flags & kNodeFixedBranch)) {
    if (chosen->flags & kEdgeJump) {
      last->x86Class = (u16)inverseJump(last->x86Class);
      chosen->flags &= (u8)~kEdgeJump;
      other->flags |= kEdgeJump;
    }
    last->imm0 = other->target;
  }
  return target(chosen);
}

void formTraces(IrBlockListHead* blockList, TraceListHead* traceList) {
  IrBlock* head = asBlock(blockList);
  for (IrBlock* b = head->next; b != head; b = b->next) {
    if (b->traceNumber != kTraceNone) continue;
    IrBlock* start = b;
    while (start) {
      Trace* t = newTrace(traceList);
      IrBlock* cur = start;
      appendToChain(t, cur);
      while (IrBlock* n = chooseTraceSuccessor(cur, 1)) {
        appendToChain(t, n);
        cur = n;
      }
      start = chooseTraceSuccessor(cur, 0);
    }
  }
  moveColdTracesLast(traceList);
}

void removeEmptyTraceBlocks(TraceListHead* traceList) {
  Trace* h = asTrace(traceList);
  for (Trace* t = h->next; t != h;) {
    Trace* next = t->next;
    u32 index = traceIndex(t);
    IrBlock* chain = traceChainHead(t);
    IrBlock* first = traceFirstBlock(t);
    if (first != chain && !first->firstInEdge && !(first->entryFlags & kBlockEntry)) {
      for (IrBlock* b = first; b != chain; b = b->traceNext) giveUpLinks(b, index);
      for (IrBlock* b = first; b != chain;) {
        IrBlock* n = b->traceNext;
        dropBlock(b);
        b->traceNext = b->tracePrev = nullptr;
        b = n;
      }
      chain->traceNext = chain->tracePrev = chain;
      t->prev->next = t->next;
      t->next->prev = t->prev;
    } else {
      IrBlock* last = traceLastBlock(t);
      if (last != first && last != chain && !last->firstInEdge && !last->firstOutEdge) {
        if (lastNode(last) && (last->entryFlags & kBlockDirectExit))
          clearExitEntryFlag(&st()->installRecord, lastNode(last)->imm0);
        leaveChain(last);
        last->kept = 0;
      }
    }
    t = next;
  }
  IrBlock* head = blockListHead();
  for (IrBlock* b = head->next; b != head;) {
    IrBlock* n = b->next;
    if (!b->kept) {
      b->prev->next = b->next;
      b->next->prev = b->prev;
      b->next = b->prev = b;
    }
    b = n;
  }
}

void insertBlockEndJumps(Trace* t, TraceListHead* traceList) {
  IrBlock* chain = traceChainHead(t);
  IrBlock* first = traceFirstBlock(t);
  if (first == chain) return;
  // A lone empty entry hands its entry over to the block it leads to.
  if (first == traceLastBlock(t) && blockNodesEmpty(first) && (first->entryFlags & kBlockEntry) && first->firstOutEdge) {
    IrBlock* to = target(edgeAt(first->firstOutEdge));
    if (!(to->entryFlags & kBlockEntry) && to->guestStart == first->guestStart) {
      to->entryFlags |= kBlockEntry;
      to->entryIndex = first->entryIndex;
      first->entryFlags &= (u8)~kBlockEntry;
      return;
    }
  }
  for (IrBlock* b = first; b != chain; b = b->traceNext) {
    IrNode* last = lastNode(b);
    if (!last || last->x86Class != X86_JMP || (last->flags & kNodeFixedBranch)) continue;
    IrBlock* n = b->traceNext;
    if (n != chain && countInEdges(n) == 1) listRemove(&last->link);
  }
  IrBlock* l = traceLastBlock(t);
  if (!l->firstOutEdge) {
    IrNode* jmp = firstNode(l);
    if (!jmp || jmp != lastNode(l) || jmp->x86Class != X86_JMP || jmp->operands[0] != RegIdImmediate) return;
    u32 redirected = 0, total = 0;
    u32 single = countInEdges(l) == 1;
    for (u32 i = l->firstInEdge; i; i = edgeAt(i)->nextIn) {
      IrEdge* e = edgeAt(i);
      total++;
      IrBlock* from = irBlockById(e->source);
      IrNode* n = lastNode(from);
      // The source's branch to this block: its last node, or the one before
      // when the source's trace was done first and gave it a JMP to its
      // fall-through after its conditional branch (redirecting that JMP
      // lost the fall-through and left the branch aimed at this block).
      if (n && n->x86Class == X86_JMP && !(n->flags & kNodeFixedBranch) && n->link.prev != &from->nodes)
        for (u32 k = from->firstOutEdge; k; k = edgeAt(k)->nextOut) {
          const IrEdge* o = edgeAt(k);
          if (!(o->flags & kEdgeJump) && o->target == n->imm0 && o->target != l->id) {
            n = nodeOfLink(n->link.prev);
            break;
          }
        }
      if (!n || !(X86ClassFlagTable[n->x86Class] & kClassTransfer) || !(e->flags & kEdgeJump) ||
          (n->flags & kNodeFixedBranch))
        continue;
      bool patchable = ((jmp->flags >> 3) & 3) == 2;
      if (patchable && !single) continue;
      n->imm0 = jmp->imm0;
      n->flags |= jmp->flags & (kNodeFixedBranch | kNodeRelocate);
      if (patchable) n->flags = (n->flags & ~0x18u) | 0x10u;
      redirected++;
    }
    if (total && redirected == total) listRemove(&jmp->link);
    return;
  }
  IrEdge* fall = edgeAt(l->firstOutEdge);
  if ((fall->flags & kEdgeJump) && fall->nextOut) fall = edgeAt(fall->nextOut);
  IrNode* last = lastNode(l);
  Trace* next = t->next;
  bool lastTrace = next == asTrace(traceList);
  IrBlock* nextFirst = lastTrace ? nullptr : traceFirstBlock(next);
  if ((!last || last->x86Class != X86_JMP) && (lastTrace || nextFirst != target(fall))) {
    IrNode* j = irI(l, X86_JMP, fall->target);
    j->flags &= ~(u32)(kNodeFixedBranch | kNodeRelocate);
  }
}

void insertAllBlockEndJumps() {
  TranslatorThreadState* s = st();
  Trace* h = asTrace(&s->traceList);
  for (Trace* t = h->next; t != h; t = t->next) insertBlockEndJumps(t, &s->traceList);
}

void clearExitEntryFlag(InstallRecord* record, u32 handle) {
  record->exits[handle & kExitWordSlotMask].flags &= (u8)~kExitLive;
}

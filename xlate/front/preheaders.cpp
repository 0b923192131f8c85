// Loop pre-headers, call-return matching, edge removal and the
// installation info of each block. The pre-header pass breaks loops that
// cannot stay closed (several entries, or an entry gained by their body),
// gives every remaining loop header a block in front of it, and matches
// returns with calls through a small shadow stack per block, keeping a
// return's edge to the block after its call only when the match is certain.
// Removing an edge leaves its source through an exit block and makes its
// target an entry when it can now be entered from outside.
#include "xlate/front/front_passes.h"
#include "xlate/front/neighbour_services.h"

namespace {

enum : u8 {
  kLoopEntryBreak = 0x10,  // loop-entry flag byte: the loop is to be broken
  kSearchExitBlock = 0x02, // search-flag byte: an exit block made for a call or a return
};
enum : u32 {
  kShadowSlotsShift = 3,
  kShadowSlotsMask = 0xFFFFu << 3,  // four 4-bit slots, bits 3-18, the top first
  kOption0NoCallMatching = 1u << 16,
  kMaxLevels = 8,
};

TranslatorThreadState* st() { return currentTranslatorState(); }
IrEdge* edgeAt(u32 i) { return &st()->edges[i]; }
IrBlock* source(const IrEdge* e) { return irBlockById(e->source); }
IrBlock* target(const IrEdge* e) { return irBlockById(e->target); }

u8& loopEntryFlags(IrBlock* b) { return b->regionFlags1; }
u8& searchFlags(IrBlock* b) { return b->regionBytes[0]; }
// The block's shadow call stack: its priority word and the word after it.
u32 shadow(const IrBlock* b) { return (u32)b->priority | ((u32)b->splitStack << 16); }
void setShadow(IrBlock* b, u32 v) {
  b->priority = (u16)v;
  b->splitStack = (u16)(v >> 16);
}
u32 slots(const IrBlock* b) { return (shadow(b) & kShadowSlotsMask) >> kShadowSlotsShift; }
void setSlots(IrBlock* b, u32 v) { setShadow(b, (shadow(b) & ~kShadowSlotsMask) | ((v & 0xFFFF) << kShadowSlotsShift)); }

void placeAfter(IrBlock* position, IrBlock* b) {
  b->prev = position;
  b->next = position->next;
  position->next->prev = b;
  position->next = b;
}
void placeBefore(IrBlock* position, IrBlock* b) { placeAfter(position->prev, b); }

u32 outEdgeCount(const IrBlock* b) {
  u32 n = 0;
  for (u32 i = b->firstOutEdge; i; i = edgeAt(i)->nextOut) n++;
  return n;
}

IrEdge* newEdge(IrBlock* from, IrBlock* to, u8 flags, u32 prob) {
  IrEdge* e = addIrEdge(from, to);
  e->flags = flags;
  e->probability = (u8)prob;
  return e;
}

// An exit block at the address for a block whose single out-edge keeps
// only a guess of where control goes: the edge loses the jump flag, the
// exit block gets it.
void addMismatchExit(IrBlock* b, u32 address) {
  if (outEdgeCount(b) != 1) return;
  edgeAt(b->firstOutEdge)->flags &= (u8)~kEdgeJump;
  IrBlock* e = newBlockLike(address, b, -2);
  newEdge(b, e, kEdgeJump, 0);
  placeAfter(b, e);
  searchFlags(e) |= kSearchExitBlock;
}

bool isMarkedSite(const GuestInsn* x) { return (x->position >> kPosMarkShift) != 0; }

u32 callIndex(TranslatorThreadState* s, GuestInsn* x) {
  for (u32 i = 1; i < s->callCount; i++)
    if (s->callTable[i] == x) return i;
  if (s->callCount >= kCallTableSize) return 0;
  s->callTable[s->callCount] = x;
  return s->callCount++;
}

u32 matchCallsAndReturns(IrBlock* b, IrBlock** pre) {
  TranslatorThreadState* s = st();
  // 1. The entry state from the forward predecessors.
  bool first = true;
  u32 state = 0;
  for (u32 i = b->firstInEdge; i; i = edgeAt(i)->nextIn) {
    IrEdge* e = edgeAt(i);
    if (e->flags & kEdgeBack) {
      b->entryFlags |= kBlockHomesAtStart;
      continue;
    }
    u32 p = slots(source(e));
    if (first) {
      state = p;
      first = false;
      continue;
    }
    for (u32 k = 0; k < 4; k++)
      if (((state >> (4 * k)) & 0xF) != ((p >> (4 * k)) & 0xF)) state &= ~(0xFu << (4 * k));
  }
  setSlots(b, state);
  // 2. A library-call pseudo instruction with a guest return address
  // begins a block of its own.
  for (IrListLink* l = b->nodes.next; l != &b->nodes; l = l->next) {
    GuestInsn* x = insnOfLink(l);
    if (!(x->attributes & kInsnLibCallReturn)) continue;
    if (l == b->nodes.next) {
      b->entryFlags |= kBlockHomesAtStart;
      continue;
    }
    IrBlock* n = splitBlockAt(b, x);
    n->loopMembers = b->loopMembers;
    placeAfter(b, n);
    newEdge(b, n, kEdgeJump, 128);
    n->entryFlags |= kBlockHomesAtStart;
    break;
  }
  GuestInsn* x = lastInsn(b);
  if (!x) return 0;
  u32 c = insnSuccessorCode(x);
  u32 kind = c & kSuccKindMask;
  bool indirect = (c & 4) && !(c & kSuccTarget);
  // 3. The last instruction: calls push, returns pop.
  if (kind == kSuccCall || (kind == kSuccIndirect && !(c & kSuccTarget) && isMarkedSite(x)) ||
      (kind == kSuccReturn && isMarkedSite(x))) {
    if (!(s->options0 & kOption0NoCallMatching)) {
      u32 index = callIndex(s, x);
      setSlots(b, ((slots(b) << 4) | index) & 0xFFFF);
    }
  }
  if (indirect) addMismatchExit(b, guestInsnAddress(x));
  if (kind != kSuccReturn) return 0;
  u32 t = slots(b) & 0xF;
  setSlots(b, slots(b) >> 4);
  x->matchedCall = nullptr;
  if (!b->firstOutEdge) return 0;
  IrEdge* ret = edgeAt(b->firstOutEdge);
  if (ret->nextOut) {
    IrEdge* second = edgeAt(ret->nextOut);
    ret = (ret->flags & kEdgeJump) ? second : ret;
  }
  IrBlock* to = target(ret);
  if (t && s->callTable[t] && guestInsnEndAddress(s->callTable[t]) == to->guestStart) {
    x->matchedCall = s->callTable[t];
    addMismatchExit(b, guestInsnAddress(x));
    return 0;
  }
  if (blockNodesEmpty(to)) {
    removeFromInList(ret);
    removeFromOutList(ret);
    to->stateFlags &= (u8)~kBlockLinked;
    to->prev->next = to->next;
    to->next->prev = to->prev;
    to->next = to->prev = to;
    return 0;
  }
  return removeEdge(ret, pre);
}

u32 countBackIn(const IrBlock* b, bool back) {
  u32 n = 0;
  for (u32 i = b->firstInEdge; i; i = edgeAt(i)->nextIn)
    if (((edgeAt(i)->flags & kEdgeBack) != 0) == back) n++;
  return n;
}

}  // namespace

u32 removeEdge(IrEdge* e, IrBlock** pre) {
  TranslatorThreadState* s = st();
  IrBlock* from = source(e);
  IrBlock* to = target(e);
  u8 jumpFlag = e->flags & kEdgeJump;
  removeFromInList(e);
  removeFromOutList(e);
  if (!(to->entryFlags & kBlockEntry)) {
    bool toStep3 = false;
    if (!to->firstInEdge) {
      u32 index = addBlockEntry(&s->installRecord, to->guestStart);
      checkLimit(index == 255, s->options0, s->options1, kAbandonEdgeRemovalEntry);
      to->entryFlags |= kBlockEntry;
      to->loopByte |= kLoopByteEntry;
      to->entryIndex = (u8)index;
      toStep3 = true;
    } else {
      if ((to->stateFlags & kBlockLoopHeader) && !(loopEntryFlags(to) & kLoopEntryBreak)) {
        if (countBackIn(to, true) == 0) {
          to->stateFlags &= (u8)~kBlockLoopHeader;
          to->loopByte &= (u8)~kLoopLevelMask;
        } else if (countBackIn(to, false) > 0) {
          toStep3 = true;
        }
      }
      if (!toStep3 && (to->stateFlags & kBlockLoopHeader))
        checkLimit(countBackIn(to, false) == 0, s->options0, s->options1, kAbandonEdgeRemovalLoop);
      if (!toStep3) {
        bool entryPredecessor = false;
        for (u32 i = to->firstInEdge; i; i = edgeAt(i)->nextIn)
          if (source(edgeAt(i))->entryFlags & kBlockEntry) entryPredecessor = true;
        if (!entryPredecessor) {
          u32 index = addBlockEntry(&s->installRecord, to->guestStart);
          if (index != 255) {
            IrBlock* n = newBlockLike(to->guestStart, to, -1);
            placeBefore(to, n);
            newEdge(n, to, kEdgeJump, 128);
            n->entryFlags |= kBlockEntry;
            n->loopByte |= kLoopByteEntry;
            n->entryIndex = (u8)index;
            setSlots(n, 0);
          }
        }
      }
    }
  }
  if (from->firstOutEdge) {
    IrBlock* x = newBlockLike(to->guestStart, from, -2);
    newEdge(from, x, jumpFlag, 0);
    placeAfter(from, x);
  }
  u32 marked = 0;
  for (u32 i = 0; i < s->loopCount && i < kMaxLevels; i++) {
    if (!(to->loopMembers & (1u << i)) || !pre || !pre[i] || !pre[i]->firstOutEdge) continue;
    IrBlock* h = target(edgeAt(pre[i]->firstOutEdge));
    if ((h->stateFlags & kBlockLoopHeader) && !(loopEntryFlags(h) & kLoopEntryBreak)) {
      loopEntryFlags(h) |= kLoopEntryBreak;
      marked = 1;
    }
  }
  return marked;
}

void insertPreheaders(TranslatorThreadState* s) {
  IrBlock* pre[kMaxLevels];
restart:
  for (u32 i = 0; i < kMaxLevels; i++) pre[i] = nullptr;
  s->callCount = 1;
  s->callTable[0] = nullptr;
  IrBlock* head = blockListHead();
  for (IrBlock* b = head->next; b != head; b = b->next) {
    if (loopEntryFlags(b) & kLoopEntryBreak) {
      u32 again = 0;
      for (;;) {
        u32 back = 0;
        for (u32 i = b->firstInEdge; i && !back; i = edgeAt(i)->nextIn)
          if (edgeAt(i)->flags & kEdgeBack) back = i;
        if (!back) break;
        again |= removeEdge(edgeAt(back), pre);
      }
      b->stateFlags &= (u8)~kBlockLoopHeader;
      b->loopByte &= (u8)~kLoopLevelMask;
      loopEntryFlags(b) &= (u8)~kLoopEntryBreak;
      if (again) goto restart;
    }
    if (b->stateFlags & kBlockLoopHeader) {
      u32 level = b->loopByte & kLoopLevelMask;
      IrBlock* only = nullptr;
      u32 forward = 0;
      for (u32 i = b->firstInEdge; i; i = edgeAt(i)->nextIn) {
        if (edgeAt(i)->flags & kEdgeBack) continue;
        forward++;
        only = source(edgeAt(i));
      }
      GuestInsn* pl = forward == 1 ? lastInsn(only) : nullptr;
      if (forward == 1 && outEdgeCount(only) == 1 && (!pl || (insnSuccessorCode(pl) & (kSuccFallThrough | kSuccTarget)))) {
        pre[level] = only;
      } else {
        IrBlock* h = newBlockLike(b->guestStart, b, -1);
        h->loopMembers = (u8)(b->loopMembers & ~(1u << level));
        for (;;) {
          u32 fwd = 0;
          for (u32 i = b->firstInEdge; i && !fwd; i = edgeAt(i)->nextIn)
            if (!(edgeAt(i)->flags & kEdgeBack)) fwd = i;
          if (!fwd) break;
          retargetIrEdge(edgeAt(fwd), h);
        }
        placeBefore(b, h);
        newEdge(h, b, kEdgeJump, 128);
        checkStack(matchCallsAndReturns(h, nullptr) == 0);
        pre[level] = h;
      }
      b->entryFlags |= kBlockHomesAtStart;
    }
    if (matchCallsAndReturns(b, pre)) goto restart;
  }
}

void recordBlockInstallInfo(IrBlock* b, InstallRecord* record) {
  TranslatorThreadState* s = st();
  if (!b->firstInEdge && (b->firstOutEdge || !blockNodesEmpty(b))) {
    if (blockNodesEmpty(b)) {
      IrBlock* succ = target(edgeAt(b->firstOutEdge));
      b->pageBase = succ->pageBase;
      b->firstPageRef = succ->firstPageRef;
      b->lastPageRef = succ->firstPageRef;
      b->lastPage = succ->pageBase >> 12;
    }
    u32 index = addBlockEntry(record, b->guestStart);
    b->entryFlags |= kBlockEntry;
    b->loopByte |= kLoopByteEntry;
    b->entryIndex = (u8)index;
  }
  IrEdge* e1 = b->firstOutEdge ? edgeAt(b->firstOutEdge) : nullptr;
  IrEdge* e2 = e1 && e1->nextOut ? edgeAt(e1->nextOut) : nullptr;
  SourceRange* lastRange = nullptr;
  IrListLink* l = b->nodes.next;
  while (l != &b->nodes) {
    GuestInsn* f = insnOfLink(l);
    GuestInsn* last = f;
    u32 length = insnLength(f);
    IrListLink* n = l->next;
    while (n != &b->nodes) {
      GuestInsn* y = insnOfLink(n);
      if (insnWordOffset(y) != insnWordOffset(last) + insnLength(last)) break;
      length += insnLength(y);
      last = y;
      n = n->next;
    }
    u32 c = insnSuccessorCode(last);
    u32 flags = 0;
    if ((c & kSuccFallThrough) && (c & kSuccTarget) && e1 && e2) {
      IrEdge* jump = (e1->flags & kEdgeJump) ? e1 : e2;
      IrEdge* fall = jump == e1 ? e2 : e1;
      s32 offset = (s32)(last->branchTarget - guestInsnAddress(last));
      if (jump->probability == fall->probability)
        flags = 512;
      else if ((jump->probability > fall->probability && offset >= 0) ||
               (fall->probability > jump->probability && offset < 0))
        flags = 256;
    }
    u32 read = b->pageBase + insnOffset(f);
    if ((read >> 12) != (b->pageBase >> 12)) read = (b->lastPage << 12) | (read & 0xFFF);
    u32 lastPage = (guestInsnAddress(last) + insnLength(last) - 1) >> 12;
    u32 index = addSourceRange(record, guestInsnAddress(f), read, lastPage, length, flags,
                               (u32)(uptr)(s->insnWords + insnWordOffset(f)));
    lastRange = &record->sourceRanges[index];
    lastRange->flags |= 0x1000;
    lastRange->item0 = b->bias;
    if (e1 && !e2 && !(c & (kSuccFallThrough | kSuccTarget))) {
      lastRange->flags |= 0x4000;
      lastRange->itemWord = target(e1)->guestStart;
    }
    l = n;
  }
  if (!lastRange) return;
  if (e1 && e2) {
    IrEdge* both[2] = {e1, e2};
    for (IrEdge* e : both)
      if (blockNodesEmpty(target(e))) lastRange->flags |= (e->flags & kEdgeJump) ? 0x400 : 0x800;
  } else if (!e1) {
    GuestInsn* x = lastInsn(b);
    if (x && (insnSuccessorCode(x) & (kSuccFallThrough | kSuccTarget))) lastRange->flags |= 0x400;
  }
}

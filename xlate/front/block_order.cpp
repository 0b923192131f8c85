// Block ordering: blockList is rebuilt in a topological order of the
// forward edges. Blocks that wait on cycles are resolved as loops, up to
// eight levels: a loop's body is gathered by a depth-first search, a loop
// with several entries is broken at one of them (its inside in-edges become
// back edges and it gets a pre-header later), and a loop with one entry
// gets a header, a level and back edges. Each block's entry and guest
// source ranges are recorded for installation in placement order.
#include "xlate/front/front_passes.h"
#include "xlate/front/neighbour_services.h"

namespace {

enum : u8 {
  kSearchOnPath = 0x10,  // search-flag byte: on the current search path
  kSearchReached = 0x40, // reached from a placed block
  kLoopEntryBreak = 0x10,// loop-entry flag byte: chosen entry of a loop with several entries
};
enum : u32 {
  kMaxLoopLevels = 8,
  kSmallLoopExitShare = 5,
  kLoopNestingCap = 480,
};

TranslatorThreadState* st() { return currentTranslatorState(); }
IrEdge* edgeAt(u32 i) { return &st()->edges[i]; }
IrBlock* target(const IrEdge* e) { return irBlockById(e->target); }
IrBlock* source(const IrEdge* e) { return irBlockById(e->source); }

// The unplaced in-edge count and the flag bytes that ordering keeps in a
// block's region words.
u8& unplaced(IrBlock* b) { return b->regionFlags0; }
u8& loopEntryFlags(IrBlock* b) { return b->regionFlags1; }
u8& searchFlags(IrBlock* b) { return b->regionBytes[0]; }

// A circular list of blocks waiting to be placed, through their list links.
struct Waiting {
  IrBlockListHead head;
  IrBlock* first() { return head.next; }
  IrBlock* end() { return asBlock(&head); }
};

void unlinkBlock(IrBlock* b) {
  b->prev->next = b->next;
  b->next->prev = b->prev;
}

void appendTo(IrBlock* head, IrBlock* b) {
  b->next = head;
  b->prev = head->prev;
  head->prev->next = b;
  head->prev = b;
}

struct Ordering {
  TranslatorThreadState* s;
  u32 record;
  Waiting waiting;
  IrBlock* cursor;  // the last block the placement walk handled (the list head before the first)
  u32 noted;        // the working word: 0x20 when a loop-entry block was placed

  void place(IrBlock* b) {
    unlinkBlock(b);
    appendTo(blockListHead(), b);
  }

  void lowerUnplaced(IrBlock* t) {
    searchFlags(t) |= kSearchReached;
    if (unplaced(t) && --unplaced(t) == 0) place(t);
  }

  // Step 2: walk blockList from where the walk last stopped.
  void walk() {
    IrBlock* head = blockListHead();
    for (IrBlock* b = cursor->next; b != head; b = b->next) {
      cursor = b;
      if (record) recordBlockInstallInfo(b, &s->installRecord);
      if (loopEntryFlags(b) & kLoopEntryBreak) noted |= 0x20;
      for (u32 i = b->firstOutEdge; i; i = edgeAt(i)->nextOut) {
        IrEdge* e = edgeAt(i);
        if (e->flags & kEdgeBack) continue;
        lowerUnplaced(target(e));
      }
    }
  }

  // The loop search from one block; returns the new member count.
  u32 collectLoopBody(IrBlock* b, u8 bit, IrBlock** members, u32 count) {
    checkStack(nativeStackGuardHolds());
    searchFlags(b) |= kSearchOnPath;
    bool leadsBack = false;
    for (u32 i = b->firstOutEdge; i; i = edgeAt(i)->nextOut) {
      IrEdge* e = edgeAt(i);
      if (e->flags & kEdgeBack) continue;
      IrBlock* t = target(e);
      if (t->loopMembers & bit) {
        leadsBack = true;
      } else if (searchFlags(t) & kSearchOnPath) {
        continue;
      } else {
        u32 before = count;
        count = collectLoopBody(t, bit, members, count);
        if (count > before) leadsBack = true;
      }
    }
    searchFlags(b) &= (u8)~kSearchOnPath;
    if (leadsBack && !(b->loopMembers & bit)) {
      b->loopMembers |= bit;
      members[count++] = b;
    }
    return count;
  }

  bool inLoop(const IrBlock* b, u8 bit) { return (b->loopMembers & bit) != 0; }

  // 1 when the loop has a single entry; 0 when one of several entries was
  // made the place to start again.
  u32 resolveLoopEntries(u8 bit, IrBlock** members, u32 count) {
    bool small = !(s->unitFlags & kUnitSmallLoop);
    for (u32 k = 0; k < count && small; k++) {
      u32 out = 0;
      for (u32 i = members[k]->firstOutEdge; i; i = edgeAt(i)->nextOut)
        if (!inLoop(target(edgeAt(i)), bit)) out += edgeAt(i)->probability;
      if (out > kSmallLoopExitShare) small = false;
    }
    IrBlock* entries[kMaxIrBlocks];
    u32 insideCounts[kMaxIrBlocks];
    u32 n = 0;
    for (u32 k = 0; k < count; k++) {
      u32 inside = 0;
      bool outside = false;
      for (u32 i = members[k]->firstInEdge; i; i = edgeAt(i)->nextIn) {
        if (inLoop(source(edgeAt(i)), bit))
          inside++;
        else
          outside = true;
      }
      if (outside) {
        entries[n] = members[k];
        insideCounts[n++] = inside;
      }
    }
    if (n >= 2) {
      IrBlock* chosen = entries[0];
      for (u32 k = 0; k < n; k++)
        if (insideCounts[k]) chosen = entries[k];
      loopEntryFlags(chosen) |= kLoopEntryBreak;
      for (u32 i = chosen->firstInEdge; i; i = edgeAt(i)->nextIn) {
        IrEdge* e = edgeAt(i);
        if (!inLoop(source(e), bit) || (e->flags & kEdgeBack)) continue;
        e->flags |= kEdgeBack;
        lowerUnplaced(chosen);
      }
      for (u32 k = 0; k < count; k++) members[k]->loopMembers &= (u8)~bit;
      return 0;
    }
    if (small) s->unitFlags |= kUnitSmallLoop;
    return 1;
  }

  // Step 4: the waiting blocks sit on cycles.
  void resolveCycles() {
    IrBlock* candidates[kMaxIrBlocks];
    u32 n = 0;
    for (IrBlock* b = waiting.first(); b != waiting.end(); b = b->next)
      if (searchFlags(b) & kSearchReached) candidates[n++] = b;
    for (u32 k = 0;; k++) {
      if (s->loopCount >= kMaxLoopLevels) {
        u32 limit = s->guestInsnCount ? s->guestInsnCount - 1 : kLoopNestingCap;
        if (limit > kLoopNestingCap) limit = kLoopNestingCap;
        checkLimit(1, s->options0, optSetMaxFpInsns(optSetMaxInsns(s->options1, limit), limit), kAbandonLoopNesting);
      }
      checkStack(k < n);
      IrBlock* c = candidates[k];
      for (;;) {
        if (unplaced(c) == 0) return;
        u32 level = s->loopCount;
        u8 bit = (u8)(1u << level);
        c->loopMembers |= bit;
        checkStack(nativeStackGuardHolds());
        IrBlock* members[kMaxIrBlocks];
        // The candidate is the search's start: its own membership bit makes
        // every path back to it count.
        u32 count = 0;
        searchFlags(c) |= kSearchOnPath;
        bool any = false;
        for (u32 i = c->firstOutEdge; i; i = edgeAt(i)->nextOut) {
          IrEdge* e = edgeAt(i);
          if (e->flags & kEdgeBack) continue;
          IrBlock* t = target(e);
          if (t->loopMembers & bit) {
            any = true;
          } else if (!(searchFlags(t) & kSearchOnPath)) {
            u32 before = count;
            count = collectLoopBody(t, bit, members, count);
            if (count > before) any = true;
          }
        }
        searchFlags(c) &= (u8)~kSearchOnPath;
        if (!any) {
          c->loopMembers &= (u8)~bit;
          break;
        }
        members[count++] = c;
        if (!resolveLoopEntries(bit, members, count)) {
          if (unplaced(c) == 0) return;
          continue;
        }
        c->loopByte = (u8)((c->loopByte & ~kLoopLevelMask) | level);
        c->stateFlags |= kBlockLoopHeader;
        s->loopCount++;
        s->unitFlags |= kUnitHasLoop;
        for (u32 i = c->firstInEdge; i; i = edgeAt(i)->nextIn) {
          IrEdge* e = edgeAt(i);
          if (!(source(e)->loopMembers & bit) || (e->flags & kEdgeBack)) continue;
          e->flags |= kEdgeBack;
          lowerUnplaced(c);
        }
        if (unplaced(c) == 0) return;
        break;
      }
    }
  }

  void run() {
    s->loopCount = 0;
    IrBlock* head = blockListHead();
    waiting.head.next = waiting.head.prev = waiting.end();
    while (head->next != head) {
      IrBlock* b = head->next;
      unlinkBlock(b);
      appendTo(waiting.end(), b);
    }
    for (IrBlock* b = waiting.first(); b != waiting.end();) {
      IrBlock* next = b->next;
      unplaced(b) = (u8)countInEdges(b);
      searchFlags(b) &= (u8)~kSearchReached;
      if (unplaced(b) == 0) place(b);
      b = next;
    }
    cursor = head;
    for (;;) {
      walk();
      if (waiting.first() == waiting.end()) break;
      resolveCycles();
    }
    if (record) sortSourceRanges(&s->installRecord);
    s->preheaderFlags |= noted;
  }
};

}  // namespace

void orderRegionBlocks(u32 record, TranslatorThreadState* state) {
  Ordering o;
  o.s = state;
  o.record = record;
  o.noted = 0;
  o.run();
}

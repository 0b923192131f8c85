// The unit verifier: the shape every pass must leave behind. Edge lists are
// consistent (each edge in its source's out-list and its target's in-list,
// both ends in blockList), a block has at most two out-edges and one jump
// flag among them, forward edges run forward in blockList once the blocks
// are ordered, a guard is its block's last instruction, and after the
// block-end pass every out-edge is reached by the block's final jump, by
// falling into the next block of the layout, or by a JMP.
#include "xlate/front/front_passes.h"
#include "xlate/front/ir_dump.h"

const char* const UnitPassNames[kPassCount] = {
    "region selection", "block ordering", "control-flow simplification", "pre-headers",
    "flag liveness",    "instruction selection", "register mapping", "back end", "block ends",
};

namespace {

enum : u32 { kOpcodeGuard = 668 };

struct Verifier {
  TranslatorThreadState* s;
  IrText* out;
  u32 pass;
  u32 faults;
  s32 position[kMaxIrBlocks];  // place in blockList, -1 when not listed

  void fault(const char* format, u32 a, u32 b = 0, u32 c = 0) {
    faults++;
    if (!out) return;
    irTextAppend(out, "verify after %s: ", UnitPassNames[pass]);
    irTextAppend(out, format, a, b, c);
    irTextAppend(out, "\n");
  }

  bool validEdge(u32 i) { return i > 0 && i < s->edgeCount && i < kIrEdgeSlots; }

  bool inList(u32 list, u32 edge, bool outList) {
    u32 steps = 0;
    for (u32 i = list; i && steps < kIrEdgeSlots; i = outList ? s->edges[i].nextOut : s->edges[i].nextIn, steps++)
      if (i == edge) return true;
    return false;
  }

  // blockList: consistent links, each block once, no more than the array.
  bool walkList() {
    for (u32 i = 0; i < kMaxIrBlocks; i++) position[i] = -1;
    IrBlock* head = blockListHead();
    u32 n = 0;
    for (IrBlock* b = head->next; b != head; b = b->next) {
      if (b < s->blocks || b >= s->blocks + s->blockCount) {
        fault("blockList holds a pointer outside the block array after %u blocks", n);
        return false;
      }
      if (b->next->prev != b || b->prev->next != b) fault("block %u has inconsistent list links", b->id);
      if (position[b->id] >= 0) {
        fault("block %u is twice in blockList", b->id);
        return false;
      }
      position[b->id] = (s32)n++;
    }
    return true;
  }

  void checkEdges(IrBlock* b) {
    u32 outs = 0, jumps = 0, steps = 0;
    for (u32 i = b->firstOutEdge; i; i = s->edges[i].nextOut) {
      if (!validEdge(i) || ++steps > 2 + 1) {
        fault("block %u has a bad or overlong out-list at edge %u", b->id, i);
        return;
      }
      const IrEdge& e = s->edges[i];
      outs++;
      if (e.flags & kEdgeJump) jumps++;
      if (e.source != b->id) fault("edge %u in block %u's out-list names source %u", i, b->id, e.source);
      if (e.target >= s->blockCount || position[e.target] < 0) {
        fault("edge %u of block %u leads to block %u outside blockList", i, b->id, e.target);
        continue;
      }
      if (!inList(s->blocks[e.target].firstInEdge, i, false))
        fault("edge %u of block %u is missing from block %u's in-list", i, b->id, e.target);
      if (pass >= kPassOrder && !(e.flags & kEdgeBack) && position[e.target] <= position[b->id])
        fault("forward edge %u runs from block %u back to block %u", i, b->id, e.target);
    }
    if (outs > 2) fault("block %u has %u out-edges", b->id, outs);
    if (jumps > 1) fault("block %u has %u edges with the jump flag", b->id, jumps);
    steps = 0;
    for (u32 i = b->firstInEdge; i; i = s->edges[i].nextIn) {
      if (!validEdge(i) || ++steps > kIrEdgeSlots) {
        fault("block %u has a bad in-list at edge %u", b->id, i);
        return;
      }
      const IrEdge& e = s->edges[i];
      if (e.target != b->id) fault("edge %u in block %u's in-list names target %u", i, b->id, e.target);
      if (e.source >= s->blockCount || position[e.source] < 0) {
        fault("edge %u into block %u comes from block %u outside blockList", i, b->id, e.source);
        continue;
      }
      if (!inList(s->blocks[e.source].firstOutEdge, i, true))
        fault("edge %u into block %u is missing from block %u's out-list", i, b->id, e.source);
    }
  }

  void checkInsns(IrBlock* b) {
    u32 steps = 0;
    for (IrListLink* l = b->nodes.next; l != &b->nodes; l = l->next) {
      if (++steps > 1024 || l->next->prev != l) {
        fault("block %u has a broken instruction list", b->id);
        return;
      }
      GuestInsn* insn = insnOfLink(l);
      if (insnBlockId(insn) != b->id) fault("an instruction of block %u names block %u", b->id, insnBlockId(insn));
      if (insnOpcodeId(insn) == kOpcodeGuard && l->next != &b->nodes)
        fault("block %u has a guard before its last instruction", b->id);
    }
  }

  void checkNodes(IrBlock* b) {
    u32 steps = 0;
    for (IrListLink* l = b->nodes.next; l != &b->nodes; l = l->next) {
      if (++steps > 100000 || l->next->prev != l) {
        fault("block %u has a broken node list", b->id);
        return;
      }
      IrNode* n = nodeOfLink(l);
      if (n->blockId != b->id) fault("a node of block %u names block %u", b->id, n->blockId);
    }
  }

  // After the block-end pass: the layout is the traces' chains in order.
  void checkBlockEnds() {
    IrBlock* order[kMaxIrBlocks];
    u32 n = 0;
    bool seen[kMaxIrBlocks] = {};
    Trace* h = asTrace(&s->traceList);
    u32 traces = 0;
    for (Trace* t = h->next; t != h && traces <= kMaxTraces; t = t->next, traces++) {
      IrBlock* chain = traceChainHead(t);
      u32 steps = 0;
      for (IrBlock* b = traceFirstBlock(t); b != chain && steps <= kMaxIrBlocks; b = b->traceNext, steps++) {
        if (!b || b < s->blocks || b >= s->blocks + s->blockCount) {
          fault("trace %u holds a bad block pointer", (u32)(t - s->traces));
          return;
        }
        if (seen[b->id]) {
          fault("block %u is in two traces", b->id);
          return;
        }
        seen[b->id] = true;
        order[n++] = b;
      }
    }
    for (u32 i = 0; i < s->blockCount; i++)
      if (position[i] >= 0 && !seen[i]) fault("block %u of blockList is in no trace", i);
    for (u32 k = 0; k < n; k++) {
      IrBlock* b = order[k];
      if (position[b->id] < 0) fault("block %u of a trace is not in blockList", b->id);
      IrBlock* next = k + 1 < n ? order[k + 1] : nullptr;
      // The block's final transfers: its last node, and a conditional jump
      // in front of a JMP that the block-end pass appended.
      IrNode* ends[2] = {lastNode(b), nullptr};
      if (ends[0] && ends[0]->x86Class == X86_JMP && ends[0]->link.prev != &b->nodes) {
        IrNode* before = nodeOfLink(ends[0]->link.prev);
        if (X86ClassFlagTable[before->x86Class] & kClassConditional) ends[1] = before;
      }
      bool unconditional = ends[0] && ends[0]->x86Class == X86_JMP;
      bool transfer = ends[0] && (X86ClassFlagTable[ends[0]->x86Class] & kClassTransfer);
      // An empty block that handed its entry on and that nothing reaches
      // is never run: its edge needs no jump.
      bool dead = !b->firstInEdge && !(b->entryFlags & kBlockEntry) && !ends[0];
      for (u32 i = dead ? 0 : b->firstOutEdge; i; i = s->edges[i].nextOut) {
        const IrEdge& e = s->edges[i];
        bool reached = false;
        for (IrNode* x : ends) {
          if (!x || !(X86ClassFlagTable[x->x86Class] & kClassTransfer)) continue;
          bool jmp = x->x86Class == X86_JMP;
          if (x->flags & kNodeFixedBranch) {
            reached |= (e.flags & kEdgeJump) || jmp;
            continue;
          }
          if (x->operands[0] == RegIdImmediate && x->imm0 == e.target && (jmp || (e.flags & kEdgeJump))) reached = true;
        }
        if (next && next->id == e.target && !unconditional && !(transfer && (e.flags & kEdgeJump))) reached = true;
        if (!reached)
          fault("edge %u from block %u to block %u is reached by no jump and no fall-through", i, b->id, e.target);
      }
    }
  }

  u32 run() {
    faults = 0;
    if (s->blockCount > kMaxIrBlocks) {
      fault("%u blocks", s->blockCount);
      return faults;
    }
    if (s->edgeCount > kIrEdgeLimit) fault("edge count %u", s->edgeCount);
    if (!walkList()) return faults;
    IrBlock* head = blockListHead();
    for (IrBlock* b = head->next; b != head; b = b->next) {
      checkEdges(b);
      if (b->stateFlags & kBlockPendingLowering)
        checkInsns(b);
      else
        checkNodes(b);
    }
    if (pass >= kPassSelect)
      for (IrBlock* b = head->next; b != head; b = b->next)
        if (b->stateFlags & kBlockPendingLowering) fault("block %u was not lowered", b->id);
    if (pass >= kPassBlockEnds) checkBlockEnds();
    return faults;
  }
};

}  // namespace

u32 verifyTranslationUnit(u32 pass, IrText* out) {
  Verifier v;
  v.s = currentTranslatorState();
  v.out = out;
  v.pass = pass;
  return v.run();
}

// The XMM temporaries of a large unit, one virtual register per value.
//
// Instruction selection takes its XMM temporaries afresh for every guest
// instruction, from the first number up, so that one temporary number
// stands for the scratch values of every instruction of the unit. As one
// allocation node such a number is live wherever any of them is: across a
// float loop it interferes with every guest value there, takes a colour of
// its own from end to end, and no result made in it can share a register
// with the guest value it is copied into. Here each separate value of a
// temporary (a web: the writes that reach common reads) gets a virtual
// register of its own, before the liveness and the allocation.
//
// A write that keeps part of the register (a partial or conditional write)
// or that reads its own destination (the two-operand form) continues the
// value it writes to; every other write starts a new one. Values that meet
// where blocks join are one.
#include "backend/backend.h"
#include "runtime/log.h"
#include "runtime/rtlibc.h"

namespace {

enum : u32 {
  kTemps = kRegNumMapFirst - kRegNumXmmTemp0,  // 16
  // The interference matrix of the global allocator fits one arena chunk
  // (about 510 nodes): new registers are made only while the unit's
  // virtual registers stay well below that. A value left without one keeps
  // the temporary's own number, as before.
  kVirtualRegisterBudget = 128 + 360,
};
static_assert(kTemps == 16, "sixteen XMM temporaries");

// 1 + the temporary's index for an XMM temporary, 0 for any other operand.
VM_INLINE u32 tempOf(u32 id) {
  if (regIdKind(id) != kRegKindVector) return 0;
  u32 n = regIdNumber(id);
  return n >= kRegNumXmmTemp0 && n < kRegNumMapFirst ? n - kRegNumXmmTemp0 + 1 : 0;
}

// The write continues the value already in the destination.
bool continuesValue(const IrNode* n, u32 dest, u32 sources) {
  if (n->flags & (kNodePartialDefinition | kNodeKeepsDestination)) return true;
  for (u32 k = 0; k < sources; k++)
    if (n->operands[k] == dest) return true;
  return false;
}

struct Webs {
  TranslatorThreadState* s;
  u32 live[kMaxIrBlocks][2];  // live in, live out: a bit per temporary
  u16 entry[kMaxIrBlocks][kTemps];
  u16 exit[kMaxIrBlocks][kTemps];
  u16* parent;
  u16* number;  // by root name: the register number given, 0 none yet
  u8* read;     // by name, then by root: the value is read somewhere
  u32 names;
  u32 capacity;
  bool rewriting;
  bool originalTaken[kTemps];
};

// The next name; the second walk makes the names of the first again and
// keeps their joins.
u32 newName(Webs& w) {
  if (w.names + 1 >= w.capacity) fatalInternalError();
  u32 k = ++w.names;
  if (!w.rewriting) w.parent[k] = (u16)k;
  return k;
}

u32 findName(Webs& w, u32 k) {
  while (w.parent[k] != k) {
    w.parent[k] = w.parent[w.parent[k]];
    k = w.parent[k];
  }
  return k;
}

void joinNames(Webs& w, u32 a, u32 b) {
  a = findName(w, a);
  b = findName(w, b);
  if (a != b) w.parent[a > b ? a : b] = (u16)(a < b ? a : b);
}

// The reads before any write (use) and the writes that start a value
// (kill) of each block; then the temporaries live at each block's start
// and end, to a fixed point.
void computeTempLiveness(Webs& w, IrBlock* head) {
  TranslatorThreadState* s = w.s;
  u32 use[kMaxIrBlocks], kill[kMaxIrBlocks];
  for (IrBlock* b = head->next; b != head; b = b->next) {
    u32 u = 0, k = 0;
    for (IrListLink* l = b->nodes.next; l != &b->nodes; l = l->next) {
      IrNode* n = nodeOfLink(l);
      u32 sources = irSourceCount(n), dests = irDestinationCount(n);
      for (u32 i = 0; i < sources; i++)
        if (u32 t = tempOf(n->operands[i])) u |= (1u << (t - 1)) & ~k;
      for (u32 j = 0; j < dests; j++) {
        u32 d = irDestination(n, j);
        u32 t = tempOf(d);
        if (!t) continue;
        if (continuesValue(n, d, sources))
          u |= (1u << (t - 1)) & ~k;
        else
          k |= 1u << (t - 1);
      }
    }
    use[b->id] = u;
    kill[b->id] = k;
    w.live[b->id][0] = u;
    w.live[b->id][1] = 0;
  }
  for (bool changed = true; changed;) {
    changed = false;
    for (IrBlock* b = head->prev; b != head; b = b->prev) {
      u32 out = 0;
      for (u32 e = b->firstOutEdge; e; e = s->edges[e].nextOut) out |= w.live[s->edges[e].target][0];
      u32 in = use[b->id] | (out & ~kill[b->id]);
      if (out != w.live[b->id][1] || in != w.live[b->id][0]) changed = true;
      w.live[b->id][1] = out;
      w.live[b->id][0] = in;
    }
  }
}

// A move of one XMM register into another, the whole value or its low part.
bool isVectorCopy(const IrNode* n) {
  u32 cls = n->x86Class;
  if (n->memDescriptor || (cls != X86_MOVD && cls != X86_MOVQ && cls != X86_MOVDQA)) return false;
  return irSourceCount(n) == 1 && regIdKind(n->operands[0]) == kRegKindVector && !n->guestValue[0] &&
         !n->guestValue[1];
}

// The register number of a value: the temporary's own for the first value
// met, a new virtual register for each later one while the budget lasts.
u32 registerOf(Webs& w, u32 name, u32 t) {
  u32 root = findName(w, name);
  if (w.number[root]) return w.number[root];
  TranslatorThreadState* s = w.s;
  u32 number = kRegNumXmmTemp0 + t - 1;
  if (!w.originalTaken[t - 1]) {
    w.originalTaken[t - 1] = true;
  } else if (s->virtualRegCount < kVirtualRegisterBudget) {
    number = s->virtualRegCount + kRegNumGuestR0;
    s->virtualRegCount++;
    setRegisterClass(s->registerState, number, kRegisterClassVector);
  }
  w.number[root] = (u16)number;
  return number;
}

// One walk over every block, naming each value as it is written. The first
// walk records the names at the blocks' starts and ends; the second makes
// the same names again and rewrites the operands with their registers.
void walkBlocks(Webs& w, IrBlock* head, bool rewrite) {
  w.names = 0;
  w.rewriting = rewrite;
  for (IrBlock* b = head->next; b != head; b = b->next) {
    u32 current[kTemps];
    u32 in = w.live[b->id][0];
    for (u32 t = 0; t < kTemps; t++) {
      current[t] = (in >> t) & 1 ? newName(w) : 0;
      if (!rewrite) w.entry[b->id][t] = (u16)current[t];
    }
    for (IrListLink* l = b->nodes.next, *next; l != &b->nodes; l = next) {
      next = l->next;
      IrNode* n = nodeOfLink(l);
      u32 sources = irSourceCount(n), dests = irDestinationCount(n);
      u32 written[kIrOperandSlots];
      for (u32 j = 0; j < dests; j++) {
        u32 d = irDestination(n, j);
        u32 t = tempOf(d);
        written[j] = 0;
        if (t && !continuesValue(n, d, sources)) written[j] = newName(w);
      }
      for (u32 i = 0; i < sources; i++) {
        u32 t = tempOf(n->operands[i]);
        if (!t) continue;
        if (!current[t - 1]) current[t - 1] = newName(w);  // read before any write: a value of its own
        if (!rewrite) w.read[current[t - 1]] = 1;
        if (rewrite) n->operands[i] = (u16)makeRegId(registerOf(w, current[t - 1], t), kRegKindVector);
      }
      // A copy into a value that nothing reads goes (the two-operand form
      // and value tracking leave such copies of a source behind).
      if (rewrite && dests == 1 && written[0] && !w.read[findName(w, written[0])] && isVectorCopy(n)) {
        unlinkNode(n);
        continue;
      }
      for (u32 j = 0; j < dests; j++) {
        u32 d = irDestination(n, j);
        u32 t = tempOf(d);
        if (!t) continue;
        if (written[j])
          current[t - 1] = written[j];
        else if (!current[t - 1])
          current[t - 1] = newName(w);  // part of a value never written whole
        if (rewrite)
          n->operands[kIrOperandSlots - 1 - j] = (u16)makeRegId(registerOf(w, current[t - 1], t), kRegKindVector);
      }
    }
    if (rewrite) continue;
    u32 out = w.live[b->id][1];
    for (u32 t = 0; t < kTemps; t++) w.exit[b->id][t] = (u16)((out >> t) & 1 ? current[t] : 0);
  }
}

}  // namespace

void splitVectorTemporaries(TranslatorThreadState* s) {
  IrBlock* head = asBlock(&s->blockList);
  // Names: at most one per temporary write or read and one per temporary
  // at each block's start.
  u32 occurrences = 0, blocks = 0;
  for (IrBlock* b = head->next; b != head; b = b->next) {
    blocks++;
    for (IrListLink* l = b->nodes.next; l != &b->nodes; l = l->next) {
      IrNode* n = nodeOfLink(l);
      for (u32 i = 0; i < kIrOperandSlots; i++)
        if (n->operands[i] && tempOf(n->operands[i])) occurrences++;
    }
  }
  if (!occurrences) return;
  u32 capacity = occurrences + blocks * kTemps + 2;
  if (capacity > 0xFFFF || 4 * capacity > kArenaChunkUsable - 64) return;
  Webs* w = (Webs*)arenaTake(&s->scratchArena, sizeof(Webs), 8);
  rtMemset(w, 0, sizeof *w);
  w->s = s;
  w->capacity = capacity;
  w->parent = (u16*)arenaTake(&s->scratchArena, 2 * capacity, 4);
  w->number = (u16*)arenaTake(&s->scratchArena, 2 * capacity, 4);
  rtMemset(w->number, 0, 2 * capacity);
  w->read = (u8*)arenaTake(&s->scratchArena, capacity, 4);
  rtMemset(w->read, 0, capacity);
  computeTempLiveness(*w, head);
  walkBlocks(*w, head, false);
  // Values that meet at an edge are one.
  for (IrBlock* b = head->next; b != head; b = b->next)
    for (u32 e = b->firstOutEdge; e; e = s->edges[e].nextOut) {
      u32 target = s->edges[e].target;
      u32 in = w->live[target][0];
      for (u32 t = 0; t < kTemps; t++)
        if (((in >> t) & 1) && w->exit[b->id][t] && w->entry[target][t])
          joinNames(*w, w->exit[b->id][t], w->entry[target][t]);
    }
  for (u32 k = 1; k <= w->names; k++)
    if (w->read[k]) w->read[findName(*w, k)] = 1;
  walkBlocks(*w, head, true);
}

// The block-boundary register mapping. After instruction selection, the
// values of guest registers are followed through the unit's IrNodes from
// the last block to the first, as a union-find forest of values joined at
// control-flow merges. Values that must be in the guest registers' homes in
// the GuestCpuState (at the unit's entries and exits, at loop headers, where
// lanes of a vector register disagree) are tied to the homes: a write is
// followed by a store to the home, a read is served from it. Every other
// value gets a virtual register of its own in a large unit; in a small unit
// its operands keep the guest register's own RegId.
#include "runtime/log.h"
#include "runtime/rtlibc.h"
#include "xlate/front/front_passes.h"

namespace {

// ---------------------------------------------------------------------------
// Slots, lanes and homes.

enum : u32 {
  kSlotTemp0 = 16,       // general temporaries 118-129
  kTempCount = 12,
  kSlotVector0 = 32,     // S0-S31 (D0-D15, Q0-Q7 two and four slots each)
  kSlotHighD0 = 64,      // D16-D31 (Q8-Q15 two slots each)
  kNarrowSlots = 32,
  kWideSlots = 80,
  kNarrowMapBytes = 72,
  kWideMapBytes = 168,
  kValueEntries = 512,
  kIncomingCore = 16,    // values 1-16: r0-r15 as they enter
  kIncomingVector = 32,  // values 17-32: Q0-Q15 as they enter (wide form)
  kMaxVirtualRegs = 1023,
  kHomeCore = 48,        // rn at EBP + 48 + 4n
  kHomeVector = 144,     // Sn at +4n, Dn at +8n, Qn at +16n from here
};

enum : u32 {
  kValueParentMask = 0xFFF,
  kValueNumberMask = 0x7FF,
  kValueKindShift = 12,
  kValueRoot = 1u << 14,
  kValueBound = 1u << 15,
  kValueKindGeneral = 1,
  kValueKindVector = 2,
};

// What a guest-register operand stands for in the maps.
struct GuestOperandSlots {
  bool valid;
  bool vector;
  bool temp;
  u32 first;        // the container's first map slot
  u32 containerSlots;
  u32 laneMask;     // which of the container's slots the register covers
  u32 containerId;  // the RegId of the container (the Q register, or the register itself)
  u32 homeDisp;     // displacement of the register's home from EBP
  u32 subCode;      // the SubRegisterCode of a vector operand
  u32 width;        // 0 core or temporary, 1 S, 2 D, 4 Q
  u32 coreIndex;    // rn for a core register
};

GuestOperandSlots operandSlots(u32 id, bool wide) {
  GuestOperandSlots o = {};
  u32 kind = regIdKind(id), n = regIdNumber(id);
  if (kind == kRegKindGpr && n >= kRegNumGuestR0 && n < kRegNumGuestR0 + 16) {
    if (n == kRegNumGuestR0 + 13) return o;
    o.valid = true;
    o.first = n - kRegNumGuestR0;
    o.containerSlots = 1;
    o.laneMask = 1;
    o.containerId = id;
    o.coreIndex = n - kRegNumGuestR0;
    o.homeDisp = kHomeCore + 4 * o.coreIndex;
    return o;
  }
  if (kind == kRegKindGpr && n >= kRegNumGprTemp0 && n < kRegNumGprTemp0 + kTempCount) {
    o.valid = true;
    o.temp = true;
    o.first = kSlotTemp0 + (n - kRegNumGprTemp0);
    o.containerSlots = 1;
    o.laneMask = 1;
    o.containerId = id;
    return o;
  }
  if (!wide || kind != kRegKindVector || n < kRegNumGuestS0 || n >= kRegNumXmmTemp0) return o;
  o.valid = true;
  o.vector = true;
  u32 q;
  if (n < kRegNumGuestD0) {
    u32 s = n - kRegNumGuestS0;
    q = s / 4;
    o.laneMask = 1u << (s % 4);
    o.width = 1;
    o.subCode = kSubLowByte;
    o.homeDisp = kHomeVector + 4 * s;
  } else if (n < kRegNumGuestQ0) {
    u32 d = n - kRegNumGuestD0;
    q = d < 16 ? d / 2 : 8 + (d - 16) / 2;
    o.laneMask = d < 16 ? 3u << (2 * (d % 2)) : 1u << ((d - 16) % 2);
    o.width = 2;
    o.subCode = kSubLow16;
    o.homeDisp = kHomeVector + 8 * d;
  } else {
    q = n - kRegNumGuestQ0;
    o.laneMask = q < 8 ? 15 : 3;
    o.width = 4;
    o.subCode = kSubWhole;
    o.homeDisp = kHomeVector + 16 * q;
  }
  o.first = q < 8 ? kSlotVector0 + 4 * q : kSlotHighD0 + 2 * (q - 8);
  o.containerSlots = q < 8 ? 4 : 2;
  o.containerId = guestQReg(q);
  return o;
}

// ---------------------------------------------------------------------------
// The working state of one mapping.

struct RegisterMapping {
  TranslatorThreadState* s;
  bool wide;
  bool large;
  u32 slotCount;
  u32 mapStride;       // 16-bit words per map: 72 or 168 bytes
  u16* maps;           // blockCount maps of 1 + slotCount slots (the header first)
  u32* table;          // the value table
  IrNode** earlierLoad;  // large units: the last home load of each core register
  u32* writtenBlocks;  // large units: 128-bit block set per core register
  IrBlock* loopPreheader[8];

  u16* mapOf(const IrBlock* b) { return maps + (u32)b->id * mapStride + 1; }

  u32 newValue(u32 kind) {
    checkLimit(s->valueCount >= kValueEntries, s->options0, s->options1, kAbandonLocationTable);
    u32 v = s->valueCount++;
    table[v] = v | (kind << kValueKindShift) | kValueRoot;
    return v;
  }

  bool terminal(u32 v) { return (table[v] & (kValueRoot | kValueBound)) != 0; }

  u32 findRoot(u32 v) {
    u32 r = v;
    while (!terminal(r)) r = table[r] & kValueParentMask;
    while (!terminal(v)) {
      u32 next = table[v] & kValueParentMask;
      table[v] = (table[v] & ~kValueParentMask) | r;
      v = next;
    }
    return r;
  }

  void findAndBind(u32 v, u32 id) {
    u32 r = findRoot(v);
    table[r] = kValueBound | ((regIdKind(id) & 3) << kValueKindShift) | (regIdNumber(id) & kValueNumberMask);
  }

  void unionValues(u32 a, u32 b) {
    u32 ra = findRoot(a), rb = findRoot(b);
    if ((table[ra] & 0xFFFF) == (table[rb] & 0xFFFF)) return;
    if (table[ra] & kValueBound) {
      table[rb] = table[ra];
    } else if (table[rb] & kValueBound) {
      table[ra] = table[rb];
    } else {
      table[rb] = (table[rb] & (3u << kValueKindShift)) | ra;
    }
  }

  void homeMap(u16* m) {
    for (u32 i = 0; i < slotCount; i++) m[i] = 0;
    for (u32 n = 0; n < 16; n++) m[n] = (u16)(n + 1);
    if (!wide) return;
    for (u32 q = 0; q < 16; q++) {
      u32 first = q < 8 ? kSlotVector0 + 4 * q : kSlotHighD0 + 2 * (q - 8);
      u32 count = q < 8 ? 4 : 2;
      for (u32 k = 0; k < count; k++) m[first + k] = (u16)(kIncomingCore + 1 + q);
    }
  }

  u32 slotQRegId(u32 slot) {
    u32 q = slot < kSlotHighD0 ? (slot - kSlotVector0) / 4 : 8 + (slot - kSlotHighD0) / 2;
    return guestQReg(q);
  }

  void resetMapToHomes(u16* target, const u16* source) {
    for (u32 n = 0; n < 16; n++)
      if (source[n]) findAndBind(source[n], guestCoreReg(n));
    if (wide)
      for (u32 i = kSlotVector0; i < kWideSlots; i++)
        if (source[i]) findAndBind(source[i], slotQRegId(i));
    homeMap(target);
  }

  void initValueTable() {
    table = (u32*)arenaTake(&s->scratchArena, kValueEntries * 4, 8);
    rtMemset(table, 0, kValueEntries * 4);
    s->valueTable = table;
    for (u32 n = 0; n < 16; n++) table[1 + n] = kValueBound | (kValueKindGeneral << kValueKindShift) | (kRegNumGuestR0 + n);
    s->valueCount = kIncomingCore + 1;
    if (wide) {
      for (u32 q = 0; q < 16; q++)
        table[kIncomingCore + 1 + q] = kValueBound | (kValueKindVector << kValueKindShift) | (kRegNumGuestQ0 + q);
      s->valueCount = kIncomingVector + 1;
    }
    if (large) {
      earlierLoad = (IrNode**)arenaTake(&s->scratchArena, 16 * sizeof(IrNode*), 8);
      writtenBlocks = (u32*)arenaTake(&s->scratchArena, 16 * 16, 8);
      rtMemset(earlierLoad, 0, 16 * sizeof(IrNode*));
      rtMemset(writtenBlocks, 0, 16 * 16);
    }
  }

  // The value of one operand, before (source) or after (destination) the
  // node, with the map updated to the point in front of the node.
  u32 operandValue(IrNode* node, u32 operandSlot, bool destination, u16* m) {
    u32 id = node->operands[operandSlot];
    GuestOperandSlots o = operandSlots(id, wide);
    u32 subIndex = destination ? (operandSlot == kIrOperandSlots - 1 ? 15 : 14) : operandSlot;
    if (o.vector) node->subRegs[subIndex] = (u8)o.subCode;
    u32 regSlots[4] = {0, 0, 0, 0};
    u32 count = 0;
    for (u32 k = 0; k < o.containerSlots; k++)
      if (o.laneMask & (1u << k)) regSlots[count++] = o.first + k;
    u32 a = m[regSlots[0]];
    bool agree = true;
    if (o.vector) {
      u32 g = 0;
      bool allZero = true;
      for (u32 k = 0; k < o.containerSlots; k++) {
        if (m[o.first + k] == a) g |= 1u << k;
        if (m[o.first + k]) allZero = false;
      }
      agree = g == o.laneMask || (a == 0 && allZero);
      if (!agree) {
        if (o.containerSlots == 4 && o.laneMask == 15) {
          for (u32 k = 0; k < count; k++)
            if (m[regSlots[k]] > kIncomingVector) findAndBind(m[regSlots[k]], o.containerId);
        } else {
          u32 c = 0;
          if (a <= kIncomingVector)
            for (u32 k = 0; k < count; k++)
              if (m[regSlots[k]] > kIncomingVector && m[regSlots[k]] != a) c = m[regSlots[k]];
          u32 pick = a <= kIncomingVector ? c : a;
          if (pick > kIncomingVector) findAndBind(pick, o.containerId);
        }
      }
    }
    u32 value = 0;
    for (u32 k = 0; k < count; k++) {
      u32 v = m[regSlots[k]];
      if (!v) continue;
      if (!value)
        value = v;
      else if (v != value)
        unionValues(value, v);
    }
    if (!value) {
      value = newValue(o.vector ? kValueKindVector : kValueKindGeneral);
      if (!destination && !agree) findAndBind(value, o.containerId);
    }
    if (!destination) {
      for (u32 k = 0; k < count; k++) m[regSlots[k]] = (u16)value;
    } else {
      bool keep = (node->flags & kNodeKeepsDestination) != 0 ||
                  (o.temp && node->subRegs[15] != kSubWhole32);
      if (!keep)
        for (u32 k = 0; k < count; k++) m[regSlots[k]] = 0;
    }
    return value;
  }

  bool isEmptyExit(const IrBlock* b) { return listEmpty(&b->nodes) && !b->firstOutEdge; }

  void endMap(IrBlock* b, u16* m) {
    IrEdge* e1 = b->firstOutEdge ? &s->edges[b->firstOutEdge] : nullptr;
    IrEdge* e2 = e1 && e1->nextOut ? &s->edges[e1->nextOut] : nullptr;
    if (!e1 || (!e2 && (e1->flags & kEdgeBack))) {
      homeMap(m);
      return;
    }
    IrBlock* t1 = irBlockById(e1->target);
    if (!e2) {
      rtMemcpy(m, mapOf(t1), slotCount * 2);
      return;
    }
    IrBlock* t2 = irBlockById(e2->target);
    bool u1 = !(e1->flags & kEdgeBack) && !isEmptyExit(t1);
    bool u2 = !(e2->flags & kEdgeBack) && !isEmptyExit(t2);
    if (u1 && u2) {
      const u16* m1 = mapOf(t1);
      const u16* m2 = mapOf(t2);
      for (u32 i = 0; i < slotCount; i++) {
        u32 v1 = m1[i], v2 = m2[i];
        if (v1 && v2 && v1 != v2) {
          if (i >= kSlotVector0) {
            findAndBind(v1, slotQRegId(i));
            findAndBind(v2, slotQRegId(i));
          }
          unionValues(v1, v2);
        }
        m[i] = (u16)(v1 ? v1 : v2);
      }
      return;
    }
    if (u1 || u2) {
      u16 copy[kWideSlots];
      rtMemcpy(copy, mapOf(u1 ? t1 : t2), slotCount * 2);
      resetMapToHomes(m, copy);
    } else {
      u16 home[kWideSlots];
      homeMap(home);
      resetMapToHomes(m, home);
    }
  }

  bool guestOperand(u32 id) { return operandSlots(id, wide).valid; }

  void walkBlock(IrBlock* b) {
    addToSet(walked, b->id);
    u16* m = mapOf(b);
    endMap(b, m);
    for (IrListLink* l = b->nodes.prev; l != &b->nodes; l = l->prev) {
      IrNode* n = nodeOfLink(l);
      if (n->flags & kNodeFixedBranch) resetMapToHomes(m, m);
      u32 dsts = irDestinationCount(n), srcs = irSourceCount(n);
      for (u32 j = 0; j < dsts && j < 2; j++) {
        u32 slot = kIrOperandSlots - 1 - j;
        if (!guestOperand(n->operands[slot])) continue;
        n->values[kIrValueSlots - 1 - j] = (u16)operandValue(n, slot, true, m);
      }
      for (u32 i = 0; i < srcs && i < kIrMaxSources; i++) {
        if (!guestOperand(n->operands[i])) continue;
        n->values[i] = (u16)operandValue(n, i, false, m);
      }
    }
    if (!b->firstInEdge || (b->stateFlags & kBlockLoopHeader) || (b->entryFlags & kBlockHomesAtStart))
      resetMapToHomes(m, m);
    else if (large && rareExit(b))
      storeHomesOnEntry(b, m);
  }

  // A rarely taken exit of a large unit (the call of a guest routine that
  // an inline library-call replacement leaves its special operands to, the
  // leave block of a loop): a block of its own that leaves the unit, entered
  // from the unit. The core registers must be in their homes there, but
  // tying the values that reach it to the homes would make every write of
  // them on the way through (the hot path) store to the home. Instead the
  // exit block begins with a store of each core register whose value goes
  // through it unchanged: that value is a value of its own, given a virtual
  // register like any other, and stored to the home on the exit path only.
  // Stores whose value ends up tied to the home anyway (an incoming value,
  // one live at a loop header) are dropped again (dropRedundantExitStores).
  enum : u32 { kMaxExitStores = 96 };
  IrNode* exitStores[kMaxExitStores];
  u32 exitStoreCount;
  u32 walked[4];

  // (Its predecessors are walked after it, as the walk runs from the last
  // block to the first: they join the values they leave in the registers
  // with the stores' own.)
  bool rareExit(const IrBlock* b) {
    if (b->weight != 1 || b->firstOutEdge || listEmpty(&b->nodes) || !b->firstInEdge) return false;
    for (u32 i = b->firstInEdge; i; i = s->edges[i].nextIn)
      if (inSet(walked, s->edges[i].source)) return false;
    return true;
  }

  void storeHomesOnEntry(IrBlock* b, u16* m) {
    IrNode* first = nodeOfLink(b->nodes.next);
    for (u32 n = 0; n < 15; n++) {
      if (n == 13 || m[n] != n + 1) continue;
      // Past half of the value table, or of the record, the exit keeps the
      // values tied to the homes rather than risk giving up the unit.
      if (exitStoreCount >= kMaxExitStores || s->valueCount >= kValueEntries / 2) return;
      GuestOperandSlots o = operandSlots(guestCoreReg(n), wide);
      IrNode* store = homeStoreNode(guestCoreReg(n), o);
      insertBefore(store, first);
      u32 v = newValue(kValueKindGeneral);
      store->values[0] = (u16)v;
      m[n] = (u16)v;
      exitStores[exitStoreCount++] = store;
    }
  }

  void dropRedundantExitStores() {
    for (u32 i = 0; i < exitStoreCount; i++)
      if (homeNumber(valueNumber(exitStores[i]->values[0]))) listRemove(&exitStores[i]->link);
  }


  void bindRemainingRoots() {
    u32 first = wide ? kIncomingVector + 1 : kIncomingCore + 1;
    for (u32 v = first; v < s->valueCount; v++) {
      if ((table[v] & kValueBound) || !(table[v] & kValueRoot)) continue;
      u32 kind = (table[v] >> kValueKindShift) & 3;
      if (large) {
        checkLimit(s->virtualRegCount >= kMaxVirtualRegs, s->options0, s->options1, kAbandonVirtualRegs);
        u32 number = s->virtualRegCount + kRegNumGuestR0;
        s->virtualRegCount++;
        setRegisterClass(s->registerState, number, (kind + 3) % 4);
        table[v] = kValueBound | (kind << kValueKindShift) | number;
      } else {
        table[v] = kValueBound | (kind << kValueKindShift);
      }
    }
    for (u32 v = 1; v < s->valueCount; v++)
      if (!terminal(v)) table[v] = table[findRoot(v)];
  }

  static bool homeNumber(u32 number) {
    return (number >= kRegNumGuestR0 && number < kRegNumGprTemp0) || (number >= kRegNumGuestS0 && number < kRegNumXmmTemp0);
  }

  u32 valueNumber(u32 v) { return table[v] & kValueNumberMask; }
  u32 valueKind(u32 v) { return (table[v] >> kValueKindShift) & 3; }

  // ------------------------------------------------------------------------
  // Home traffic.

  IrNode* homeStoreNode(u32 id, const GuestOperandSlots& o) {
    if (!o.vector) return irSR(nullptr, X86_MOV, kSize32, RegIdEbp, 0, 0, o.homeDisp, RegIdSegDs, id);
    IrNode* n;
    if (o.width == 1)
      n = irSR(nullptr, X86_MOVD, kSize32, RegIdEbp, 0, 0, o.homeDisp, RegIdSegDs, id);
    else if (o.width == 2)
      n = irSR(nullptr, X86_MOVQ, kSize64, RegIdEbp, 0, 0, o.homeDisp, RegIdSegDs, id);
    else
      return irSRWidth(nullptr, X86_MOVDQA, kSize128, RegIdEbp, 0, 0, o.homeDisp, RegIdSegDs, kSize128, id);
    n->subRegs[0] = kSubWhole;
    return n;
  }

  IrNode* homeLoadNode(u32 id, const GuestOperandSlots& o) {
    if (!o.vector) return irDM(nullptr, X86_MOV, kSize32, id, RegIdEbp, 0, 0, o.homeDisp, RegIdSegDs);
    IrNode* n;
    if (o.width == 1)
      n = irDM(nullptr, X86_MOVD, kSize32, id, RegIdEbp, 0, 0, o.homeDisp, RegIdSegDs);
    else if (o.width == 2)
      n = irDM(nullptr, X86_MOVQ, kSize64, id, RegIdEbp, 0, 0, o.homeDisp, RegIdSegDs);
    else
      return irDMWidth(nullptr, X86_MOVDQA, kSize128, id, kSize128, RegIdEbp, 0, 0, o.homeDisp, RegIdSegDs);
    n->subRegs[15] = kSubWhole;
    return n;
  }

  void adopt(IrNode* made, const IrNode* like) {
    made->blockId = like->blockId;
    made->guestAddress = like->guestAddress;
  }
  void insertAfter(IrNode* made, IrNode* node) {
    adopt(made, node);
    listInsertAfter(&node->link, &made->link);
  }
  void insertBefore(IrNode* made, IrNode* node) {
    adopt(made, node);
    listInsertBefore(&node->link, &made->link);
  }

  static bool inSet(const u32* set, u32 id) { return (set[id / 32] >> (id % 32)) & 1; }
  // The words of a block set that hold block ids, and the id bits of each.
  static constexpr u32 kBlockSetWords = (kMaxIrBlocks + 31) / 32;
  static constexpr u32 blockIdMask(u32 w) {
    return 32 * (w + 1) <= kMaxIrBlocks ? ~0u : (1u << (kMaxIrBlocks - 32 * w)) - 1;
  }

  static bool isConditionalMove(u32 cls) { return cls >= X86_CMOVB && cls <= X86_CMOVZ; }

  static u32 accessFromSubCode(u32 code, bool vector) {
    if (vector) {
      if (code == kSubLowByte) return kSize32;
      if (code == kSubLow16 || code == 12) return kSize64;
      if (code == kSubWhole) return kSize128;
    } else {
      if (code == kSubLowByte) return kSize8;
      if (code == kSubLow16) return kSize16;
      if (code == kSubWhole32) return kSize32;
      if (code == kSubWhole) return kSize64;
    }
    fatalInternalError();
  }

  void foldHomeOperand(IrNode* n, u32 slot, u32 disp) {
    u32 srcs = irSourceCount(n), dsts = irDestinationCount(n);
    u32 src = n->operands[slot];
    u32 srcKind = regIdKind(src);
    if (srcKind != kRegKindGpr && srcKind != kRegKindVector) fatalInternalError();
    u32 dst0 = dsts ? irDestination(n, 0) : 0;
    bool sameKind = dsts && regIdKind(dst0) == regIdKind(n->operands[0]);
    n->accessSize = (u8)(sameKind ? accessFromSubCode(n->subRegs[slot], srcKind == kRegKindVector) : n->sizeCode);
    if (slot == 1 || (slot == 0 && !dsts)) {
      n->operands[slot] = RegIdMemory;
    } else if (slot == 0) {
      if (srcs > 1 && dst0 == src) {
        n->operands[kIrOperandSlots - 1] = RegIdMemory;
        n->operands[0] = RegIdMemory;
      } else if (srcs == 1 || isConditionalMove(n->x86Class) || n->x86Class == X86_DIV || n->x86Class == X86_IDIV ||
                 n->x86Class == X86_IMUL || n->x86Class == X86_MUL) {
        n->operands[0] = RegIdMemory;
      } else {
        fatalInternalError();
      }
    } else {
      fatalInternalError();
    }
    n->subRegs[slot] = 0;
    u32 base = srcs;
    bool immUsed = false;
    for (u32 i = 0; i < srcs; i++)
      if (n->operands[i] == RegIdImmediate) immUsed = true;
    n->operands[base] = (u16)RegIdEbp;
    n->operands[base + 1] = (u16)RegIdNone;
    n->subRegs[base] = kSubWhole32;
    n->subRegs[base + 1] = kSubWhole32;
    if (!immUsed) {
      n->imm0 = disp;
      n->operands[base + 2] = (u16)RegIdImmediate;
    } else {
      n->imm1 = disp;
      n->operands[base + 2] = (u16)RegIdImmediate2;
    }
    n->segmentWord = (u16)((n->segmentWord & ~kIrSegmentMask) | (kSegDs << kIrSegmentShift));
    n->addressSize = kSize32;
    n->memDescriptor = (u16)(497 + 2 * base);
    u8 access = 0;
    for (u32 i = 0; i < irSourceCount(n); i++)
      if (regIdKind(n->operands[i]) == kRegKindMemory) access |= kMemReads;
    if (irDestinationCount(n) && regIdKind(irDestination(n, 0)) == kRegKindMemory) access |= kMemWrites;
    n->memAccess = (u8)((n->memAccess & ~(kMemReads | kMemWrites)) | access);
  }

  static bool foldsCoreRead(u32 cls) {
    return isConditionalMove(cls) || cls == X86_BT || cls == X86_CMP || cls == X86_DIV || cls == X86_IDIV ||
           cls == X86_MOV || cls == X86_MOVD || cls == X86_MOVSX || cls == X86_MOVZX || cls == X86_MUL ||
           cls == X86_TEST;
  }
  static bool foldsVectorRead(u32 cls, u32 width) {
    switch (cls) {
      case X86_CVTSD2SI: case X86_CVTSD2SS: case X86_CVTSI2SD: case X86_CVTSI2SS: case X86_CVTSS2SD:
      case X86_CVTSS2SI: case X86_CVTTSD2SI: case X86_CVTTSS2SI: case X86_MOVD: case X86_MOVQ: case X86_MOVDQU:
      case X86_SQRTSD: case X86_SQRTSS:
        return true;
      case X86_PABSB: case X86_PABSW: case X86_PABSD: case X86_MOVDQA:
        return width == 4;
      default:
        return false;
    }
  }

  // A vector read bound to its home: folded into the node, or a load of
  // the home into the guest register in front of it.
  void serveVectorRead(IrNode* n, u32 slot, const GuestOperandSlots& o) {
    bool firstVector = regIdKind(n->operands[0]) == kRegKindVector;
    if (slot == 0 && !n->memDescriptor && firstVector && foldsVectorRead(n->x86Class, o.width)) {
      foldHomeOperand(n, 0, o.homeDisp);
      return;
    }
    u32 k = heldIndex(n->operands[slot]);
    insertBefore(homeLoadNode(n->operands[slot], o), n);
    if (k < kHeldIds) setHeld(k);
  }

  // ------------------------------------------------------------------------
  // Home reads that the guest register itself can serve. A vector value
  // tied to its home is read from the home (a load into the guest register
  // in front of the read, or the home folded into the node). After such a
  // load, and after a write that the home store follows, the register and
  // its home hold the same bits until one of them changes, so a later read
  // of the register needs no load: the value stays in the register instead
  // of going through a store and a reload (on a chain of VFP operations,
  // split into blocks by their special-value tests, every operand came
  // from its home). The stores stay: the homes are exact wherever they were
  // before. What the registers hold is followed forward through the blocks
  // in list order: a block starts with what every predecessor ends with
  // when all of them come before it, with nothing otherwise (a loop header,
  // an entry); a call forgets everything, a write to a home by anything but
  // its register's own store forgets the registers whose homes it overlaps.
  enum : u32 { kHeldIds = 80, kHeldWords = 3 };  // S0-S31, D0-D31, Q0-Q15
  u32 held[kHeldWords];
  u32* heldAtEnd;   // kHeldWords per block id
  u32 heldDone[4];  // the blocks whose end is recorded
  bool trackHeld;

  static u32 heldIndex(u32 id) {
    if (regIdKind(id) != kRegKindVector) return kHeldIds;
    u32 n = regIdNumber(id);
    if (n < kRegNumGuestS0 || n >= kRegNumXmmTemp0) return kHeldIds;
    return n - kRegNumGuestS0;  // S, D and Q numbers follow each other
  }
  // The bytes of index k's home, from the start of the vector homes.
  static void heldHomeRange(u32 k, u32* lo, u32* bytes) {
    if (k < 32) {
      *lo = 4 * k;
      *bytes = 4;
    } else if (k < 64) {
      *lo = 8 * (k - 32);
      *bytes = 8;
    } else {
      *lo = 16 * (k - 64);
      *bytes = 16;
    }
  }
  bool isHeld(u32 k) const { return (held[k / 32] >> (k % 32)) & 1; }
  void setHeld(u32 k) {
    if (trackHeld) held[k / 32] |= 1u << (k % 32);
  }
  void forgetHeld(u32 k) { held[k / 32] &= ~(1u << (k % 32)); }
  void forgetAllHeld() {
    for (u32 w = 0; w < kHeldWords; w++) held[w] = 0;
  }
  // Forgets every register whose home overlaps bytes [lo, lo + bytes) of the
  // vector homes.
  void forgetHeldHomes(u32 lo, u32 bytes) {
    for (u32 k = 0; k < kHeldIds; k++) {
      u32 l, b;
      heldHomeRange(k, &l, &b);
      if (l < lo + bytes && lo < l + b) forgetHeld(k);
    }
  }

  void startHeld(const IrBlock* b) {
    forgetAllHeld();
    trackHeld = wide;
    if (!trackHeld || !b->firstInEdge || (b->entryFlags & (kBlockEntry | kBlockHomesAtStart))) return;
    bool first = true;
    for (u32 i = b->firstInEdge; i; i = s->edges[i].nextIn) {
      u32 from = s->edges[i].source;
      if (!inSet(heldDone, from)) {
        forgetAllHeld();
        return;
      }
      for (u32 w = 0; w < kHeldWords; w++) held[w] = first ? heldAtEnd[from * kHeldWords + w] : held[w] & heldAtEnd[from * kHeldWords + w];
      first = false;
    }
  }

  void endHeld(const IrBlock* b) {
    for (u32 w = 0; w < kHeldWords; w++) heldAtEnd[b->id * kHeldWords + w] = held[w];
    addToSet(heldDone, b->id);
  }

  // A read of a vector value tied to its home: from the register when it
  // holds the home's bits.
  void serveHeldVectorRead(IrNode* n, u32 slot, const GuestOperandSlots& o) {
    u32 k = heldIndex(n->operands[slot]);
    if (trackHeld && k < kHeldIds && isHeld(k)) {
      noteServedRead(n, slot);
      return;
    }
    serveVectorRead(n, slot, o);
  }

  // What node n (its reads served, its home stores to follow) changes of
  // the registers and homes.
  void noteHeldEffects(IrNode* n) {
    if (!trackHeld) return;
    if (X86ClassFlagTable[n->x86Class] & kClassCall) {
      if (!(n->flags & kNodeCallKeepsVectorHomes)) forgetAllHeld();
      return;
    }
    u32 dsts = irDestinationCount(n);
    bool ownHomeLoad = false;
    if (n->memDescriptor) {
      u32 slot = memDescBaseSlot(n->memDescriptor);
      bool writesMemory = false;
      for (u32 j = 0; j < dsts; j++)
        if (irDestination(n, j) == RegIdMemory) writesMemory = true;
      // A load of a register's own home, whole: the two agree after it.
      u32 cls = n->x86Class;
      if (!writesMemory && dsts == 1 && (cls == X86_MOVD || cls == X86_MOVQ || cls == X86_MOVDQA) && slot == 1 &&
          n->operands[0] == RegIdMemory && n->operands[slot] == RegIdEbp && heldIndex(irDestination(n, 0)) < kHeldIds) {
        u32 index = n->operands[slot + 1];
        u32 ref = n->operands[slot + 2];
        u32 disp = ref == RegIdImmediate2 ? n->imm1 : n->imm0;
        u32 width = SizeCodeBits[(n->accessSize ? n->accessSize : n->sizeCode) & 7] / 8;
        u32 l, b;
        heldHomeRange(heldIndex(irDestination(n, 0)), &l, &b);
        ownHomeLoad = (!index || index == RegIdNone) && disp == kHomeVector + l && width == b;
      }
      if (writesMemory && n->operands[slot] == RegIdEbp) {
        u32 index = n->operands[slot + 1];
        if (index && index != RegIdNone) {
          forgetAllHeld();
        } else {
          u32 ref = n->operands[slot + 2];
          u32 disp = ref == RegIdImmediate2 ? n->imm1 : n->imm0;
          u32 width = SizeCodeBits[(n->accessSize ? n->accessSize : n->sizeCode) & 7] / 8;
          if (!width || width > 16) width = 16;
          if (disp + width > kHomeVector && disp < kHomeVector + kVectorFileBytes) {
            u32 lo = disp < kHomeVector ? 0 : disp - kHomeVector;
            forgetHeldHomes(lo, disp + width - kHomeVector - lo);
            // A register's store to its own home: the two agree after it.
            u32 k = irSourceCount(n) ? heldIndex(n->operands[0]) : kHeldIds;
            u32 l, b;
            if (k < kHeldIds) {
              heldHomeRange(k, &l, &b);
              u32 cls = n->x86Class;
              bool move = cls == X86_MOVD || cls == X86_MOVQ || cls == X86_MOVDQA;
              if (move && disp == kHomeVector + l && width == b && slot == 1) setHeld(k);
            }
          }
        }
      }
    }
    for (u32 j = 0; j < dsts && j < 2; j++) {
      u32 id = irDestination(n, j);
      u32 k = heldIndex(id);
      if (k >= kHeldIds) continue;
      u32 v = n->values[kIrValueSlots - 1 - j];
      forgetHeld(k);
      if (v && homeNumber(valueNumber(v))) {
        // Its home store follows: the register's overlapping views lose
        // their homes' old bits, the register and its home agree.
        u32 l, b;
        heldHomeRange(k, &l, &b);
        forgetHeldHomes(l, b);
        setHeld(k);
      } else if (ownHomeLoad) {
        setHeld(k);
      }
    }
  }

  IrBlock* nodeBlock(const IrNode* n) { return irBlockById(n->blockId); }

  // Step 5.
  void rewriteGuestOperands() {
    s->liveMapMask = 0;
    IrBlock* head = blockListHead();
    for (IrBlock* b = head->next; b != head; b = b->next) {
      if (large && (b->stateFlags & kBlockLoopHeader)) {
        IrBlock* pre = nullptr;
        for (u32 i = b->firstInEdge; i && !pre; i = s->edges[i].nextIn) {
          const IrEdge& e = s->edges[i];
          if (!(e.flags & kEdgeBack) && inSet(b->dominators, e.source)) pre = irBlockById(e.source);
        }
        loopPreheader[b->loopByte & kLoopLevelMask] = pre;
      }
      if (!large) startHeld(b);
      for (IrListLink* l = b->nodes.next; l != &b->nodes;) {
        IrNode* n = nodeOfLink(l);
        IrListLink* next = l->next;
        rewriteNode(b, n);
        if (!large) noteHeldEffects(n);
        l = next;
      }
      if (!large) endHeld(b);
    }
  }

  void rewriteNode(IrBlock* b, IrNode* n) {
    u32 dsts = irDestinationCount(n), srcs = irSourceCount(n);
    for (u32 j = 0; j < dsts && j < 2; j++) {
      u32 slot = kIrOperandSlots - 1 - j;
      u32 v = n->values[kIrValueSlots - 1 - j];
      u32 id = n->operands[slot];
      if (!v || !guestOperand(id)) continue;
      GuestOperandSlots o = operandSlots(id, wide);
      u32 number = valueNumber(v);
      if (!homeNumber(number)) {
        if (large) {
          // The guest register that the renamed destination defines, for
          // the back end's map of where the guest registers are: a vector
          // register only when it is its own container (a view inside
          // another one's value has no place of its own there, and the map
          // is told so).
          u32 guest = 1 + regIdNumber(id) - regIdNumber(guestCoreReg(0));
          if (!o.temp && (!o.vector || id == o.containerId)) {
            n->guestValue[j] = (u8)guest;
          } else if (o.vector && !n->guestMarkAfter[0]) {
            n->guestMarkAfter[0] = (u8)guest;  // the view: no place known
            n->guestMarkAfter[1] = 0;
          } else if (o.vector) {
            n->guestLostAfter[1] |= 0x80;  // every vector view
          }
          n->operands[slot] = (u16)(number * 32 + valueKind(v));
        }
        continue;
      }
      if (o.temp) continue;
      if (!large)
        insertAfter(homeStoreNode(id, o), n);
      else if (!o.vector && !o.temp)
        writtenBlocks[o.coreIndex * 4 + b->id / 32] |= 1u << (b->id % 32);
    }
    for (u32 i = 0; i < srcs && i < kIrMaxSources; i++) {
      u32 v = n->values[i];
      u32 id = n->operands[i];
      if (!v || !guestOperand(id)) continue;
      GuestOperandSlots o = operandSlots(id, wide);
      u32 number = valueNumber(v);
      if (!homeNumber(number)) {
        if (large) n->operands[i] = (u16)(number * 32 + valueKind(v));
        continue;
      }
      if (large) continue;
      if (o.vector)
        serveHeldVectorRead(n, i, o);
      else if (!o.temp)
        s->liveMapMask |= 1u << o.coreIndex;
    }
  }

  // Step 6, large units.
  u32 highestLevel(const IrBlock* b) {
    if (b->stateFlags & kBlockLoopHeader) return b->loopByte & kLoopLevelMask;
    for (s32 k = 7; k >= 0; k--)
      if (b->loopMembers & (1u << k)) return (u32)k;
    return 8;
  }

  void appendAtBlockEnd(IrBlock* b, IrNode* n) {
    n->blockId = b->id;
    IrNode* last = lastNode(b);
    u32 f = last ? X86ClassFlagTable[last->x86Class] : 0;
    if (last && (f & kClassTransfer) && !(f & (kClassCall | kClassReturn)))
      listInsertBefore(&last->link, &n->link);
    else
      listInsertBefore(&b->nodes, &n->link);
  }

  void placeCoreLoad(IrBlock* b, IrNode* n, u32 slot, const GuestOperandSlots& o, u32 writtenHere) {
    u32 r = o.coreIndex;
    const u32* written = &writtenBlocks[r * 4];
    bool neverWritten = !(written[0] | written[1] | written[2] | written[3]);
    if (neverWritten && slot == 0 && !n->memDescriptor && foldsCoreRead(n->x86Class)) {
      foldHomeOperand(n, 0, o.homeDisp);
      return;
    }
    // A block that writes r and dominates b, the lowest id first: only b
    // itself, where r is not yet written, lets the load go in.
    for (u32 w = 0; w < kBlockSetWords; w++)
      for (u32 both = written[w] & b->dominators[w] & blockIdMask(w); both; both &= both - 1) {
        u32 k = 32 * w + (u32)__builtin_ctz(both);
        if (k != b->id || (writtenHere & (1u << r))) return;
      }
    IrNode* load = homeLoadNode(guestCoreReg(r), o);
    load->values[kIrValueSlots - 1] = 0;
    load->guestAddress = n->guestAddress;
    IrNode* earlier = earlierLoad[r];
    if (earlier) {
      IrBlock* eb = nodeBlock(earlier);
      if (inSet(b->dominators, eb->id)) return;
      listRemove(&earlier->link);
      // The nearest common dominator: the highest id that dominates both.
      s32 common = -1;
      for (s32 w = kBlockSetWords - 1; w >= 0 && common < 0; w--)
        if (u32 both = b->dominators[w] & eb->dominators[w] & blockIdMask((u32)w))
          common = 32 * w + 31 - __builtin_clz(both);
      if (common >= 0)
        appendAtBlockEnd(irBlockById((u32)common), load);
      else
        insertBefore(load, n);
    } else {
      u32 level = highestLevel(b);
      IrBlock* pre = level < 8 ? loopPreheader[level] : nullptr;
      if (pre)
        appendAtBlockEnd(pre, load);
      else
        insertBefore(load, n);
    }
    earlierLoad[r] = load;
  }

  void placeHomeTraffic() {
    s->liveMapMask = 0;
    IrBlock* head = blockListHead();
    for (IrBlock* b = head->next; b != head; b = b->next) {
      u32 writtenHere = 0;
      startHeld(b);
      for (IrListLink* l = b->nodes.next; l != &b->nodes;) {
        IrNode* n = nodeOfLink(l);
        IrListLink* next = l->next;
        u32 srcs = irSourceCount(n);
        for (u32 i = 0; i < srcs && i < kIrMaxSources; i++) {
          u32 v = n->values[i];
          u32 id = n->operands[i];
          if (!v || !guestOperand(id) || !homeNumber(valueNumber(v))) continue;
          GuestOperandSlots o = operandSlots(id, wide);
          if (o.vector)
            serveHeldVectorRead(n, i, o);
          else if (!o.temp)
            placeCoreLoad(b, n, i, o, writtenHere);
        }
        u32 dsts = irDestinationCount(n);
        for (u32 j = 0; j < dsts && j < 2; j++) {
          u32 slot = kIrOperandSlots - 1 - j;
          u32 v = n->values[kIrValueSlots - 1 - j];
          u32 id = n->operands[slot];
          if (!v || !guestOperand(id) || !homeNumber(valueNumber(v))) continue;
          GuestOperandSlots o = operandSlots(id, wide);
          if (o.temp) continue;
          insertAfter(homeStoreNode(id, o), n);
          if (!o.vector && !o.temp) writtenHere |= 1u << o.coreIndex;
        }
        noteHeldEffects(n);
        l = next;
      }
      endHeld(b);
    }
  }

  // ------------------------------------------------------------------------
  // Guest vector registers kept in registers across an innermost loop of a
  // large unit. The mapping above ties every vector value that lives across
  // a loop header to its home, so that each pass of the loop stores it and
  // loads it again (a store and a reload on the loop's critical chain for an
  // accumulator). Where the only accesses to a Q register's home inside the
  // loop are the whole-register and half-register loads and stores of the
  // home traffic, they become moves from and to one virtual register: it is
  // loaded from the home at the end of the preheader and stored back at the
  // start of every block that the loop leaves to; around a call in the
  // loop (helpers read and write the guest state in the homes) it goes home
  // before and is loaded again after. A guest memory access that may fault
  // needs no store: the unit's GuestStateMap follows the register (the home
  // load, the moves and definitions marked with the guest register they
  // make, spills), and a fault's frame takes the value from the XMM
  // register in the fault's saved state; where the map cannot say (a unit
  // whose places were dropped), the handler runs nested and the unit
  // resumes with its own registers. A loop with a jump out of the unit among
  // its nodes, or entered other than through its preheader, keeps its home
  // traffic.

  enum : u32 {
    kVectorFileBytes = 256,
    kHomeWhole = 1,    // MOVDQA of the whole home
    kHomeLow = 2,      // MOVQ of its low half
    kHomeHigh = 3,     // MOVQ of its high half
  };

  struct HomeAccess {
    u32 q;        // the Q register whose home it reads or writes
    u32 part;     // kHomeWhole, kHomeLow, kHomeHigh; 0 none or another form
    bool store;
    u32 reg;      // the register loaded or stored
  };

  static void addToSet(u32* set, u32 id) { set[id / 32] |= 1u << (id % 32); }

  // What a node does to the homes of the vector registers: returns false for
  // a node that touches them in another way (or through an index).
  static bool classifyHomeAccess(const IrNode* n, HomeAccess* a, u32* touched) {
    a->part = 0;
    *touched = 0;
    if (!n->memDescriptor) return true;
    u32 slot = memDescBaseSlot(n->memDescriptor);
    if (n->operands[slot] != RegIdEbp) return true;
    u32 index = n->operands[slot + 1];
    if (index && index != RegIdNone) return false;
    u32 ref = n->operands[slot + 2];
    u32 disp = ref == RegIdImmediate2 ? n->imm1 : n->imm0;
    u32 width = SizeCodeBits[(n->accessSize ? n->accessSize : n->sizeCode) & 7] / 8;
    if (!width) width = 16;
    if (disp + width <= kHomeVector || disp >= kHomeVector + kVectorFileBytes) return true;
    u32 firstQ = disp < kHomeVector ? 0 : (disp - kHomeVector) / 16;
    u32 lastQ = (disp + width - 1 - kHomeVector) / 16;
    if (lastQ > 15) lastQ = 15;
    for (u32 q = firstQ; q <= lastQ; q++) *touched |= 1u << q;
    if (firstQ != lastQ || disp < kHomeVector) return true;
    u32 offset = (disp - kHomeVector) % 16;
    u32 cls = n->x86Class;
    u32 part = 0;
    if (cls == X86_MOVDQA && width == 16 && offset == 0) part = kHomeWhole;
    if (cls == X86_MOVQ && width == 8 && offset == 0) part = kHomeLow;
    if (cls == X86_MOVQ && width == 8 && offset == 8) part = kHomeHigh;
    // (the register or the memory marker, then base, index and displacement)
    if (!part || irDestinationCount(n) != 1 || slot != 1 || irSourceCount(n) != 4) return true;
    u32 dst = irDestination(n, 0);
    if (dst == RegIdMemory) {
      if (regIdKind(n->operands[0]) != kRegKindVector) return true;
      a->store = true;
      a->reg = n->operands[0];
    } else {
      if (n->operands[0] != RegIdMemory || regIdKind(dst) != kRegKindVector) return true;
      a->store = false;
      a->reg = dst;
    }
    a->q = firstQ;
    a->part = part;
    return true;
  }

  // The blocks of the natural loop of header h (h included); false when the
  // loop cannot take part (not innermost, entered elsewhere, or some block
  // not dominated by its header).
  bool loopBody(IrBlock* h, u32* body) {
    for (u32 i = 0; i < 4; i++) body[i] = 0;
    u8 stack[kMaxIrBlocks];
    u32 depth = 0;
    addToSet(body, h->id);
    for (u32 i = h->firstInEdge; i; i = s->edges[i].nextIn) {
      const IrEdge& e = s->edges[i];
      if (!(e.flags & kEdgeBack) || inSet(body, e.source)) continue;
      addToSet(body, e.source);
      stack[depth++] = e.source;
    }
    while (depth) {
      IrBlock* b = irBlockById(stack[--depth]);
      for (u32 i = b->firstInEdge; i; i = s->edges[i].nextIn) {
        const IrEdge& e = s->edges[i];
        if (inSet(body, e.source)) continue;
        if (depth >= kMaxIrBlocks) return false;
        addToSet(body, e.source);
        stack[depth++] = e.source;
      }
    }
    IrBlock* head = blockListHead();
    for (IrBlock* b = head->next; b != head; b = b->next) {
      if (!inSet(body, b->id)) continue;
      if (!inSet(b->dominators, h->id)) return false;
      if (b != h && (b->stateFlags & kBlockLoopHeader)) return false;
      if (b->entryFlags & kBlockEntry) return false;
    }
    return true;
  }

  // What is kept in one virtual register: a whole Q register (index 2q),
  // or, where the loop reaches the Q register's home only in its two D
  // halves, each half on its own (2q for the low D, 2q + 1 for the high D),
  // so that a D write is one move instead of a merge into the Q.
  static u32 keptIndex(const HomeAccess& a, u32 split) {
    return 2 * a.q + ((split >> a.q) & 1 && a.part == kHomeHigh ? 1 : 0);
  }
  static bool writesWhole(const HomeAccess& a, u32 split) {
    return a.store && (a.part == kHomeWhole || ((split >> a.q) & 1));
  }

  // The XMM registers that the loop's code keeps busy, node by node, and
  // the kept registers added to them: a carried register is busy
  // throughout, one written before it is read from its first to its last
  // access in a block (to the block's end, or from its start, where it is
  // accessed in other blocks too). Registers are taken, the carried ones
  // first, while no point needs more than seven of the eight XMM registers
  // (one is left for the copies of the two-operand form): past that, the
  // allocator spills the loop's own temporaries, which costs more than the
  // home traffic saved. The host's own XMM registers (the saves
  // and reloads around a call) are not counted.
  enum : u32 { kXmmBudget = 7, kMaxPressurePoints = 2048, kMaxLoopCalls = 16 };

  static bool countedVector(u32 id) {
    u32 number = regIdNumber(id);
    return regIdKind(id) == kRegKindVector && (number < kRegNumXmm0 || number >= kRegNumXmm0 + 16);
  }

  // Working space of the budget, taken once per unit.
  u8* pressureBytes;
  u32* pressureLive;

  u32 withinRegisterBudget(const u32* body, u32 chosen, u32 carried, u32 written, u32 split) {
    if (!pressureBytes) {
      pressureBytes = arenaTake(&s->scratchArena, 3 * kMaxPressurePoints, 4);
      pressureLive = (u32*)arenaTake(&s->scratchArena, 65536 / 8, 4);
    }
    u8* base = pressureBytes;
    u8* kept = base + kMaxPressurePoints;
    u8* span = kept + kMaxPressurePoints;
    u32* live = pressureLive;
    IrBlock* head = blockListHead();
    // Points: one before each node of the loop's blocks, in list order.
    u32 points = 0;
    for (IrBlock* b = head->next; b != head; b = b->next) {
      if (!inSet(body, b->id)) continue;
      for (IrListLink* l = b->nodes.next; l != &b->nodes; l = l->next) points++;
      if (points > kMaxPressurePoints) return 0;
      rtMemset(live, 0, 65536 / 8);
      u32 count = 0, i = points;
      for (IrListLink* l = b->nodes.prev; l != &b->nodes; l = l->prev) {
        IrNode* n = nodeOfLink(l);
        u32 dsts = irDestinationCount(n), srcs = irSourceCount(n);
        bool keepsDestination = (n->flags & kNodeKeepsDestination) != 0;
        for (u32 j = 0; j < dsts; j++) {
          u32 d = irDestination(n, j);
          if (!countedVector(d) || keepsDestination || !(live[d / 32] & (1u << (d % 32)))) continue;
          live[d / 32] &= ~(1u << (d % 32));
          count--;
        }
        for (u32 k = 0; k < srcs; k++) {
          u32 r = n->operands[k];
          if (!countedVector(r) || (live[r / 32] & (1u << (r % 32)))) continue;
          live[r / 32] |= 1u << (r % 32);
          count++;
        }
        // A node needs its destination as well as its live sources.
        u32 need = count + (dsts && countedVector(irDestination(n, 0)) ? 1 : 0);
        base[--i] = (u8)(need > 255 ? 255 : need);
      }
    }
    rtMemset(kept, 0, points);
    u32 taken = 0;
    // First the carried registers the loop writes (their store and reload
    // lie on the loop's chain of dependences), then the carried ones it only
    // reads, then those written before they are read.
    const u32 order[3] = {carried & written, carried & ~written, ~carried};
    for (u32 pass = 0; pass < 3; pass++) {
      for (u32 k = 0; k < 32; k++) {
        u32 bit = 1u << k;
        if (!(chosen & bit) || !(order[pass] & bit)) continue;
        markSpan(body, k, (carried & bit) != 0, split, span, points);
        bool fits = true;
        for (u32 p = 0; p < points && fits; p++)
          if (span[p] && (u32)base[p] + kept[p] + 1 > kXmmBudget) fits = false;
        if (!fits) continue;
        for (u32 p = 0; p < points; p++) kept[p] = (u8)(kept[p] + span[p]);
        taken |= bit;
      }
    }
    return taken;
  }

  // The points at which kept register k is busy.
  void markSpan(const u32* body, u32 k, bool carried, u32 split, u8* span, u32 points) {
    rtMemset(span, carried ? 1 : 0, points);
    if (carried) return;
    IrBlock* head = blockListHead();
    u32 blocksAccessing = 0;
    for (IrBlock* b = head->next; b != head; b = b->next) {
      if (!inSet(body, b->id)) continue;
      for (IrListLink* l = b->nodes.next; l != &b->nodes; l = l->next) {
        HomeAccess a;
        u32 touched;
        classifyHomeAccess(nodeOfLink(l), &a, &touched);
        if (a.part && keptIndex(a, split) == k) {
          blocksAccessing++;
          break;
        }
      }
    }
    u32 point = 0;
    for (IrBlock* b = head->next; b != head; b = b->next) {
      if (!inSet(body, b->id)) continue;
      u32 start = point;
      s32 first = -1, last = -1;
      bool readFirst = false, writtenLast = false;
      for (IrListLink* l = b->nodes.next; l != &b->nodes; l = l->next, point++) {
        HomeAccess a;
        u32 touched;
        classifyHomeAccess(nodeOfLink(l), &a, &touched);
        if (!a.part || keptIndex(a, split) != k) continue;
        if (first < 0) readFirst = !writesWhole(a, split);
        if (first < 0) first = (s32)point;
        last = (s32)point;
        writtenLast = a.store;
      }
      if (first < 0) continue;
      bool elsewhere = blocksAccessing > 1;
      u32 from = elsewhere && readFirst ? start : (u32)first;
      u32 to = elsewhere && writtenLast ? point : (u32)last + 1;
      for (u32 p = from; p < to; p++) span[p] = 1;
    }
  }

  // A node of a call's return sequence: it touches no guest vector home and
  // names no vector register but the host's own (the reloads of XMM1-XMM7).
  static bool afterCallRestore(const IrNode* n) {
    HomeAccess a;
    u32 touched;
    if (!classifyHomeAccess(n, &a, &touched) || touched) return false;
    if (X86ClassFlagTable[n->x86Class] & (kClassTransfer | kClassCall)) return false;
    for (u32 i = 0; i < kIrOperandSlots; i++)
      if (countedVector(n->operands[i])) return false;
    return true;
  }

  // The load of kept register k from its home, and its store there.
  static IrNode* keptLoad(u32 v, u32 k, u32 split) {
    u32 q = k / 2;
    if (!((split >> q) & 1))
      return irDMWidth(nullptr, X86_MOVDQA, kSize128, v, kSize128, RegIdEbp, 0, 0, kHomeVector + 16 * q, RegIdSegDs);
    IrNode* n = irDM(nullptr, X86_MOVQ, kSize64, v, RegIdEbp, 0, 0, kHomeVector + 8 * k, RegIdSegDs);
    n->subRegs[15] = kSubWhole;
    return n;
  }
  static IrNode* keptStore(u32 v, u32 k, u32 split) {
    u32 q = k / 2;
    if (!((split >> q) & 1))
      return irSRWidth(nullptr, X86_MOVDQA, kSize128, RegIdEbp, 0, 0, kHomeVector + 16 * q, RegIdSegDs, kSize128, v);
    IrNode* n = irSR(nullptr, X86_MOVQ, kSize64, RegIdEbp, 0, 0, kHomeVector + 8 * k, RegIdSegDs, v);
    n->subRegs[0] = kSubWhole;
    return n;
  }

  // What one loop reaches of the vector homes, and how.
  struct LoopPlan {
    u8 exits[kMaxIrBlocks];
    u32 exitCount;
    IrNode* calls[kMaxLoopCalls];
    u32 callCount;
    u32 split;    // the Q registers kept as two D halves
    u32 chosen;   // kept indices (keptIndex) within the budget
    u32 carried;  // of those, the ones whose value at the header is read
    u32 written;  // the kept indices the loop stores
    u32 carriedAll;  // every carried index, within the budget or not
  };

  // Fills plan for the loop of header h (its blocks body); false when the
  // loop keeps its home traffic. Its kept registers are chosen within the
  // budget.
  bool planLoop(IrBlock* h, const u32* body, LoopPlan* plan) {
    // The blocks the loop leaves to, entered from the loop alone, the calls
    // in the loop, and which homes it reaches how.
    u32 exitSet[4] = {0, 0, 0, 0};
    IrBlock* head = blockListHead();
    u32 used = 0, bad = 0, whole = 0;
    plan->exitCount = 0;
    plan->callCount = 0;
    for (IrBlock* b = head->next; b != head; b = b->next) {
      if (!inSet(body, b->id)) continue;
      for (u32 i = b->firstOutEdge; i; i = s->edges[i].nextOut) {
        u32 t = s->edges[i].target;
        if (inSet(body, t) || inSet(exitSet, t)) continue;
        IrBlock* tb = irBlockById(t);
        for (u32 k = tb->firstInEdge; k; k = s->edges[k].nextIn)
          if (!inSet(body, s->edges[k].source)) return false;
        addToSet(exitSet, t);
        plan->exits[plan->exitCount++] = (u8)t;
      }
      for (IrListLink* l = b->nodes.next; l != &b->nodes; l = l->next) {
        IrNode* n = nodeOfLink(l);
        if (n->flags & kNodeFixedBranch) return false;
        if (X86ClassFlagTable[n->x86Class] & kClassCall) {
          if (plan->callCount == kMaxLoopCalls) return false;
          plan->calls[plan->callCount++] = n;
          continue;
        }
        HomeAccess a;
        u32 touched;
        if (!classifyHomeAccess(n, &a, &touched)) return false;
        if (!touched) continue;
        if (!a.part) {
          bad |= touched;
          continue;
        }
        used |= 1u << a.q;
        if (a.part == kHomeWhole) whole |= 1u << a.q;
      }
    }
    u32 qs = used & ~bad;
    if (!qs) return false;
    u32 split = qs & ~whole;
    // Per block, the kept registers read before they are written whole
    // (gen) and those written whole (kill).
    u32 gen[kMaxIrBlocks], kill[kMaxIrBlocks], liveIn[kMaxIrBlocks];
    u32 chosen = 0, written = 0;
    for (IrBlock* b = head->next; b != head; b = b->next) {
      if (!inSet(body, b->id)) continue;
      u32 g = 0, w = 0;
      for (IrListLink* l = b->nodes.next; l != &b->nodes; l = l->next) {
        HomeAccess a;
        u32 touched;
        classifyHomeAccess(nodeOfLink(l), &a, &touched);
        if (!a.part || !((qs >> a.q) & 1)) continue;
        u32 bit = 1u << keptIndex(a, split);
        chosen |= bit;
        if (a.store) written |= bit;
        if (!writesWhole(a, split) && !(w & bit)) g |= bit;
        if (writesWhole(a, split)) w |= bit;
      }
      gen[b->id] = g;
      kill[b->id] = w;
      liveIn[b->id] = g;
    }
    // Which registers' values at the header the loop reads (carried round
    // the back edge): those stay in their registers through the loop and go
    // home where it is left. The others are written before they are read in
    // every pass: their writes still go home as well (so the homes stay
    // current and nothing is stored at the exits) and their reads come from
    // the register.
    for (bool changed = true; changed;) {
      changed = false;
      for (IrBlock* b = head->prev; b != head; b = b->prev) {
        if (!inSet(body, b->id)) continue;
        u32 out = 0;
        for (u32 i = b->firstOutEdge; i; i = s->edges[i].nextOut)
          if (inSet(body, s->edges[i].target)) out |= liveIn[s->edges[i].target];
        u32 in = gen[b->id] | (out & ~kill[b->id]);
        if (in != liveIn[b->id]) {
          liveIn[b->id] = in;
          changed = true;
        }
      }
    }
    u32 carried = chosen & liveIn[h->id];
    chosen = withinRegisterBudget(body, chosen, carried, written, split);
    plan->split = split;
    plan->chosen = chosen;
    plan->carried = carried & chosen;
    plan->written = written;
    plan->carriedAll = carried;
    return true;
  }

  // Reads served from the register that held their home (recorded by
  // placeHomeTraffic): inside a loop that keeps registers they lengthen
  // the guest registers' lives, and so the pressure that the carried values
  // must fit beside. Where a carried value that the loop writes does not
  // fit, the reads in the loop take their home loads back (D and Q reads,
  // whose loads are plain home accesses and become moves from a kept
  // register) and the loop's plan is made again; the loads stay only where
  // every such value then fits. (Bringing in a carried value the loop only
  // reads, or one of two accumulators, costs the loads and shortens no
  // chain: neon_loops' dot product ran slower so.)
  enum : u32 { kMaxServedReads = 1024, kMaxUnservedLoads = 256 };
  IrNode** servedNodes;
  u8* servedSlots;
  u32 servedCount;

  void noteServedRead(IrNode* n, u32 slot) {
    if (!large || !servedNodes || servedCount >= kMaxServedReads) return;
    servedNodes[servedCount] = n;
    servedSlots[servedCount] = (u8)slot;
    servedCount++;
  }

  u32 unserveLoopReads(const u32* body, IrNode** loads) {
    u32 count = 0;
    for (u32 i = 0; i < servedCount && count < kMaxUnservedLoads; i++) {
      IrNode* n = servedNodes[i];
      if (!n || !inSet(body, n->blockId)) continue;
      u32 id = n->operands[servedSlots[i]];
      u32 k = heldIndex(id);
      if (k < 32 || k >= kHeldIds) continue;  // S registers: a part of a home
      GuestOperandSlots o = operandSlots(id, wide);
      // One load in front of the node for each register it reads.
      bool again = false;
      for (u32 j = 0; j < i; j++)
        if (servedNodes[j] == n && n->operands[servedSlots[j]] == id) again = true;
      if (again) continue;
      IrNode* load = homeLoadNode(id, o);
      insertBefore(load, n);
      loads[count++] = load;
    }
    return count;
  }

  // Whether every carried register that the loop writes is kept: the
  // store and reload of such a value lie on the loop's chain of dependences
  // from one pass to the next, and the slowest chain sets the pace.
  static bool chainsKept(const LoopPlan& plan) {
    u32 chains = plan.carriedAll & plan.written;
    return chains && (plan.carried & chains) == chains;
  }

  void keepLoopVectorsInRegisters(IrBlock* h) {
    u32 body[4];
    if (!loopBody(h, body)) return;
    // The one preheader, which goes on to the header alone.
    IrBlock* pre = nullptr;
    for (u32 i = h->firstInEdge; i; i = s->edges[i].nextIn) {
      const IrEdge& e = s->edges[i];
      if (inSet(body, e.source)) continue;
      if (pre) return;
      pre = irBlockById(e.source);
    }
    if (!pre || !pre->firstOutEdge || s->edges[pre->firstOutEdge].nextOut) return;
    LoopPlan plan;
    if (!planLoop(h, body, &plan)) return;
    if ((plan.carriedAll & plan.written) && !chainsKept(plan) && servedCount) {
      IrNode* loads[kMaxUnservedLoads];
      u32 loadCount = unserveLoopReads(body, loads);
      if (loadCount) {
        LoopPlan first = plan;
        if (!planLoop(h, body, &plan) || !chainsKept(plan)) {
          for (u32 i = 0; i < loadCount; i++) listRemove(&loads[i]->link);
          plan = first;
        }
      }
    }
    if (!plan.chosen) return;
    u32 split = plan.split, chosen = plan.chosen, carried = plan.carried;
    u32 exitCount = plan.exitCount, callCount = plan.callCount;
    u8* exits = plan.exits;
    IrNode** calls = plan.calls;
    IrBlock* head = blockListHead();
    IrNode* guide = firstNode(h);
    u32 guestAddress = guide ? guide->guestAddress : h->guestStart;
    for (u32 k = 0; k < 32; k++) {
      u32 bit = 1u << k;
      if (!(chosen & bit)) continue;
      bool keep = (carried & bit) != 0;
      u32 v = newVectorVirtual();
      if (keep) {
        IrNode* load = keptLoad(v, k, split);
        load->guestAddress = guestAddress;
        appendAtBlockEnd(pre, load);
      }
      bool stored = false;
      for (IrBlock* b = head->next; b != head; b = b->next) {
        if (!inSet(body, b->id)) continue;
        for (IrListLink* l = b->nodes.next; l != &b->nodes;) {
          IrNode* n = nodeOfLink(l);
          IrListLink* next = l->next;
          HomeAccess a;
          u32 touched;
          classifyHomeAccess(n, &a, &touched);
          if (a.part && keptIndex(a, split) == k) {
            IrNode* made = replaceHomeAccess(n, a, v, keep, (split >> a.q) & 1);
            stored |= a.store;
            if (keep && a.store && a.part == kHomeWhole) writeIntoKept(b, made, v);
          }
          l = next;
        }
      }
      // A call may read and write any guest register in its home: a carried
      // value goes home before it, and every kept register is loaded again
      // after it (after the reloads of the host XMM registers, which would
      // overwrite it).
      for (u32 c = 0; c < callCount; c++) {
        IrNode* call = calls[c];
        if (keep) insertBefore(keptStore(v, k, split), call);
        IrNode* reload = keptLoad(v, k, split);
        IrListLink* at = call->link.next;
        IrBlock* cb = nodeBlock(call);
        while (at != &cb->nodes && afterCallRestore(nodeOfLink(at))) at = at->next;
        adopt(reload, call);
        listInsertBefore(at, &reload->link);
      }
      if (!keep || !stored) continue;
      for (u32 e = 0; e < exitCount; e++) {
        IrBlock* t = irBlockById(exits[e]);
        IrNode* store = keptStore(v, k, split);
        IrNode* first = firstNode(t);
        store->blockId = t->id;
        store->guestAddress = first ? first->guestAddress : t->guestStart;
        listInsertAfter(&t->nodes, &store->link);
      }
    }
  }

  u32 newVectorVirtual() {
    checkLimit(s->virtualRegCount >= kMaxVirtualRegs, s->options0, s->options1, kAbandonVirtualRegs);
    u32 number = s->virtualRegCount + kRegNumGuestR0;
    s->virtualRegCount++;
    setRegisterClass(s->registerState, number, kRegisterClassVector);
    return makeRegId(number, kRegKindVector);
  }

  // One home access of a kept register as the register operation on v; a
  // store stays as well unless the register keeps the value alone. A half
  // kept on its own (half) is moved with MOVQ, which clears the upper 64
  // bits as the 8-byte load from the home does.
  IrNode* replaceHomeAccess(IrNode* n, const HomeAccess& a, u32 v, bool keepAlone, bool half) {
    u32 x = a.reg;
    IrNode* made;
    if (!a.store) {
      if (a.part == kHomeWhole)
        made = irDRV(nullptr, X86_MOVDQA, kSize128, x, v);
      else if (a.part == kHomeLow || half)
        made = irDRV(nullptr, X86_MOVQ, kSize64, x, v);
      else
        made = irDRIV(nullptr, X86_PSRLDQ, kSize128, x, v, 8);
      made->subRegs[15] = n->subRegs[15];
      insertBefore(made, n);
      listRemove(&n->link);
      return made;
    }
    if (a.part == kHomeWhole) {
      made = irDRV(nullptr, X86_MOVDQA, kSize128, v, x);
      made->subRegs[0] = n->subRegs[0];
    } else if (half) {
      made = irDRV(nullptr, X86_MOVQ, kSize64, v, x);
      made->subRegs[0] = n->subRegs[0];
    } else if (a.part == kHomeHigh) {
      // (low half of v, low half of x)
      made = irDRRV(nullptr, X86_PUNPCKLQDQ, kSize128, v, v, x);
      made->subRegs[1] = n->subRegs[0];
    } else {
      // (low half of x, high half of v): the high half first copied down.
      u32 t = newVectorVirtual();
      insertBefore(irDRRV(nullptr, X86_PUNPCKHQDQ, kSize128, t, v, v), n);
      made = irDRRV(nullptr, X86_PUNPCKLQDQ, kSize128, v, x, t);
      made->subRegs[0] = n->subRegs[0];
    }
    // v now holds the guest register: the whole Q, or the D it keeps alone
    // (in its low half), for the back end's map of where guest registers are.
    u32 view = half ? kRegNumGuestD0 + 2 * a.q + (a.part == kHomeHigh ? 1 : 0) : kRegNumGuestQ0 + a.q;
    made->guestValue[0] = (u8)(1 + view - kRegNumGuestR0);
    insertBefore(made, n);
    if (keepAlone) listRemove(&n->link);
    return made;
  }

  static bool readsRegister(const IrNode* n, u32 id) {
    for (u32 i = 0, c = irSourceCount(n); i < c && i < kIrMaxSources; i++)
      if (n->operands[i] == id) return true;
    return false;
  }
  static bool writesRegister(const IrNode* n, u32 id) {
    for (u32 j = 0, c = irDestinationCount(n); j < c; j++)
      if (irDestination(n, j) == id) return true;
    return false;
  }

  // Whether register x may be read past the end of block b before it is
  // written (a backward pass over the unit's edges for x alone).
  bool liveOut(IrBlock* b, u32 x) {
    // Per block: 1 reads x before any write, 2 writes x first, 0 neither.
    u8 use[kMaxIrBlocks];
    bool liveIn[kMaxIrBlocks];
    IrBlock* head = blockListHead();
    for (u32 i = 0; i < kMaxIrBlocks; i++) use[i] = 0, liveIn[i] = false;
    for (IrBlock* o = head->next; o != head; o = o->next)
      for (IrListLink* l = o->nodes.next; l != &o->nodes && !use[o->id]; l = l->next) {
        IrNode* n = nodeOfLink(l);
        if (readsRegister(n, x)) use[o->id] = 1;
        else if (writesRegister(n, x)) use[o->id] = 2;
      }
    for (bool again = true; again;) {
      again = false;
      for (IrBlock* o = head->prev; o != head; o = o->prev) {
        bool in = use[o->id] == 1 || (use[o->id] == 0 && liveAtEnd(o, liveIn));
        if (in && !liveIn[o->id]) liveIn[o->id] = again = true;
      }
    }
    return liveAtEnd(b, liveIn);
  }
  bool liveAtEnd(const IrBlock* b, const bool* liveIn) const {
    for (u32 e = b->firstOutEdge; e; e = s->edges[e].nextOut)
      if (liveIn[s->edges[e].target]) return true;
    return false;
  }

  // An accumulation into a carried register: "x <- v" (a home load), then
  // "x <- op x, ..." and "v <- x" (its home store) becomes "v <- op v, ...".
  // The node before the store must read and write x (so that whatever part
  // of x it leaves stays v's), x's last definition before it the copy from
  // v with v unchanged since, and x not read again in the block before it
  // is written. Where x may be read in another block (a read of the guest
  // register served from the register that held its home, past the loop),
  // the store becomes the copy "x <- v", so x still holds the sum there.
  void writeIntoKept(IrBlock* b, IrNode* store, u32 v) {
    u32 x = store->operands[0];
    if (store->link.prev == &b->nodes) return;
    IrNode* op = nodeOfLink(store->link.prev);
    if (irDestinationCount(op) != 1 || irDestination(op, 0) != x || !readsRegister(op, x) || op->memDescriptor)
      return;
    IrNode* copy = nullptr;
    for (IrListLink* l = op->link.prev; l != &b->nodes; l = l->prev) {
      IrNode* n = nodeOfLink(l);
      if (writesRegister(n, v)) return;
      if (!writesRegister(n, x)) continue;
      if (n->x86Class == X86_MOVDQA && irDestinationCount(n) == 1 && n->operands[0] == v && !n->memDescriptor)
        copy = n;
      break;
    }
    if (!copy) return;
    for (IrListLink* l = store->link.next; l != &b->nodes; l = l->next) {
      IrNode* n = nodeOfLink(l);
      if (readsRegister(n, x)) return;
      if (writesRegister(n, x)) break;
    }
    bool readElsewhere = liveOut(b, x);
    for (u32 i = 0, c = irSourceCount(op); i < c && i < kIrMaxSources; i++)
      if (op->operands[i] == x) op->operands[i] = (u16)v;
    op->operands[kIrOperandSlots - 1] = (u16)v;
    op->guestValue[0] = store->guestValue[0];
    if (readElsewhere) insertBefore(irDRV(nullptr, X86_MOVDQA, kSize128, x, v), store);
    listRemove(&store->link);
  }

  void run() {
    wide = (s->unitFlags & kUnitVectorRegs) != 0;
    large = s->largeUnit != 0;
    slotCount = wide ? kWideSlots : kNarrowSlots;
    u32 mapBytes = wide ? kWideMapBytes : kNarrowMapBytes;
    mapStride = mapBytes / 2;
    maps = (u16*)arenaTake(&s->mapArena, s->blockCount * mapBytes, 8);
    rtMemset(maps, 0, s->blockCount * mapBytes);
    // A map is its header word and its slots.
    static_assert(2 * (1 + kNarrowSlots) <= kNarrowMapBytes && 2 * (1 + kWideSlots) <= kWideMapBytes, "map sizes");
    for (u32 i = 0; i < 8; i++) loopPreheader[i] = nullptr;
    pressureBytes = nullptr;
    pressureLive = nullptr;
    servedCount = 0;
    servedNodes = nullptr;
    servedSlots = nullptr;
    if (large && wide) {
      servedNodes = (IrNode**)arenaTake(&s->scratchArena, kMaxServedReads * sizeof(IrNode*), 8);
      servedSlots = arenaTake(&s->scratchArena, kMaxServedReads, 4);
    }
    initValueTable();
    exitStoreCount = 0;
    for (u32 i = 0; i < 4; i++) walked[i] = 0;
    for (u32 i = 0; i < 4; i++) heldDone[i] = 0;
    trackHeld = false;
    forgetAllHeld();
    heldAtEnd = (u32*)arenaTake(&s->scratchArena, kMaxIrBlocks * kHeldWords * 4, 8);
    IrBlock* head = blockListHead();
    for (IrBlock* b = head->prev; b != head; b = b->prev) walkBlock(b);
    bindRemainingRoots();
    dropRedundantExitStores();
    rewriteGuestOperands();
    if (large) placeHomeTraffic();
    if (large && wide)
      for (IrBlock* b = head->next; b != head; b = b->next)
        if (b->stateFlags & kBlockLoopHeader) keepLoopVectorsInRegisters(b);
  }
};

}  // namespace

void reconcileBlockRegisterMaps(TranslatorThreadState* state) {
  RegisterMapping m;
  m.s = state;
  m.run();
}

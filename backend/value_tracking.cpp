// Value tracking: one forward walk over the Traces, cut into regions in
// which control reaches each block only from the block before it. Within a
// region the walk knows, per register index, the node that last wrote it,
// and keeps a ring of recent loads and stores relative to EBP. With these it
// propagates copies and constants, folds address arithmetic into memory
// operands, turns loads of read-only guest words into constants, forwards
// stored values to later loads, computes operations on constants, deletes
// self moves and folds a compare of a known value with its JZ or JNZ.
#include "backend/backend.h"
#include "backend/backend_layout.h"
#include "backend/backend_services.h"
#include "backend/memory_operand_classes.h"
#include "runtime/log.h"
#include "runtime/mem_syscalls.h"
#include "runtime/rtlibc.h"
#include "x86enc/encoder_tables.h"
#include "x86enc/x86_class_set.h"

namespace {

enum : u8 {
  kRegionAll = 0,
  kRegionInvalid = 0xFF,
  kRegionLast = 254,   // the last number a region may take before the tables are cleared
};

struct Tracker {
  TranslatorThreadState* s;
  u32 indexCount;
  u16 ordinal;
};

bool isCmov(u32 cls) { return cls >= X86_CMOVB && cls <= X86_CMOVZ; }
bool isMoveClass(u32 cls) {
  return cls == X86_MOV || cls == X86_MOVD || cls == X86_MOVDQA || cls == X86_MOVDQU || cls == X86_MOVQ;
}
bool isImmediateMarker(u32 id) { return id == RegIdImmediate || id == RegIdImmediate2; }
bool isRegister(u32 id) {
  u32 k = regIdKind(id);
  return id && (k == kRegKindGpr || k == kRegKindVector);
}

// --- Definitions --------------------------------------------------------------

IrNode* definitionOf(Tracker& t, u32 id, u8* region) {
  u32 i = regIdNumber(id);
  if (i >= t.indexCount) {
    *region = kRegionInvalid;
    return nullptr;
  }
  *region = t.s->definitionRegion[i];
  return t.s->definitionTable[i];
}

bool usable(Tracker& t, u32 id, IrNode** def) {
  u8 region;
  *def = definitionOf(t, id, &region);
  return *def && (region == kRegionAll || region == t.s->regionNumber);
}

bool definedInRegion(Tracker& t, u32 id, IrNode** def) {
  u8 region;
  *def = definitionOf(t, id, &region);
  return *def && region == t.s->regionNumber;
}

void setDefinition(Tracker& t, u32 index, IrNode* node, u8 region) {
  if (index >= t.indexCount) return;
  t.s->definitionTable[index] = node;
  t.s->definitionRegion[index] = region;
}

// A view that a write leaves unknown.
void clearView(Tracker& t, u32 index) { setDefinition(t, index, nullptr, kRegionAll); }

// The guest vector views overlapping view index v, with their offsets in
// bytes from v's start (negative: the view starts before v).
u32 overlappingViews(u32 v, u32* out, s32* offsets) {
  u32 count = 0;
  u32 start, width;  // in bytes from D0
  if (v < kIndexGuestD0) start = 4 * (v - kIndexGuestS0), width = 4;
  else if (v < kIndexGuestQ0) start = 8 * (v - kIndexGuestD0), width = 8;
  else start = 16 * (v - kIndexGuestQ0), width = 16;
  for (u32 s = 0; s < 32; s++)
    if (4 * s < start + width && start < 4 * s + 4 && kIndexGuestS0 + s != v)
      out[count] = kIndexGuestS0 + s, offsets[count++] = (s32)(4 * s) - (s32)start;
  for (u32 d = 0; d < 32; d++)
    if (8 * d < start + width && start < 8 * d + 8 && kIndexGuestD0 + d != v)
      out[count] = kIndexGuestD0 + d, offsets[count++] = (s32)(8 * d) - (s32)start;
  for (u32 q = 0; q < 16; q++)
    if (16 * q < start + width && start < 16 * q + 16 && kIndexGuestQ0 + q != v)
      out[count] = kIndexGuestQ0 + q, offsets[count++] = (s32)(16 * q) - (s32)start;
  return count;
}

// A store into the vector homes D0-D31 at word k with width w bits.
void defineVectorHomes(Tracker& t, IrNode* node, u32 k, u32 w) {
  u8 rn = t.s->regionNumber;
  u32 words = w / 32;
  // Exact definitions need a store of a view's width at its own start; any
  // other view it touches becomes unknown.
  for (u32 s = 0; s < 32; s++)
    if (s >= k && s < k + (words ? words : 1)) clearView(t, kIndexGuestS0 + s);
  for (u32 d = 0; d < 32; d++)
    if (2 * d + 1 >= k && 2 * d < k + (words ? words : 1)) clearView(t, kIndexGuestD0 + d);
  for (u32 q = 0; q < 16; q++)
    if (4 * q + 3 >= k && 4 * q < k + (words ? words : 1)) clearView(t, kIndexGuestQ0 + q);
  if (w == 32 && k < 32) setDefinition(t, kIndexGuestS0 + k, node, rn);
  if (w == 64 && !(k & 1)) setDefinition(t, kIndexGuestD0 + k / 2, node, rn);
  if (w == 128 && !(k & 3)) setDefinition(t, kIndexGuestQ0 + k / 4, node, rn);
}

void recordDefinition(Tracker& t, u32 dest, IrNode* node) {
  u32 kind = regIdKind(dest);
  u8 rn = t.s->regionNumber;
  if (kind == kRegKindGpr || kind == kRegKindVector) {
    u32 index = regIdNumber(dest);
    setDefinition(t, index, node, rn);
    if (dest == RegIdEsp) setDefinition(t, kIndexGuestR13, nullptr, rn);
    if (isGuestVectorRegId(dest)) {
      // Views that start where this one does carry its value in their low
      // part; the others (at another offset) become unknown.
      u32 views[8];
      s32 offsets[8];
      u32 n = overlappingViews(index, views, offsets);
      for (u32 i = 0; i < n; i++) {
        if (offsets[i] == 0)
          setDefinition(t, views[i], node, rn);
        else
          clearView(t, views[i]);
      }
    }
    return;
  }
  if (kind != kRegKindMemory || !(node->memAccess & kMemWrites) || !isEbpRelative(node)) return;
  u32 disp = memoryDisplacement(node), bytes = SizeCodeBits[node->accessSize & 7] / 8;
  bool move = isMoveClass(node->x86Class);
  // The guest core homes.
  if (disp < kHomeR0 + 64 && disp + bytes > kHomeR0) {
    for (u32 r = 0; r < 16; r++) {
      u32 h = homeOfCoreReg(r);
      if (!(disp < h + 4 && h < disp + (bytes ? bytes : 1))) continue;
      if (move && disp == h)
        setDefinition(t, kIndexGuestR0 + r, node, rn);
      else
        setDefinition(t, kIndexGuestR0 + r, nullptr, kRegionInvalid);
    }
  }
  // The vector homes.
  if (disp < kHomeVectorEnd && disp + bytes > kHomeD0) {
    u32 w = SizeCodeBits[node->accessSize & 7];
    u32 k = (disp - kHomeD0) / 4;
    if (move && (w == 32 || w == 64 || w == 128) && disp >= kHomeD0 && (disp - kHomeD0) % 4 == 0)
      defineVectorHomes(t, node, k, w);
    else
      defineVectorHomes(t, nullptr, disp >= kHomeD0 ? k : 0, bytes * 8 > 32 ? bytes * 8 : 32);
  }
}

// --- Memory operands ------------------------------------------------------------

u32 partOfAccess(u32 kind, u32 accessSize) {
  u32 bits = SizeCodeBits[accessSize & 7];
  if (kind == kRegKindVector) return bits == 32 ? (u32)kSubLowByte : bits == 64 ? (u32)kSubLow16 : (u32)kSubWhole;
  return bits == 8 ? (u32)kSubLowByte : bits == 16 ? (u32)kSubLow16 : bits == 32 ? (u32)kSubWhole32 : (u32)kSubWhole;
}

// Takes the three parts of the memory operand out of the source list.
void removeMemoryOperand(IrNode* n) {
  u32 b = memoryBaseSlot(n);
  u32 count = irSourceCount(n);
  for (u32 i = b; i + 3 < count; i++) {
    n->operands[i] = n->operands[i + 3];
    if (i + 3 < kIrMaxSources) n->subRegs[i] = n->subRegs[i + 3];
  }
  for (u32 i = count - 3; i < count; i++) {
    n->operands[i] = 0;
    if (i < kIrMaxSources) n->subRegs[i] = 0;
  }
  n->memDescriptor = 0;
  n->segmentWord = (u16)(n->segmentWord & ~kIrSegmentMask);
  n->memAccess = (u8)(n->memAccess & ~(kMemReads | kMemWrites));
  n->accessSize = 0;
  n->addressSize = 0;
  n->addressDescriptor = nullptr;
}

u32 sourceSlotOf(const IrNode* n, u32 id) {
  for (u32 i = 0; i < kIrOperandSlots && n->operands[i]; i++)
    if (n->operands[i] == id) return i;
  return kIrOperandSlots;
}

// The node's memory operand replaced by an immediate value.
void memoryBecomesValue(IrNode* n, u32 value) {
  u32 slot = sourceSlotOf(n, RegIdMemory);
  removeMemoryOperand(n);
  u32 marker = freeImmediateMarker(n);
  if (slot >= kIrOperandSlots || !marker) fatalInternalError();
  setImmediateValue(n, marker, value);
  n->operands[slot] = (u16)marker;
  n->subRegs[slot] = kSubNone;
}

bool isMovOfConstant(const IrNode* d) {
  return d->x86Class == X86_MOV && !d->memDescriptor && isImmediateMarker(d->operands[0]) &&
         isRegister(irDestination(d, 0));
}

bool inBlockOrOnlyPredecessor(Tracker& t, IrBlock* block, const IrNode* d) {
  if (d->blockId == block->id) return true;
  if (countInEdges(block) != 1) return false;
  return t.s->edges[block->firstInEdge].source == d->blockId;
}

u32 foldAddressRegister(Tracker& t, IrBlock* block, IrNode* n, u32 reg, u32 part, u32 indexFlag) {
  IrNode* d;
  if (!usable(t, reg, &d)) return 0;
  u32 dd = irDestination(d, 0);
  if (d->sizeCode != n->sizeCode) return 0;
  if (dd != RegIdMemory && part != irDestinationSubReg(d, 0)) return 0;
  u32 slot = memoryBaseSlot(n) + indexFlag;
  if (isMovOfConstant(d)) {
    u32 c = immediateValue(d, d->operands[0]);
    u32 scale = indexFlag ? memDescScale(n->memDescriptor) : 1;
    setMemoryDisplacement(n, memoryDisplacement(n) + c * (scale ? scale : 1));
    n->operands[slot] = RegIdNone;
    if (indexFlag) n->memDescriptor = (u16)(n->memDescriptor & ~(15u << kMemDescScaleShift));
    n->addressDescriptor = nullptr;
    return 1;
  }
  if (indexFlag || !inBlockOrOnlyPredecessor(t, block, d)) return 0;
  u32 b = 0;
  s32 delta = 0;
  if (d->x86Class == X86_LEA && d->memDescriptor) {
    u32 idx = memoryIndex(d);
    if (idx && idx != RegIdNone) return 0;
    b = memoryBase(d);
    if (!b || b == RegIdNone) return 0;
    delta = (s32)memoryDisplacement(d);
  } else if ((d->x86Class == X86_ADD || d->x86Class == X86_SUB) && !d->memDescriptor &&
             isImmediateMarker(d->operands[1]) && regIdKind(d->operands[0]) == kRegKindGpr) {
    b = d->operands[0];
    u32 c = immediateValue(d, d->operands[1]);
    delta = d->x86Class == X86_ADD ? (s32)c : -(s32)c;
  } else {
    return 0;
  }
  IrNode* bd;
  if (!usable(t, b, &bd) || bd->ordinal > d->ordinal || b == dd) return 0;
  n->operands[slot] = (u16)b;
  setMemoryDisplacement(n, memoryDisplacement(n) + (u32)delta);
  n->addressDescriptor = nullptr;
  return 0;
}

// --- The memory-access ring ---------------------------------------------------

void emptyRing(TranslatorThreadState* s) { s->memoryRingHead = s->memoryRingTail = 0; }

void rememberMemoryAccess(TranslatorThreadState* s, IrNode* n) {
  u32 kind;
  if (n->memAccess & kMemReads)
    kind = regIdKind(irDestination(n, 0));
  else if (n->memAccess & kMemWrites)
    kind = regIdKind(n->operands[0]);
  else
    fatalInternalError();
  u8 head = (u8)((s->memoryRingHead + 1) & 31);
  s->memoryRingHead = head;
  s->memoryRingNodes[head] = n;
  s->memoryRingKinds[head] = (u8)kind;
  if (head == s->memoryRingTail) s->memoryRingTail = (u8)((s->memoryRingTail + 1) & 31);
}

constexpr u16 kMemoryFirst[] = {X86_BT,       X86_CMP,       X86_DIV,       X86_IDIV,      X86_MOV,
                                X86_MOVD,     X86_MOVSX,     X86_MOVZX,     X86_MUL,       X86_TEST,
                                X86_CVTSD2SI, X86_CVTSD2SS,  X86_CVTSI2SD,  X86_CVTSI2SS,  X86_CVTSS2SD,
                                X86_CVTSS2SI, X86_CVTTSD2SI, X86_CVTTSS2SI, X86_MOVDQA,    X86_MOVDQU,
                                X86_MOVQ,     X86_SQRTSD,    X86_SQRTSS};

void forwardStoredValue(Tracker& t, IrNode* n) {
  TranslatorThreadState* s = t.s;
  u32 cls = n->x86Class;
  u32 slot = sourceSlotOf(n, RegIdMemory);
  bool first = slot == 0 && inX86ClassList<kMemoryFirst>(cls);
  bool second = slot == 1 && (inX86ClassList<kMemorySecondGpr>(cls) || inX86ClassList<kMemorySecondXmm>(cls));
  if (!first && !second) return;
  u32 need;  // 0: any kind
  if (cls == X86_CMP || cls == X86_TEST || cls == X86_CVTSI2SD || cls == X86_CVTSI2SS)
    need = kRegKindGpr;
  else if (cls == X86_CVTSD2SI || cls == X86_CVTSS2SI || cls == X86_CVTTSD2SI || cls == X86_CVTTSS2SI)
    need = kRegKindVector;
  else if (cls == X86_MOV || cls == X86_MOVD)
    need = 0;
  else
    need = regIdKind(irDestination(n, 0));
  for (u32 i = s->memoryRingHead; i != s->memoryRingTail; i = (i + 31) & 31) {
    IrNode* e = s->memoryRingNodes[i];
    u32 kind = s->memoryRingKinds[i];
    if (!e || (kind != kRegKindGpr && kind != kRegKindVector)) continue;
    if (e->prefix == kPrefixLock || (e->memAccess & kMemKeepAccess) || memoryBase(e) != RegIdEbp) continue;
    if (need && kind != need) continue;
    if (e->accessSize != n->accessSize || !sameAddress(n, e) || memoryDisplacement(e) == kGuestSpHome) continue;
    u32 v = (e->memAccess & kMemReads) ? irDestination(e, 0) : e->operands[0];
    if (v != RegIdEsp) {
      IrNode* vd;
      u8 region;
      if (!isVirtualRegId(v)) continue;
      vd = definitionOf(t, v, &region);
      if (!vd || region == kRegionInvalid || (region != kRegionAll && region != s->regionNumber) ||
          vd->ordinal > e->ordinal)
        continue;
    }
    removeMemoryOperand(n);
    n->operands[slot] = (u16)v;
    n->subRegs[slot] = (u8)partOfAccess(kind, e->accessSize);
    return;
  }
  if (isMoveClass(cls)) rememberMemoryAccess(s, n);
}

// --- Copies and constants --------------------------------------------------------

constexpr u16 kCopyClasses[] = {
    X86_ADC,      X86_ADD,      X86_AND,      X86_BT,        X86_CMP,      X86_DIV,      X86_IDIV,     X86_IMUL,
    X86_MOV,      X86_MOVSX,    X86_MOVZX,    X86_MUL,       X86_OR,       X86_SBB,      X86_SUB,      X86_TEST,
    X86_XOR,      X86_MOVD,     X86_MOVDQA,   X86_MOVQ,      X86_MOVSD_XMM, X86_ANDPD,   X86_ORPD,     X86_XORPD,
    X86_PXOR,     X86_CVTDQ2PD, X86_CVTDQ2PS, X86_CVTPD2DQ,  X86_CVTPD2PS, X86_CVTPS2DQ, X86_CVTPS2PD, X86_CVTSD2SI,
    X86_CVTSD2SS, X86_CVTSI2SD, X86_CVTSI2SS, X86_CVTSS2SD,  X86_CVTSS2SI, X86_CVTTPD2DQ, X86_CVTTPS2DQ,
    X86_CVTTSD2SI, X86_CVTTSS2SI, X86_ADDSD,  X86_ADDSS,     X86_SUBSD,    X86_SUBSS,    X86_MULSD,    X86_MULSS,
    X86_DIVSD,    X86_DIVSS,    X86_SQRTSD,   X86_SQRTSS,    X86_CMPSD_XMM, X86_CMPSS,   X86_COMISD,   X86_COMISS,
    X86_UCOMISD,  X86_UCOMISS,  X86_PACKSSDW, X86_PACKSSWB,  X86_PACKUSDW, X86_PACKUSWB, X86_PADDB,    X86_PADDD,
    X86_PADDQ,    X86_PADDSB,   X86_PADDSW,   X86_PADDUSB,   X86_PADDUSW,  X86_PADDW,    X86_PSUBB,    X86_PSUBD,
    X86_PSUBQ,    X86_PSUBSB,   X86_PSUBSW,   X86_PSUBUSB,   X86_PSUBUSW,  X86_PSUBW,    X86_PSADBW};

bool isGuestCoreHomeStore(const IrNode* d) {
  if (irDestination(d, 0) != RegIdMemory || !isEbpRelative(d)) return false;
  u32 disp = memoryDisplacement(d);
  return disp >= kHomeR0 && disp < kHomeR0 + 64 && (disp - kHomeR0) % 4 == 0;
}
bool isVectorHomeStore(const IrNode* d) {
  if (irDestination(d, 0) != RegIdMemory || !isEbpRelative(d)) return false;
  u32 disp = memoryDisplacement(d);
  return disp >= kHomeD0 && disp < kHomeVectorEnd;
}

void propagateCopies(Tracker& t, IrNode* n) {
  u32 cls = n->x86Class;
  if (!isCmov(cls) && !inX86ClassList<kCopyClasses>(cls)) return;
  u32 indexSlot = n->memDescriptor ? memoryBaseSlot(n) + 1 : kIrOperandSlots;
  for (u32 i = 0; i < kIrOperandSlots && n->operands[i]; i++) {
    if (isCmov(cls) && i == 1) continue;
    u32 R = n->operands[i];
    u32 kind = regIdKind(R);
    if ((kind != kRegKindGpr && kind != kRegKindVector) || (R != RegIdEsp && !isVirtualRegId(R))) continue;
    IrNode* d;
    if (!usable(t, R, &d)) continue;
    u32 dcls = d->x86Class;
    u32 m = d->operands[0];
    u32 dd = irDestination(d, 0);
    bool copy = false;
    if (dcls == X86_MOV && regIdKind(m) == kRegKindGpr &&
        ((regIdKind(dd) == kRegKindGpr && !d->memDescriptor) || isGuestCoreHomeStore(d)))
      copy = true;
    if ((dcls == X86_MOVD || dcls == X86_MOVDQA || dcls == X86_MOVQ) && regIdKind(m) == kRegKindVector &&
        ((regIdKind(dd) == kRegKindVector && !d->memDescriptor) || isVectorHomeStore(d)))
      copy = true;
    if (!copy) continue;
    IrNode* md;
    u8 region;
    md = definitionOf(t, m, &region);
    if (!md || md->ordinal > d->ordinal) continue;
    if (m == kRegIdGuestR13 && i == indexSlot) continue;
    u32 c = i < kIrMaxSources ? n->subRegs[i] : (u32)kSubWhole32;
    u32 written;
    if (dd == RegIdMemory)
      written = partOfAccess(regIdKind(m) == kRegKindVector ? kRegKindVector : kRegKindGpr, d->accessSize);
    else
      written = irDestinationSubReg(d, 0);
    if (c > written || c != d->subRegs[0]) continue;
    n->operands[i] = (u16)m;
    if (i < kIrMaxSources) n->subRegs[i] = (u8)c;
    if (i >= memoryBaseSlot(n) && n->memDescriptor) n->addressDescriptor = nullptr;
  }
}

u32 cutToSize(u32 value, u32 size) {
  if (size == kSize8) return (u32)(s32)(s8)value;
  if (size == kSize16) return (u32)(s32)(s16)value;
  fatalInternalError();
}

void foldConstantSource(Tracker& t, IrNode* n) {
  u32 cls = n->x86Class;
  u32 slot = (cls == X86_MOV || cls == X86_PUSH) ? 0 : 1;
  u32 R = n->operands[slot];
  if (slot == 1 && !n->operands[0]) return;
  if (regIdKind(R) != kRegKindGpr || !R) return;
  IrNode* d;
  if (!definedInRegion(t, R, &d) || !isMovOfConstant(d) || regIdKind(irDestination(d, 0)) != kRegKindGpr) return;
  if (SizeCodeBits[d->sizeCode & 7] < SizeCodeBits[n->sizeCode & 7]) return;
  u32 c = immediateValue(d, d->operands[0]);
  if (SizeCodeBits[n->sizeCode & 7] < SizeCodeBits[d->sizeCode & 7]) c = cutToSize(c, n->sizeCode);
  u32 marker = freeImmediateMarker(n);
  if (!marker) return;
  setImmediateValue(n, marker, c);
  n->operands[slot] = (u16)marker;
  n->subRegs[slot] = kSubNone;
}

void foldConstantOperation(Tracker& t, IrNode* n) {
  u32 cls = n->x86Class;
  u32 s0 = n->operands[0];
  if (!isRegister(s0)) return;
  IrNode* d;
  if (!definedInRegion(t, s0, &d) || !isMovOfConstant(d) || d->sizeCode != n->sizeCode ||
      irDestinationSubReg(d, 0) != n->subRegs[0])
    return;
  u32 c = immediateValue(d, d->operands[0]);
  u32 s1 = n->operands[1];
  if (isRegister(s1) && s1 != s0) {
    if (cls == X86_ADD || cls == X86_AND || cls == X86_OR || cls == X86_XOR) {
      u32 marker = freeImmediateMarker(n);
      if (!marker) return;
      setImmediateValue(n, marker, c);
      n->operands[0] = (u16)s1;
      n->subRegs[0] = n->subRegs[1];
      n->operands[1] = (u16)marker;
      n->subRegs[1] = kSubNone;
    }
    return;
  }
  if (s1 && !isRegister(s1) && !isImmediateMarker(s1)) return;
  if (n->flags & kNodeFlagsUsed) return;
  u32 x = s1 == s0 ? c : isImmediateMarker(s1) ? immediateValue(n, s1) : 0;
  u32 r;
  switch (cls) {
    case X86_ADD: r = c + x; break;
    case X86_SUB: r = c - x; break;
    case X86_AND: r = c & x; break;
    case X86_OR: r = c | x; break;
    case X86_XOR: r = c ^ x; break;
    case X86_SHL: r = c << (x & 31); break;
    case X86_NOT: r = ~c; break;
    case X86_NEG: r = 0u - c; break;
    default: fatalInternalError();
  }
  for (u32 i = 0; i < kIrOperandSlots - irDestinationCount(n); i++) {
    n->operands[i] = 0;
    if (i < kIrMaxSources) n->subRegs[i] = 0;
  }
  n->x86Class = X86_MOV;
  n->imm0 = r;
  n->imm1 = 0;
  n->operands[0] = RegIdImmediate;
}

// A compare of a known value feeding only the block's final JZ or JNZ.
u32 foldCompareBranch(Tracker& t, IrBlock* block, IrNode* n) {
  if (!(n->flags & kNodeFeedsFinalBranch)) return 0;
  IrListLink* nl = n->link.next;
  if (nl == &block->nodes) return 0;
  IrNode* jump = nodeOfLink(nl);
  if (!(X86ClassFlagTable[jump->x86Class] & kClassConditional)) return 0;
  if (jump->x86Class != X86_JZ && jump->x86Class != X86_JNZ) return 0;
  u32 value = n->operands[0];
  if (value == RegIdMemory && isEbpRelative(n)) {
    u32 disp = memoryDisplacement(n);
    if (disp < kHomeR0 || disp >= kHomeR0 + 64 || (disp - kHomeR0) % 4) return 0;
    value = guestCoreReg((disp - kHomeR0) / 4);
  } else if (regIdKind(value) != kRegKindGpr) {
    return 0;
  }
  // Register and memory forms both name the immediate in the second slot.
  u32 immSlot = 1;
  if (!isImmediateMarker(n->operands[1])) return 0;
  IrNode* d;
  if (!definedInRegion(t, value, &d) || !isMovOfConstant(d) || d->sizeCode != n->sizeCode) return 0;
  u32 c = immediateValue(d, d->operands[0]), imm = immediateValue(n, n->operands[immSlot]);
  if (n->sizeCode == kSize8) c &= 0xFF, imm &= 0xFF;
  if (n->sizeCode == kSize16) c &= 0xFFFF, imm &= 0xFFFF;
  // The block's two out-edges: the jump's and the fall-through.
  TranslatorThreadState* s = t.s;
  u32 branch = 0, fall = 0, count = 0;
  for (u32 e = block->firstOutEdge; e; e = s->edges[e].nextOut) {
    count++;
    if (s->edges[e].flags & kEdgeJump)
      branch = e;
    else
      fall = e;
  }
  if (count != 2 || !branch || !fall) return 0;
  bool taken = jump->x86Class == X86_JZ ? c == imm : c != imm;
  unlinkNode(n);
  jump->x86Class = X86_JMP;
  jump->flags &= ~(u32)(kNodeReadsFlags | kNodeFeedsFinalBranch);
  if (taken) {
    removeFromInList(&s->edges[fall]);
    removeFromOutList(&s->edges[fall]);
  } else {
    removeFromInList(&s->edges[branch]);
    removeFromOutList(&s->edges[branch]);
    jump->imm0 = s->edges[fall].target;
    s->edges[fall].flags |= kEdgeJump;
  }
  return 1;
}

bool isSelfMoveToDelete(const IrNode* n) {
  u32 cls = n->x86Class;
  u32 d = irDestination(n, 0), s1 = n->operands[0];
  if (((cls == X86_MOV && !n->memDescriptor) || isCmov(cls) || cls == X86_MOVD) && regIdKind(s1) == kRegKindGpr &&
      s1 == d && n->subRegs[0] == destinationPartCode(n))
    return true;
  if (s1 == d && isGuestVectorRegId(d)) {
    if (cls == X86_MOVDQA || cls == X86_MOVDQU) return true;
    if ((cls == X86_ORPS || cls == X86_ORPD || cls == X86_POR) && n->operands[1] == d) return true;
    if ((cls == X86_MOVD || cls == X86_MOVQ) && n->subRegs[0] == irDestinationSubReg(n, 0)) return true;
  }
  return false;
}

// A region starts: definitions of earlier regions no longer count. Before
// the 8-bit region number would reach 0xFF (invalid) and wrap to values that
// old region bytes still carry, both tables are cleared and numbering starts
// again.
void startRegion(Tracker& t) {
  TranslatorThreadState* s = t.s;
  if (s->regionNumber >= kRegionLast) {
    for (u32 i = 0; i < t.indexCount; i++) {
      s->definitionTable[i] = nullptr;
      s->definitionRegion[i] = kRegionInvalid;
    }
    s->regionNumber = 0;
  }
  s->regionNumber++;
  emptyRing(s);
}

// Returns false when the rest of the block is not examined.
bool trackNode(Tracker& t, IrBlock* block, IrNode* n) {
  TranslatorThreadState* s = t.s;
  n->ordinal = t.ordinal++;
  u32 dests = irDestinationCount(n);
  // 1. A call or a locked node ends the region.
  if (n->x86Class == X86_CALL_NEAR || n->prefix == kPrefixLock) {
    s->definitionRegion[kIndexGuestR13] = kRegionInvalid;
    for (u32 j = 0; j < dests; j++) recordDefinition(t, irDestination(n, j), n);
    startRegion(t);
    return true;
  }
  // 2. Copies.
  propagateCopies(t, n);
  // 3. The memory operand.
  if (n->memDescriptor) {
    u32 b = memoryBaseSlot(n);
    u32 base = n->operands[b];
    if (regIdKind(base) == kRegKindGpr) foldAddressRegister(t, block, n, base, n->subRegs[b], 0);
    u32 index = n->operands[b + 1];
    if (regIdKind(index) == kRegKindGpr) foldAddressRegister(t, block, n, index, n->subRegs[b + 1], 1);
    base = n->operands[b];
    index = n->operands[b + 1];
    bool hasBase = base && base != RegIdNone, hasIndex = index && index != RegIdNone;
    if (!hasBase && hasIndex && memDescScale(n->memDescriptor) == 1) {
      n->operands[b] = (u16)index;
      n->subRegs[b] = n->subRegs[b + 1];
      n->operands[b + 1] = RegIdNone;
      n->memDescriptor = (u16)(n->memDescriptor & ~(15u << kMemDescScaleShift));
      n->addressDescriptor = nullptr;
      hasBase = true;
      hasIndex = false;
    }
    if (!hasBase && !hasIndex) {
      u32 address = memoryDisplacement(n);
      u32 word;
      if (n->x86Class == X86_MOV && (n->memAccess & kMemReads) && n->accessSize == kSize32 &&
          n->operands[0] == RegIdMemory && findReadOnlyWord(address, &word)) {
        addPageRef(&s->installRecord, address, 4);
        memoryBecomesValue(n, word);
      } else if (n->x86Class == X86_LEA) {
        n->x86Class = X86_MOV;
        memoryBecomesValue(n, address);
      }
    }
  }
  if (n->memDescriptor) {
    if (n->memAccess & kMemReads) forwardStoredValue(t, n);
    if (n->memDescriptor && (n->memAccess & kMemWrites)) {
      for (u32 i = s->memoryRingHead; i != s->memoryRingTail; i = (i + 31) & 31) {
        IrNode* e = s->memoryRingNodes[i];
        if (e && compareAddresses(n, e) != 2) s->memoryRingNodes[i] = nullptr;
      }
      if (isMoveClass(n->x86Class)) rememberMemoryAccess(s, n);
    }
  }
  // 4. Self moves.
  if (isSelfMoveToDelete(n)) {
    unlinkNode(n);
    return true;
  }
  // 5. Constants.
  switch (n->x86Class) {
    case X86_ADD: case X86_SUB: case X86_AND: case X86_XOR: case X86_OR:
      foldConstantSource(t, n);
      foldConstantOperation(t, n);
      break;
    case X86_SHL: case X86_NOT: case X86_NEG:
      foldConstantOperation(t, n);
      break;
    case X86_ADC: case X86_SBB: case X86_TEST: case X86_PUSH: case X86_MOV:
      foldConstantSource(t, n);
      break;
    case X86_CMP:
      foldConstantSource(t, n);
      if (foldCompareBranch(t, block, n)) return false;
      break;
    default:
      break;
  }
  // 6. The node's definitions.
  dests = irDestinationCount(n);
  for (u32 j = 0; j < dests; j++) recordDefinition(t, irDestination(n, j), n);
  return true;
}

}  // namespace

void trackValues(TranslatorThreadState* s) {
  Tracker t;
  t.s = s;
  t.indexCount = s->virtualRegCount + 102u;
  t.ordinal = 0;
  u32 tableBytes = (4 * t.indexCount + 7) & ~7u, regionBytes = (t.indexCount + 7) & ~7u;
  s->definitionTable = (IrNode**)arenaTake(&s->scratchArena, tableBytes, 8);
  s->definitionRegion = arenaTake(&s->scratchArena, regionBytes, 8);
  rtMemset(s->definitionTable, 0, tableBytes);
  rtMemset(s->definitionRegion, 0, regionBytes);
  s->regionNumber = 0;
  rtMemset(&s->entryStackDefinition, 0, sizeof s->entryStackDefinition);
  s->entryStackDefinition.sizeCode = kSize32;
  emptyRing(s);

  TraceListHead* traces = &s->traceList;
  for (Trace* tr = traces->next; tr != asTrace(traces); tr = tr->next) {
    for (IrBlock* b = traceFirstBlock(tr); b != traceChainHead(tr); b = b->traceNext) {
      bool entry = (b->entryFlags & kBlockEntry) != 0;
      if (b == traceFirstBlock(tr) || countInEdges(b) != 1 || entry) {
        startRegion(t);
        if (entry)
          setDefinition(t, kIndexGuestR13, &s->entryStackDefinition, kRegionAll);
        else
          s->definitionRegion[kIndexGuestR13] = kRegionInvalid;
      }
      for (IrListLink* l = b->nodes.next; l != &b->nodes;) {
        IrListLink* next = l->next;
        if (!trackNode(t, b, nodeOfLink(l))) break;
        l = next;
      }
    }
  }
}

// The clean-up after allocation: a backward liveness walk over each block
// (host register parts and the EBP-relative homes, spill, scratch and save
// words) that removes dead stores, dead register results and redundant
// moves, merges loads and stores into the operations next to them, makes
// one XMM copy of a copy, gives moves the class their operand kinds need,
// and merges pairs of 64-bit copies into 128-bit ones. Every block keeps
// what it needs at its start (its liveSummary) for its predecessors.
#include "backend/backend.h"
#include "backend/backend_layout.h"
#include "backend/memory_operand_classes.h"
#include "runtime/log.h"
#include "x86enc/x86_class_set.h"

namespace {

struct Live {
  u32 gpr[2];      // 4 bits per general register by x86 number
  u32 xmm[2];      // 4 lanes per XMM register
  u32 spill[2];    // gprSpill words
  u32 xspill[2];   // xmmSpill slots
  u32 homes[2];    // r[0..15] words of the GuestCpuState
  u32 scratch[2];  // scratchSave and the register-save words (bits 0-15), xmmScratchSave (bit 17)
  u32 vhomes[2];   // the 64 words of D0-D31
};
static_assert(sizeof(Live) == 14 * 4, "the live state is a block's liveSummary");

enum : u32 {
  kAllOnes = 0xFFFFFFFF,
  kXmmScratchBit = 17,
};

bool isCmov(u32 cls) { return cls >= X86_CMOVB && cls <= X86_CMOVZ; }
bool isMoveClass(u32 cls) {
  return cls == X86_MOV || cls == X86_MOVD || cls == X86_MOVDQA || cls == X86_MOVDQU || cls == X86_MOVQ;
}
bool reads(const IrNode* n) { return (n->memAccess & kMemReads) != 0; }
bool writes(const IrNode* n) { return (n->memAccess & kMemWrites) != 0; }
bool keepAccess(const IrNode* n) { return (n->memAccess & kMemKeepAccess) != 0; }
bool locked(const IrNode* n) { return n->prefix == kPrefixLock; }
u32 kindOf(u32 id) { return regIdKind(id); }
bool isGpr(u32 id) { return id && kindOf(id) == kRegKindGpr; }
// The x87 stack registers (ST0-ST7, host numbers 2-9) of library-call
// replacements are vector-kind ids too, and none of the clean-up's business.
bool isXmm(u32 id) { return id && kindOf(id) == kRegKindVector && !(regIdNumber(id) >= 2 && regIdNumber(id) <= 9); }
bool bothXmm(u32 a, u32 b) { return isXmm(a) && isXmm(b); }
u32 accessBytes(const IrNode* n) { return SizeCodeBits[n->accessSize & 7] / 8; }

// x86 number of a host register RegId (general or XMM).
u32 hostNumber(u32 id) {
  u32 n = regIdNumber(id);
  if (n >= 34 && n <= 41) return n - 34;
  if (n >= 86 && n <= 93) return n - 86;
  fatalInternalError();
}

// The part bits of a general SubRegisterCode (AL and AH by their own codes).
u32 gprPartBits(u32 code) {
  if (code == kSubAl) return 1;
  if (code == kSubAh) return 2;
  return code & 15;
}
u32 gprBits(u32 id, u32 code) { return gprPartBits(code) << (4 * hostNumber(id)); }
u32 xmmBits(u32 id, u32 code) { return (code & 15) << (4 * hostNumber(id)); }

bool isMemoryPart(const IrNode* n, u32 id) {
  return n->memDescriptor && (id == memoryBase(n) || id == memoryIndex(n));
}

bool isSelfMove(const IrNode* n) {
  u32 cls = n->x86Class;
  if (!((cls == X86_MOV && irSegmentCode(n) == kSegNone && !n->memDescriptor) || isCmov(cls) || cls == X86_MOVD))
    return false;
  u32 d = irDestination(n, 0), s1 = n->operands[0];
  return isGpr(s1) && s1 == d && n->subRegs[0] == destinationPartCode(n);
}

// The node writes registers only (no memory) or EBP-relative memory.
bool harmlessAccess(const IrNode* n) { return irSegmentCode(n) == kSegNone || isEbpRelative(n); }

u32 storeImmediateWord(IrNode* n, u32 value) {
  u32 marker = freeImmediateMarker(n);
  if (!marker) fatalInternalError();
  setImmediateValue(n, marker, value);
  return marker;
}

// --- Regions of EBP-relative words ----------------------------------------

struct Region {
  u32 start, words;
  u32* mask;  // a 64-bit mask (two words)
};

bool testBit(const u32* m, u32 i) { return (m[i >> 5] >> (i & 31)) & 1; }
void setBit(u32* m, u32 i) { m[i >> 5] |= 1u << (i & 31); }
void clearBit(u32* m, u32 i) { m[i >> 5] &= ~(1u << (i & 31)); }

// The general regions: gprSpill, the guest core homes, the scratch words.
u32 gprRegions(Live& l, Region* out) {
  out[0] = {kGprSpill0, 32, l.spill};
  out[1] = {kHomeR0, 16, l.homes};
  out[2] = {kScratchSave0, 16, l.scratch};
  return 3;
}

// The words (up to 4) that an access of width bytes at disp covers in a
// region: first index and count, or false when it falls outside.
bool regionWords(const Region& r, u32 disp, u32 width, u32* first, u32* count) {
  if (disp < r.start || disp >= r.start + 4 * r.words) return false;
  *first = (disp - r.start) / 4;
  u32 c = width <= 4 ? 1 : width / 4;
  if (*first + c > r.words) c = r.words - *first;
  *count = c;
  return true;
}

// A store whose words nothing reads again is dead. Returns 1 when the node
// was unlinked; otherwise the stored words become dead.
// A store marked to keep its access (a home made current for the frame of a
// fault that nothing in the unit reads) stays, and defines its words as any
// store that stays does.
u32 deadStoreOver(IrNode* n, Region* regions, u32 regionCount) {
  u32 disp = memoryDisplacement(n), width = accessBytes(n);
  for (u32 i = 0; i < regionCount; i++) {
    u32 k, c;
    if (!regionWords(regions[i], disp, width, &k, &c)) continue;
    u32* m = regions[i].mask;
    bool anyLive = keepAccess(n);
    for (u32 j = 0; j < c; j++) anyLive |= testBit(m, k + j);
    if ((width == 16 || width == 8) && anyLive) {
      for (u32 j = 0; j < c; j++) clearBit(m, k + j);
      return 0;
    }
    if (!testBit(m, k) && !keepAccess(n)) {
      unlinkNode(n);
      return 1;
    }
    if (width == 4) clearBit(m, k);
    return 0;
  }
  return 0;
}

u32 removeDeadStore(IrNode* n, Live& l) {
  if (!writes(n) || !isMoveClass(n->x86Class) || !isEbpRelative(n)) return 0;
  Region r[3];
  u32 count = gprRegions(l, r);
  return deadStoreOver(n, r, count);
}

u32 removeDeadXmmStore(IrNode* n, Live& l) {
  if (!writes(n) || !isMoveClass(n->x86Class) || !isEbpRelative(n)) return 0;
  u32 disp = memoryDisplacement(n);
  if (disp >= kXmmSpill0 && disp < kXmmSpill0 + 32 * 16 && accessBytes(n) == 16 && (disp - kXmmSpill0) % 16 == 0) {
    u32 slot = (disp - kXmmSpill0) / 16;
    if (!testBit(l.xspill, slot)) {
      unlinkNode(n);
      return 1;
    }
    clearBit(l.xspill, slot);
    return 0;
  }
  if (disp == kXmmScratchSave) {
    if (!testBit(l.scratch, kXmmScratchBit)) {
      unlinkNode(n);
      return 1;
    }
    clearBit(l.scratch, kXmmScratchBit);
    return 0;
  }
  Region v = {kHomeD0, 64, l.vhomes};
  return deadStoreOver(n, &v, 1);
}

// The words that an EBP-relative read makes live.
void markRead(IrNode* n, Live& l, bool xmm) {
  u32 disp = memoryDisplacement(n), width = accessBytes(n);
  Region r[3];
  u32 count = gprRegions(l, r);
  for (u32 i = 0; i < count; i++) {
    u32 k, c;
    if (!regionWords(r[i], disp, width, &k, &c)) continue;
    for (u32 j = 0; j < c; j++) setBit(r[i].mask, k + j);
  }
  if (!xmm) return;
  if (disp >= kXmmSpill0 && disp < kXmmSpill0 + 32 * 16) setBit(l.xspill, (disp - kXmmSpill0) / 16);
  if (disp >= kXmmScratchSave && disp < kXmmScratchSave + 16) setBit(l.scratch, kXmmScratchBit);
  Region v = {kHomeD0, 64, l.vhomes};
  u32 k, c;
  if (regionWords(v, disp, width, &k, &c))
    for (u32 j = 0; j < c; j++) setBit(l.vhomes, k + j);
}

// --- Merging neighbours ----------------------------------------------------

bool gprDead(const Live& l, u32 id, u32 code) { return isGpr(id) && !(l.gpr[0] & gprBits(id, code)); }
bool xmmDead(const Live& l, u32 id, u32 code) { return isXmm(id) && !(l.xmm[0] & xmmBits(id, code)); }

// Slot 0 or 1 of n becomes the memory operand [base + index * scale + disp].
void makeMemoryOperand(IrNode* n, u32 slot, u32 base, u32 index, u32 scale, u32 disp, u32 segmentCode) {
  u32 d = irDestination(n, 0), s0 = n->operands[0];
  u32 acc;
  if (d && kindOf(d) == kindOf(s0) && d != RegIdMemory)
    acc = accessSizeOfPart(kindOf(n->operands[slot]), n->subRegs[slot]);
  else
    acc = n->sizeCode;
  if (slot == 1 || !d) {
    n->operands[slot] = RegIdMemory;
  } else {
    if (irSourceCount(n) > 1) {
      if (d == s0) {
        n->operands[kIrOperandSlots - 1] = RegIdMemory;
        n->subRegs[15] = kSubNone;
      } else {
        u32 cls = n->x86Class;
        if (!isCmov(cls) && cls != X86_DIV && cls != X86_IDIV && cls != X86_IMUL && cls != X86_MUL)
          fatalInternalError();
      }
    }
    n->operands[0] = RegIdMemory;
  }
  n->subRegs[slot] = kSubNone;
  appendMemoryOperand(n, base, index ? index : (u32)RegIdNone, scale, disp, segmentCode, acc);
  u8 bits = (u8)(n->memAccess & ~(kMemReads | kMemWrites));
  for (u32 i = 0; i < kIrOperandSlots && n->operands[i]; i++)
    if (n->operands[i] == RegIdMemory) bits |= kMemReads;
  if (irDestination(n, 0) == RegIdMemory) bits |= kMemWrites;
  n->memAccess = bits;
}

// The memory operand of another node, given to makeMemoryOperand.
void takeMemoryOperandOf(IrNode* n, u32 slot, const IrNode* from) {
  u32 index = memoryIndex(from);
  makeMemoryOperand(n, slot, memoryBase(from), index == RegIdNone ? 0 : index,
                    index == RegIdNone ? 0 : memDescScale(from->memDescriptor), memoryDisplacement(from),
                    irSegmentCode(from));
}

// The stored source of a store and its part code.
u32 storedSource(const IrNode* p, u32* code) {
  *code = p->subRegs[0];
  return p->operands[0];
}

IrNode* replaceNode(IrBlock* b, IrNode* old, IrNode* made) {
  made->blockId = old->blockId;
  made->guestAddress = old->guestAddress;
  for (u32 i = 0; i < 2; i++) {
    made->guestValue[i] = old->guestValue[i];
    made->guestMarkBefore[i] = old->guestMarkBefore[i];
    made->guestMarkAfter[i] = old->guestMarkAfter[i];
    made->guestLostBefore[i] = old->guestLostBefore[i];
    made->guestLostAfter[i] = old->guestLostAfter[i];
  }
  clearGuestMarks(old);
  listInsertBefore(&old->link, &made->link);
  unlinkNode(old);
  (void)b;
  return made;
}

bool isFoldableReadModifyWrite(const IrNode* p) {
  if (!inX86ClassList<kReadModifyWrite>(p->x86Class) || p->memDescriptor || p->prefix) return false;
  u32 d = irDestination(p, 0);
  if (!isGpr(d) || p->operands[0] != d) return false;
  for (u32 i = 1; i < kIrOperandSlots && p->operands[i]; i++)
    if (p->operands[i] == d) return false;
  return true;
}

constexpr u16 kScalarB2[] = {X86_ADDSD, X86_ADDSS, X86_CMPSD_XMM, X86_CMPSS, X86_COMISD,  X86_COMISS,  X86_DIVSD,
                             X86_DIVSS, X86_MOVSD_XMM, X86_MULSD, X86_MULSS, X86_SUBSD, X86_SUBSS, X86_UCOMISD,
                             X86_UCOMISS};
constexpr u16 kPackedB2[] = {
    X86_ADDPD,   X86_ADDPS,    X86_ANDPD,    X86_ANDPS,    X86_DIVPD,   X86_DIVPS,   X86_MULPD,   X86_MULPS,
    X86_ORPD,    X86_ORPS,     X86_PACKSSDW, X86_PACKSSWB, X86_PACKUSDW, X86_PACKUSWB, X86_PADDB, X86_PADDD,
    X86_PADDQ,   X86_PADDSB,   X86_PADDSW,   X86_PADDUSB,  X86_PADDUSW, X86_PADDW,   X86_PALIGNR, X86_PAND,
    X86_PCMPEQB, X86_PCMPEQD,  X86_PCMPEQW,  X86_PCMPGTB,  X86_PCMPGTD, X86_PCMPGTW, X86_PINSRW,  X86_POR,
    X86_PSADBW,  X86_PSUBB,    X86_PSUBD,    X86_PSUBQ,    X86_PSUBSB,  X86_PSUBSW,  X86_PSUBUSB, X86_PSUBUSW,
    X86_PSUBW,   X86_PXOR,     X86_SUBPD,    X86_SUBPS,    X86_XORPD,   X86_XORPS};
constexpr u16 kFirstFoldXmm[] = {X86_CVTSD2SI, X86_CVTSD2SS, X86_CVTSI2SD, X86_CVTSI2SS, X86_CVTSS2SD,
                                 X86_CVTSS2SI, X86_CVTTSD2SI, X86_CVTTSS2SI, X86_MOVD, X86_MOVDQU,
                                 X86_MOVQ, X86_SQRTSD, X86_SQRTSS};

u32 sizeOfXmmPart(u32 code) {
  if (code == kSubLowByte) return kSize32;
  if (code == kSubLow16 || code == 12) return kSize64;
  if (code == kSubWhole) return kSize128;
  return 0;
}

IrNode* combineXmmWithPrevious(IrBlock* b, IrNode* n, IrNode* p, const Live& l) {
  if (!isMoveClass(p->x86Class)) return n;
  // A copy of a copy whose middle register nothing reads after it: one copy
  // from the first source (a 64-bit MOVQ anywhere in the pair makes it one,
  // as the upper half is then zero either way).
  u32 ncls = n->x86Class, pcls = p->x86Class;
  if ((ncls == X86_MOVDQA || ncls == X86_MOVQ) && (pcls == X86_MOVDQA || pcls == X86_MOVQ) && !n->memDescriptor &&
      !p->memDescriptor && !locked(n) && !keepAccess(n) && !keepAccess(p) && irDestinationCount(n) == 1 &&
      irDestinationCount(p) == 1) {
    u32 s = n->operands[0], d = irDestination(n, 0), t = p->operands[0];
    if (isXmm(s) && isXmm(d) && isXmm(t) && irDestination(p, 0) == s && s != d && s != t && xmmDead(l, s, 15) &&
        (ncls == X86_MOVQ || n->subRegs[0] == kSubWhole) && (pcls == X86_MOVQ || p->subRegs[0] == kSubWhole)) {
      bool quad = ncls == X86_MOVQ || pcls == X86_MOVQ;
      IrNode* made = irDRV(nullptr, quad ? X86_MOVQ : X86_MOVDQA, quad ? kSize64 : kSize128, d, t);
      made->subRegs[15] = n->subRegs[15];
      made->flagState = n->flagState;
      unlinkNode(p);
      return replaceNode(b, n, made);
    }
  }
  // An XMM value stored right after it was set: store the source instead.
  if (isMoveClass(n->x86Class) && writes(n) && !reads(p) && isXmm(n->operands[0]) &&
      irDestination(p, 0) == n->operands[0] && n->accessSize == p->sizeCode && !p->memDescriptor) {
    u32 code;
    u32 src = storedSource(p, &code);
    if (src == RegIdImmediate || src == RegIdImmediate2) {
      u32 marker = storeImmediateWord(n, immediateValue(p, src));
      n->operands[0] = (u16)marker;
      n->subRegs[0] = kSubNone;
      n->x86Class = X86_MOV;
    } else if (isGpr(src) || isXmm(src)) {
      n->operands[0] = (u16)src;
      n->subRegs[0] = (u8)code;
      if (isGpr(src)) n->x86Class = X86_MOV;
    }
    return n;
  }
  // An XMM register loaded right before its one use: the use reads memory.
  if (!reads(p) || n->memDescriptor || locked(p) || keepAccess(p)) return n;
  u32 x = irDestination(p, 0);
  if (!isXmm(x)) return n;
  u32 cls = n->x86Class;
  u32 s0 = n->operands[0], s1 = s0 ? n->operands[1] : 0;
  if (s1 == x && s0 != x && sizeOfXmmPart(n->subRegs[1]) == p->accessSize && xmmDead(l, x, 15) &&
      (inX86ClassList<kScalarB2>(cls) || (inX86ClassList<kPackedB2>(cls) && p->x86Class == X86_MOVDQA))) {
    takeMemoryOperandOf(n, 1, p);
    unlinkNode(p);
    return n;
  }
  if (s0 == x && sizeOfXmmPart(n->subRegs[0]) == p->accessSize && xmmDead(l, x, 15)) {
    bool pabs = cls == X86_PABSB || cls == X86_PABSD || cls == X86_PABSW;
    // A packed move reads all 16 bytes: it takes only a load of as many.
    bool whole = p->x86Class == X86_MOVDQA || p->x86Class == X86_MOVDQU;
    bool ok = (cls == X86_MOVDQA && whole) || (pabs && p->x86Class == X86_MOVDQA) || inX86ClassList<kFirstFoldXmm>(cls);
    if (!ok) return n;
    u32 pCode = irDestinationSubReg(p, 0);
    bool becomeUnaligned = cls == X86_MOVDQA && p->x86Class == X86_MOVDQU;
    takeMemoryOperandOf(n, 0, p);
    if (cls == X86_MOVQ && p->x86Class == X86_MOVQ) n->subRegs[15] = (u8)pCode;
    if (becomeUnaligned) n->x86Class = X86_MOVDQU;
    unlinkNode(p);
    (void)b;
  }
  return n;
}

IrNode* combineWithPrevious(IrBlock* b, IrNode* n, const Live& l, bool xmm) {
  IrNode* p = nodeOfLink(n->link.prev);
  u32 cls = n->x86Class, pcls = p->x86Class;
  // 1. A load of what the previous node stored becomes a copy of its source.
  if (writes(p) && reads(n) && isEbpRelative(n) && !locked(n) && !keepAccess(n) && n->accessSize == p->accessSize &&
      irDestination(n, 0) != RegIdMemory && n->operands[0] == RegIdMemory && sameAddress(n, p)) {
    u32 d = irDestination(n, 0), dCode = irDestinationSubReg(n, 0);
    u32 code;
    u32 src = storedSource(p, &code);
    bool srcReg = isGpr(src) || isXmm(src);
    IrNode* made = nullptr;
    if ((cls == X86_MOVQ || cls == X86_MOVDQA) && pcls == cls && srcReg) {
      made = irDRV(nullptr, cls, cls == X86_MOVQ ? kSize64 : kSize128, d, src);
    } else if (bothXmm(d, src)) {
      // Between two XMM registers only the 64- and 128-bit copies have a
      // register form that writes the destination as the load did.
      if ((cls == X86_MOV || cls == X86_MOVD) && (pcls == X86_MOV || pcls == X86_MOVD)) {
        if (n->accessSize == kSize64) made = irDRV(nullptr, X86_MOVQ, kSize64, d, src);
        else if (n->accessSize == kSize128) made = irDRV(nullptr, X86_MOVDQA, kSize128, d, src);
      }
    } else if (cls == X86_MOVD && pcls == X86_MOV && srcReg) {
      made = (isGpr(d) && isGpr(src)) ? irDR(nullptr, X86_MOV, n->sizeCode, d, src)
                                      : irDRMixed(nullptr, X86_MOVD, n->sizeCode, d, n->sizeCode, src);
    } else if (cls == X86_MOV && pcls == X86_MOV) {
      if (src == RegIdImmediate || src == RegIdImmediate2)
        made = irDI(nullptr, X86_MOV, n->sizeCode, d, immediateValue(p, src));
      else if (srcReg && kindOf(src) == kindOf(d))
        made = irDR(nullptr, X86_MOV, n->sizeCode, d, src);
      else if (srcReg)
        made = irDRMixed(nullptr, X86_MOVD, n->sizeCode, d, n->sizeCode, src);
    } else if (cls == X86_MOV && pcls == X86_MOVD && srcReg) {
      made = isXmm(src) ? irDRMixed(nullptr, X86_MOVD, n->sizeCode, d, n->sizeCode, src)
                        : irDR(nullptr, X86_MOV, n->sizeCode, d, src);
    }
    if (made) {
      made->subRegs[15] = (u8)dCode;
      if (made->operands[0] != RegIdImmediate) made->subRegs[0] = (u8)code;
      return replaceNode(b, n, made);
    }
  }
  // 2. A store of a register that the node before just set.
  if (cls == X86_MOV && writes(n) && isGpr(n->operands[0])) {
    u32 R = n->operands[0], part = n->subRegs[0];
    if (!p->memDescriptor && (pcls == X86_MOV || pcls == X86_MOVD) && irDestination(p, 0) == R &&
        irDestinationSubReg(p, 0) == part) {
      u32 code;
      u32 src = storedSource(p, &code);
      if (src == RegIdImmediate || src == RegIdImmediate2) {
        n->operands[0] = (u16)storeImmediateWord(n, immediateValue(p, src));
        n->subRegs[0] = kSubNone;
      } else if (isGpr(src) || isXmm(src)) {
        n->operands[0] = (u16)src;
        n->subRegs[0] = (u8)code;
      }
      return n;
    }
    IrListLink* ql = p->link.prev;
    if (ql != &b->nodes && isFoldableReadModifyWrite(p) && irDestination(p, 0) == R &&
        irDestinationSubReg(p, 0) == part && gprDead(l, R, part)) {
      IrNode* q = nodeOfLink(ql);
      if (q->x86Class == X86_MOV && irDestination(q, 0) == R && irDestinationSubReg(q, 0) == part) {
        if (reads(q) && sameAddress(n, q) && !isMemoryPart(n, R)) {
          takeMemoryOperandOf(p, 0, n);
          unlinkNode(q);
          unlinkNode(n);
          return p;
        }
        if (!reads(q) && !q->memDescriptor && !locked(n) && !keepAccess(n) && isEbpRelative(n) && !isMemoryPart(n, R)) {
          u32 acc = accessSizeOfPart(kRegKindGpr, part);
          u32 src = q->operands[0];
          u32 srcCode = q->subRegs[0];
          q->operands[kIrOperandSlots - 1] = RegIdMemory;
          q->subRegs[15] = kSubNone;
          q->operands[0] = (u16)src;
          q->subRegs[0] = (u8)srcCode;
          u32 index = memoryIndex(n);
          appendMemoryOperand(q, memoryBase(n), index, index == RegIdNone ? 0 : memDescScale(n->memDescriptor),
                              memoryDisplacement(n), irSegmentCode(n), acc);
          q->sizeCode = (u8)acc;
          q->memAccess = (u8)((q->memAccess & ~kMemReads) | kMemWrites);
          takeMemoryOperandOf(p, 0, n);
          unlinkNode(n);
          return p;
        }
      }
    }
  }
  // 3. A register loaded right before its one use: the use reads memory.
  if (pcls == X86_MOV && reads(p) && p->operands[0] == RegIdMemory && !n->memDescriptor && !locked(p) &&
      !keepAccess(p)) {
    u32 R = irDestination(p, 0), part = irDestinationSubReg(p, 0);
    if (isGpr(R)) {
      u32 s0 = n->operands[0], s1 = s0 ? n->operands[1] : 0;
      if (inX86ClassList<kMemorySecondGpr>(cls) && s1 == R && n->subRegs[1] == part && s0 != R && gprDead(l, R, part)) {
        takeMemoryOperandOf(n, 1, p);
        unlinkNode(p);
        return n;
      }
      if ((inX86ClassList<kMemoryFirstGpr>(cls) || isCmov(cls)) && s0 == R && p->sizeCode >= n->sizeCode &&
          (!s1 || s1 != R) && gprDead(l, R, part)) {
        takeMemoryOperandOf(n, 0, p);
        unlinkNode(p);
        return n;
      }
    }
  }
  // 4. The same for XMM registers.
  if (xmm) return combineXmmWithPrevious(b, n, p, l);
  return n;
}

// Four MOVQ copies of one guest instruction, two 8-byte halves each way,
// become one 128-bit load and one 128-bit store.
IrNode* pairQwordCopies(IrBlock* b, IrNode* s2, const Live& l) {
  IrListLink* links[4];
  links[3] = &s2->link;
  for (int i = 2; i >= 0; i--) {
    links[i] = links[i + 1]->prev;
    if (links[i] == &b->nodes) return s2;
  }
  IrNode* l1 = nodeOfLink(links[0]);
  IrNode* s1 = nodeOfLink(links[1]);
  IrNode* l2 = nodeOfLink(links[2]);
  IrNode* v[4] = {l1, s1, l2, s2};
  u32 pc = 0;
  for (IrNode* x : v) {
    if (x->x86Class != X86_MOVQ || !x->memDescriptor || locked(x) || keepAccess(x)) return s2;
    if (x->guestAddress) {
      if (pc && x->guestAddress != pc) return s2;
      pc = x->guestAddress;
    }
  }
  if (!reads(l1) || !reads(l2) || !writes(s1) || !writes(s2)) return s2;
  u32 y = irDestination(l1, 0), x = irDestination(l2, 0);
  if (!isXmm(x) || !isXmm(y) || s1->operands[0] != y || s2->operands[0] != x) return s2;
  if (memoryBase(s1) == y || memoryBase(s2) == x || memoryBase(l2) == x || memoryBase(l2) == y) return s2;
  if (!xmmDead(l, x, 15) || !xmmDead(l, y, 15)) return s2;
  if (memoryBase(s1) != memoryBase(s2) || memoryIndex(s1) != memoryIndex(s2) ||
      memDescScale(s1->memDescriptor) != memDescScale(s2->memDescriptor))
    return s2;
  if (memoryBase(l1) != memoryBase(l2) || memoryIndex(l1) != memoryIndex(l2) ||
      memDescScale(l1->memDescriptor) != memDescScale(l2->memDescriptor))
    return s2;
  if (irSegmentCode(s1) != irSegmentCode(s2) || irSegmentCode(l1) != irSegmentCode(l2)) return s2;
  s32 ld1 = (s32)memoryDisplacement(l1), ld2 = (s32)memoryDisplacement(l2);
  s32 sd1 = (s32)memoryDisplacement(s1), sd2 = (s32)memoryDisplacement(s2);
  // The lower half must sit in the same position on both sides.
  bool firstLow;
  if (ld2 == ld1 + 8 && sd2 == sd1 + 8)
    firstLow = true;
  else if (ld1 == ld2 + 8 && sd1 == sd2 + 8)
    firstLow = false;
  else
    return s2;
  s32 loadLow = firstLow ? ld1 : ld2, storeLow = firstLow ? sd1 : sd2;
  bool loadEbp = isEbpRelative(l1), storeEbp = isEbpRelative(s1);
  if (!loadEbp && !storeEbp) return s2;
  if ((loadEbp && (loadLow & 15)) || (storeEbp && (storeLow & 15))) return s2;
  if (memoryBase(l1) == memoryBase(s1) && memoryIndex(l1) == memoryIndex(s1) && storeLow < loadLow + 16) return s2;
  // The lower source half's load becomes the 128-bit load into x, the lower
  // destination half's store the 128-bit store of x.
  IrNode* load = firstLow ? l1 : l2;
  IrNode* store = firstLow ? s1 : s2;
  IrNode* dropLoad = firstLow ? l2 : l1;
  IrNode* dropStore = firstLow ? s2 : s1;
  load->x86Class = (u16)(loadEbp ? X86_MOVDQA : X86_MOVDQU);
  load->sizeCode = kSize128;
  load->accessSize = kSize128;
  load->operands[kIrOperandSlots - 1] = (u16)x;
  load->subRegs[15] = kSubWhole;
  load->guestValue[0] = 0;
  store->x86Class = (u16)(storeEbp ? X86_MOVDQA : X86_MOVDQU);
  store->sizeCode = kSize128;
  store->accessSize = kSize128;
  store->operands[0] = (u16)x;
  store->subRegs[0] = kSubWhole;
  load->guestAddress = store->guestAddress = pc;
  load->addressDescriptor = store->addressDescriptor = nullptr;
  unlinkNode(dropLoad);
  unlinkNode(dropStore);
  unlinkNode(load);
  listInsertBefore(&store->link, &load->link);
  return store;
}

// --- Move canonicalisation -------------------------------------------------

void canonicaliseMove(IrNode* n) {
  if (isSelfMove(n)) {
    unlinkNode(n);
    return;
  }
  u32 cls = n->x86Class;
  u32 d = irDestination(n, 0);
  u32 s1 = n->operands[0];
  if (cls == X86_MOVD) {
    if (isXmm(s1) && isXmm(d)) {
      n->x86Class = X86_MOVDQA;
    } else if ((reads(n) && isGpr(d)) || (writes(n) && isGpr(s1)) || (isGpr(s1) && isGpr(d))) {
      n->x86Class = X86_MOV;
    }
  } else if (cls == X86_MOV) {
    u32 acc = n->accessSize;
    if (isXmm(s1) && !isXmm(d)) {
      if (writes(n)) {
        if (acc == kSize32) n->x86Class = X86_MOVD;
        else if (acc == kSize64) n->x86Class = X86_MOVQ;
        else fatalInternalError();
      } else if (isGpr(d)) {
        n->x86Class = X86_MOVD;
      }
    } else if (isXmm(d) && !isXmm(s1)) {
      if (reads(n)) {
        if (acc == kSize32) n->x86Class = X86_MOVD;
        else if (acc == kSize64) n->x86Class = X86_MOVQ;
        else fatalInternalError();
      } else {
        n->x86Class = X86_MOVD;
      }
    } else if (isXmm(d) && isXmm(s1)) {
      // x86 has no MOV between XMM registers: the whole-width copies.
      if (n->sizeCode == kSize64) n->x86Class = X86_MOVQ;
      else if (n->sizeCode == kSize128) n->x86Class = X86_MOVDQA;
    }
  } else if ((cls == X86_PEXTRB || cls == X86_PEXTRW) && isGpr(d)) {
    n->subRegs[15] = kSubWhole32;
  } else if ((cls == X86_PINSRB || cls == X86_PINSRW) && isGpr(n->operands[1])) {
    n->subRegs[1] = kSubWhole32;
  }
}

void canonicaliseBlock(IrBlock* b) {
  for (IrListLink* l = b->nodes.prev; l != &b->nodes;) {
    IrListLink* prev = l->prev;
    canonicaliseMove(nodeOfLink(l));
    l = prev;
  }
}

// Two CMC in a row cancel: instruction selection inverts the carry after an
// ADD that sets the flags and inverts it back for an ADC that reads it (a
// 64-bit addition); once the capture between them has gone as dead, both go.
void dropCancellingComplements(IrBlock* b) {
  for (IrListLink* l = b->nodes.next; l != &b->nodes && l->next != &b->nodes;) {
    IrListLink* next = l->next;
    if (nodeOfLink(l)->x86Class == X86_CMC && nodeOfLink(next)->x86Class == X86_CMC) {
      IrListLink* after = next->next;
      listRemove(l);
      listRemove(next);
      l = after;
      continue;
    }
    l = next;
  }
}

// --- One block --------------------------------------------------------------

bool isZeroIdiom(const IrNode* n) {
  u32 cls = n->x86Class;
  bool listed = cls == X86_XOR || cls == X86_XORPD || cls == X86_XORPS || cls == X86_PANDN || cls == X86_PXOR ||
                cls == X86_PCMPEQB || cls == X86_PCMPEQD || cls == X86_PCMPEQW;
  return listed && !n->memDescriptor && n->operands[0] && n->operands[0] == n->operands[1];
}

struct CleanUp {
  TranslatorThreadState* s;
  bool xmm;
  bool firstPass;
  u8 summarised[kMaxIrBlocks];
};

void liveAtEnd(CleanUp& c, IrBlock* b, Live& l) {
  for (u32 i = 0; i < 14; i++) ((u32*)&l)[i] = 0;
  if (!b->firstOutEdge) {
    l.gpr[0] = b->exitSavesState ? 0x000F0000 : 0x000F0003;
    l.gpr[1] = kAllOnes;
    l.homes[0] = l.homes[1] = kAllOnes;
    if (c.xmm) l.vhomes[0] = l.vhomes[1] = kAllOnes;
    return;
  }
  for (u32 e = b->firstOutEdge; e; e = c.s->edges[e].nextOut) {
    const IrEdge& edge = c.s->edges[e];
    IrBlock* t = &c.s->blocks[edge.target];
    const Live& ts = *(const Live*)t->liveSummary;
    // A target whose summary this pass has not computed yet (the header of
    // a loop, reached by a back edge) is taken to need everything: also
    // its spill, XMM spill and scratch words, which a loop may carry.
    bool unknown = c.firstPass && ((edge.flags & kEdgeBack) || !c.summarised[edge.target]);
    if (unknown) {
      l.gpr[0] |= 0xFFFFFF03;
      l.gpr[1] = kAllOnes;
      l.homes[0] = l.homes[1] = kAllOnes;
      l.spill[0] = l.spill[1] = kAllOnes;
      l.xspill[0] = l.xspill[1] = kAllOnes;
      l.scratch[0] = l.scratch[1] = kAllOnes;
      if (c.xmm) {
        l.xmm[0] |= 0xFFFFFFF0;
        l.xmm[1] = kAllOnes;
        l.vhomes[0] = l.vhomes[1] = kAllOnes;
      }
      continue;
    }
    l.gpr[0] |= ts.gpr[0], l.gpr[1] |= ts.gpr[1];
    l.homes[0] |= ts.homes[0], l.homes[1] |= ts.homes[1];
    l.spill[0] |= ts.spill[0], l.spill[1] |= ts.spill[1];
    l.xspill[0] |= ts.xspill[0], l.xspill[1] |= ts.xspill[1];
    l.scratch[0] |= ts.scratch[0], l.scratch[1] |= ts.scratch[1];
    if (c.xmm) {
      l.xmm[0] |= ts.xmm[0], l.xmm[1] |= ts.xmm[1];
      l.vhomes[0] |= ts.vhomes[0], l.vhomes[1] |= ts.vhomes[1];
    }
  }
}

// Adjacent move pairs that undo each other; true when n was unlinked.
bool removeRedundantPair(IrNode* n, IrNode* p) {
  u32 cls = n->x86Class;
  if (cls != p->x86Class || !isMoveClass(cls)) return false;
  if (locked(n) || locked(p) || keepAccess(n) || keepAccess(p)) return false;
  if (writes(n) && reads(p) && n->operands[0] == irDestination(p, 0) && !isMemoryPart(p, irDestination(p, 0)) &&
      n->accessSize == p->accessSize && sameAddress(n, p)) {
    unlinkNode(n);
    return true;
  }
  if (reads(n) && writes(p) && irDestination(n, 0) == p->operands[0] && n->accessSize == p->accessSize &&
      sameAddress(n, p)) {
    unlinkNode(n);
    return true;
  }
  if ((cls == X86_MOV || cls == X86_MOVDQA || cls == X86_MOVDQU) && !n->memDescriptor && !p->memDescriptor) {
    u32 a = irDestination(p, 0), bReg = p->operands[0];
    if (a && bReg && irDestination(n, 0) == bReg && n->operands[0] == a && (isGpr(a) || isXmm(a)) &&
        irDestinationSubReg(p, 0) == n->subRegs[0] && p->subRegs[0] == irDestinationSubReg(n, 0)) {
      unlinkNode(n);
      return true;
    }
  }
  return false;
}

void cleanUpBlock(CleanUp& c, IrBlock* b) {
  Live l;
  liveAtEnd(c, b, l);
  IrListLink* link = b->nodes.prev;
  while (link != &b->nodes) {
    IrNode* n = nodeOfLink(link);
    IrListLink* prevLink = link->prev;
    IrNode* p = prevLink != &b->nodes ? nodeOfLink(prevLink) : nullptr;
    // 1. Pairs of moves.
    if (p && removeRedundantPair(n, p)) {
      link = prevLink;
      continue;
    }
    // 2. Dead stores.
    if (removeDeadStore(n, l) || (c.xmm && removeDeadXmmStore(n, l))) {
      link = prevLink;
      continue;
    }
    // 3. The destinations.
    u32 written = 0, writtenXmm = 0;
    bool gone = false;
    u32 dests = irDestinationCount(n);
    for (u32 j = 0; j < dests && !gone; j++) {
      u32 d = irDestination(n, j);
      if (isGpr(d)) {
        if (j == 0 && isSelfMove(n)) {
          unlinkNode(n);
          gone = true;
          break;
        }
        u32 code = j == 0 ? destinationPartCode(n) : irDestinationSubReg(n, j);
        written |= gprBits(d, code);
      } else if (isXmm(d)) {
        u32 cls = n->x86Class;
        if (j == 0 && !locked(n) && !keepAccess(n) && harmlessAccess(n) && n->operands[0] == d && !n->memDescriptor) {
          if (cls == X86_MOVDQA || cls == X86_MOVDQU) {
            unlinkNode(n);
            gone = true;
            break;
          }
          if ((cls == X86_MOVD || cls == X86_MOVQ) && !(l.xmm[0] & (0xFu << (4 * hostNumber(d))) &
                                                         ~xmmBits(d, n->subRegs[0]))) {
            unlinkNode(n);
            gone = true;
            break;
          }
        }
        writtenXmm |= 0xFu << (4 * hostNumber(d));
      }
    }
    if (gone) {
      link = prevLink;
      continue;
    }
    // 4. Results nothing reads.
    u32 cls = n->x86Class;
    if (written) {
      if (!(written & l.gpr[0])) {
        if (!locked(n) && !keepAccess(n) && isGpr(irDestination(n, 0)) && harmlessAccess(n) &&
            (cls == X86_LAHF || cls == X86_LEA || cls == X86_MOV || cls == X86_MOVD || cls == X86_SETO)) {
          unlinkNode(n);
          link = prevLink;
          continue;
        }
      } else {
        l.gpr[0] &= ~written;
      }
    }
    if (writtenXmm && c.xmm) {
      if (!(writtenXmm & l.xmm[0])) {
        if (!locked(n) && !keepAccess(n) && isXmm(irDestination(n, 0)) && harmlessAccess(n) &&
            (cls == X86_MOVDQA || cls == X86_MOVDQU || cls == X86_MOVD || cls == X86_MOVQ)) {
          unlinkNode(n);
          link = prevLink;
          continue;
        }
      } else {
        l.xmm[0] &= ~writtenXmm;
      }
    }
    // 5. and 6. Merges with the nodes before.
    if (p) n = combineWithPrevious(b, n, l, c.xmm);
    if (c.xmm) n = pairQwordCopies(b, n, l);
    // 7. The node's uses.
    if (n->x86Class == X86_CALL_NEAR) {
      l.homes[0] = l.homes[1] = kAllOnes;
      l.vhomes[0] = l.vhomes[1] = kAllOnes;
    }
    if (reads(n) && isEbpRelative(n)) markRead(n, l, c.xmm);
    if (!isZeroIdiom(n)) {
      for (u32 i = 0; i < kIrOperandSlots && n->operands[i]; i++) {
        u32 id = n->operands[i];
        u32 code = i < kIrMaxSources ? n->subRegs[i] : (u32)kSubWhole32;
        if (isGpr(id) && regIdNumber(id) >= 34 && regIdNumber(id) <= 41)
          l.gpr[0] |= gprBits(id, code);
        else if (isXmm(id) && regIdNumber(id) >= 86 && regIdNumber(id) <= 93)
          l.xmm[0] |= xmmBits(id, code);
      }
    }
    link = n->link.prev;
  }
  u32* summary = b->liveSummary;
  const u32* words = (const u32*)&l;
  for (u32 i = 0; i < 14; i++)
    if (c.xmm || (i != 2 && i != 3 && i != 12 && i != 13)) summary[i] = words[i];
  c.summarised[b->id] = 1;
}

}  // namespace

void canonicaliseMoves(IrBlockListHead* blocks) {
  IrBlock* head = asBlock(blocks);
  for (IrBlock* b = head->prev; b != head; b = b->prev) canonicaliseBlock(b);
}

void cleanUpAfterAllocation(IrBlockListHead* blocks) {
  TranslatorThreadState* s = currentTranslatorState();
  CleanUp c;
  c.s = s;
  c.xmm = (s->unitFlags & kUnitVectorRegs) != 0;
  for (u32 i = 0; i < kMaxIrBlocks; i++) c.summarised[i] = 0;
  IrBlock* head = asBlock(blocks);
  c.firstPass = true;
  for (IrBlock* b = head->prev; b != head; b = b->prev) cleanUpBlock(c, b);
  c.firstPass = false;
  for (IrBlock* b = head->prev; b != head; b = b->prev) {
    canonicaliseBlock(b);
    cleanUpBlock(c, b);
  }
  for (IrBlock* b = head->prev; b != head; b = b->prev) {
    canonicaliseBlock(b);
    dropCancellingComplements(b);
  }
}

// Operand rewriting: after an allocator has decided where every register
// index lives, each node is rewritten over host registers only. A register
// with a host register is replaced by it; one without is folded into the
// node as a memory operand on its home, or loaded into a scratch register
// before the node and stored back after it. ECX and XMM0 are the first
// scratch registers (never allocated); other scratch registers are saved
// around the node in scratchSave and xmmScratchSave. Instruction
// selection's explicit uses of ECX keep working through savedEcx.
#include "backend/backend.h"
#include "backend/backend_layout.h"
#include "backend/memory_operand_classes.h"
#include "runtime/log.h"
#include "x86enc/x86_class_set.h"

namespace {

enum : u32 {
  kX86Ecx = 1,
  kX86Edx = 2,
  kScratchCandidates = (1u << 1) | (1u << 2) | (1u << 3) | (1u << 6) | (1u << 7),  // ECX EDX EBX ESI EDI
  kByteCapable = 0x0F,                                                            // EAX..EBX
  kLocationSavedEcx = 255,
  kScratchMapSize = 4,
};

const u32 kSegDsId = RegIdSegDs;

struct Rewriter {
  TranslatorThreadState* s;
  IrBlock* block;
  IrNode* node;
  // Per block.
  u32 ecxCache;
  u32 xmm0Cache;
  u32 savedScratch;
  bool edxReserved;
  // Per node.
  u32 mapCount;
  u32 loadedGpr;
  u32 loadedXmm;
  u32 usedXmms;
  bool xmmSaveTaken;
};

u32 x86NumberOf(u32 id) {
  u32 n = regIdNumber(id);
  if (n >= 34 && n <= 41) return n - 34;
  if (n >= 86 && n <= 93) return n - 86;
  if (n >= 50 && n <= 57) return n - 50;
  if (n >= 66 && n <= 69) return n - 66;
  if (n >= 82 && n <= 85) return n - 82;
  fatalInternalError();
}

bool isX87Register(u32 id) {
  return regIdKind(id) == kRegKindVector && regIdNumber(id) >= 2 && regIdNumber(id) <= 9;
}

RegisterAssignment* recordOf(Rewriter& w, u32 id) {
  u32 n = regIdNumber(id);
  if (n >= w.s->registerIndexLimit) fatalInternalError();
  RegisterAssignment* r = assignmentOf(w.s, id);
  // The record of an index is of the kind the unit gives that index; an
  // operand of the other kind (a temporary numbered into the other range)
  // has no place.
  if (!r || regIdKind(r->virtualReg) != regIdKind(id)) fatalInternalError();
  return r;
}

u32 locationCode(const RegisterAssignment* r) {
  u32 id = r->virtualReg, n = regIdNumber(id);
  if (regIdKind(id) == kRegKindGpr) {
    if (r->spillSlot >= 0) return 17 + (u32)r->spillSlot;
    if (isGuestCoreRegId(id)) return n - kIndexGuestR0 + 1;
  } else {
    if (r->spillSlot >= 0) return 81 + (u32)r->spillSlot;
    if (isGuestVectorRegId(id)) return n - 133;
  }
  fatalInternalError();
}

// The home range [displacement, displacement + width) of a cache's location.
void locationRange(u32 code, bool xmm, u32* disp, u32* width) {
  if (!xmm) {
    if (code == kLocationSavedEcx) *disp = kSavedEcx;
    else if (code >= 17) *disp = gprSpillSlot(code - 17);
    else *disp = homeOfCoreReg(code - 1);
    *width = 4;
    return;
  }
  if (code >= 81) {
    *disp = xmmSpillSlot(code - 81);
    *width = 16;
    return;
  }
  u32 n = code + 133;
  if (n < kIndexGuestD0) *disp = kHomeD0 + 4 * (n - kIndexGuestS0), *width = 4;
  else if (n < kIndexGuestQ0) *disp = kHomeD0 + 8 * (n - kIndexGuestD0), *width = 8;
  else *disp = kHomeD0 + 16 * (n - kIndexGuestQ0), *width = 16;
}

IrNode* loadWord(u32 reg, u32 disp) { return irDM(nullptr, X86_MOV, kSize32, reg, RegIdEbp, 0, 0, disp, kSegDsId); }
IrNode* storeWord(u32 reg, u32 disp) { return irSR(nullptr, X86_MOV, kSize32, RegIdEbp, 0, 0, disp, kSegDsId, reg); }

void before(Rewriter& w, IrNode* n) { insertNodeBefore(w.block, w.node, n); }
void after(Rewriter& w, IrNode* n) { insertNodeAfter(w.block, w.node, n); }

u32 mapLookup(Rewriter& w, u32 virt) {
  for (u32 i = 0; i < w.mapCount; i++)
    if (w.s->scratchMap[i][0] == virt) return w.s->scratchMap[i][1];
  return 0;
}

void mapAdd(Rewriter& w, u32 virt, u32 host) {
  if (w.mapCount >= kScratchMapSize) fatalInternalError();
  w.s->scratchMap[w.mapCount][0] = (u16)virt;
  w.s->scratchMap[w.mapCount][1] = (u16)host;
  w.mapCount++;
}

// A general scratch register standing for virt within this node. A byte use
// takes only ECX, EDX or EBX (the others have no byte form); running out of
// candidates is an internal error.
u32 takeScratchGpr(Rewriter& w, u32 virt, bool byteUse) {
  u32 mapped = mapLookup(w, virt);
  if (mapped) {
    if (byteUse && !(kByteCapable & (1u << x86NumberOf(mapped)))) fatalInternalError();
    return mapped;
  }
  for (u32 i = 0; i < w.mapCount; i++)
    if (w.s->scratchMap[i][1] == RegIdEcx) w.s->freeScratchGprs &= ~(1u << kX86Ecx);
  u32 candidates = w.s->freeScratchGprs & (byteUse ? (u32)kByteCapable : 0xFFu);
  if (!candidates) fatalInternalError();
  u32 x = (candidates & (1u << kX86Ecx)) ? kX86Ecx : (u32)__builtin_ctz(candidates);
  w.s->freeScratchGprs &= ~(1u << x);
  u32 reg = hostGpr(x);
  if (x != kX86Ecx) {
    if (!(w.savedScratch & (1u << x))) before(w, storeWord(reg, kScratchSave0 + 4 * x));
    after(w, loadWord(reg, kScratchSave0 + 4 * x));
    w.savedScratch |= 1u << x;
  }
  mapAdd(w, virt, reg);
  return reg;
}

// Its twin for XMM registers: XMM0 first, unsaved; another register is saved
// in xmmScratchSave, which holds one, and is never one the node names.
u32 takeScratchXmm(Rewriter& w, u32 virt) {
  u32 mapped = mapLookup(w, virt);
  if (mapped) return mapped;
  for (u32 i = 0; i < w.mapCount; i++)
    if (w.s->scratchMap[i][1] == RegIdXmm0) w.s->freeScratchXmms &= ~1u;
  u32 candidates = w.s->freeScratchXmms & ~w.usedXmms & 0xFF;
  if (!candidates) fatalInternalError();
  u32 x = (candidates & 1) ? 0 : (u32)__builtin_ctz(candidates);
  w.s->freeScratchXmms &= ~(1u << x);
  u32 reg = hostXmm(x);
  if (x != 0) {
    if (w.xmmSaveTaken) fatalInternalError();
    w.xmmSaveTaken = true;
    before(w, irSRWidth(nullptr, X86_MOVDQA, kSize128, RegIdEbp, 0, 0, kXmmScratchSave, kSegDsId, kSize128, reg));
    after(w, irDMExtend(nullptr, X86_MOVDQA, kSize128, reg, kSize128, RegIdEbp, 0, 0, kXmmScratchSave, kSegDsId));
  }
  mapAdd(w, virt, reg);
  return reg;
}

bool isCmov(u32 cls) { return cls >= X86_CMOVB && cls <= X86_CMOVZ; }

// Classes whose first general source may be a memory operand.
bool gprFirstFoldable(u32 cls) { return isCmov(cls) || inX86ClassList<kMemoryFirstGpr>(cls); }
bool gprSecondFoldable(u32 cls) { return inX86ClassList<kMemorySecondGpr>(cls); }
bool readModifyWriteClass(u32 cls) { return inX86ClassList<kReadModifyWrite>(cls); }
bool xmmScalarSecondFoldable(u32 cls) {
  static constexpr u16 kList[] = {X86_ADDSD, X86_ADDSS, X86_CMPSD_XMM, X86_CMPSS, X86_COMISD, X86_COMISS,
                                  X86_DIVSD, X86_DIVSS, X86_MOVSD_XMM, X86_MULSD, X86_MULSS, X86_SUBSD,
                                  X86_SUBSS, X86_UCOMISD, X86_UCOMISS};
  return inX86ClassList<kList>(cls);
}
bool xmmPackedSecondFoldable(u32 cls) {
  if (cls >= X86_PACKSSDW && cls <= X86_PAND) return true;
  if (cls >= X86_PSUBB && cls <= X86_PSUBW) return true;
  static constexpr u16 kList[] = {X86_ADDPD,   X86_ADDPS,   X86_ANDPD,   X86_ANDPS,   X86_DIVPD,  X86_DIVPS,
                                  X86_MULPD,   X86_MULPS,   X86_ORPD,    X86_ORPS,    X86_PCMPEQB, X86_PCMPEQD,
                                  X86_PCMPEQW, X86_PCMPGTB, X86_PCMPGTD, X86_PCMPGTW, X86_PINSRW, X86_POR,
                                  X86_PSADBW,  X86_PXOR,    X86_SUBPD,   X86_SUBPS,   X86_XORPD,  X86_XORPS};
  return inX86ClassList<kList>(cls);
}
bool xmmFirstFoldable(u32 cls) {
  static constexpr u16 kList[] = {X86_CVTSD2SI, X86_CVTSD2SS, X86_CVTSI2SD, X86_CVTSI2SS, X86_CVTSS2SD,
                                  X86_CVTSS2SI, X86_CVTTSD2SI, X86_CVTTSS2SI, X86_MOVD, X86_MOVDQU,
                                  X86_MOVQ, X86_SQRTSD, X86_SQRTSS};
  return inX86ClassList<kList>(cls);
}

void markMemoryAccess(IrNode* n) {
  u8 bits = (u8)(n->memAccess & ~(kMemReads | kMemWrites));
  for (u32 i = 0; i < kIrOperandSlots && n->operands[i]; i++)
    if (n->operands[i] == RegIdMemory) bits |= kMemReads;
  if (irDestination(n, 0) == RegIdMemory) bits |= kMemWrites;
  n->memAccess = bits;
}

void setFirstDestination(IrNode* n, u32 id, u32 code) {
  n->operands[kIrOperandSlots - 1] = (u16)id;
  n->subRegs[15] = (u8)code;
}

// The slot becomes the node's memory operand [EBP + disp].
void foldIntoMemoryOperand(Rewriter& w, u32 slot, u32 disp) {
  IrNode* n = w.node;
  u32 d = irDestination(n, 0), s0 = n->operands[0];
  u32 slotId = n->operands[slot];
  u32 acc;
  if (d && regIdKind(d) == regIdKind(s0))
    acc = accessSizeOfPart(regIdKind(slotId), n->subRegs[slot]);
  else
    acc = n->sizeCode;
  if (slot != 0 || !d) {
    n->operands[slot] = RegIdMemory;
  } else {
    u32 count = irSourceCount(n);
    if (count > 1 && d == s0) {
      setFirstDestination(n, RegIdMemory, kSubNone);
    } else if (count > 1) {
      u32 cls = n->x86Class;
      if (!isCmov(cls) && cls != X86_DIV && cls != X86_IDIV && cls != X86_IMUL && cls != X86_MUL)
        fatalInternalError();
    }
    n->operands[0] = RegIdMemory;
  }
  n->subRegs[slot] = kSubNone;
  appendMemoryOperand(n, RegIdEbp, RegIdNone, 0, disp, kSegDs, acc);
  markMemoryAccess(n);
}

bool isStoreToHome(const IrNode* n, u32 cls, u32 accessSize, u32 disp) {
  return n->x86Class == cls && (n->memAccess & kMemWrites) && n->accessSize == accessSize && isEbpRelative(n) &&
         memoryDisplacement(n) == disp;
}

// A general source without host register; 0 when the node is redundant.
u32 reloadGprSource(Rewriter& w, u32 slot, RegisterAssignment* r) {
  IrNode* n = w.node;
  u32 R = n->operands[slot];
  u32 home = homeDisplacement(r);
  u32 loc = locationCode(r);
  u32 cls = n->x86Class;
  bool byteUse = n->subRegs[slot] == kSubLowByte;
  // 1. A store of a guest register into its own home.
  if (slot == 0 && isGuestCoreRegId(R) && r->spillSlot == kSlotGuestHome && isStoreToHome(n, X86_MOV, kSize32, home))
    return 0;
  // 2. ECX already holds the value.
  if ((w.s->freeScratchGprs & (1u << kX86Ecx)) && w.ecxCache == loc && !mapLookup(w, R)) {
    n->operands[slot] = RegIdEcx;
    mapAdd(w, R, RegIdEcx);
    w.s->freeScratchGprs &= ~(1u << kX86Ecx);
    w.loadedGpr |= 1u << kX86Ecx;
    return 1;
  }
  // 3. The home as the node's memory operand.
  if (!n->memDescriptor && ((slot == 0 && gprFirstFoldable(cls)) || (slot == 1 && gprSecondFoldable(cls)))) {
    foldIntoMemoryOperand(w, slot, home);
    return 1;
  }
  // 4. A scratch register, loaded once per node.
  u32 S = takeScratchGpr(w, R, byteUse);
  u32 sx = x86NumberOf(S);
  if (w.loadedGpr & (1u << sx)) {
    n->operands[slot] = (u16)S;
    return 1;
  }
  // 5. The whole operation on the home in memory.
  if (slot == 0 && !n->memDescriptor && readModifyWriteClass(cls) && n->operands[0] != n->operands[1]) {
    u32 d = irDestination(n, 0);
    u32 acc = accessSizeOfPart(regIdKind(d), irDestinationSubReg(n, 0));
    if (irSourceCount(n) > 1 && n->operands[0] != d) fatalInternalError();
    n->operands[0] = RegIdMemory;
    n->subRegs[0] = kSubNone;
    setFirstDestination(n, RegIdMemory, kSubNone);
    appendMemoryOperand(n, RegIdEbp, RegIdNone, 0, home, kSegDs, acc);
    markMemoryAccess(n);
    if (w.ecxCache == loc) w.ecxCache = 0;
    return 1;
  }
  // 6. Load the home.
  before(w, loadWord(S, home));
  w.loadedGpr |= 1u << sx;
  n->operands[slot] = (u16)S;
  if (S == RegIdEcx) w.ecxCache = loc;
  return 1;
}

// The load of an XMM register's home into a scratch register.
IrNode* loadXmmHome(const RegisterAssignment* r, u32 S, u32 home) {
  u32 n = regIdNumber(r->virtualReg);
  IrNode* l;
  if (r->spillSlot >= 0 || n >= kIndexGuestQ0) {
    l = irDMExtend(nullptr, X86_MOVDQA, kSize128, S, kSize128, RegIdEbp, 0, 0, home, kSegDsId);
    l->subRegs[15] = kSubWhole;
  } else if (n < kIndexGuestD0) {
    l = irDM(nullptr, X86_MOVD, kSize32, S, RegIdEbp, 0, 0, home, kSegDsId);
    l->subRegs[15] = kSubLowByte;
  } else {
    l = irDM(nullptr, X86_MOVQ, kSize64, S, RegIdEbp, 0, 0, home, kSegDsId);
    l->subRegs[15] = kSubLow16;
  }
  return l;
}

IrNode* storeXmmHome(const RegisterAssignment* r, u32 S, u32 home) {
  u32 n = regIdNumber(r->virtualReg);
  IrNode* st;
  if (r->spillSlot >= 0 || n >= kIndexGuestQ0) {
    st = irSRWidth(nullptr, X86_MOVDQA, kSize128, RegIdEbp, 0, 0, home, kSegDsId, kSize128, S);
    st->subRegs[0] = kSubWhole;
  } else if (n < kIndexGuestD0) {
    st = irSR(nullptr, X86_MOVD, kSize32, RegIdEbp, 0, 0, home, kSegDsId, S);
    st->subRegs[0] = kSubLowByte;
  } else {
    st = irSR(nullptr, X86_MOVQ, kSize64, RegIdEbp, 0, 0, home, kSegDsId, S);
    st->subRegs[0] = kSubLow16;
  }
  return st;
}

// An XMM source without host register; 0 when the node is redundant.
u32 reloadXmmSource(Rewriter& w, u32 slot, RegisterAssignment* r) {
  IrNode* n = w.node;
  u32 R = n->operands[slot];
  u32 home = homeDisplacement(r);
  u32 loc = locationCode(r);
  u32 cls = n->x86Class;
  u32 index = regIdNumber(R);
  // 1. A store of a guest view into its own home.
  if (slot == 0 && isGuestVectorRegId(R) && r->spillSlot == kSlotGuestHome) {
    if ((index >= kIndexGuestQ0 && isStoreToHome(n, X86_MOVDQA, kSize128, home)) ||
        (index >= kIndexGuestD0 && index < kIndexGuestQ0 && isStoreToHome(n, X86_MOVQ, kSize64, home)) ||
        (index < kIndexGuestD0 && isStoreToHome(n, X86_MOVD, kSize32, home)))
      return 0;
  }
  // 2. XMM0 already holds the value.
  if ((w.s->freeScratchXmms & 1) && !(w.usedXmms & 1) && w.xmm0Cache == loc && !mapLookup(w, R)) {
    n->operands[slot] = RegIdXmm0;
    mapAdd(w, R, RegIdXmm0);
    w.s->freeScratchXmms &= ~1u;
    w.loadedXmm |= 1;
    return 1;
  }
  // 3. The home as the node's memory operand. A packed operation reads 16
  // aligned bytes, so only a whole register's home (a quad view or a spill
  // slot) folds into one.
  if (!n->memDescriptor && regIdKind(R) == kRegKindVector) {
    bool whole = n->subRegs[slot] == kSubWhole;
    bool quad = R >= kRegIdGuestQuadFirst && R <= kRegIdGuestQuadLast;
    bool fold = (slot == 1 && xmmScalarSecondFoldable(cls)) ||
                (slot == 1 && whole && xmmPackedSecondFoldable(cls)) || (slot == 0 && xmmFirstFoldable(cls)) ||
                (slot == 0 && quad &&
                 (cls == X86_MOVDQA || cls == X86_PABSB || cls == X86_PABSD || cls == X86_PABSW));
    if (fold) {
      foldIntoMemoryOperand(w, slot, home);
      if (w.xmm0Cache == loc) w.xmm0Cache = 0;
      return 1;
    }
  }
  // 4. A scratch register, loaded once per node.
  u32 S = takeScratchXmm(w, R);
  u32 sx = x86NumberOf(S);
  if (w.xmm0Cache == loc) w.xmm0Cache = 0;
  if (!(w.loadedXmm & (1u << sx))) {
    before(w, loadXmmHome(r, S, home));
    w.loadedXmm |= 1u << sx;
    if (S == RegIdXmm0) w.xmm0Cache = loc;
  }
  n->operands[slot] = (u16)S;
  return 1;
}

void spillGprDestination(Rewriter& w, u32 D, RegisterAssignment* r) {
  IrNode* n = w.node;
  u32 home = homeDisplacement(r), loc = locationCode(r);
  u32 cls = n->x86Class;
  u32 part = irDestinationSubReg(n, 0);
  bool setcc = cls >= X86_SETB && cls <= X86_SETZ;
  // 1. Write the home directly.
  if (setcc || ((cls == X86_MOV || cls == X86_MOVD) && n->sizeCode == kSize32 && !n->memDescriptor &&
                n->operands[0] == RegIdEcx)) {
    u32 acc = accessSizeOfPart(kRegKindGpr, part);
    setFirstDestination(n, RegIdMemory, kSubNone);
    if (irSourceCount(n) > 1) {
      n->operands[0] = RegIdMemory;
      n->subRegs[0] = kSubNone;
    }
    appendMemoryOperand(n, RegIdEbp, RegIdNone, 0, home, kSegDs, acc);
    markMemoryAccess(n);
    if (setcc && w.ecxCache == loc) w.ecxCache = 0;
    return;
  }
  // 2. Through a scratch register, stored after the node.
  u32 S = takeScratchGpr(w, D, part == kSubLowByte);
  u32 sx = x86NumberOf(S);
  setFirstDestination(n, S, part);
  if ((part == kSubLowByte || part == kSubLow16) && !(w.loadedGpr & (1u << sx))) {
    before(w, loadWord(S, home));
    w.loadedGpr |= 1u << sx;
  }
  if (S == RegIdEcx)
    w.ecxCache = loc;
  else if (w.ecxCache == loc)
    w.ecxCache = 0;
  after(w, storeWord(S, home));
}

void spillXmmDestination(Rewriter& w, u32 D, RegisterAssignment* r) {
  IrNode* n = w.node;
  u32 home = homeDisplacement(r), loc = locationCode(r);
  u32 cls = n->x86Class;
  u32 part = irDestinationSubReg(n, 0);
  if ((cls == X86_MOVD || cls == X86_MOVDQA || cls == X86_MOVDQU || cls == X86_MOVQ || cls == X86_MOVSD_XMM) &&
      !n->memDescriptor && n->operands[0] == RegIdXmm0 && n->subRegs[0] == part) {
    u32 acc = accessSizeOfPart(kRegKindVector, part);
    if (n->sizeCode == acc) {
      setFirstDestination(n, RegIdMemory, kSubNone);
      appendMemoryOperand(n, RegIdEbp, RegIdNone, 0, home, kSegDs, acc);
      if (r->spillSlot >= 0) {
        n->x86Class = X86_MOVDQA;
        n->sizeCode = kSize128;
        n->accessSize = kSize128;
      }
      markMemoryAccess(n);
      if (w.xmm0Cache == loc) w.xmm0Cache = 0;
      return;
    }
  }
  u32 S = takeScratchXmm(w, D);
  setFirstDestination(n, S, part);
  if (S == RegIdXmm0)
    w.xmm0Cache = loc;
  else if (w.xmm0Cache == loc)
    w.xmm0Cache = 0;
  after(w, storeXmmHome(r, S, home));
}

bool sameGeneralRegisterAndPart(const IrNode* n) {
  u32 d = irDestination(n, 0), s1 = n->operands[0];
  if (regIdKind(s1) != kRegKindGpr || s1 != d) return false;
  return n->subRegs[0] == destinationPartCode(n);
}

// The first destination; 0 when the node was deleted.
u32 rewriteDestination(Rewriter& w) {
  IrNode* n = w.node;
  u32 D = irDestination(n, 0);
  if (isVirtualRegId(D)) {
    RegisterAssignment* r = recordOf(w, D);
    u32 part = irDestinationSubReg(n, 0);
    u32 kind = regIdKind(D);
    if (r->hostReg) {
      u32 H = r->hostReg;
      if (kind == kRegKindGpr) {
        u32 hx = x86NumberOf(H);
        if (part == kSubLowByte && hx >= 4) {
          u32 S = takeScratchGpr(w, D, true);
          u32 sx = x86NumberOf(S);
          if (!(w.loadedGpr & (1u << sx))) {
            before(w, irDR(nullptr, X86_MOV, kSize32, S, H));
            w.loadedGpr |= 1u << sx;
          }
          after(w, irDR(nullptr, X86_MOV, kSize32, H, S));
          setFirstDestination(n, S, part);
          if (S == RegIdEcx) w.ecxCache = 0;
        } else if (part == kSubLow16 || part == kSubWhole32 || part == kSubWhole || part == kSubLowByte) {
          setFirstDestination(n, H, part);
        } else {
          fatalInternalError();
        }
        w.savedScratch &= ~(1u << hx);
      } else if (kind == kRegKindVector) {
        if (part != kSubLowByte && part != kSubLow16 && part != 12 && part != kSubWhole) fatalInternalError();
        setFirstDestination(n, H, part);
      } else {
        fatalInternalError();
      }
    } else if (kind == kRegKindVector) {
      u32 home = homeDisplacement(r);
      u32 cls = n->x86Class;
      bool ownHomeLoad = isGuestVectorRegId(D) && r->spillSlot == kSlotGuestHome && (n->memAccess & kMemReads) &&
                         isEbpRelative(n) && memoryDisplacement(n) == home &&
                         ((cls == X86_MOVDQA && n->accessSize == kSize128) ||
                          (cls == X86_MOVQ && n->accessSize == kSize64) || (cls == X86_MOVD && n->accessSize == kSize32));
      if (ownHomeLoad) {
        if (w.xmm0Cache == locationCode(r)) w.xmm0Cache = 0;
        n->guestValue[0] = 0;  // the home holds the value already
        unlinkNode(n);
        return 0;
      }
      spillXmmDestination(w, D, r);
    } else if (kind == kRegKindGpr) {
      u32 home = homeDisplacement(r);
      bool ownHomeLoad = isGuestCoreRegId(D) && r->spillSlot == kSlotGuestHome && n->x86Class == X86_MOV &&
                         (n->memAccess & kMemReads) && part == kSubWhole32 && isEbpRelative(n) &&
                         memoryDisplacement(n) == home && n->operands[0] == RegIdMemory;
      if (ownHomeLoad) {
        if (w.ecxCache == locationCode(r)) w.ecxCache = 0;
        n->guestValue[0] = 0;  // the home holds the value already
        unlinkNode(n);
        return 0;
      }
      spillGprDestination(w, D, r);
    } else {
      fatalInternalError();
    }
  }
  // No-op moves left by the rewriting.
  u32 cls = n->x86Class;
  D = irDestination(n, 0);
  u32 s1 = n->operands[0];
  bool noop = false;
  if (((cls == X86_MOV && !n->memDescriptor) || isCmov(cls) || cls == X86_MOVD) && sameGeneralRegisterAndPart(n))
    noop = true;
  else if ((cls == X86_MOVDQA || cls == X86_MOVDQU) && s1 == D && regIdKind(D) == kRegKindVector)
    noop = true;
  else if ((cls == X86_ORPD || cls == X86_ORPS || cls == X86_POR) && s1 == D && n->operands[1] == D &&
           regIdKind(D) == kRegKindVector)
    noop = true;
  if (noop) {
    // A guest value defined by the move is now in the register it names.
    if (n->guestValue[0]) {
      n->guestMarkAfter[0] = n->guestValue[0];
      n->guestMarkAfter[1] = (u8)(1 + guestMarkLocation(D));
      n->guestValue[0] = 0;
    }
    unlinkNode(n);
    return 0;
  }
  return 1;
}

// A store that changes a home which a cache says ECX or XMM0 holds leaves
// that cache stale.
void forgetOverwrittenHomes(Rewriter& w) {
  IrNode* n = w.node;
  if (!(n->memAccess & kMemWrites) || !isEbpRelative(n)) return;
  u32 d = memoryDisplacement(n), width = SizeCodeBits[n->accessSize & 7] / 8;
  u32 hd, hw;
  if (w.ecxCache) {
    locationRange(w.ecxCache, false, &hd, &hw);
    if (d < hd + hw && hd < d + width && !(n->operands[0] == RegIdEcx && d == hd)) w.ecxCache = 0;
  }
  if (w.xmm0Cache) {
    locationRange(w.xmm0Cache, true, &hd, &hw);
    if (d < hd + hw && hd < d + width && !(n->operands[0] == RegIdXmm0 && d == hd)) w.xmm0Cache = 0;
  }
}

void rewriteNode(Rewriter& w) {
  IrNode* n = w.node;
  TranslatorThreadState* s = w.s;
  u32 cls = n->x86Class;
  n->addressDescriptor = nullptr;
  // The guest values the node defines, for the GuestStateMap: once
  // rewritten, its destinations name host registers and homes only (the
  // register mapping of a large unit noted those it renamed).
  u32 defined = irDestinationCount(n);
  for (u32 j = 0; j < 2 && j < defined; j++) {
    u32 value = guestValueOfRegister(irDestination(n, j));
    if (value) n->guestValue[j] = (u8)value;
  }
  // 1. Nodes that name host registers only.
  if (cls == X86_CMC || cls == X86_LAHF || cls == X86_SAHF) return;
  if (n->memAccess & kMemSavesEdx) {
    w.edxReserved = true;
    return;
  }
  if (n->memAccess & kMemRestoresEdx) {
    w.edxReserved = false;
    return;
  }
  if (n->memAccess & (kMemSavesEax | kMemRestoresEax)) return;

  // 2. The registers the node uses.
  u32 usedGpr = 0;
  w.usedXmms = 0;
  u32 sources = irSourceCount(n), dests = irDestinationCount(n);
  for (u32 k = 0; k < sources + dests; k++) {
    u32 id = k < sources ? n->operands[k] : irDestination(n, k - sources);
    u32 kind = regIdKind(id);
    if (kind != kRegKindGpr && kind != kRegKindVector) continue;
    // The x87 stack registers (ST0-ST7, host numbers 2-9) of the FILD, FLD,
    // FSIN and FSTP of library-call replacements: nothing to allocate.
    if (isX87Register(id)) continue;
    u32 host = id;
    if (isVirtualRegId(id)) {
      host = recordOf(w, id)->hostReg;
      if (!host) continue;
    }
    if (kind == kRegKindGpr)
      usedGpr |= 1u << x86NumberOf(host);
    else
      w.usedXmms |= 1u << x86NumberOf(host);
  }
  // 3. The scratch registers of this node.
  s->freeScratchGprs = kScratchCandidates & ~usedGpr & ~(w.edxReserved ? 1u << kX86Edx : 0u);
  s->freeScratchXmms = 0xFF & ~w.usedXmms;
  w.mapCount = 0;
  w.loadedGpr = 0;
  w.loadedXmm = 0;
  w.xmmSaveTaken = false;

  // 4. Explicit writes of ECX go on to savedEcx; a written host register
  // no longer matches its scratchSave word.
  bool writesEcx = false;
  for (u32 j = 0; j < dests; j++) {
    u32 d = irDestination(n, j);
    if (d == RegIdEcx && !writesEcx) {
      writesEcx = true;
      after(w, storeWord(RegIdEcx, kSavedEcx));
    }
    if (isHostGprId(d)) w.savedScratch &= ~(1u << x86NumberOf(d));
    if (d == RegIdXmm0) w.xmm0Cache = 0;
  }
  // 5. Explicit reads of ECX get the value selection's code expects.
  for (u32 i = 0; i < sources; i++)
    if (n->operands[i] == RegIdEcx) {
      if (w.ecxCache != kLocationSavedEcx) {
        before(w, loadWord(RegIdEcx, kSavedEcx));
        w.ecxCache = kLocationSavedEcx;
      }
      break;
    }
  if (writesEcx) w.ecxCache = kLocationSavedEcx;

  // 6. The sources.
  for (u32 i = 0; i < kIrOperandSlots && n->operands[i]; i++) {
    u32 R = n->operands[i];
    if (!isVirtualRegId(R)) continue;
    RegisterAssignment* r = recordOf(w, R);
    u32 kind = regIdKind(R);
    u32 code = i < kIrMaxSources ? n->subRegs[i] : (u32)kSubWhole32;
    if (r->hostReg) {
      u32 H = r->hostReg;
      if (kind == kRegKindGpr) {
        if (code != kSubLowByte && code != kSubLow16 && code != kSubWhole32 && code != kSubWhole)
          fatalInternalError();
        u32 hx = x86NumberOf(H);
        bool isIndexSlot = n->memDescriptor && i == memoryBaseSlot(n) + 1;
        if ((code == kSubLowByte && hx >= 4) || (H == RegIdEsp && isIndexSlot)) {
          u32 S = takeScratchGpr(w, R, code == kSubLowByte);
          u32 sx = x86NumberOf(S);
          if (!(w.loadedGpr & (1u << sx))) {
            before(w, irDR(nullptr, X86_MOV, kSize32, S, H));
            w.loadedGpr |= 1u << sx;
          }
          if (S == RegIdEcx) w.ecxCache = 0;
          n->operands[i] = (u16)S;
        } else {
          n->operands[i] = (u16)H;
        }
      } else if (kind == kRegKindVector) {
        if (code != kSubLowByte && code != kSubLow16 && code != 12 && code != kSubWhole) fatalInternalError();
        n->operands[i] = (u16)H;
      } else {
        fatalInternalError();
      }
      continue;
    }
    u32 keep = kind == kRegKindGpr ? reloadGprSource(w, i, r) : reloadXmmSource(w, i, r);
    if (!keep) {
      unlinkNode(n);
      return;
    }
  }
  // Further destinations name host registers once allocated.
  for (u32 j = 1; j < dests; j++) {
    u32 d = irDestination(n, j);
    if (!isVirtualRegId(d)) continue;
    RegisterAssignment* r = recordOf(w, d);
    if (!r->hostReg) fatalInternalError();
    n->operands[kIrOperandSlots - 1 - j] = r->hostReg;
    if (regIdKind(d) == kRegKindGpr) w.savedScratch &= ~(1u << x86NumberOf(r->hostReg));
  }
  // 7. The first destination.
  if (!rewriteDestination(w)) return;
  if (n->x86Class == X86_CALL_NEAR) {
    w.ecxCache = 0;
    w.xmm0Cache = 0;
  }
  forgetOverwrittenHomes(w);
}

}  // namespace

void rewriteOperands(IrBlock* block, TranslatorThreadState* s) {
  Rewriter w;
  w.s = s;
  w.block = block;
  w.ecxCache = 0;
  w.xmm0Cache = 0;
  w.savedScratch = 0;
  w.edxReserved = false;
  for (IrListLink* l = block->nodes.next; l != &block->nodes;) {
    IrListLink* next = l->next;
    w.node = nodeOfLink(l);
    rewriteNode(w);
    l = next;
  }
}

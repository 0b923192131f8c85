// Register binders, register tests, the memory-operand bind, immediate and
// branch-displacement parts and the bind rules of the general encoder.
#include "x86enc/encoder_parts.h"

#include "x86enc/encoder_tables.h"

namespace {

bool inRange(u32 reg, u32 first, u32 count) { return reg >= first && reg < first + count; }

void setReg(EncoderRequest* r, u32 n) {
  r->modrmReg = (u16)(n & 7);
  r->rexR = (u16)(n >> 3);
}

void setRm(EncoderRequest* r, u32 n) {
  r->modrmRm = (u16)(n & 7);
  r->rexB = (u16)(n >> 3);
}

// The 8-bit registers: field value, REX bit and the REX marks.
int bindGpr8(EncoderRequest* r, u32 reg, bool rm) {
  if (!inRange(reg, kEncAl, 20)) return 0;
  u32 i = reg - kEncAl;
  u32 field, rex = 0;
  if (i < 4) {
    field = i;
  } else if (i < 8) {
    field = i;
    r->rexRequired = 1;
  } else if (i < 16) {
    field = i - 8;
    rex = 1;
  } else {
    field = i - 12;  // AH, CH, DH, BH: 4-7
    r->rexForbidden = 1;
  }
  if (rm) {
    r->modrmRm = (u16)field;
    r->rexB = (u16)rex;
  } else {
    r->modrmReg = (u16)field;
    r->rexR = (u16)rex;
  }
  return 1;
}

int bindGprBank(EncoderRequest* r, u32 reg, u32 first, bool rm) {
  if (!inRange(reg, first, 16)) return 0;
  if (rm) setRm(r, reg - first); else setReg(r, reg - first);
  return 1;
}

int bindGprOpSize(EncoderRequest* r, u32 reg, bool rm) {
  u16 size = r->operandSizeCode;
  if (inRange(reg, kEncRax, 16)) {
    bindGprBank(r, reg, kEncRax, rm);
    return size == 3;
  }
  if (inRange(reg, kEncEax, 16)) {
    bindGprBank(r, reg, kEncEax, rm);
    return size == 2;
  }
  if (inRange(reg, kEncAx, 16) && size == 1) return bindGprBank(r, reg, kEncAx, rm);
  return 0;
}

int bindGprWide(EncoderRequest* r, u32 reg, bool rm) {
  u16 size = r->operandSizeCode;
  if (inRange(reg, kEncRax, 16)) {
    bindGprBank(r, reg, kEncRax, rm);
    return size == 3;
  }
  if (inRange(reg, kEncEax, 16) && (size == 2 || size == 1)) return bindGprBank(r, reg, kEncEax, rm);
  return 0;
}

// The first register of the general-register bank of the address size.
u32 addressBank(const EncoderRequest* r) {
  switch (r->addressSizeCode) {
    case 1: return kEncAx;
    case 2: return kEncEax;
    case 3: return kEncRax;
    default: return 0;
  }
}

int refuseMemory(EncoderRequest* r) {
  r->error = kEncodeNotEncodable;
  return 0;
}

// Segment-override code from a memory operand's segment register, given
// whether the base's default segment is SS.
u16 overrideFor(u32 seg, bool ssDefault) {
  switch (seg) {
    case kEncCs: return 1;
    case kEncDs: return ssDefault ? 2 : 0;
    case kEncEs: return 3;
    case kEncSs: return ssDefault ? 0 : 6;
    case kEncFs: return 4;
    case kEncGs: return 5;
    default: return 0;
  }
}

// 16-bit addresses: no SIB, the fixed base and index pairs.
int bindMemory16(EncoderRequest* r) {
  u32 base = r->mem0Base, index = r->mem0Index, w = r->dispWidth;
  // 16-bit addressing has no scale: an index scaled by 2, 4 or 8 would be
  // encoded as unscaled and address the wrong byte.
  if (r->scale > 1) return refuseMemory(r);
  bool bp = false;
  u16 rm;
  if (index) {
    if (base != kEncBx && base != kEncBp) return refuseMemory(r);
    if (index != kEncSi && index != kEncDi) return refuseMemory(r);
    bp = base == kEncBp;
    rm = (u16)((bp ? 2 : 0) + (index == kEncDi ? 1 : 0));
  } else if (!base) {
    if (w != 16) return refuseMemory(r);
    rm = 6;
  } else if (base == kEncSi) {
    rm = 4;
  } else if (base == kEncDi) {
    rm = 5;
  } else if (base == kEncBp) {
    rm = 6;
    bp = true;
  } else if (base == kEncBx) {
    rm = 7;
  } else {
    return refuseMemory(r);
  }
  u16 mod;
  if (!base) {
    mod = 0;
  } else if (base == kEncBp && !index) {
    if (w == 0) {
      r->dispWidth = 8;
      r->dispValue[0] = r->dispValue[1] = r->dispValue[2] = r->dispValue[3] = 0;
      w = 8;
    }
    if (w == 8) mod = 1;
    else if (w == 16) mod = 2;
    else return refuseMemory(r);
  } else {
    if (w == 0) mod = 0;
    else if (w == 8) mod = 1;
    else if (w == 16) mod = 2;
    else return refuseMemory(r);
  }
  r->modrmRm = rm;
  r->modrmMod = mod;
  r->baseDefaultsToSs = bp ? 1 : 0;
  r->segmentOverride = overrideFor(r->mem0Segment, bp);
  r->scratch->dispCode = (u16)(w == 8 ? 1 : w == 16 ? 2 : 0);
  return 1;
}

}  // namespace

// --- Register binders --------------------------------------------------------

int bindRegXmm(EncoderRequest* r, u32 reg) {
  if (!inRange(reg, kEncXmm0, 16)) return 0;
  setReg(r, reg - kEncXmm0);
  return 1;
}

int bindRmXmm(EncoderRequest* r, u32 reg) {
  if (!inRange(reg, kEncXmm0, 16)) return 0;
  setRm(r, reg - kEncXmm0);
  return 1;
}

int bindRegYmm(EncoderRequest* r, u32 reg) {
  if (!inRange(reg, kEncYmm0, 16)) return 0;
  setReg(r, reg - kEncYmm0);
  return 1;
}

int bindRmYmm(EncoderRequest* r, u32 reg) {
  if (!inRange(reg, kEncYmm0, 16)) return 0;
  setRm(r, reg - kEncYmm0);
  return 1;
}

namespace {

// VEX.vvvv holds the register number inverted. Outside 64-bit mode its top
// bit is not available, so registers 8-15 cannot be named there (they would
// silently become registers 0-7).
int bindVvvv(EncoderRequest* r, u32 n) {
  if (n >= 8 && r->modeCode != kMode64) return 0;
  r->vexVvvvHigh = (u16)((n >> 3) ^ 1);
  r->vexVvvvLow = (u16)(7 - (n & 7));
  return 1;
}

}  // namespace

int bindVvvvXmm(EncoderRequest* r, u32 reg) {
  if (!inRange(reg, kEncXmm0, 16)) return 0;
  return bindVvvv(r, reg - kEncXmm0);
}

int bindVvvvYmm(EncoderRequest* r, u32 reg) {
  if (!inRange(reg, kEncYmm0, 16)) return 0;
  return bindVvvv(r, reg - kEncYmm0);
}

int bindRegMmx(EncoderRequest* r, u32 reg) {
  if (!inRange(reg, kEncMm0, 8)) return 0;
  r->modrmReg = (u16)(reg - kEncMm0);
  return 1;
}

int bindRmMmx(EncoderRequest* r, u32 reg) {
  if (!inRange(reg, kEncMm0, 8)) return 0;
  r->modrmRm = (u16)(reg - kEncMm0);
  return 1;
}

int bindRmX87(EncoderRequest* r, u32 reg) {
  if (!inRange(reg, kEncSt0, 8)) return 0;
  r->modrmRm = (u16)(reg - kEncSt0);
  return 1;
}

int bindRegGpr8(EncoderRequest* r, u32 reg) { return bindGpr8(r, reg, false); }
int bindRmGpr8(EncoderRequest* r, u32 reg) { return bindGpr8(r, reg, true); }
int bindRegGpr16(EncoderRequest* r, u32 reg) { return bindGprBank(r, reg, kEncAx, false); }
int bindRmGpr16(EncoderRequest* r, u32 reg) { return bindGprBank(r, reg, kEncAx, true); }
int bindRegGpr32(EncoderRequest* r, u32 reg) { return bindGprBank(r, reg, kEncEax, false); }
int bindRmGpr32(EncoderRequest* r, u32 reg) { return bindGprBank(r, reg, kEncEax, true); }
int bindRegGpr64(EncoderRequest* r, u32 reg) { return bindGprBank(r, reg, kEncRax, false); }
int bindRmGpr64(EncoderRequest* r, u32 reg) { return bindGprBank(r, reg, kEncRax, true); }
int bindRegGprOpSize(EncoderRequest* r, u32 reg) { return bindGprOpSize(r, reg, false); }
int bindRmGprOpSize(EncoderRequest* r, u32 reg) { return bindGprOpSize(r, reg, true); }
int bindRegGprWide(EncoderRequest* r, u32 reg) { return bindGprWide(r, reg, false); }
int bindRmGprWide(EncoderRequest* r, u32 reg) { return bindGprWide(r, reg, true); }

int bindRegSegment(EncoderRequest* r, u32 reg) {
  switch (reg) {
    case kEncEs: r->modrmReg = 0; return 1;
    case kEncCs: r->modrmReg = 1; return 1;
    case kEncSs: r->modrmReg = 2; return 1;
    case kEncDs: r->modrmReg = 3; return 1;
    case kEncFs: r->modrmReg = 4; return 1;
    case kEncGs: r->modrmReg = 5; return 1;
    default: return 0;
  }
}

int bindRegControl(EncoderRequest* r, u32 reg) {
  switch (reg) {
    case kEncCr0 + 0:
    case kEncCr0 + 2:
    case kEncCr0 + 3:
    case kEncCr0 + 4:
      r->modrmReg = (u16)(reg - kEncCr0);
      r->rexR = 0;
      return 1;
    case kEncCr0 + 8:
      r->modrmReg = 0;
      r->rexR = 1;
      return 1;
    default:
      return 0;
  }
}

int bindRegDebug(EncoderRequest* r, u32 reg) {
  if (!inRange(reg, kEncDr0, 16)) return 0;
  setReg(r, reg - kEncDr0);
  return 1;
}

// --- Register and width tests ------------------------------------------------

int checkAccumulator(EncoderRequest* r, u32 reg) {
  switch (r->operandSizeCode) {
    case 1: return reg == kEncAx;
    case 2: return reg == kEncEax;
    case 3: return reg == kEncRax;
    default: return 0;
  }
}

int checkAccumulatorInOut(EncoderRequest* r, u32 reg) {
  switch (r->operandSizeCode) {
    case 1: return reg == kEncAx;
    case 2:
    case 3: return reg == kEncEax;
    default: return 0;
  }
}

int checkShiftByOne(EncoderRequest* r) {
  if (r->modeCode > kMode64) return 0;
  return r->immWidth == 8 && r->immLow == 1;
}

int checkMemoryWidth(EncoderRequest* r, u32 widthCode) {
  if (widthCode >= kEncoderWidthCodes || r->operandSizeCode > 3) return 0;
  u32 bits = EncoderWidthTable[widthCode][r->operandSizeCode];
  return bits < 8 || bits / 8 == r->memWidthBytes;
}

// --- Memory operand ------------------------------------------------------------

int bindMemoryOperand(EncoderRequest* r) {
  u32 first = addressBank(r);
  if (!first) return refuseMemory(r);
  if (r->addressSizeCode == 1) return bindMemory16(r);
  u32 base = r->mem0Base, index = r->mem0Index, w = r->dispWidth;
  bool baseOfA = inRange(base, first, 16);
  u32 bn = baseOfA ? base - first : 0;
  bool rip = base == kEncRip && r->modeCode == kMode64;

  // 1. SIB decision.
  bool sib = false;
  if (index) sib = true;
  else if (!base && w == 32 && (r->addressSizeCode == 3 || r->modeCode == kMode64)) sib = true;
  else if (baseOfA && (bn & 7) == 4) sib = true;

  bool bpLike = baseOfA && (bn & 7) == 5;  // rBP and r13 need a displacement field
  if (bpLike && !(w == 0 || w == 8 || w == 32)) return refuseMemory(r);
  if (sib) {
    // 2. The SIB fields.
    switch (r->scale) {
      case 0:
      case 1: r->sibScale = 0; break;
      case 2: r->sibScale = 1; break;
      case 4: r->sibScale = 2; break;
      case 8: r->sibScale = 3; break;
      default: return refuseMemory(r);
    }
    if (!index) {
      r->sibIndex = 4;
      r->rexX = 0;
    } else if (inRange(index, first, 16) && index - first != 4) {
      r->sibIndex = (u16)((index - first) & 7);
      r->rexX = (u16)((index - first) >> 3);
    } else {
      return refuseMemory(r);
    }
    if (baseOfA) {
      r->sibBase = (u16)(bn & 7);
      r->rexB = (u16)(bn >> 3);
    } else if (!base && w == 32) {
      r->sibBase = 5;
      r->rexB = 0;
    } else {
      return refuseMemory(r);
    }
    r->modrmRm = 4;
  } else {
    // 3. ModRM.rm alone.
    if (!base && w == 32 && r->addressSizeCode == 2) {
      r->modrmRm = 5;
    } else if (rip) {
      r->modrmRm = 5;
    } else if (baseOfA) {
      r->modrmRm = (u16)(bn & 7);
      r->rexB = (u16)(bn >> 3);
    } else {
      return refuseMemory(r);
    }
  }
  // 4. ModRM.mod from the displacement width.
  if (!base || rip) {
    if (w != 32) return refuseMemory(r);
    r->modrmMod = 0;
  } else if (bpLike) {
    if (w == 0) {
      r->dispWidth = 8;
      r->dispValue[0] = r->dispValue[1] = r->dispValue[2] = r->dispValue[3] = 0;
      w = 8;
    }
    r->modrmMod = w == 8 ? 1 : 2;
  } else {
    if (w == 0) r->modrmMod = 0;
    else if (w == 8) r->modrmMod = 1;
    else if (w == 32) r->modrmMod = 2;
    else return refuseMemory(r);
  }
  // 5. Default segment: SS for rSP and rBP of the address size.
  bool ssDefault = baseOfA && (bn == 4 || bn == 5);
  r->baseDefaultsToSs = ssDefault ? 1 : 0;
  // 6. The override that the operand's segment needs.
  r->segmentOverride = overrideFor(r->mem0Segment, ssDefault);
  // 7. Marks for the emit stage.
  r->sibNeeded = sib ? 1 : 0;
  r->scratch->emitSib = sib ? 1 : 0;
  r->scratch->dispCode = (u16)(w == 8 ? 1 : w == 16 ? 2 : w == 32 ? 3 : w == 64 ? 4 : 0);
  return 1;
}

int emitSibAndDisplacement(EncoderRequest* r) {
  EncoderScratch* s = r->scratch;
  if (s->emitSib == 1) emitBits(r, 8, (u32)(r->sibScale << 6 | r->sibIndex << 3 | r->sibBase), 0);
  if (r->error) return 0;
  const u16* v = r->dispValue;
  switch (s->dispCode) {
    case 1: emitBits(r, 8, v[0], 0); break;
    case 2: emitBits(r, 16, v[0], 0); break;
    case 3:
      emitBits(r, 16, v[0], 0);
      emitBits(r, 16, v[1], 0);
      break;
    case 4:
      for (u32 i = 0; i < 4; i++) emitBits(r, 16, v[i], 0);
      break;
    default: break;
  }
  return r->error == 0;
}

// --- Immediates and displacements ----------------------------------------------

int bindImm8(EncoderRequest* r) {
  if (r->immWidth != 8) return 0;
  r->scratch->imm8Chosen = 1;
  return 1;
}

int emitImm8(EncoderRequest* r) {
  if (r->scratch->imm8Chosen) emitBits(r, 8, r->immLow & 0xFF, 0);
  return r->error == 0;
}

int bindSimm8(EncoderRequest* r) {
  if (r->immWidth != 8) return 0;
  r->immSigned = 1;
  r->scratch->simm8Chosen = 1;
  return 1;
}

int emitSimm8(EncoderRequest* r) {
  if (r->scratch->simm8Chosen) emitBits(r, 8, r->immLow & 0xFF, 0);
  return r->error == 0;
}

int bindImm16(EncoderRequest* r) {
  if (r->immWidth != 16) return 0;
  r->scratch->imm16Chosen = 1;
  return 1;
}

int emitImm16(EncoderRequest* r) {
  if (r->scratch->imm16Chosen) emitBits(r, 16, r->immLow, 0);
  return r->error == 0;
}

int bindImmOpSize(EncoderRequest* r) {
  u16 code;
  if (r->immWidth == 16 && r->operandSizeCode == 1) code = 1;
  else if (r->immWidth == 32 && r->operandSizeCode == 2) code = 2;
  else if (r->immWidth == 32 && r->operandSizeCode == 3) code = 3;
  else return 0;
  r->immSigned = 1;
  r->scratch->immOpSizeCode = code;
  return 1;
}

int emitImmOpSize(EncoderRequest* r) {
  u16 code = r->scratch->immOpSizeCode;
  if (code == 1) {
    emitBits(r, 16, r->immLow, 0);
  } else if (code == 2 || code == 3) {
    emitBits(r, 16, r->immLow, 0);
    emitBits(r, 16, r->immHigh[0], 0);
  }
  return r->error == 0;
}

int bindImmFull(EncoderRequest* r) {
  u16 code;
  if (r->immWidth == 16 && r->operandSizeCode == 1) code = 1;
  else if (r->immWidth == 32 && r->operandSizeCode == 2) code = 2;
  else if (r->immWidth == 64 && r->operandSizeCode == 3) code = 3;
  else return 0;
  r->scratch->immFullCode = code;
  return 1;
}

int emitImmFull(EncoderRequest* r) {
  u16 code = r->scratch->immFullCode;
  if (code >= 1 && code <= 3) {
    emitBits(r, 16, r->immLow, 0);
    if (code >= 2) emitBits(r, 16, r->immHigh[0], 0);
    if (code == 3) {
      emitBits(r, 16, r->immHigh[1], 0);
      emitBits(r, 16, r->immHigh[2], 0);
    }
  }
  return r->error == 0;
}

int bindSecondImm8(EncoderRequest* r) {
  r->scratch->secondImm8Chosen = 1;
  return 1;
}

int emitSecondImm8(EncoderRequest* r) {
  if (r->scratch->secondImm8Chosen) emitBits(r, 8, r->imm1Value & 0xFF, 0);
  return r->error == 0;
}

int bindMemDispAddrSize(EncoderRequest* r) {
  u16 code;
  if (r->dispWidth == 16 && r->addressSizeCode == 1) code = 1;
  else if (r->dispWidth == 32 && r->addressSizeCode == 2) code = 2;
  else if (r->dispWidth == 64 && r->addressSizeCode == 3) code = 3;
  else return 0;
  r->scratch->memDispAddrSizeCode = code;
  return 1;
}

int emitMemDispAddrSize(EncoderRequest* r) {
  u16 code = r->scratch->memDispAddrSizeCode;
  u32 words = code == 1 ? 1 : code == 2 ? 2 : code == 3 ? 4 : 0;
  for (u32 i = 0; i < words; i++) emitBits(r, 16, r->dispValue[i], 0);
  return r->error == 0;
}

int bindBranchDisp8(EncoderRequest* r) {
  if (r->branchDispWidth != 8) return 0;
  r->scratch->branchDisp8Chosen = 1;
  return 1;
}

int emitBranchDisp8(EncoderRequest* r) {
  if (r->scratch->branchDisp8Chosen) emitBits(r, 8, r->branchDispValue[0] & 0xFF, 0);
  return r->error == 0;
}

int bindBranchDisp32(EncoderRequest* r) {
  if (r->branchDispWidth != 32) return 0;
  r->scratch->branchDisp32Chosen = 1;
  return 1;
}

int emitBranchDisp32(EncoderRequest* r) {
  if (r->scratch->branchDisp32Chosen) {
    emitBits(r, 16, r->branchDispValue[0], 0);
    emitBits(r, 16, r->branchDispValue[1], 0);
  }
  return r->error == 0;
}

int bindBranchDispOpSize(EncoderRequest* r) {
  u16 code;
  if (r->branchDispWidth == 16 && r->operandSizeCode == 1) code = 1;
  else if (r->branchDispWidth == 32 && r->operandSizeCode == 2) code = 2;
  else if (r->branchDispWidth == 32 && r->operandSizeCode == 3) code = 3;
  else return 0;
  r->scratch->branchDispOpSizeCode = code;
  return 1;
}

int emitBranchDispOpSize(EncoderRequest* r) {
  u16 code = r->scratch->branchDispOpSizeCode;
  if (code == 1) {
    emitBits(r, 16, r->branchDispValue[0], 0);
  } else if (code == 2 || code == 3) {
    emitBits(r, 16, r->branchDispValue[0], 0);
    emitBits(r, 16, r->branchDispValue[1], 0);
  }
  return r->error == 0;
}

// --- Bind rules ------------------------------------------------------------------

int bindRuleDefault64(EncoderRequest* r) {
  if (r->modeCode == kMode64) r->defaultOpSize64 = 1;
  return r->modeCode <= kMode64;
}

int bindRuleForce64(EncoderRequest* r) {
  r->operandSizeCode = 3;
  r->defaultOpSize64 = 1;
  return 1;
}

int bindRuleModeWidth(EncoderRequest* r) {
  switch (r->modeCode) {
    case kMode16:
      r->opSize32In16 = 1;
      r->operandSizeCode = 2;
      return 1;
    case kMode32:
      return 1;
    case kMode64:
      r->defaultOpSize64 = 1;
      r->operandSizeCode = 3;
      return 1;
    default:
      return 0;
  }
}

int bindRuleNoSegment(EncoderRequest* r) {
  if (r->addressComputation == 0) return 1;
  if (r->addressComputation != 1) return 0;
  if (r->mem0Segment == 0) return 1;
  r->error = kEncodeNotEncodable;
  return 0;
}

namespace {

int segmentCodeOf(u32 seg, u16* code) {
  switch (seg) {
    case kEncNone:
    case kEncDs: *code = 0; return 1;
    case kEncCs: *code = 1; return 1;
    case kEncEs: *code = 3; return 1;
    case kEncSs: *code = 6; return 1;
    case kEncFs: *code = 4; return 1;
    case kEncGs: *code = 5; return 1;
    default: return 0;
  }
}

}  // namespace

int bindRuleSegmentOverride(EncoderRequest* r) {
  u16 code;
  if (!segmentCodeOf(r->mem0Segment, &code)) return 0;
  r->segmentOverride = code;
  return 1;
}

// A string move's source (rSI) is the operand that takes a segment override;
// the request gives it as its memory segment (setSegment). The destination's
// ES cannot be overridden.
int bindRuleStringSegment(EncoderRequest* r) {
  u16 code;
  if (!segmentCodeOf(r->mem0Segment, &code)) return 0;
  r->segmentOverride = code;
  return 1;
}

// Rules that only mark a form's kind; they accept.
int bindRuleScalarPrefix(EncoderRequest*) { return 1; }
int bindRulePrefix66(EncoderRequest*) { return 1; }
int bindRuleNearBranch(EncoderRequest*) { return 1; }
int bindRuleJcc(EncoderRequest*) { return 1; }
int bindRuleInOut(EncoderRequest*) { return 1; }

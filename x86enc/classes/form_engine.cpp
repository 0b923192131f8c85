// The interpreter of the per-class form tables (see form_engine.h).
#include "x86enc/classes/form_engine.h"

#include "x86enc/encoder_parts.h"

namespace {

// The register that an operand-order name stands for.
u32 registerOf(const EncoderRequest* r, u32 name) {
  // Names outside the sixteen register slots give kEncNone, which also keeps the index below
  // within 0 to 15.
  if (name < kOperandReg0 || name > kOperandReg15) return kEncNone;
  return r->regOperand[name - kOperandReg0];
}

// The bits of c add up: every condition set must hold, and 0 accepts any request. Nothing is
// written to the request, so a refusal here leaves no trace.
int checkConditions(const EncoderRequest* r, u16 c) {
  bool mode64 = r->modeCode == kMode64;
  if ((c & kCondNot64) && mode64) return 0;
  if ((c & kCondOnly64) && !mode64) return 0;
  // Stricter than kCondNot64, which accepts every mode but 64-bit: this one wants exactly kMode32.
  if ((c & kCondOnly32) && r->modeCode != kMode32) return 0;
  if ((c & kCondAbsolute) && (r->mem0Base || r->mem0Index)) return 0;
  if ((c & kCondSize16) && r->operandSizeCode != 1) return 0;
  if ((c & kCondSize32) && r->operandSizeCode != 2) return 0;
  if ((c & kCondSize64) && r->operandSizeCode != 3) return 0;
  if ((c & kCondNotSize16) && r->operandSizeCode == 1) return 0;
  if ((c & kCondNoRep) && r->repPrefix != 0) return 0;
  if ((c & kCondRep) && r->repPrefix == 0) return 0;
  if ((c & kCondNotReal) && r->realMode) return 0;
  // 90 is NOP in 64-bit mode: XCHG EAX, EAX must clear the upper half of
  // RAX and so takes the ModRM form.
  if ((c & kCondNotNopXchg) && mode64 && r->operandSizeCode == 2 &&
      r->regOperand[0] == kEncEax) {
    return 0;
  }
  return 1;
}

// More than a test: the request is not const because the bind helpers may fill in fields that
// emitForms reads later. The comparisons with one fixed register write nothing.
int checkOperand(EncoderRequest* r, const EncoderForm& f, u32 check, u32 name) {
  u32 reg = registerOf(r, name);
  switch (check) {
    case kOpImm: return r->imm0Present == 1;
    case kOpImm1: return r->imm1Present == 1;
    case kOpBranch: return r->branchDispPresent == 1;
    case kOpFar: return r->farPointer == 1;
    case kOpAddress: return r->addressComputation == 1;
    case kOpMem:
      if (r->mem0Present != 1) return 0;
      // A form with kNoWidth takes a memory operand of any size.
      return f.widthCode == kNoWidth || checkMemoryWidth(r, f.widthCode);
    case kOpGpr8Rm: return bindRmGpr8(r, reg);
    case kOpGpr8Reg: return bindRegGpr8(r, reg);
    case kOpGprRm: return bindRmGprOpSize(r, reg);
    case kOpGprReg: return bindRegGprOpSize(r, reg);
    case kOpGpr16Rm: return bindRmGpr16(r, reg);
    case kOpGpr32Rm: return bindRmGpr32(r, reg);
    case kOpGpr64Rm: return bindRmGpr64(r, reg);
    case kOpSegReg: return bindRegSegment(r, reg);
    // Loading CS with MOV is an invalid instruction.
    case kOpSegDestReg: return reg != kEncCs && bindRegSegment(r, reg);
    case kOpControlReg: return bindRegControl(r, reg);
    case kOpDebugReg: return bindRegDebug(r, reg);
    case kOpAl: return reg == kEncAl;
    case kOpCl: return reg == kEncCl;
    case kOpDx: return reg == kEncDx;
    case kOpAcc: return checkAccumulator(r, reg);
    case kOpAccInOut: return checkAccumulatorInOut(r, reg);
    case kOpEs: return reg == kEncEs;
    case kOpCs: return reg == kEncCs;
    case kOpSs: return reg == kEncSs;
    case kOpDs: return reg == kEncDs;
    case kOpFs: return reg == kEncFs;
    case kOpGs: return reg == kEncGs;
    case kOpXmmReg: return bindRegXmm(r, reg);
    case kOpXmmRm: return bindRmXmm(r, reg);
    case kOpXmmVvvv: return bindVvvvXmm(r, reg);
    case kOpYmmReg: return bindRegYmm(r, reg);
    case kOpYmmRm: return bindRmYmm(r, reg);
    case kOpYmmVvvv: return bindVvvvYmm(r, reg);
    case kOpMmxReg: return bindRegMmx(r, reg);
    case kOpMmxRm: return bindRmMmx(r, reg);
    case kOpGpr32Reg: return bindRegGpr32(r, reg);
    case kOpGpr64Reg: return bindRegGpr64(r, reg);
    case kOpGprWideReg: return bindRegGprWide(r, reg);
    case kOpGprWideRm: return bindRmGprWide(r, reg);
    case kOpX87Rm: return bindRmX87(r, reg);
    case kOpSt0: return reg == kEncSt0;
    case kOpEax: return reg == kEncEax;
    case kOpEcx: return reg == kEncEcx;
    default: return 0;
  }
}

// Works on top of what the operand checks left. A clear bit leaves its field alone, which is why
// forcing 0 and forcing 1 are separate bits; if both were set, the later test would win.
void applySettings(EncoderRequest* r, u16 s) {
  if (s & kSetMod3) r->modrmMod = 3;
  if (s & kSetOpSizePrefix0) r->operandSizePrefix = 0;
  if (s & kSetOpSizePrefix1) r->operandSizePrefix = 1;
  if (s & kSetLock) r->lockPermitted = 1;
  if (s & kSetRepAccepted) r->repAccepted = 1;
  // REX.B is the fourth bit of the rm register number, so both are cleared together.
  if (s & kSetClearRm) {
    r->modrmRm = 0;
    r->rexB = 0;
  }
  if (s & kSetMandatoryNone) r->mandatoryPrefix = 0;
  if (s & kSetMandatoryF2) r->mandatoryPrefix = 2;
  if (s & kSetMandatoryF3) r->mandatoryPrefix = 3;
  if (s & kSetRexW0) r->rexW = 0;
  if (s & kSetRexW1) r->rexW = 1;
  if (s & kSetVex0F38) {
    r->opcodeMap = 2;
    r->vexForm = 1;
    r->vexPp = 1;
  }
  if (s & kSetVexL0) r->vexL = 0;
  if (s & kSetVexL1) r->vexL = 1;
}

int bindPart(EncoderRequest* r, u32 part) {
  switch (part) {
    case kPartMem: return bindMemoryOperand(r);
    case kPartImm8: return bindImm8(r);
    case kPartSimm8: return bindSimm8(r);
    case kPartImm16: return bindImm16(r);
    case kPartImmOpSize: return bindImmOpSize(r);
    case kPartImmFull: return bindImmFull(r);
    case kPartSecondImm8: return bindSecondImm8(r);
    case kPartBranch8: return bindBranchDisp8(r);
    case kPartBranch32: return bindBranchDisp32(r);
    case kPartBranchOpSize: return bindBranchDispOpSize(r);
    case kPartMoffs: return bindMemDispAddrSize(r);
    case kPartDefault64: return bindRuleDefault64(r);
    case kPartForce64: return bindRuleForce64(r);
    case kPartModeWidth: return bindRuleModeWidth(r);
    case kPartNoSegment: return bindRuleNoSegment(r);
    case kPartSegmentOverride: return bindRuleSegmentOverride(r);
    case kPartStringSegment: return bindRuleStringSegment(r);
    default: return 0;
  }
}

// Counterpart of bindPart. A new part that writes bytes needs a case in both switches: left out
// here, it would reach the default and succeed without writing anything.
int emitPart(EncoderRequest* r, u32 part) {
  switch (part) {
    case kPartMem: return emitSibAndDisplacement(r);
    case kPartImm8: return emitImm8(r);
    case kPartSimm8: return emitSimm8(r);
    case kPartImm16: return emitImm16(r);
    case kPartImmOpSize: return emitImmOpSize(r);
    case kPartImmFull: return emitImmFull(r);
    case kPartSecondImm8: return emitSecondImm8(r);
    case kPartBranch8: return emitBranchDisp8(r);
    case kPartBranch32: return emitBranchDisp32(r);
    case kPartBranchOpSize: return emitBranchDispOpSize(r);
    case kPartMoffs: return emitMemDispAddrSize(r);
    default: return r->error == 0;  // the rules write nothing
  }
}

// The operand order has to match first, because the loop below pairs the form's checks with that
// order's names by position. After a refusal tryForm itself restores nothing already bound.
int tryForm(EncoderRequest* r, const EncoderForm& f) {
  if (!matchOperandOrder(r, f.order)) return 0;
  if (!checkConditions(r, f.conditions)) return 0;
  const OperandOrderPatternRow& pattern = OperandOrderPatterns[f.order];
  for (u32 i = 0; i < pattern.length; i++) {
    if (!checkOperand(r, f, f.operand[i], pattern.names[i])) return 0;
  }
  // After the operand checks, so that a form can override what they set, and before the parts, so
  // that these bind against the final values.
  applySettings(r, f.settings);
  int ok = 1;
  for (u32 i = 0; i < 3 && f.parts[i] != kPartNone; i++) {
    if (!bindPart(r, f.parts[i])) {
      ok = 0;
      break;
    }
  }
  // Recorded even when a part refused; only the return value tells success, and a later form that
  // gets this far overwrites it.
  r->scratch->chosenForm = f.form;
  return ok;
}

}  // namespace

// The first form that fits wins, so the order of the table is its priority: a special encoding
// must stand before a general one that accepts the same operands.
int bindForms(EncoderRequest* r, const EncoderForm* forms, u32 count) {
  for (u32 i = 0; i < count; i++) {
    if (tryForm(r, forms[i])) return 1;
  }
  return 0;
}

// Needs the table that bindForms succeeded with, since the form is found again by its number.
// Numbers must be unique within a table, and 0 means that none was chosen.
int emitForms(EncoderRequest* r, const EncoderForm* forms, u32 count) {
  const EncoderForm* f = nullptr;
  for (u32 i = 0; i < count; i++) {
    if (forms[i].form == r->scratch->chosenForm) {
      f = &forms[i];
      break;
    }
  }
  if (!f || r->scratch->chosenForm == 0) return 0;
  // Trailing opcode bytes go after the operand parts. With opcodeLength 3 and trailing 1, leading
  // is 2 and last is 1: bytes 0 and 1 come first, byte 2 at the very end.
  u32 leading = f->opcodeLength - f->trailing;
  u32 last = leading ? leading - 1 : 0;
  bool plusR = f->layout == kLayoutPlusRm || f->layout == kLayoutPlusReg;
  for (u32 i = 0; i < leading; i++) {
    // In the plus-register layouts this byte shares its low three bits with the register, so the
    // switch below writes it.
    if (plusR && i == last) break;
    emitBits(r, 8, f->opcode[i], 0);
  }
  // The reg field carries either a register or a fixed opcode extension from the table.
  u32 reg = f->regField == kRegFieldRequest ? r->modrmReg : f->regField;
  switch (f->layout) {
    case kLayoutRegMod3:
      // Mod is 3 whatever the request holds. With reg 2 and rm 1 the bits 11 010 001 make D1.
      emitBits(r, 2, 3, 0);
      emitBits(r, 3, reg, 0);
      emitBits(r, 3, r->modrmRm, 0);
      break;
    case kLayoutModrm:
      emitBits(r, 2, r->modrmMod, 0);
      emitBits(r, 3, reg, 0);
      emitBits(r, 3, r->modrmRm, 0);
      break;
    case kLayoutPlusRm:
      // Opcode B8 shifted right by 3 is 17 hex; followed by rm 1 it makes B9.
      emitBits(r, 5, (u32)f->opcode[last] >> 3, 0);
      emitBits(r, 3, r->modrmRm, 0);
      break;
    case kLayoutPlusReg:
      emitBits(r, 5, (u32)f->opcode[last] >> 3, 0);
      emitBits(r, 3, r->modrmReg, 0);
      break;
    default:
      break;
  }
  // The results of emitBits are not looked at above; a failure shows in r->error.
  if (r->error) return 0;
  // Parts are written in table order, so kPartMem must precede any immediate: SIB and displacement
  // follow ModRM directly.
  for (u32 i = 0; i < 3 && f->parts[i] != kPartNone; i++) {
    if (!emitPart(r, f->parts[i])) return 0;
  }
  for (u32 i = leading; i < f->opcodeLength; i++) emitBits(r, 8, f->opcode[i], 0);
  return r->error == 0;
}

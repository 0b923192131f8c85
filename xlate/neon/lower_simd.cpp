// The entry of NEON translation: lowerSimd routes an Advanced SIMD
// GuestInsn to its group routine by the group bits of its opcode's
// OpcodePropertyTable row, the add/subtract group by a compare tree on the
// opcode id; integer and single-precision VADD and VSUB are lowered here in
// line.
#include "xlate/neon/lower_simd.h"

#include "runtime/log.h"
#include "xlate/front/opcode_props.h"
#include "xlate/neon/simd_emit.h"

namespace {

// VADD and VSUB, integer (by element size) and single precision.
void lowerAddSubInLine(GuestInsn* insn, IrBlock* b, u32 cls, bool isFloat) {
  u32 vd = simdOperand(insn, 0), vn = simdOperand(insn, 1), vm = simdOperand(insn, 2);
  bool commutes = cls != X86_PSUBB && cls != X86_PSUBW && cls != X86_PSUBD && cls != X86_PSUBQ && cls != X86_SUBPS;
  if (isFloat) {
    const u32 sources[2] = {vn, vm};
    simdFloatGuardAll(&b, insn, sources, 2, simdIsD(insn, 1), kGuardSmall, false);
  }
  if (simdIsD(insn, 1)) {
    u32 t1 = simdXmmTemp();
    vmovq(b, t1, vn);
    u32 t2 = t1;
    if (vm != vn) {
      t2 = simdXmmTemp();
      vmovq(b, t2, vm);
    }
    vop(b, cls, t1, t1, t2);
    if (isFloat) simdDefaultNaNLanesOffPath(&b, insn, t1);
    vmovq(b, vd, t1);
    return;
  }
  if (commutes && vd == vm)
    vop(b, cls, vd, vm, vn);
  else
    vop(b, cls, vd, vn, vm);
  if (isFloat) simdDefaultNaNLanesOffPath(&b, insn, vd);
}

// The opcode ids of the add/subtract group (OpcodePropertyTable byte 7
// bit 1).
void lowerAddSubTree(GuestInsn* insn, IrBlock* b) {
  u32 id = insnOpcodeId(insn);
  u32 size = simdSizeField(insn), u = simdUnsigned(insn);
  switch (id) {
    case 437:
    case 925:  // VQADD
      if (size < 2)
        lowerSimdVqaddVqsubNarrow(insn, b, size == 0 ? (u ? X86_PADDUSB : X86_PADDSB) : (u ? X86_PADDUSW : X86_PADDSW),
                                  size == 0 ? X86_PADDB : X86_PADDW);
      else
        lowerSimdVqaddVqsubWide(insn, b, size, size == 2 ? X86_PADDD : X86_PADDQ);
      return;
    case 450:
    case 933:  // VQSUB
      if (size < 2)
        lowerSimdVqaddVqsubNarrow(insn, b, size == 0 ? (u ? X86_PSUBUSB : X86_PSUBSB) : (u ? X86_PSUBUSW : X86_PSUBSW),
                                  size == 0 ? X86_PSUBB : X86_PSUBW);
      else
        lowerSimdVqaddVqsubWide(insn, b, size, size == 2 ? X86_PSUBD : X86_PSUBQ);
      return;
    case 436:
    case 924:  // VHADD
      if (size == 2)
        lowerSimdVhadd32(insn, b);
      else
        lowerSimdVhadd8or16(insn, b, size);
      return;
    case 438:
    case 926:  // VRHADD
      if (size == 2)
        lowerSimdVrhadd32(insn, b);
      else
        lowerSimdVrhadd8or16(insn, b, size);
      return;
    case 449:
    case 932:  // VHSUB
      if (size == 2)
        lowerSimdVhsub32(insn, b);
      else
        lowerSimdVhsub8or16(insn, b, size);
      return;
    case 463: case 464: case 546: case 549:
    case 942: case 943: case 986: case 988:  // VABD, VABA, VABAL, VABDL
      lowerSimdAbsDiff(insn, b);
      return;
    case 487:
    case 1026:  // VABD.F32
      lowerSimdVabdF32(insn, b);
      return;
    case 541: case 543: case 982: case 984:  // VADDW, VSUBW
      lowerSimdVaddwVsubw(insn, b);
      return;
    case 540: case 542: case 981: case 983:  // VADDL, VSUBL
      lowerSimdVaddlVsubl(insn, b);
      return;
    case 481: case 486: case 953: case 1025:  // VPADD (integer, F32)
      lowerSimdVpadd(insn, b);
      return;
    case 581: case 586: case 1046: case 1051:  // VPADDL, VPADAL
      lowerSimdVpadalVpaddl(insn, b);
      return;
    case 544: case 545: case 547: case 548:
    case 985: case 987: case 1041: case 1042:  // VADDHN, VRADDHN, VSUBHN, VRSUBHN
      lowerSimdNarrowAddSub(insn, b);
      return;
    case 467:
    case 944:  // VADD (integer)
      lowerAddSubInLine(insn, b, kSimdAddBySize[size], false);
      return;
    case 468:
    case 1022:  // VSUB (integer)
      lowerAddSubInLine(insn, b, kSimdSubBySize[size], false);
      return;
    case 484:
    case 894:  // VADD.F32
      lowerAddSubInLine(insn, b, X86_ADDPS, true);
      return;
    case 485:
    case 896:  // VSUB.F32
      lowerAddSubInLine(insn, b, X86_SUBPS, true);
      return;
    default:
      fatalInternalError();
  }
}

}  // namespace

void lowerSimd(GuestInsn* insn, IrBlock* block) {
  u32 id = insnOpcodeId(insn);
  if (hasOpcodeProperty(id, kPropSimdMove)) return lowerSimdWidenNarrow(insn, block);
  if (hasOpcodeProperty(id, kPropSimdCompare)) return lowerSimdMinMaxCompare(insn, block);
  if (hasOpcodeProperty(id, kPropSimdBitwise)) return lowerSimdBitwiseSelect(insn, block);
  if (hasOpcodeProperty(id, kPropSimdPermute)) return lowerSimdPermute(insn, block);
  if (hasOpcodeProperty(id, kPropSimdConvert)) return lowerSimdConvert(insn, block);
  if (hasOpcodeProperty(id, kPropSimdUnary)) return lowerSimdUnaryMisc(insn, block);
  if (hasOpcodeProperty(id, kPropSimdShift)) return lowerSimdShift(insn, block);
  if (hasOpcodeProperty(id, kPropSimdAddSub)) return lowerAddSubTree(insn, block);
  if (hasOpcodeProperty(id, kPropSimdMultiply)) return lowerSimdMultiply(insn, block);
  if (hasOpcodeProperty(id, kPropSimdLoadStore)) return lowerSimdLoadStore(insn, block);
  fatalInternalError();
}

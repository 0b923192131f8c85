// execVfp: the interpreter's handler of DecodeClass 30. It tests the
// condition, executes the register transfers and FPSCR moves itself and
// passes the other VFP instructions to one helper each.
#include "interp/vfp_ops.h"

#include "runtime/bridge_hooks.h"
#include "interp/interp_handlers.h"
#include "runtime/log.h"
#include "runtime/pc_sets.h"

namespace {

// The VFP opcode ids, ARM and Thumb-2, by instruction kind.
struct VfpIdRow {
  u16 first, last;  // inclusive
  VfpOp op;
  const char* name;
};
// Each row must lie wholly inside one of the two id ranges below. Gaps are meaningful: 399, for
// example, is the Advanced SIMD VDUP that neonExecute handles. If two rows overlapped, the later
// one would win without a diagnostic.
constexpr VfpIdRow kVfpIdRows[] = {
    {338, 338, kVfpOpMoveTwoCoreToTwoSingle, "VMOV Sm, Sm1, Rt, Rt2"},
    {339, 339, kVfpOpMoveTwoSingleToTwoCore, "VMOV Rt, Rt2, Sm, Sm1"},
    {340, 340, kVfpOpMoveTwoCoreToDouble, "VMOV Dm, Rt, Rt2"},
    {341, 341, kVfpOpMoveDoubleToTwoCore, "VMOV Rt, Rt2, Dm"},
    {342, 345, kVfpOpStoreMultiple, "VSTM"},
    {346, 351, kVfpOpLoadMultiple, "VLDM, VPOP"},
    {354, 355, kVfpOpStore, "VSTR"},
    {356, 359, kVfpOpStoreMultiple, "VPUSH, VSTMDB"},
    {360, 361, kVfpOpLoad, "VLDR"},
    {362, 363, kVfpOpLoadMultiple, "VLDMDB"},
    {367, 375, kVfpOpArithmetic, "VMLA ... VDIV"},
    {378, 378, kVfpOpMoveImmediate, "VMOV (immediate)"},
    {379, 379, kVfpOpMoveRegister, "VMOV (register)"},
    {380, 380, kVfpOpAbsolute, "VABS"},
    {381, 381, kVfpOpNegate, "VNEG"},
    {382, 382, kVfpOpSqrt, "VSQRT"},
    {383, 384, kVfpOpConvertHalf, "VCVTB, VCVTT"},
    {385, 388, kVfpOpCompare, "VCMP, VCMPE"},
    {389, 390, kVfpOpConvertSingleDouble, "VCVT F64.F32, F32.F64"},
    {391, 391, kVfpOpConvertFixed, "VCVT (fixed point)"},
    {392, 392, kVfpOpConvertInteger, "VCVT (integer)"},
    {395, 395, kVfpOpMoveCoreToSingle, "VMOV Sn, Rt"},
    {396, 396, kVfpOpMoveSingleToCore, "VMOV Rt, Sn"},
    {397, 397, kVfpOpWriteFpscr, "VMSR"},
    {398, 398, kVfpOpMoveScalar, "VMOV Dd[x], Rt"},
    {400, 400, kVfpOpReadFpscr, "VMRS"},
    {401, 401, kVfpOpMoveScalar, "VMOV Rt, Dn[x]"},
    {857, 857, kVfpOpMoveTwoCoreToTwoSingle, "VMOV Sm, Sm1, Rt, Rt2"},
    {858, 858, kVfpOpMoveTwoSingleToTwoCore, "VMOV Rt, Rt2, Sm, Sm1"},
    {859, 859, kVfpOpMoveTwoCoreToDouble, "VMOV Dm, Rt, Rt2"},
    {860, 860, kVfpOpMoveDoubleToTwoCore, "VMOV Rt, Rt2, Dm"},
    {861, 864, kVfpOpStoreMultiple, "VSTM"},
    {865, 866, kVfpOpStore, "VSTR"},
    {867, 870, kVfpOpStoreMultiple, "VPUSH, VSTMDB"},
    {871, 876, kVfpOpLoadMultiple, "VLDM, VPOP"},
    {877, 878, kVfpOpLoad, "VLDR"},
    {879, 880, kVfpOpLoadMultiple, "VLDMDB"},
    {887, 887, kVfpOpArithmetic, "VMLA"},
    {889, 893, kVfpOpArithmetic, "VMLS, VNMLA, VNMLS, VMUL, VNMUL"},
    {895, 895, kVfpOpArithmetic, "VADD"},
    {897, 898, kVfpOpArithmetic, "VSUB, VDIV"},
    {899, 899, kVfpOpMoveImmediate, "VMOV (immediate)"},
    {900, 900, kVfpOpMoveRegister, "VMOV (register)"},
    {901, 901, kVfpOpAbsolute, "VABS"},
    {902, 902, kVfpOpNegate, "VNEG"},
    {903, 903, kVfpOpSqrt, "VSQRT"},
    {904, 905, kVfpOpConvertHalf, "VCVTB, VCVTT"},
    {906, 909, kVfpOpCompare, "VCMP, VCMPE"},
    {910, 911, kVfpOpConvertSingleDouble, "VCVT F64.F32, F32.F64"},
    {912, 912, kVfpOpConvertFixed, "VCVT (fixed point)"},
    {913, 913, kVfpOpConvertInteger, "VCVT (integer)"},
    {915, 915, kVfpOpMoveCoreToSingle, "VMOV Sn, Rt"},
    {916, 916, kVfpOpMoveSingleToCore, "VMOV Rt, Sn"},
    {917, 917, kVfpOpReadFpscr, "VMRS"},
    {918, 918, kVfpOpWriteFpscr, "VMSR"},
    {920, 921, kVfpOpMoveScalar, "VMOV Dd[x], Rt; VMOV Rt, Dn[x]"},
};

// The rows spread into one byte per id of the two VFP ranges.
constexpr u32 kArmVfpFirst = 338, kArmVfpEnd = 402, kThumbVfpFirst = 857, kThumbVfpEnd = 922;
// Turns the rows into direct lookups: 64 bytes for ids 338 to 401 and 65 bytes for 857 to 921. Id
// 895, for example, is found at thumb[38].
struct VfpOpIndex {
  u8 arm[kArmVfpEnd - kArmVfpFirst];
  u8 thumb[kThumbVfpEnd - kThumbVfpFirst];
  // The arrays are zeroed first, so ids that no row covers have a defined entry.
  constexpr VfpOpIndex() : arm(), thumb() {
    for (const VfpIdRow& r : kVfpIdRows)
      for (u32 id = r.first; id <= r.last; id++) {
        // One comparison is enough to pick the array because the rows contain no id between the
        // two ranges. Entries are single bytes, so the VfpOp values must fit in eight bits.
        if (id < kArmVfpEnd)
          arm[id - kArmVfpFirst] = r.op;
        else
          thumb[id - kThumbVfpFirst] = r.op;
      }
  }
};
// Being constexpr, the table is built at compile time, and a row that indexes outside an array
// stops the build instead of corrupting memory.
constexpr VfpOpIndex kVfpOpIndex;

// VMRS/VMSR name the FPSCR with reg (bits 19-16) = 0001; the other VFP
// system registers are not accessible to user code.
VM_INLINE bool namesFpscr(u32 w) { return ((w >> 16) & 0xF) == 1; }

VM_INLINE void writeCore(GuestCpuState* s, u32 n, u32 v) { s->r[n] = v; }

}  // namespace

// An id outside both ranges, such as 500, gives kVfpOpNone, which vfpExecute refuses through its
// default case.
VfpOp vfpOpOfId(u32 id) {
  if (id >= kArmVfpFirst && id < kArmVfpEnd) return (VfpOp)kVfpOpIndex.arm[id - kArmVfpFirst];
  if (id >= kThumbVfpFirst && id < kThumbVfpEnd) return (VfpOp)kVfpOpIndex.thumb[id - kThumbVfpFirst];
  return kVfpOpNone;
}

// Does not test the condition itself; execVfp does that first, and any other caller has to do the
// same. The result tells whether the instruction was carried out, and raising the
// undefined-instruction signal is left to the caller.
u32 vfpExecute(u32 insnAddr, u32 id, const DecodeInfo* row, u32 w, const u32* frame, GuestCpuState* s) {
  u32 rt = (w >> 12) & 0xF, rt2 = (w >> 16) & 0xF;
  switch (vfpOpOfId(id)) {
    case kVfpOpMoveTwoCoreToTwoSingle: {
      u32 m = fieldSm(w);
      writeS(s, m, coreOperand(s, insnAddr, rt));
      // The pair is always two consecutive single registers: m = 4 fills S4 from Rt and S5 from
      // Rt2.
      writeS(s, m + 1, coreOperand(s, insnAddr, rt2));
      return kVfpDone;
    }
    case kVfpOpMoveTwoSingleToTwoCore: {
      u32 m = fieldSm(w);
      writeCore(s, rt, readS(s, m));
      writeCore(s, rt2, readS(s, m + 1));
      return kVfpDone;
    }
    case kVfpOpMoveTwoCoreToDouble:
      // Rt supplies the low word and Rt2 the high word: 0x11111111 and 0x22222222 give
      // 0x2222222211111111. The cast to 64 bits must come before the shift, or the high word would
      // be lost.
      writeD(s, fieldDm(w), (u64)coreOperand(s, insnAddr, rt) | ((u64)coreOperand(s, insnAddr, rt2) << 32));
      return kVfpDone;
    case kVfpOpMoveDoubleToTwoCore: {
      u64 d = readD(s, fieldDm(w));
      writeCore(s, rt, (u32)d);
      writeCore(s, rt2, (u32)(d >> 32));
      return kVfpDone;
    }
    case kVfpOpMoveCoreToSingle:
      writeS(s, fieldSn(w), coreOperand(s, insnAddr, rt));
      return kVfpDone;
    case kVfpOpMoveSingleToCore:
      writeCore(s, rt, readS(s, fieldSn(w)));
      return kVfpDone;
    case kVfpOpReadFpscr: {
      if (!namesFpscr(w)) return kVfpUndefined;
      // The live MXCSR is passed rather than the stored image because exception flags raised by
      // executed instructions collect in the host register.
      u32 fpscr = composeFpscr(s, readHostMxcsr());
      // Here 15 does not name the program counter: the four condition flags are copied and r15
      // stays as it is. An FPSCR of 0x60000000 sets Z and C and clears N and V.
      if (rt == 15) {  // VMRS APSR_nzcv, FPSCR
        s->n = (u8)(fpscr >> 31);
        s->z = (u8)((fpscr >> 30) & 1);
        s->c = (u8)((fpscr >> 29) & 1);
        s->v = (u8)((fpscr >> 28) & 1);
      } else {
        writeCore(s, rt, fpscr);
      }
      return kVfpDone;
    }
    case kVfpOpWriteFpscr:
      // Unlike the read above, a write has no special meaning for 15, so it is refused before any
      // state changes.
      if (rt == 15 || !namesFpscr(w)) return kVfpUndefined;
      writeFpscrFields(s, s->r[rt]);
      // Must follow writeFpscrFields, so that the host register takes the image as it stands after
      // the write.
      loadHostMxcsr(s->mxcsrImage);  // the rest of the run uses it
      return kVfpDone;
    case kVfpOpConvertSingleDouble: return vfpConvertSingleDouble(id, row, w, frame, s);
    case kVfpOpConvertInteger:
      // Bit 18 gives the direction: set converts to an integer, clear converts from one. Bit 8,
      // the double-precision bit, is passed on only for the first direction; the other helper gets
      // the whole word.
      if ((w >> 18) & 1) return vfpConvertInteger(id, row, w, frame, s, insnAddr, (w >> 8) & 1);
      return vfpConvertFromInteger(w, s);
    case kVfpOpStoreMultiple: return vfpStoreMultiple(id, row, w, frame, s, insnAddr);
    case kVfpOpLoadMultiple: return vfpLoadMultiple(id, row, w, frame, s, insnAddr);
    case kVfpOpStore: return vfpStore(id, row, w, frame, s, insnAddr);
    case kVfpOpLoad: return vfpLoad(id, row, w, frame, s, s->isaState, insnAddr);
    case kVfpOpArithmetic: return vfpArithmetic(id, row, w, frame, s);
    case kVfpOpMoveImmediate: return vfpMoveImmediate(id, row, w, frame, s);
    case kVfpOpMoveRegister: return vfpMoveRegister(id, row, w, frame, s);
    case kVfpOpAbsolute: return vfpAbsolute(id, row, w, frame, s);
    case kVfpOpNegate: return vfpNegate(id, row, w, frame, s);
    case kVfpOpSqrt: return vfpSqrt(id, row, w, frame, s);
    case kVfpOpConvertHalf: return vfpConvertHalf(id, row, w, frame, s);
    case kVfpOpCompare: return vfpCompare(id, row, w, frame, s);
    case kVfpOpConvertFixed: return vfpConvertFixed(id, row, w, frame, s);
    case kVfpOpMoveScalar: return vfpMoveScalar(id, row, w, frame, s, insnAddr);
    default: return kVfpUndefined;
  }
}

// The condition comes first, so an undefined encoding whose condition fails is simply skipped. Any
// result other than kVfpDone goes to interpUndefined32.
void execVfp(u32 insnAddr, u32 id, const DecodeInfo* row, u32 w, const u32* frame, GuestCpuState* s) {
  if (!instructionConditionPassed(w, s, id)) return;
  if (vfpExecute(insnAddr, id, row, w, frame, s) != kVfpDone) interpUndefined32(s);
}

void vfpNoteNaNConversion(u32 insnAddr) { addNoTranslatePc(insnAddr); }

// The hook and the message come before fatalInternalError because that call ends the run.
void vfpRefuseUnaligned() {
  onUnalignedGuestAccessHook();
  printError(kUnsupported20b, 0x859u);
  fatalInternalError();
}

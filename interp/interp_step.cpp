/*
 * Runs guest ARM and Thumb code one instruction at a time until control leaves the straight line.
 * interpretRun tries the fast path of the current instruction set and falls back to interpretStep,
 * which fetches, decodes, fills a StepContext and dispatches through kClassSteps by decode class.
 * For most classes loadOperandValues first turns the row's operand descriptors into a frame of
 * values and returns the shifter's carry-out. Handlers change the guest state in place and find
 * the current address in the thread's runtime area. Whether flags are written has to be settled
 * before the condition test, because that test advances the IT state.
 */
#include "interp/interp_step.h"

#include "interp/interp_handlers.h"
#include "interp/interp_loop.h"
#include "interp/interp_profile.h"
#include "interp/neon_unit.h"
#include "interp/stop_world_services.h"
#include "runtime/exclusive_monitor.h"
#include "runtime/log.h"
#include "runtime/pc_sets.h"
#include "runtime/runloop.h"

// ---------------------------------------------------------------------------
// Barrel shifter and condition test.

u32 barrelShift(u32 value, u32 type, u32 amount, u32 carryIn, u32* carryOut) {
  // RRX rotates by one through the carry and ignores the amount: value 3 with carry-in 1 gives
  // 0x80000001 and carry-out 1.
  if (type == kShiftRrx) {
    *carryOut = value & 1;
    return (carryIn << 31) | (value >> 1);
  }
  // A zero amount keeps both value and carry. Immediate encodings in which 0 means something else
  // are translated by shiftByImmediate beforehand. The early return also keeps 32 - amount at 31
  // or less below, since C++ leaves a 32-bit shift by 32 undefined.
  if (amount == 0) {
    *carryOut = carryIn;
    return value;
  }
  switch (type) {
    case kShiftLsl:
      // The last bit shifted out becomes the carry: 0x10000001 by 4 gives 0x10 and carry 1. By
      // exactly 32 that is bit 0, beyond 32 it is zero.
      if (amount < 32) {
        *carryOut = (value >> (32 - amount)) & 1;
        return value << amount;
      }
      *carryOut = amount == 32 ? (value & 1) : 0;
      return 0;
    case kShiftLsr:
      if (amount < 32) {
        *carryOut = (value >> (amount - 1)) & 1;
        return value >> amount;
      }
      *carryOut = amount == 32 ? (value >> 31) : 0;
      return 0;
    case kShiftAsr:
      // From 32 up the result is 32 copies of the sign bit, which is also the carry: 0x80000000 by
      // 40 gives 0xFFFFFFFF and carry 1.
      if (amount < 32) {
        *carryOut = (value >> (amount - 1)) & 1;
        return (u32)((s32)value >> amount);
      }
      *carryOut = value >> 31;
      return (u32)((s32)value >> 31);
    case kShiftRor: {
      u32 a = amount & 31;
      // A nonzero multiple of 32 returns the value unchanged but still sets the carry to bit 31,
      // unlike the zero amount handled above.
      if (a == 0) {
        *carryOut = value >> 31;
        return value;
      }
      u32 r = (value >> a) | (value << (32 - a));
      *carryOut = r >> 31;
      return r;
    }
  }
  fatalInternalError();
}

namespace {

// Bits 7 to 4 hold the current condition and the low bits shift up into it. For ITE EQ the state
// is 0x0C (condition 0, EQ), then 0x18 (condition 1, NE), and then 0, which means outside a block.
VM_INLINE void advanceItState(GuestCpuState* s) {
  u32 it = s->itState;
  s->itState = (it & 7) == 0 ? 0 : (u8)((it & 0xE0) | ((it << 1) & 0x1F));
}

// N and V are compared with each other directly, so both must be stored as 0 or 1; another nonzero
// value would break the signed conditions 10 to 13.
VM_INLINE u32 evaluateCondition(u32 cond, const GuestCpuState* s) {
  switch (cond) {
    case 0: return s->z;
    case 1: return !s->z;
    case 2: return s->c;
    case 3: return !s->c;
    case 4: return s->n;
    case 5: return !s->n;
    case 6: return s->v;
    case 7: return !s->v;
    case 8: return s->c && !s->z;
    case 9: return !s->c || s->z;
    case 10: return s->n == s->v;
    case 11: return s->n != s->v;
    case 12: return !s->z && s->n == s->v;
    case 13: return s->z || s->n != s->v;
    default: return 1;
  }
}

}  // namespace

// Inside an IT block the condition in itState replaces the caller's, and the state moves on to the
// next instruction. A handler must therefore test exactly once: a second call would use up the
// next instruction's slot, and no call would leave the block one step behind.
u32 conditionPassed(u32 cond, GuestCpuState* s) {
  if (s->itState != 0) {
    cond = (u32)s->itState >> 4;
    advanceItState(s);
  }
  if (cond == 15) fatalInternalError();
  u32 passed = evaluateCondition(cond, s) ? 1 : 0;
  if (cond < 14 && currentStopMode() <= 1) recordConditionOutcome(currentRuntimeArea()->currentInsnAddr, passed);
  return passed;
}

// Finds where the instruction keeps its condition: the top four bits in ARM state, and in Thumb
// the IT state or the field that ids 780 and 1117 carry themselves. Other Thumb instructions
// outside an IT block pass at once.
u32 instructionConditionPassed(u32 word, GuestCpuState* s, u32 id) {
  u32 cond;
  if (s->isaState == kIsaArm) {
    cond = word >> 28;
  } else {
    // The 14 is a placeholder that conditionPassed replaces from the IT state.
    if (s->itState != 0) return conditionPassed(14, s);
    if (id == 780)
      cond = (word >> 8) & 0xF;
    else if (id == 1117)
      cond = (word >> 22) & 0xF;
    else
      return 1;
  }
  // 14 and 15 pass without an entry in the outcome history; 15 must not reach conditionPassed,
  // which treats it as a fatal error.
  if (cond >= 14) return 1;
  return conditionPassed(cond, s);
}

// ---------------------------------------------------------------------------
// Operand fetch.

namespace {

VM_INLINE u32 fieldWidth(u32 low, u32 high) { return high - low + 1; }

// r[15] holds the fall-through address while operands are loaded, so an operand read of r15 is
// computed from currentInsnAddr instead: an instruction at 0x8000 reads 0x8008 in ARM state and
// 0x8004 in Thumb.
VM_INLINE u32 registerValue(const GuestCpuState* s, u32 n) {
  if (n == 15) return pcReadValue(s, currentRuntimeArea());
  return s->r[n];
}

// Ids whose immediate shift type is fixed by the instruction.
u32 fixedImmediateShift(u32 id, u32 type) {
  switch (id) {
    case 88: return kShiftLsl;
    case 89: return kShiftLsr;
    case 90: return kShiftAsr;
    case 91: return kShiftRrx;
    case 92: return kShiftRor;
    default: return type;
  }
}

// For the listed ids the opcode itself implies the shift; the others use the type field that the
// caller extracted.
u32 fixedRegisterShift(u32 id, u32 type) {
  switch (id) {
    case 114: case 706: return kShiftLsl;
    case 115: case 707: return kShiftLsr;
    case 116: return kShiftAsr;
    case 117: case 711: return kShiftRor;
    default: return type;
  }
}

// An immediate shift of the operand before it: LSR and ASR by 0 mean by 32,
// ROR by 0 means RRX.
u32 shiftByImmediate(u32 value, u32 type, u32 amount, u32 carryIn, u32* carryOut) {
  if (type == kShiftRrx) return barrelShift(value, kShiftRrx, 1, carryIn, carryOut);
  // Without this translation an encoded LSR #0 would leave the value alone; as a shift by 32 it
  // gives 0 and carries out bit 31. LSL #0 stays a plain move that keeps the carry.
  if (amount == 0) {
    if (type == kShiftLsr || type == kShiftAsr) amount = 32;
    if (type == kShiftRor) return barrelShift(value, kShiftRrx, 1, carryIn, carryOut);
  }
  return barrelShift(value, type, amount, carryIn, carryOut);
}

VM_INLINE bool isArmLogicalImmediate(u32 id) {
  switch (id) {
    case 148: case 149: case 158: case 159: case 162: case 163: case 165: case 166: return true;
    default: return false;
  }
}

}  // namespace

// Joins the split register fields. With field 3 and the extra bit set, a single-precision operand
// is 2 * 3 + 1 = 7, a double 3 + 16 = 19 and a high core register 3 + 8 = 11.
u32 operandRegisterNumber(const DecodeInfo* row, u32 slot, u32 word) {
  const OperandDescriptor& d = row->operands[slot];
  u32 field = operandField(d, word);
  switch (d.kind) {
    case kOpHighReg: return field + 8 * bit(word, d.extraLow);
    case kOpFixedReg: return d.extraLow;
    case kOpVfpSingle: return 2 * field + bit(word, d.extraLow);
    case kOpVfpSingleOrDouble:
      if (!bit(word, d.extraHigh)) return 2 * field + bit(word, d.extraLow);
      return field + 16 * bit(word, d.extraLow);
    case kOpVfpDouble:
    case kOpSimdQuad:
    case kOpSimdDoubleOrQuad: return field + 16 * bit(word, d.extraLow);
    default: return field;
  }
}

// Returns the shifter's carry-out, or 0 if no operand produced one. Slots are filled in ascending
// order because a shift operand rewrites the slot before it: LSL #2 in slot 3 turns a 5 in slot 2
// into 20 and leaves its own amount, 2, in slot 3.
u32 loadOperandValues(u32 id, const DecodeInfo* row, u32 word, u32* frame, GuestCpuState* s) {
  u32 carry = 0;
  for (u32 i = 0; i < kOperandSlots; i++) frame[i] = kOperandUnset;
  for (u32 i = 0; i < kOperandSlots; i++) {
    const OperandDescriptor& d = row->operands[i];
    switch (d.kind) {
      case kOpNone:
        break;
      case kOpCoreReg:
      case kOpCoreRegReadWrite:
      case kOpPopReg:
      case kOpHighReg:
      case kOpFixedReg:
        frame[i] = registerValue(s, operandRegisterNumber(row, i, word));
        break;
      case kOpShiftByReg: {
        u32 amount = registerValue(s, operandField(d, word));
        frame[i] = amount;
        // In slot 0 there is no earlier value to shift, and frame[i - 1] would lie outside the
        // array.
        if (i == 0) fatalInternalError();
        u32 type = fixedRegisterShift(id, operandExtraField(d, word));
        // The low byte of the register is the amount: 0x100 counts as 0 and keeps value and carry,
        // while 0x21 is a shift by 33.
        frame[i - 1] = barrelShift(frame[i - 1], type, amount & 0xFF, s->c, &carry);
        break;
      }
      case kOpRegList:
      case kOpImm:
        frame[i] = operandField(d, word);
        break;
      case kOpRegListExtra:
        frame[i] = operandField(d, word) | (bit(word, d.extraLow) << d.extraHigh);
        break;
      case kOpImmTwoPart:
      case kOpVfpImm8:
        // The extra field supplies the low bits, so the main field moves up by its width: 0x12
        // with a four-bit extra field of 3 gives 0x123.
        frame[i] = (operandField(d, word) << fieldWidth(d.extraLow, d.extraHigh)) | operandExtraField(d, word);
        break;
      case kOpArmImmShift:
      case kOpThumbImmShift: {
        if (i == 0) fatalInternalError();
        u32 amount = operandField(d, word);
        // Thumb splits the amount, with its upper three bits in bits 14 to 12: 3 there and 1 in
        // the operand field make 13.
        if (d.kind == kOpThumbImmShift) amount |= ((word >> 12) & 7) << 2;
        frame[i] = amount;
        u32 type = d.kind == kOpArmImmShift ? fixedImmediateShift(id, operandExtraField(d, word))
                                            : operandExtraField(d, word);
        frame[i - 1] = shiftByImmediate(frame[i - 1], type, amount, s->c, &carry);
        break;
      }
      case kOpArmModImm: {
        u32 imm12 = operandField(d, word);
        // The rotation is twice the four-bit field: imm12 0x4FF rotates 0xFF right by 8, giving
        // 0xFF000000. For the logical ids the carry is then bit 31, here 1; an unrotated immediate
        // keeps C.
        u32 rot = ((imm12 >> 8) & 0xF) * 2;
        u32 v = rotateRight(imm12 & 0xFF, rot);
        frame[i] = v;
        if (isArmLogicalImmediate(id)) carry = rot == 0 ? s->c : v >> 31;
        break;
      }
      case kOpThumbModImm: {
        u32 imm8 = operandField(d, word) & 0xFF;
        u32 imm12 = (bit(word, 26) << 11) | (((word >> 12) & 7) << 8) | imm8;
        u32 v;
        u32 c;
        // With the top two bits clear, imm12 selects a byte pattern: 0x1AB gives 0x00AB00AB, 0x2AB
        // gives 0xAB00AB00 and 0x3AB gives 0xABABABAB.
        if ((imm12 >> 10) == 0) {
          u32 pattern = (imm12 >> 8) & 3;
          // A repeated zero byte is treated as undefined. r15 goes back to the instruction and the
          // flags are packed first, so that the signal sees the state from before the instruction.
          if (pattern != 0 && imm8 == 0) {
            s->r[15] = currentRuntimeArea()->currentInsnAddr;
            packFlags(s);
            raiseGuestSigill(s->r[15]);
          }
          switch (pattern) {
            case 0: v = imm8; break;
            case 1: v = imm8 | (imm8 << 16); break;
            case 2: v = (imm8 << 8) | (imm8 << 24); break;
            default: v = imm8 * 0x01010101u; break;
          }
          c = s->c;
        } else {
          // Here imm12 is at least 0x400, so the rotation lies between 8 and 31. Bit 7 of the byte
          // is implied: 0x4FF rotates 0xFF right by 9, giving 0x7F800000 and carry 0.
          v = rotateRight(0x80 | (imm12 & 0x7F), imm12 >> 7);
          c = v >> 31;
        }
        frame[i] = v;
        if (id >= 1078 && id <= 1086) carry = c;
        break;
      }
      case kOpScaledImm:
        // These four ids spread a plain 12-bit immediate over three fields; it is joined without
        // scaling.
        if (id == 1098 || id == 1099 || id == 1102 || id == 1103)
          frame[i] = (bit(word, 26) << 11) | (((word >> 12) & 7) << 8) | (word & 0xFF);
        else
          frame[i] = operandField(d, word) << d.extraLow;
        break;
      case kOpBranchOffset: {
        u32 width = fieldWidth(d.lowBit, d.highBit);
        u32 f = operandField(d, word);
        // Shifting up and arithmetically down again extends the sign: a 24-bit field of 0xFFFFFE
        // becomes -2, and with an extraLow of 2 the offset is -8.
        u32 v = width >= 32 ? f : (u32)((s32)(f << (32 - width)) >> (32 - width));
        frame[i] = v << d.extraLow;
        break;
      }
      case kOpRotatedReg:
        frame[i] = rotateRight(registerValue(s, operandField(d, word)), 8 * operandExtraField(d, word));
        break;
      case kOpVfpSingle:
        frame[i] = ((const u32*)s->d)[operandRegisterNumber(row, i, word)];
        break;
      case 18:
        fatalInternalError();
      // Other kinds, doubles and quads among them, keep kOperandUnset. Their register number has
      // to come from operandRegisterNumber.
      default:
        break;
    }
  }
  return carry;
}

// ---------------------------------------------------------------------------
// Flags test of the flag-setting classes.

namespace {

// The 16-bit encodings that set flags outside an IT block only (MOVS
// register is LSLS #0).
VM_INLINE bool isThumb16DataProcessing(u32 id) {
  return (id >= 690 && id <= 698) || id == 700 || id == 701 || (id >= 704 && id <= 711) || id == 713 ||
         (id >= 716 && id <= 719);
}

}  // namespace

// Call it before the condition test: for the 16-bit ids the answer is no inside an IT block, and
// the test may already have moved itState past the block's last instruction.
u32 setsFlags(u32 id, GuestCpuState* s, const DecodeInfo* row, u32 word) {
  if (s->isaState == kIsaThumb && isThumb16DataProcessing(id)) return (s->itState & 0xF) == 0;
  u32 fw = row->flagsWritten;
  if ((fw & 0xF) == 0) return 0;
  // Bits 8 to 4 of flagsWritten give the position of the instruction's S bit, and 0 there means
  // that flags are set unconditionally. A value of 0x14F points to bit 20 of the word.
  u32 position = (fw >> 4) & 0x1F;
  if (position == 0) return 1;
  return bit(word, position);
}

// ---------------------------------------------------------------------------
// Undefined instructions.

void interpUndefinedInstruction(GuestCpuState* s, u32 length) {
  u32 address = currentRuntimeArea()->currentInsnAddr;
  s->r[15] = address;
  packFlags(s);
  bool breakpoint;
  if (s->isaState == kIsaArm) {
    // The mask drops the condition field, so the ARM Linux breakpoint pattern is recognised under
    // whatever condition it was encoded with.
    breakpoint = (*(const u32*)(uptr)address & 0x0FFFFFFF) == 0x07F001F0;
  } else {
    const u16* h = (const u16*)(uptr)address;
    breakpoint = length == 2 ? h[0] == 0xDE01 : (h[0] == 0xF7F0 && h[1] == 0xA000);
  }
  if (breakpoint) raiseGuestSigtrap(address);
  raiseGuestSigill(address);
}

// ---------------------------------------------------------------------------
// The classes that the step executes itself, and the class table.

namespace {

// Everything a handler may need about one instruction, so that handlers with different parameters
// fit one table. It lives for a single interpretStep call.
struct StepContext {
  u32 id;
  const DecodeInfo* row;
  u32 word;
  u32 frame[kOperandSlots];
  u32 carry;
  GuestCpuState* s;
  u32 isa;
  ThreadRuntimeArea* area;
  u32 length;
};

typedef void (*ClassStep)(StepContext& c);

VM_INLINE u32 destination(const StepContext& c) { return operandRegisterNumber(c.row, 0, c.word); }
// Used as a call argument, so it is evaluated before the callee tests the condition and advances
// the IT state.
VM_INLINE u32 flagsOf(StepContext& c) { return setsFlags(c.id, c.s, c.row, c.word); }

VM_INLINE void memoryFence() { __asm__ volatile("mfence" ::: "memory"); }

void stepHint(StepContext& c) {
  if (c.id == 622 || c.id == 1129) {
    // CLREX drops the thread's reservation, so that a later
    // store-exclusive fails.
    if (instructionConditionPassed(c.word, c.s, c.id)) clearExclusiveReservation(osCurrentTid());
    return;
  }
  // Other hints do nothing, but inside an IT block they still use up a slot.
  if (c.s->itState != 0) advanceItState(c.s);
}

void stepAddSub(StepContext& c) { execAddSub(c.id, c.row, c.word, c.frame, flagsOf(c), c.s); }
void stepLogical(StepContext& c) { execLogical(c.id, c.row, c.word, c.frame, c.carry, flagsOf(c), c.s); }
void stepMoveShift(StepContext& c) { execMoveShift(c.id, c.row, c.word, c.frame, c.carry, flagsOf(c), c.s); }
void stepCompareTest(StepContext& c) { execCompareTest(c.id, c.row, c.word, c.frame, c.carry, flagsOf(c), c.s); }

void stepExtend(StepContext& c) {
  u32 attributes = c.row->attributes;
  if (attributes & kAttrSigned) {
    execSignedExtend(c.id, c.row, c.word, c.frame, c.s);
    return;
  }
  // The row must be marked either signed or zero-extending; one with neither mark cannot be
  // executed here.
  if (!(attributes & kAttrZeroExtend)) fatalInternalError();
  if (!instructionConditionPassed(c.word, c.s, c.id)) return;
  u32 m = c.frame[2];
  u32 n = c.frame[3];
  u32 r;
  switch (c.id) {
    case 284: case 763: case 1242: r = m & 0xFF; break;
    case 285: case 1241: r = n + (m & 0xFF); break;
    case 287: case 762: case 1234: r = m & 0xFFFF; break;
    case 288: case 1233: r = n + (m & 0xFFFF); break;
    case 281: case 1238: r = (m & 0xFF) | (((m >> 16) & 0xFF) << 16); break;
    case 282: case 1237:
      // The halfword sums are masked separately so that no carry crosses over: n 0x0001FFFF plus m
      // 0x00010002 gives 0x00020001.
      r = ((n + (m & 0xFF)) & 0xFFFF) | ((((n >> 16) + ((m >> 16) & 0xFF)) & 0xFFFF) << 16);
      break;
    default: fatalInternalError();
  }
  c.s->r[destination(c)] = r;
}

VM_INLINE bool isUnprivilegedLoad(u32 id) {
  switch (id) {
    case 140: case 141: case 142: case 143: case 198: case 203: case 209: case 213: case 1220: return true;
    default: return false;
  }
}

VM_INLINE bool isUnprivilegedStore(u32 id) {
  switch (id) {
    case 138: case 139: case 195: case 200: case 207: case 211: return true;
    default: return false;
  }
}

void stepLoad(StepContext& c) {
  if (isUnprivilegedLoad(c.id))
    execLoadUnprivileged(c.id, c.row, c.word, c.frame, c.s);
  else
    execLoad(c.area->currentInsnAddr, c.id, c.row, c.word, c.frame, c.s, c.isa);
}

void stepStore(StepContext& c) {
  if (isUnprivilegedStore(c.id))
    execStoreUnprivileged(c.id, c.row, c.word, c.frame, c.s, c.isa);
  else
    execStore(c.id, c.row, c.word, c.frame, c.s, c.isa);
}

void stepLoadMultiple(StepContext& c) { execLoadMultiple(c.id, c.row, c.word, c.frame, c.s); }
void stepStoreMultiple(StepContext& c) { execStoreMultiple(c.id, c.row, c.word, c.frame, c.s, c.isa); }
void stepPush(StepContext& c) { execPush(c.id, c.row, c.word, c.frame, c.s, c.isa); }
void stepPop(StepContext& c) { execPop(c.id, c.row, c.word, c.frame, c.s); }

// Ids 817 and 818 branch through a table of byte or halfword entries and are done here; other
// branches go to execBranch.
void stepBranch(StepContext& c) {
  if (c.id != 817 && c.id != 818) {
    execBranch(c.id, c.row, c.word, c.frame, c.s, c.isa);
    return;
  }
  if (!instructionConditionPassed(c.word, c.s, c.id)) return;
  u32 entry;
  if (c.id == 817) {
    entry = *(const volatile u8*)(uptr)(c.frame[2] + c.frame[3]);
  } else {
    u32 address = (c.frame[2] + 2 * c.frame[3]) & ~1u;
    entry = *(const volatile u16*)(uptr)address;
    if (c.s->bigEndianData == 1) entry = swapHalf(entry);
  }
  // Entries count halfwords forward from the instruction's address plus 4: at 0x8000 an entry of 3
  // leads to 0x800A. Entry 0 is the fall-through address, so the run simply continues.
  c.s->r[15] = c.area->currentInsnAddr + 4 + 2 * entry;
}

void stepUnsignedLongMultiply(StepContext& c) {
  execUnsignedLongMultiply(c.id, c.row, c.word, c.frame, flagsOf(c), c.s);
}

void stepMultiply(StepContext& c) {
  // Whether a 16-bit MULS sets flags depends on the IT state before the
  // condition test advances it.
  u32 writesFlags = c.id != 32 && flagsOf(c);
  if (!instructionConditionPassed(c.word, c.s, c.id)) return;
  u32 product = c.frame[2] * c.frame[3];
  u32 r;
  switch (c.id) {
    case 30: case 1292: r = product + c.frame[4]; break;
    case 32: case 1293: r = c.frame[4] - product; break;
    case 29: case 717: case 1291: r = product; break;
    default: fatalInternalError();
  }
  c.s->r[destination(c)] = r;
  // N and Z come from the low 32 bits of the result; C and V keep their old values.
  if (writesFlags) {
    c.s->n = (u8)(r >> 31);
    c.s->z = r == 0;
  }
}

void stepSignedMultiply(StepContext& c) { execSignedMultiply(c.id, c.row, c.word, c.frame, flagsOf(c), c.s); }
void stepDualMultiply(StepContext& c) { execDualMultiply(c.id, c.row, c.word, c.frame, flagsOf(c), c.s); }
void stepParallel(StepContext& c) { execParallelAddSub(c.id, c.row, c.word, c.frame, flagsOf(c), c.s); }
void stepHalving(StepContext& c) { execHalvingAddSub(c.id, c.row, c.word, c.frame, c.s); }
void stepBitfield(StepContext& c) { execBitfield(c.id, c.row, c.word, c.frame, c.s); }
void stepReverse(StepContext& c) { execReverse(c.id, c.row, c.word, c.frame, c.s); }
void stepStatus(StepContext& c) { execStatusRegister(c.id, c.row, c.word, c.frame, c.s); }
void stepLoadExclusive(StepContext& c) { execLoadExclusive(c.id, c.row, c.word, c.frame, c.s, c.area); }
void stepStoreExclusive(StepContext& c) { execStoreExclusive(c.id, c.row, c.word, c.frame, c.s, c.area); }
void stepSaturate(StepContext& c) { execSaturate(c.id, c.row, c.word, c.frame, c.s); }
void stepAdr(StepContext& c) { execAdr(c.id, c.row, c.word, c.frame, c.carry, c.s, c.isa); }
void stepCoprocessor(StepContext& c) { execCoprocessor(c.id, c.row, c.word, c.frame, c.s); }
void stepVfp(StepContext& c) { execVfp(c.area->currentInsnAddr, c.id, c.row, c.word, c.frame, c.s); }
void stepNeon(StepContext& c) { neonExecute(c.id, c.row, c.word, c.frame, c.length, c.s); }

void stepUnsupportedSystem(StepContext& c) {
  printError(kUnsupported20c, c.id);
  interpUndefinedInstruction(c.s, c.length);
}

void stepMiscellaneous(StepContext& c) {
  GuestCpuState* s = c.s;
  switch (c.id) {
    case 62:
    case 63: {  // SWP, SWPB: one locked exchange, no monitor
      if (!instructionConditionPassed(c.word, s, c.id)) return;
      u32 value = c.frame[2];
      u32 address = c.frame[3];
      u32 old;
      if (c.id == 63) {
        old = __atomic_exchange_n((volatile u8*)(uptr)address, (u8)value, __ATOMIC_SEQ_CST);
      } else {
        if (s->bigEndianData == 1) value = swapWord(value);
        old = __atomic_exchange_n((volatile u32*)(uptr)address, value, __ATOMIC_SEQ_CST);
        if (s->bigEndianData == 1) old = swapWord(old);
        u32 rot = 8 * (address & 3);
        if (rot) old = (old >> rot) | (old << (32 - rot));
      }
      // The new value was taken from the frame beforehand, so the source and destination may be
      // the same register.
      s->r[destination(c)] = old;
      return;
    }
    case 320:
    case 781:  // SVC: the loop leaves with the system-call or trap exit
      if (!instructionConditionPassed(c.word, s, c.id)) return;
      // r15 stays at the fall-through address, so svcPending is what makes interpretRun stop after
      // this instruction.
      s->exitValue = c.frame[2];
      c.area->svcPending = 1;
      return;
    case 44:
    case 1288:
      execTwoRegisterMisc(c.id, c.row, c.word, c.frame, s);
      return;
    case 175:
    case 1105: {  // MOVT
      if (!instructionConditionPassed(c.word, s, c.id)) return;
      u32 imm16 = c.id == 175 ? c.frame[2] : thumbWideImmediate(c.word);
      u32 rd = destination(c);
      // The low half survives: 0x00001234 with immediate 0xABCD becomes 0xABCD1234.
      s->r[rd] = (imm16 << 16) | (s->r[rd] & 0xFFFF);
      return;
    }
    case 756:  // IT
      // No condition test here: it would advance the new state and skip the block's first
      // instruction.
      s->itState = (u8)c.frame[2];
      return;
    case 268:
    case 842: {  // PKHBT, PKHTB
      if (!instructionConditionPassed(c.word, s, c.id)) return;
      u32 n = c.frame[2];
      u32 m = c.frame[3];
      // Slot 5 picks the form: 0 takes the low half from n and the high half from m, another value
      // the reverse. A shift operand has already been applied to m.
      u32 r = c.frame[5] == 0 ? (n & 0xFFFF) | (m & 0xFFFF0000u) : (m & 0xFFFF) | (n & 0xFFFF0000u);
      s->r[destination(c)] = r;
      return;
    }
    case 623:
    case 624:
    case 1130:
    case 1131:  // DSB, DMB
      if (instructionConditionPassed(c.word, s, c.id)) memoryFence();
      return;
    case 405:
    case 754:  // SETEND: code that switches byte order stays interpreted
      s->bigEndianData = (u8)((c.word >> (c.id == 405 ? 9 : 3)) & 1);
      addNoTranslatePc(c.area->currentInsnAddr);
      return;
    default:
      fatalInternalError();
  }
}

void stepNotExecuted(StepContext& c) {
  // Breakpoints give the guest SIGTRAP and the divides that are not
  // emulated SIGILL, as ARM Linux does.
  if (c.id == 47 || c.id == 770) {
    c.s->r[15] = c.area->currentInsnAddr;
    packFlags(c.s);
    raiseGuestSigtrap(c.area->currentInsnAddr);
  }
  if (isUndefinedDivideId(c.id)) interpUndefinedInstruction(c.s, c.length);
  printError(kUnsupported20e, c.id);
  fatalInternalError();
}

// Indexed by DecodeClass 0..32.
const ClassStep kClassSteps[33] = {
    stepNotExecuted,           // 0 known, not executed
    stepHint,                  // 1 hints
    stepAddSub,                // 2 add and subtract
    stepLogical,               // 3 logical
    stepMoveShift,             // 4 move and shift
    stepCompareTest,           // 5 compare
    stepCompareTest,           // 6 test
    stepExtend,                // 7 extend
    stepLoad,                  // 8 load
    stepStore,                 // 9 store
    stepLoadMultiple,          // 10 load multiple
    stepStoreMultiple,         // 11 store multiple
    stepPush,                  // 12 push
    stepPop,                   // 13 pop
    stepBranch,                // 14 branch
    stepUnsignedLongMultiply,  // 15 unsigned long multiply
    stepMultiply,              // 16 multiply
    stepSignedMultiply,        // 17 signed multiply
    stepDualMultiply,          // 18 dual signed multiply
    stepParallel,              // 19 saturating, unsigned parallel, SEL, USAD8
    stepHalving,               // 20 signed parallel
    stepBitfield,              // 21 bit field
    stepReverse,               // 22 reverse
    stepStatus,                // 23 status register
    stepLoadExclusive,         // 24 load exclusive
    stepStoreExclusive,        // 25 store exclusive
    stepSaturate,              // 26 saturate
    stepAdr,                   // 27 pc-relative address
    stepMiscellaneous,         // 28 miscellaneous
    stepCoprocessor,           // 29 coprocessor register transfer
    stepVfp,                   // 30 VFP
    stepUnsupportedSystem,     // 31 unsupported system instruction
    stepNeon,                  // 32 Advanced SIMD
};

}  // namespace

// Executes the instruction at pc through the decode tables, stores its size in *length and returns
// its id. An instruction set other than ARM or Thumb gets id 0 and is handled as undefined.
u32 interpretStep(u32 pc, GuestCpuState* s, u32* length, u32 isa, ThreadRuntimeArea* area) {
  StepContext c;
  u32 id;
  if (isa == kIsaArm) {
    c.word = *(const u32*)(uptr)pc;
    id = decodeArm(c.word);
    *length = 4;
  } else if (isa == kIsaThumb) {
    u32 word = *(const u16*)(uptr)pc;
    // A first halfword from 0xE800 up starts a 32-bit instruction. The second halfword is read
    // just in that case, since it may lie in an unmapped page after a 16-bit instruction.
    if (word >= 0xE800) word |= (u32) * (const u16*)(uptr)(pc + 2) << 16;
    id = decodeThumb(&word, length);
    c.word = word;
  } else {
    c.word = 0;
    id = 0;
    *length = 4;
  }
  // Both addresses are set before operands are loaded and the handler runs: r15 operands are
  // computed from currentInsnAddr, and a branch handler overwrites the fall-through address in
  // r15.
  area->currentInsnAddr = pc;
  s->r[15] = pc + *length;
  if (id == 0) interpUndefinedInstruction(s, *length);
  c.id = id;
  c.row = &DecodeInfoTable[id];
  c.s = s;
  c.isa = isa;
  c.area = area;
  c.length = *length;
  u32 cls = c.row->decodeClass;
  // kClassSteps ends at this class, so a higher number would index past the table.
  if (cls > kClassAdvancedSimd) {
    printError(kUnsupported20e, id);
    fatalInternalError();
  }
  c.carry = 0;
  // For these three classes c.frame stays uninitialised, so their handlers must not read it.
  if (cls != kClassHint && cls != kClassNotExecuted && cls != kClassUnsupportedSystem)
    c.carry = loadOperandValues(id, c.row, c.word, c.frame, s);
  kClassSteps[cls](c);
  return id;
}

// ---------------------------------------------------------------------------
// One straight-line run.

namespace {

VM_INLINE u32 readMxcsr() {
  u32 v;
  __asm__ volatile("stmxcsr %0" : "=m"(v));
  return v;
}
VM_INLINE void writeMxcsr(u32 v) { __asm__ volatile("ldmxcsr %0" ::"m"(v)); }

}  // namespace

// Starts at s->r[15]; the unnamed first parameter is not read. The guest's MXCSR is loaded for the
// whole run, so that guest floating-point work uses its own rounding mode and exception flags.
void interpretRun(u32, GuestCpuState* s, ThreadRuntimeArea* area) {
  area->hostMxcsr = readMxcsr();
  writeMxcsr(s->mxcsrImage);
  for (;;) {
    // Saved before a fast path can move r15, because the table path and the straight-line test
    // below need the instruction's own address.
    u32 pc = s->r[15];
    u32 length = 0;
    u32 isa = s->isaState;
    if (isa == kIsaArm) {
      if (armFastPath(s, area) == 0) {
        s->r[15] -= 4;
        interpretStep(pc, s, &length, isa, area);
      } else {
        length = 4;
      }
    } else if (isa == kIsaThumb) {
      if (thumbFastPath(s, area, &length) == 0) interpretStep(pc, s, &length, isa, area);
    } else {
      printError(kUnsupported20a, 4185);
      fatalInternalError();
    }
    u32 next = s->r[15];
    // A system call falls through to the next address and would otherwise go unnoticed. Addresses
    // from 0xFFFF0000 up, where ARM Linux keeps its kernel helpers, are not interpreted as guest
    // code.
    if (area->svcPending == 1 || next >= 0xFFFF0000u) break;
    if (currentStopMode() <= 1) {
      // A branch to the very next instruction does not end the run. Instruction set and pc are
      // read again on each turn, so a change of state is picked up.
      if (next != pc + length) break;
    } else if (pcKindOf(next) != kPcGuest) {
      // While the world is stopped the run goes on through branches and
      // only leaves for code that is not guest code.
      break;
    }
  }
  // The guest's value must be saved before the host's is put back, or the exception flags gathered
  // in this run would be lost.
  s->mxcsrImage = readMxcsr();
  writeMxcsr(area->hostMxcsr);
}

// Parallel arithmetic (DecodeClass 19 and 20): the ARMv6 lane additions and
// subtractions of a core register's bytes or halfwords in XMM temporaries,
// the GE flags only when something reads them, the saturating scalar
// additions with their Q update in a block of their own, USAD8, USADA8 and
// SEL.
#include <initializer_list>

#include "xlate/isel/lower_vfp_internal.h"

using namespace vfp_lowering;

namespace {

VM_INLINE bool among(u32 id, std::initializer_list<u32> ids) {
  for (u32 x : ids)
    if (x == id) return true;
  return false;
}

// Displacement of the four GE bytes, one for each byte lane. The code here writes each as 0xFF or
// 0, so SEL can use the word directly as a mask.
const u32 kGe = VFP_CPU(ge);

u32 loadLanes(IrBlock* b, u32 core) {
  u32 x = newXmm();
  irDRV(b, X86_MOVD, kSize32, x, core);
  return x;
}
void loadLanesInto(IrBlock* b, u32 x, u32 core) { irDRV(b, X86_MOVD, kSize32, x, core); }
void storeLanes(IrBlock* b, u32 core, u32 x) { irDRV(b, X86_MOVD, kSize32, core, x); }
IrNode* op(IrBlock* b, u32 cls, u32 dst, u32 a, u32 c) { return irDRRV(b, cls, kSize128, dst, a, c); }
IrNode* opConst(IrBlock* b, u32 cls, u32 dst, const void* entry) { return opPool(b, cls, kSize128, dst, entry); }
// Entries 0 to 2 serve ASX and 3 to 5 serve SAX: in each group first the unsigned GE limits, then
// the signs for halfword lanes, then the signs for lanes widened to 32 bits.
IrNode* loadWindow(IrBlock* b, u32 dst, u32 k) {
  IrNode* n = loadPool(b, X86_MOVQ, kSize64, dst, &SimdPool.parallelArithMaskWindows[k]);
  n->subRegs[15] = kSubWhole;
  return n;
}

// Interleaves the low lanes with zeros, which doubles their width; width 0 stands for bytes, 1 for
// halfwords, 2 for words.
void zeroExtendLanes(IrBlock* b, u32 dst, u32 src, u32 width) {
  static const u16 kUnpack[3] = {X86_PUNPCKLBW, X86_PUNPCKLWD, X86_PUNPCKLDQ};
  if (dst != src) irDRV(b, X86_MOVDQA, kSize128, dst, src);
  opConst(b, kUnpack[width], dst, SimdPool.zero128);
}

// Must run only after an overflow, where the wrapped result has the wrong sign. SAR spreads that
// sign and the ADD turns it into the opposite limit: 0x7FFFFFFF + 1 wraps to 0x80000000, becomes
// 0xFFFFFFFF and then 0x7FFFFFFF.
void setQAndSaturate(IrBlock* b, u32 reg) {
  irSMI(b, X86_OR, kSize32, RegIdEbp, 0, 0, VFP_CPU(q), RegIdSegDs, 1);
  irDRI(b, X86_SAR, kSize32, reg, reg, 31);
  irDRI(b, X86_ADD, kSize32, reg, reg, 0x80000000u)->flags |= kNodeFlagsUsed;
}

// Ids: ARM / Thumb.
bool isByteLanes(u32 id) {
  return among(id, {248, 222, 249, 223, 230, 231, 256, 257, 238, 239, 264, 265, 1277, 1259, 1278, 1260, 1247, 1248,
                    1265, 1266, 1253, 1254, 1271, 1272});
}
bool isUnsignedForm(u32 id) {
  return among(id, {244, 248, 247, 249, 245, 246, 252, 255, 256, 257, 253, 254, 260, 261, 262, 263, 264, 265, 1273,
                    1277, 1276, 1278, 1274, 1275, 1261, 1264, 1265, 1266, 1262, 1263, 1267, 1268, 1269, 1270, 1271,
                    1272});
}
bool isSubtraction(u32 id) {
  return among(id, {229, 231, 255, 257, 1246, 1248, 1264, 1266, 237, 239, 263, 265, 1252, 1254, 1270, 1272});
}
// SAX forms (the others of the exchange ids are ASX).
bool isSaxForm(u32 id) { return among(id, {220, 246, 228, 254, 236, 262, 1257, 1275, 1245, 1263, 1251, 1269}); }

// PAVG rounds up, so one is taken off where the operands differ in bit 0, that is where the sum is
// odd. For 3 and 4 the average is 4 and the result 3.
void lowerUnsignedHalvingAdd(GuestInsn* insn, IrBlock* b) {
  bool bytes = isByteLanes(insnOpcodeId(insn));
  u32 r = newXmm(), a = loadLanes(b, insnReg(insn, 1)), c = loadLanes(b, insnReg(insn, 2));
  op(b, bytes ? X86_PAVGB : X86_PAVGW, r, a, c);
  op(b, X86_PXOR, a, a, c);
  opConst(b, X86_PAND, a, bytes ? (const void*)SimdPool.byteOnes : SimdPool.wordOnes);
  op(b, bytes ? X86_PSUBB : X86_PSUBW, r, r, a);
  storeLanes(b, insnReg(insn, 0), r);
}

// Subtracting the rounded-up average from a gives (a - c) / 2 rounded down without a correction.
// For 3 and 4 the average is 4 and the result 0xFF, which is -1.
void lowerUnsignedHalvingSub(GuestInsn* insn, IrBlock* b) {
  bool bytes = isByteLanes(insnOpcodeId(insn));
  u32 a = loadLanes(b, insnReg(insn, 1)), c = loadLanes(b, insnReg(insn, 2)), r = newXmm();
  op(b, bytes ? X86_PAVGB : X86_PAVGW, r, a, c);
  op(b, bytes ? X86_PSUBB : X86_PSUBW, r, a, r);
  storeLanes(b, insnReg(insn, 0), r);
}

void lowerSignedHalvingAdd(GuestInsn* insn, IrBlock* b) {
  bool bytes = isByteLanes(insnOpcodeId(insn));
  u32 r = newXmm(), t = newXmm();
  u32 a = loadLanes(b, insnReg(insn, 1)), c = loadLanes(b, insnReg(insn, 2));
  if (bytes) {
    u32 p = newXmm(), m = newXmm();
    // SSE has no arithmetic shift for bytes and PAVGB is unsigned, so both operands are biased by
    // 0x80, averaged, corrected for odd sums and moved back. For -1 and 2 the biased bytes are
    // 0x7F and 0x82, the average 0x81, corrected 0x80, and the result 0.
    loadPool(b, X86_MOVDQA, kSize128, m, SimdPool.byteSignMask);
    op(b, X86_PADDB, t, a, m);
    op(b, X86_PADDB, p, c, m);
    op(b, X86_PAVGB, r, t, p);
    op(b, X86_PXOR, t, a, c);
    opConst(b, X86_PAND, t, SimdPool.byteOnes);
    op(b, X86_PSUBB, r, r, t);
    op(b, X86_PSUBB, r, r, m);
  } else {
    // Halving each operand first keeps the sum within 16 bits; the bit lost when both are odd is
    // added back. For -3 and 5 that is -2 + 2 + 1 = 1.
    irDRIV(b, X86_PSRAW, kSize128, r, a, 1);
    irDRIV(b, X86_PSRAW, kSize128, t, c, 1);
    op(b, X86_PADDW, r, r, t);
    op(b, X86_PAND, t, a, c);
    opConst(b, X86_PAND, t, SimdPool.wordOnes);
    op(b, X86_PADDW, r, r, t);
  }
  storeLanes(b, insnReg(insn, 0), r);
}

// PAVG of a and ~c is (a - c) / 2 plus half the lane range, on unsigned numbers. The final XOR
// flips the top bit where a and c have equal signs, which removes the offset and accounts for
// signed operands. For bytes 5 and 3, ~c is 0xFC, the average 0x81 and the result 1.
void lowerSignedHalvingSub(GuestInsn* insn, IrBlock* b) {
  bool bytes = isByteLanes(insnOpcodeId(insn));
  u32 n = newXmm(), r = newXmm();
  u32 a = loadLanes(b, insnReg(insn, 1)), c = loadLanes(b, insnReg(insn, 2));
  op(b, X86_PCMPEQD, n, n, n);
  op(b, X86_PXOR, n, n, c);
  op(b, bytes ? X86_PAVGB : X86_PAVGW, r, a, n);
  op(b, X86_PXOR, n, n, a);
  opConst(b, X86_PAND, n, bytes ? (const void*)SimdPool.byteSignMask : SimdPool.wordSignMask);
  op(b, X86_PXOR, r, r, n);
  storeLanes(b, insnReg(insn, 0), r);
}

u32 laneOp(bool bytes, bool sub) {
  return bytes ? (sub ? X86_PSUBB : X86_PADDB) : (sub ? X86_PSUBW : X86_PADDW);
}

void lowerParallelAddSub(GuestInsn* insn, IrBlock* b) {
  u32 id = insnOpcodeId(insn);
  u32 a = loadLanes(b, insnReg(insn, 1)), c = loadLanes(b, insnReg(insn, 2));
  op(b, laneOp(isByteLanes(id), isSubtraction(id)), a, a, c);
  storeLanes(b, insnReg(insn, 0), a);
}

// Widens the low lanes of x to twice their width, by sign or by zeros.
void widenLanes(IrBlock* b, u32 x, bool bytes, bool isUnsigned, u32 s) {
  if (isUnsigned) {
    opConst(b, bytes ? X86_PUNPCKLBW : X86_PUNPCKLWD, x, SimdPool.zero128);
    return;
  }
  // Puts each lane in the upper half of a lane twice as wide. Whatever s held lands in the lower
  // half and is shifted out, so s needs no initial value. A byte 0x80 becomes 0xFF80.
  op(b, bytes ? X86_PUNPCKLBW : X86_PUNPCKLWD, s, s, x);
  irDRV(b, X86_MOVDQA, kSize128, x, s);
  irDRIV(b, bytes ? X86_PSRAW : X86_PSRAD, kSize128, x, x, bytes ? 8 : 16);
}

// Takes compare results, all ones or all zeros in each widened lane, and destroys a. Without the
// mask PACKUSWB would read 0xFFFF as -1 and saturate it to 0. A halfword lane fills two words and
// so sets two GE bytes.
void storeGe(IrBlock* b, u32 a) {
  opConst(b, X86_PAND, a, SimdPool.wordLowByteMask);
  op(b, X86_PACKUSWB, a, a, a);
  storeField(b, X86_MOVD, kSize32, kGe, a);
}

// GE comes from exact sums or differences in lanes of double width, apart from the wrapped result.
// For UADD8 on 200 and 100 the stored byte is 44, while the wide sum 300 exceeds 255 and sets GE.
void lowerParallelAddSubGe(GuestInsn* insn, IrBlock* b) {
  u32 id = insnOpcodeId(insn);
  bool bytes = isByteLanes(id), isUnsigned = isUnsignedForm(id), sub = isSubtraction(id);
  u32 a = loadLanes(b, insnReg(insn, 1)), c = loadLanes(b, insnReg(insn, 2));
  u32 t = newXmm(), r = newXmm();
  op(b, laneOp(bytes, sub), r, a, c);
  storeLanes(b, insnReg(insn, 0), r);
  // An unsigned addition sets GE on a carry, so its limit is the largest lane value; the other
  // cases compare with -1, which tests for zero or more.
  if (isUnsigned && !sub)
    loadPool(b, X86_MOVDQA, kSize128, t, bytes ? (const void*)SimdPool.wordLowByteMask : SimdPool.dwordLowWordMask);
  else
    op(b, X86_PCMPEQD, t, t, t);
  u32 s = isUnsigned ? 0 : newXmm();
  widenLanes(b, a, bytes, isUnsigned, s);
  widenLanes(b, c, bytes, isUnsigned, s);
  op(b, bytes ? (sub ? X86_PSUBW : X86_PADDW) : (sub ? X86_PSUBD : X86_PADDD), a, a, c);
  op(b, bytes ? X86_PCMPGTW : X86_PCMPGTD, a, a, t);
  storeGe(b, a);
}

void lowerParallelExchange(GuestInsn* insn, IrBlock* b) {
  bool sax = isSaxForm(insnOpcodeId(insn));
  u32 a = newXmm(), c = newXmm(), w = newXmm();
  loadWindow(b, w, sax ? 4 : 1);
  loadLanesInto(b, a, insnReg(insn, 1));
  loadLanesInto(b, c, insnReg(insn, 2));
  // 0xF1 swaps the halfwords of the second operand. ASX subtracts in the low lane and adds in the
  // high one, SAX the reverse; PSIGNW negates the lane to be subtracted, so a single PADDW does
  // both.
  irDRIV(b, X86_PSHUFLW, kSize128, c, c, 0xF1);
  op(b, X86_PSIGNW, c, c, w);
  op(b, X86_PADDW, a, a, c);
  storeLanes(b, insnReg(insn, 0), a);
}

void lowerParallelExchangeGe(GuestInsn* insn, IrBlock* b) {
  u32 id = insnOpcodeId(insn);
  bool sax = isSaxForm(id), isUnsigned = isUnsignedForm(id);
  u32 a = newXmm(), c = newXmm(), e = newXmm(), w = newXmm(), r = newXmm();
  loadWindow(b, w, sax ? 4 : 1);
  loadLanesInto(b, a, insnReg(insn, 1));
  loadLanesInto(b, c, insnReg(insn, 2));
  irDRIV(b, X86_PSHUFLW, kSize128, c, c, 0xF1);
  // Keeps the swapped halfwords before PSIGNW changes them: the GE part widens them first and
  // negates in 32 bits, where -32768 has a positive counterpart.
  irDRV(b, X86_MOVDQA, kSize128, e, c);
  op(b, X86_PSIGNW, c, c, w);
  op(b, X86_PADDW, r, a, c);
  storeLanes(b, insnReg(insn, 0), r);
  // Signed lanes set GE at zero or more. In the unsigned forms the adding lane needs a carry and
  // the subtracting lane does not, so each has its own limit.
  if (!isUnsigned)
    op(b, X86_PCMPEQD, w, w, w);
  else
    loadWindow(b, w, sax ? 3 : 0);
  if (isUnsigned) {
    zeroExtendLanes(b, a, a, 1);
    irDRV(b, X86_MOVDQA, kSize128, c, e);
    opConst(b, X86_PUNPCKLWD, c, SimdPool.zero128);
  } else {
    u32 s = newXmm();
    op(b, X86_PUNPCKLWD, s, s, a);
    irDRV(b, X86_MOVDQA, kSize128, a, s);
    irDRIV(b, X86_PSRAD, kSize128, a, a, 16);
    op(b, X86_PUNPCKLWD, s, s, e);
    irDRV(b, X86_MOVDQA, kSize128, c, s);
    irDRIV(b, X86_PSRAD, kSize128, c, c, 16);
  }
  loadWindow(b, e, sax ? 5 : 2);
  op(b, X86_PSIGND, c, c, e);
  op(b, X86_PADDD, a, a, c);
  op(b, X86_PCMPGTD, a, a, w);
  storeGe(b, a);
}

void lowerSignedHalvingExchange(GuestInsn* insn, IrBlock* b) {
  bool sax = isSaxForm(insnOpcodeId(insn));
  u32 a = newXmm(), c = newXmm(), s = newXmm(), w = newXmm();
  loadWindow(b, w, sax ? 5 : 2);
  loadLanesInto(b, a, insnReg(insn, 1));
  loadLanesInto(b, c, insnReg(insn, 2));
  irDRIV(b, X86_PSHUFLW, kSize128, c, c, 0xF1);
  // Working in 32 bits keeps the 17th bit for the halving shift: -32768 - 32767 is -65535 and
  // halves to -32768.
  op(b, X86_PUNPCKLWD, s, s, a);
  irDRV(b, X86_MOVDQA, kSize128, a, s);
  irDRIV(b, X86_PSRAD, kSize128, a, a, 16);
  op(b, X86_PUNPCKLWD, s, s, c);
  irDRV(b, X86_MOVDQA, kSize128, c, s);
  irDRIV(b, X86_PSRAD, kSize128, c, c, 16);
  op(b, X86_PSIGND, c, c, w);
  op(b, X86_PADDD, a, a, c);
  irDRIV(b, X86_PSRAD, kSize128, a, a, 1);
  // 0xF8 gathers the low halfwords of the two 32-bit lanes into the low word.
  irDRIV(b, X86_PSHUFLW, kSize128, a, a, 0xF8);
  storeLanes(b, insnReg(insn, 0), a);
}

void lowerUnsignedHalvingExchange(GuestInsn* insn, IrBlock* b) {
  bool sax = isSaxForm(insnOpcodeId(insn));
  u32 a = newXmm(), c = newXmm(), w = newXmm();
  loadWindow(b, w, sax ? 5 : 2);
  loadLanesInto(b, a, insnReg(insn, 1));
  loadLanesInto(b, c, insnReg(insn, 2));
  irDRIV(b, X86_PSHUFLW, kSize128, c, c, 0xF1);
  opConst(b, X86_PUNPCKLWD, a, SimdPool.zero128);
  opConst(b, X86_PUNPCKLWD, c, SimdPool.zero128);
  op(b, X86_PSIGND, c, c, w);
  op(b, X86_PADDD, a, a, c);
  // A logical shift does even for a negative difference, since only the low 16 bits are kept: 0 -
  // 1 shifts to 0x7FFFFFFF, whose low halfword is 0xFFFF.
  irDRIV(b, X86_PSRLD, kSize128, a, a, 1);
  irDRIV(b, X86_PSHUFLW, kSize128, a, a, 0xF8);
  storeLanes(b, insnReg(insn, 0), a);
}

// Both operations run on all lanes and each supplies one halfword. Negating a lane, as the
// wrapping forms do, would fail here, because -32768 has no 16-bit counterpart to saturate from.
void lowerSaturatingExchange(IrBlock* b, u32 lowCls, u32 highCls, u32 rd, u32 rm, u32 rn) {
  u32 a = newXmm(), c = newXmm(), e = newXmm();
  loadLanesInto(b, a, rm);
  irDRIV(b, X86_PSHUFLW, kSize128, a, a, 0xF1);
  loadLanesInto(b, c, rn);
  op(b, lowCls, e, c, a);
  op(b, highCls, c, c, a);
  opConst(b, X86_PAND, e, SimdPool.dwordLowWordMask);
  opConst(b, X86_PAND, c, SimdPool.dwordHighWordMask);
  op(b, X86_POR, c, c, e);
  storeLanes(b, rd, c);
}

void lowerSaturatingArith(GuestInsn* insn, IrBlock** ref) {
  u32 id = insnOpcodeId(insn);
  TranslatorThreadState* s = state();
  u32 rd = insnReg(insn, 0), op1 = insnReg(insn, 1), op2 = insnReg(insn, 2);
  if (among(id, {49, 1279, 50, 1281})) {  // QADD, QSUB
    // The ADD or SUB below overwrites EFLAGS, where guest flags may still be pending, so they are
    // materialized first.
    materializeFlags(*ref, s->lazyFlags, s->liveFlags, 1, 1);
    normalizeLazyFlagState();
    irDRR(*ref, among(id, {49, 1279}) ? X86_ADD : X86_SUB, kSize32, rd, op2, op1)->flags |= kNodeFlagsUsed;
    setQAndSaturate(splitBlockOnCondition(ref, insn, 6, 0, 0), rd);
    return;
  }
  if (among(id, {51, 1280, 52, 1282})) {  // QDADD, QDSUB: the doubling saturates first
    // The doubled value gets its own register, since rd may be the same register as op2, which is
    // read afterwards. With op1 = 0x40000000 it saturates to 0x7FFFFFFF and sets Q; adding op2 =
    // -1 gives 0x7FFFFFFE.
    u32 d = newGpr();
    materializeFlags(*ref, s->lazyFlags, s->liveFlags, 1, 1);
    normalizeLazyFlagState();
    irDRR(*ref, X86_ADD, kSize32, d, op1, op1)->flags |= kNodeFlagsUsed;
    setQAndSaturate(splitBlockOnCondition(ref, insn, 6, 1, 0), d);
    if (among(id, {51, 1280}))
      irDRR(*ref, X86_ADD, kSize32, rd, d, op2)->flags |= kNodeFlagsUsed;
    else
      irDRR(*ref, X86_SUB, kSize32, rd, op2, d)->flags |= kNodeFlagsUsed;
    setQAndSaturate(splitBlockOnCondition(ref, insn, 6, 0, 0), rd);
    return;
  }
  IrBlock* b = *ref;
  struct Form {
    u16 arm, thumb, cls, isSub;
  };
  static const Form kLanes[] = {
      {234, 1249, X86_PADDSW, 0},  {238, 1253, X86_PADDSB, 0},  {237, 1252, X86_PSUBSW, 1},
      {239, 1254, X86_PSUBSB, 1},  {260, 1267, X86_PADDUSW, 0}, {264, 1271, X86_PADDUSB, 0},
      {263, 1270, X86_PSUBUSW, 1}, {265, 1272, X86_PSUBUSB, 1},
  };
  for (const Form& f : kLanes) {
    if (id != f.arm && id != f.thumb) continue;
    u32 rn = insnReg(insn, 1), rm = insnReg(insn, 2);
    u32 a = newXmm(), c = newXmm();
    loadLanesInto(b, a, f.isSub ? rn : rm);
    loadLanesInto(b, c, f.isSub ? rm : rn);
    op(b, f.cls, a, a, c);
    storeLanes(b, rd, a);
    return;
  }
  struct Exchange {
    u16 arm, thumb, low, high;
  };
  static const Exchange kExchanges[] = {
      {235, 1250, X86_PSUBSW, X86_PADDSW},   {236, 1251, X86_PADDSW, X86_PSUBSW},
      {261, 1268, X86_PSUBUSW, X86_PADDUSW}, {262, 1269, X86_PADDUSW, X86_PSUBUSW},
  };
  for (const Exchange& x : kExchanges) {
    if (id != x.arm && id != x.thumb) continue;
    lowerSaturatingExchange(b, x.low, x.high, rd, insnReg(insn, 2), insnReg(insn, 1));
    return;
  }
  fatalInternalError();
}

}  // namespace

// Picks the lowering by opcode property, then by id; a halving id that matches no branch falls
// through to the fatal error at the end.
void lowerParallelArith(GuestInsn* insn, IrBlock** ref) {
  u32 id = insnOpcodeId(insn);
  IrBlock* b = *ref;
  bool geLive = insn->liveAfter & kGuestFlagGe;
  if (hasOpcodeProperty(id, kPropHalvingParallel)) {
    if (among(id, {244, 248, 1273, 1277})) return lowerUnsignedHalvingAdd(insn, b);
    if (among(id, {218, 222, 1255, 1259})) return lowerSignedHalvingAdd(insn, b);
    if (among(id, {247, 249, 1276, 1278})) return lowerUnsignedHalvingSub(insn, b);
    if (among(id, {221, 223, 1258, 1260})) return lowerSignedHalvingSub(insn, b);
  } else if (hasOpcodeProperty(id, kPropGeParallel)) {
    return geLive ? lowerParallelAddSubGe(insn, b) : lowerParallelAddSub(insn, b);
  } else if (hasOpcodeProperty(id, kPropSaturatingArith)) {
    return lowerSaturatingArith(insn, ref);
  } else if (hasOpcodeProperty(id, kPropHalvingExchange)) {
    if (among(id, {219, 220, 1256, 1257})) return lowerSignedHalvingExchange(insn, b);
    if (among(id, {245, 246, 1274, 1275})) return lowerUnsignedHalvingExchange(insn, b);
  } else if (hasOpcodeProperty(id, kPropGeExchange)) {
    return geLive ? lowerParallelExchangeGe(insn, b) : lowerParallelExchange(insn, b);
  } else if (hasOpcodeProperty(id, kPropSumAbsoluteDifference)) {
    bool accumulate = among(id, {185, 1306});
    u32 a = newXmm(), c = newXmm(), r = accumulate ? newXmm() : 0;
    if (accumulate) loadLanesInto(b, r, insnReg(insn, 3));
    loadLanesInto(b, a, insnReg(insn, 1));
    loadLanesInto(b, c, insnReg(insn, 2));
    // PSADBW sums eight bytes, but MOVD left the upper four zero in both registers, so the sum
    // covers the four lanes and is at most 1020.
    op(b, X86_PSADBW, a, a, c);
    if (accumulate) op(b, X86_PADDD, a, a, r);
    storeLanes(b, insnReg(insn, 0), a);
    return;
  } else if (hasOpcodeProperty(id, kPropSelect)) {
    // Takes operand 1 where GE is set and operand 2 elsewhere. GE = 0x0000FFFF gives the low
    // halfword of operand 1 and the high one of operand 2.
    u32 u = newGpr(), v = newGpr();
    captureFlags(b, insn);
    loadField(b, X86_MOV, kSize32, u, kGe);
    irDR(b, X86_NOT, kSize32, v, u);
    irDRR(b, X86_AND, kSize32, u, u, insnReg(insn, 1));
    irDRR(b, X86_AND, kSize32, v, v, insnReg(insn, 2));
    irDRR(b, X86_OR, kSize32, insnReg(insn, 0), u, v);
    return;
  }
  fatalInternalError();
}

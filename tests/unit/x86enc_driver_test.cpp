// The general encoder's request record, setters, driver, bit writer, shared
// binders and tables.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <set>
#include <string>

#include "tests/unit/x86enc/harness.h"
#include "x86enc/classes/class_encoders.h"
#include "x86enc/encoder.h"
#include "x86enc/encoder_parts.h"
#include "x86enc/encoder_tables.h"

using namespace x86test;

namespace {

EncoderRequest freshRequest(u32 mode = 4) {
  EncoderRequest r;
  memset(&r, 0x5A, sizeof(r));
  EncoderMachineState state = {mode, 4};
  initEncoderRequest(&r, &state);
  return r;
}

// A request bound with a scratch record, for calling parts directly.
struct Bound {
  EncoderRequest r;
  EncoderScratch s;
  u8 out[16];
  explicit Bound(u32 mode = 4) : r(freshRequest(mode)) {
    memset(&s, 0, sizeof(s));
    memset(out, 0, sizeof(out));
    s.capacityBytes = sizeof(out);
    r.scratch = &s;
    r.outputBuffer = out;
  }
};

}  // namespace

// --- Request and setters ------------------------------------------------------------

TEST(EncoderRequest, InitClearsFieldsButKeepsOrderBytes) {
  EncoderRequest r = freshRequest();
  EXPECT_EQ(r.modeCode, kMode32);
  EXPECT_EQ(r.stackAddressCode, 1);
  EXPECT_EQ(r.operandCount, 0);
  EXPECT_EQ(r.outputBuffer, nullptr);
  EXPECT_EQ(r.scratch, nullptr);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(r.regOperand[15], 0);
  EXPECT_EQ(r.spare[20], 0);
  EXPECT_EQ(r.operandOrder[0], 0x5A);  // positions are meaningful below operandCount only
  setOperandOrder(&r, 2, kOperandImm0);
  EXPECT_EQ(r.operandCount, 3);
  setOperandOrder(&r, 0, kOperandReg0);
  EXPECT_EQ(r.operandCount, 3);

  struct Mode {
    u32 state, stack;
    u16 mode, stackCode, real;
  } modes[] = {{1, 4, kMode64, 2, 0}, {2, 4, kMode32, 1, 0}, {4, 2, kMode32, 0, 0},
               {3, 2, kMode16, 0, 0}, {5, 4, kMode16, 1, 0}, {6, 2, kMode16, 0, 1},
               {7, 4, kMode16, 1, 0}, {0, 4, kMode16, 1, 0}};
  for (const Mode& m : modes) {
    EncoderMachineState st = {m.state, m.stack};
    initEncoderRequest(&r, &st);
    EXPECT_EQ(r.modeCode, m.mode) << m.state;
    EXPECT_EQ(r.stackAddressCode, m.stackCode) << m.state;
    EXPECT_EQ(r.realMode, m.real) << m.state;
  }
}

TEST(EncoderRequest, ValueSetters) {
  EncoderRequest r = freshRequest();
  setOperandSize(&r, 16);
  EXPECT_EQ(r.operandSizeCode, 1);
  setOperandSize(&r, 80);  // unknown widths leave the code
  EXPECT_EQ(r.operandSizeCode, 1);
  setOperandSize(&r, 8);
  EXPECT_EQ(r.operandSizeCode, 0);
  setAddressSize(&r, 64);
  EXPECT_EQ(r.addressSizeCode, 3);

  setDisplacement(&r, 0x80, 0, 1);
  EXPECT_EQ(r.dispWidth, 8);
  EXPECT_EQ(r.dispValue[0], 0xFF80);
  EXPECT_EQ(r.dispValue[1], 0);
  setDisplacementBits(&r, 0xFFFFFFF0u, 0xFFFFFFFFu, 32);
  EXPECT_EQ(r.dispValue[0], 0xFFF0);
  EXPECT_EQ(r.dispValue[1], 0xFFFF);
  EXPECT_EQ(r.dispValue[3], 0xFFFF);
  setDisplacementBits(&r, 0x55667788u, 0x11223344u, 64);
  EXPECT_EQ(r.dispValue[3], 0x1122);
  EXPECT_EQ(r.dispValue[2], 0x3344);

  setSignedImmediate(&r, 0x80000000u, 4);
  EXPECT_EQ(r.immLow, 0x0000);
  EXPECT_EQ(r.immHigh[0], 0x8000);
  EXPECT_EQ(r.immHigh[1], 0xFFFF);
  EXPECT_EQ(r.immHigh[2], 0xFFFF);
  EXPECT_EQ(r.immSigned, 1);
  setSignedImmediate(&r, (u32)-2, 1);
  EXPECT_EQ(r.immLow, 0xFFFE);
  EXPECT_EQ(r.immHigh[2], 0xFFFF);
  setImmediateBytes(&r, 0x1FF, 0, 1);
  EXPECT_EQ(r.immLow, 0x00FF);
  EXPECT_EQ(r.immSigned, 0);
  EXPECT_EQ(r.imm0Present, 1);
  setImmediateBits(&r, 0x12345678u, 0x9ABCDEF0u, 64);
  EXPECT_EQ(r.immHigh[2], 0x9ABC);
  setSecondImmediate(&r, 0x1FF);
  EXPECT_EQ(r.imm1Value, 0xFF);
  EXPECT_EQ(r.imm1Present, 1);

  setBranchDisplacement(&r, (u32)-2, 1);
  EXPECT_EQ(r.branchDispWidth, 8);
  EXPECT_EQ(r.branchDispValue[0], 0xFFFE);
  EXPECT_EQ(r.branchDispValue[1], 0xFFFF);
  setBranchDisplacement(&r, 0x12345678u, 4);
  EXPECT_EQ(r.branchDispValue[0], 0x5678);
  EXPECT_EQ(r.branchDispValue[1], 0x1234);

  setRequestField(&r, kOperandReg0 + 15, kEncXmm0 + 3);
  EXPECT_EQ(r.regOperand[15], kEncXmm0 + 3);
}

TEST(EncoderRequest, DisplacementByteOf0x80IsWrittenAsOneByte) {
  std::vector<u8> bytes;
  checkRow(OwnedRow{X86_MOV, "", "edx, m32[eax+d8=0x80]", "8b 50 80", "", "setter"}, &bytes);
}

// --- Bit writer --------------------------------------------------------------------------

TEST(EmitBits, PacksFieldsMostSignificantFirst) {
  Bound b;
  emitBits(&b.r, 2, 1, 0);
  emitBits(&b.r, 3, 2, 0);
  emitBits(&b.r, 3, 3, 0);
  EXPECT_EQ(b.out[0], 0x53);
  // A 5-bit field then an unaligned 8-bit one spills into the next byte.
  emitBits(&b.r, 5, 0x1F, 0);
  emitBits(&b.r, 8, 0xA5, 0);
  emitBits(&b.r, 3, 0x2, 0);
  EXPECT_EQ(b.out[1], 0xFD);  // 11111 101
  EXPECT_EQ(b.out[2], 0x2A);  // 00101 010
  // Aligned wide fields are little-endian.
  emitBits(&b.r, 16, 0x1234, 0);
  emitBits(&b.r, 64, 0x55667788u, 0x11223344u);
  EXPECT_EQ(hexOf(b.out + 3, 10), "34 12 88 77 66 55 44 33 22 11");
  EXPECT_EQ(b.s.bitsWritten, 13u * 8);
  EXPECT_EQ(b.r.error, 0);
}

TEST(EmitBits, LastByteOfTheBufferIsNeverWritten) {
  Bound b;
  b.s.capacityBytes = 2;
  emitBits(&b.r, 8, 0x11, 0);
  emitBits(&b.r, 8, 0x22, 0);
  EXPECT_EQ(b.r.error, kEncodeBufferFull);
  EXPECT_EQ(b.out[1], 0);
  emitBits(&b.r, 2, 3, 0);  // a smaller field after the refused one stays out too
  EXPECT_EQ(b.out[1], 0);
  EXPECT_EQ(b.s.bitsWritten, 8u);
}

// --- No-operation filler ----------------------------------------------------------------------

TEST(EncodeNop, RowsMatchTheNopClasses) {
  initEncoderOnce();
  u8 buf[16];
  EXPECT_EQ(encodeNop(buf, 0), 2u);
  EXPECT_EQ(encodeNop(buf, 10), 2u);
  const u16 classes[] = {X86_NOP, X86_NOP2, X86_NOP3, X86_NOP4, X86_NOP5,
                         X86_NOP6, X86_NOP7, X86_NOP8, X86_NOP9};
  for (u32 n = 1; n <= 9; n++) {
    memset(buf, 0xCC, sizeof(buf));
    ASSERT_EQ(encodeNop(buf, n), 0u);
    EXPECT_EQ(buf[n], 0xCC) << n;  // exactly n bytes
    RowRun run;
    runRow(OwnedRow{classes[n - 1], "", "", "", "", "nop"}, &run);
    ASSERT_EQ(run.result, 0u);
    EXPECT_EQ(hexOf(run.buffer, run.length), hexOf(buf, n)) << n;
  }
  encodeNop(buf, 9);
  EXPECT_EQ(hexOf(buf, 9), "66 0f 1f 84 00 00 00 00 00");
}

// --- Driver ---------------------------------------------------------------------------------

TEST(EncodeInstruction, RefusesBadRequestsWithoutWriting) {
  initEncoderOnce();
  u8 buf[16];
  u32 len = 77;
  EncoderRequest r = freshRequest();
  setRequestClass(&r, X86_CMC);
  for (u32 cls : {0u, 975u, 1000u}) {
    setRequestClass(&r, cls);
    memset(buf, 0xCC, sizeof(buf));
    EXPECT_EQ(encodeInstruction(&r, buf, 16, &len), 2u) << cls;
    EXPECT_EQ(buf[0], 0xCC);
  }
  setRequestClass(&r, X86_CMC);
  EXPECT_EQ(encodeInstruction(&r, buf, 0, &len), 2u);
  EXPECT_EQ(encodeInstruction(&r, nullptr, 16, &len), 2u);
  EXPECT_EQ(len, 77u);
  EXPECT_EQ(r.outputBuffer, nullptr);
  EXPECT_EQ(encodeInstruction(&r, buf, 16, &len), 0u);
  EXPECT_EQ(len, 1u);
  EXPECT_EQ(buf[0], 0xF5);
  EXPECT_EQ(r.scratch, nullptr);
  // A class without an encoder (x87, IRET, HLT) is not encodable.
  for (u32 cls : {(u32)X86_IRET, (u32)X86_HLT, (u32)X86_FADD}) {
    EncoderRequest q = freshRequest();
    setRequestClass(&q, cls);
    EXPECT_EQ(encodeInstruction(&q, buf, 16, &len), 2u) << cls;
  }
}

// The prefix stage with XMM registers, driven by ADDPD (66 0F 58 /r).
TEST(EncodeInstruction, PrefixStageWithXmmRegisters) {
  const EncRow rows[] = {
      {X86_ADDPD, "", "xmm1, xmm2", "66 0f 58 ca", "addpd xmm1,xmm2"},
      {X86_ADDPD, "", "xmm0, m128[eax]", "66 0f 58 00", "addpd xmm0,XMMWORD PTR [eax]"},
      {X86_ADDPD, "", "xmm3, m128[ebp]", "66 0f 58 5d 00", "addpd xmm3,XMMWORD PTR [ebp+0x0]"},
      {X86_ADDPD, "", "xmm2, m128[ebx+esi*4+d32=0x100]", "66 0f 58 94 b3 00 01 00 00",
       "addpd xmm2,XMMWORD PTR [ebx+esi*4+0x100]"},
      {X86_ADDPD, "", "xmm0, m128 fs:[eax]", "66 64 0f 58 00", "addpd xmm0,XMMWORD PTR fs:[eax]"},
      {X86_ADDPD, "", "xmm1, m128[esp+d8=8]", "66 0f 58 4c 24 08", "addpd xmm1,XMMWORD PTR [esp+0x8]"},
      {X86_ADDPD, "o16", "xmm1, xmm2", "66 0f 58 ca", "addpd xmm1,xmm2"},
      {X86_ADDPD, "m64", "xmm9, xmm2", "66 44 0f 58 ca", "addpd xmm9,xmm2"},
      {X86_ADDPD, "m64", "xmm1, m128[r8]", "66 41 0f 58 08", "addpd xmm1,XMMWORD PTR [r8]"},
      {X86_ADDPD, "", "xmm8, xmm2", "!2", ""},
      {X86_ADDPD, "", "xmm1, xmm15", "!2", ""},
      {X86_ADDPD, "m64 o64", "xmm1, xmm2", "66 48 0f 58 ca", ""},
      {X86_ADDPD, "o64", "xmm1, xmm2", "!2", ""},
      {X86_ADDPD, "", "xmm1, m64[eax]", "!2", ""},
      {X86_ADDPD, "", "m128[eax], xmm1", "!2", ""},
      {X86_ADDPD, "", "xmm1, mm2", "!2", ""},
      {X86_ADDPD, "cap=4", "xmm1, xmm2", "!1 66 0f 58", ""},
      {X86_ADDPD, "cap=5", "xmm1, xmm2", "66 0f 58 ca", ""},
      {X86_ADDPD, "rep", "xmm1, xmm2", "!2", ""},
      {X86_ADDPD, "lock", "xmm1, m128[eax]", "!2", ""},
  };
  std::vector<OwnedRow> owned;
  for (const EncRow& r : rows) owned.push_back(own(r, "xmm prefix stage"));
  checkRowsWithOracle(owned);
}

TEST(EncodeInstruction, AnErrorOfAFailedTrialStays) {
  // A bind that records a definite fault and then accepts: the driver still
  // refuses after the prefixes and does not emit.
  initEncoderOnce();
  ClassEncoderEntry saved = ClassEncoderTable[X86_ADDPD];
  ClassEncoderTable[X86_ADDPD] = {
      [](EncoderRequest* r) {
        r->error = kEncodeNotEncodable;
        r->scratch->chosenForm = 1;
        return 1;
      },
      [](EncoderRequest* r) {
        ADD_FAILURE() << "emit called";
        return 0;
      }};
  RowRun run;
  runRow(OwnedRow{X86_ADDPD, "", "", "", "", "sticky"}, &run);
  EXPECT_EQ(run.result, 2u);
  ClassEncoderTable[X86_ADDPD] = saved;
}

TEST(EncodeInstruction, FormsThatClearTheOperandSizePrefix) {
  // EMMS and MFENCE clear a 66 that the caller set; a 16-bit operand size
  // still gets one from the driver.
  initEncoderOnce();
  for (u32 cls : {(u32)X86_EMMS, (u32)X86_MFENCE}) {
    EncoderRequest r = freshRequest();
    setRequestClass(&r, cls);
    r.operandSizePrefix = 1;
    u8 buf[16];
    u32 len = 0;
    ASSERT_EQ(encodeInstruction(&r, buf, sizeof(buf), &len), 0u);
    EXPECT_EQ(buf[0], 0x0F) << x86ClassName(cls);
  }
  checkRow(OwnedRow{X86_EMMS, "o16", "", "66 0f 77", "", "emms"}, nullptr);
}

TEST(EncodeInstruction, PrefixesComeInTheirFixedOrder) {
  // Every prefix at once on a string move: F2 F3 66 67 then the segment.
  const EncRow rows[] = {
      {X86_MOVSW, "o16 a16 rep seg=gs", "", "f3 66 67 65 a5", ""},
      {X86_MOVSB, "m64 seg=es", "", "a4", ""},  // ES, CS, SS, DS overrides do nothing in 64-bit mode
      {X86_MOVSB, "m64 seg=fs", "", "64 a4", ""},
      {X86_JZ, "hint=3", "rel8:0", "2e 74 00", ""},
      {X86_JZ, "m64 hint=4", "rel8:0", "3e 74 00", ""},
  };
  for (const EncRow& r : rows) checkRow(own(r, "prefix order"), nullptr);
}

// --- Shared binders and parts ---------------------------------------------------------------

TEST(EncoderParts, EightBitRegisterBinders) {
  struct Row {
    u32 reg;
    u16 field, rex, required, forbidden;
  } rows[] = {{kEncAl, 0, 0, 0, 0},     {kEncBl, 3, 0, 0, 0},     {kEncSpl, 4, 0, 1, 0},
              {kEncDil, 7, 0, 1, 0},    {kEncR8b, 0, 1, 0, 0},    {kEncR8b + 7, 7, 1, 0, 0},
              {kEncAh, 4, 0, 0, 1},     {kEncBh, 7, 0, 0, 1}};
  for (const Row& row : rows) {
    Bound b;
    ASSERT_TRUE(bindRegGpr8(&b.r, row.reg)) << row.reg;
    EXPECT_EQ(b.r.modrmReg, row.field);
    EXPECT_EQ(b.r.rexR, row.rex);
    EXPECT_EQ(b.r.rexRequired, row.required);
    EXPECT_EQ(b.r.rexForbidden, row.forbidden);
    Bound c;
    ASSERT_TRUE(bindRmGpr8(&c.r, row.reg));
    EXPECT_EQ(c.r.modrmRm, row.field);
    EXPECT_EQ(c.r.rexB, row.rex);
  }
  Bound b;
  EXPECT_FALSE(bindRegGpr8(&b.r, kEncAx));
  EXPECT_FALSE(bindRegGpr8(&b.r, kEncBh + 1));
}

TEST(EncoderParts, OtherRegisterBinders) {
  Bound b;
  EXPECT_TRUE(bindRegControl(&b.r, kEncCr0 + 3));
  EXPECT_EQ(b.r.modrmReg, 3);
  EXPECT_TRUE(bindRegControl(&b.r, kEncCr0 + 8));
  EXPECT_EQ(b.r.modrmReg, 0);
  EXPECT_EQ(b.r.rexR, 1);
  for (u32 cr : {1u, 5u, 6u, 7u, 9u, 15u}) EXPECT_FALSE(bindRegControl(&b.r, kEncCr0 + cr)) << cr;
  struct Seg {
    u32 reg;
    u16 field;
  } segs[] = {{kEncEs, 0}, {kEncCs, 1}, {kEncSs, 2}, {kEncDs, 3}, {kEncFs, 4}, {kEncGs, 5}};
  for (const Seg& s : segs) {
    ASSERT_TRUE(bindRegSegment(&b.r, s.reg));
    EXPECT_EQ(b.r.modrmReg, s.field);
  }
  EXPECT_FALSE(bindRegSegment(&b.r, kEncGs + 1));
  EXPECT_TRUE(bindRegDebug(&b.r, kEncDr0 + 12));
  EXPECT_EQ(b.r.modrmReg, 4);
  EXPECT_EQ(b.r.rexR, 1);
  EXPECT_TRUE(bindRmX87(&b.r, kEncSt0 + 5));
  EXPECT_EQ(b.r.modrmRm, 5);
  EXPECT_FALSE(bindRmX87(&b.r, kEncSt0 + 8));
  EXPECT_TRUE(bindRegMmx(&b.r, kEncMm0 + 7));
  EXPECT_EQ(b.r.modrmReg, 7);
  EXPECT_FALSE(bindRmMmx(&b.r, kEncXmm0));
  EXPECT_TRUE(bindRmYmm(&b.r, kEncYmm0 + 10));
  EXPECT_EQ(b.r.modrmRm, 2);
  EXPECT_EQ(b.r.rexB, 1);
  EXPECT_FALSE(bindRegYmm(&b.r, kEncXmm0));
  EXPECT_FALSE(bindRmXmm(&b.r, kEncIp));

  // Operand-size binders: the register must be as wide as the operand size;
  // the wide binders take a 32-bit register at a 16-bit operand size too.
  b.r.operandSizeCode = 1;
  EXPECT_TRUE(bindRmGprOpSize(&b.r, kEncAx + 9));
  EXPECT_EQ(b.r.modrmRm, 1);
  EXPECT_EQ(b.r.rexB, 1);
  EXPECT_FALSE(bindRegGprOpSize(&b.r, kEncEax));
  EXPECT_TRUE(bindRegGprWide(&b.r, kEncEax + 2));
  EXPECT_FALSE(bindRmGprWide(&b.r, kEncAx));
  b.r.operandSizeCode = 3;
  EXPECT_TRUE(bindRegGprOpSize(&b.r, kEncRax + 15));
  EXPECT_EQ(b.r.modrmReg, 7);
  EXPECT_EQ(b.r.rexR, 1);
  EXPECT_FALSE(bindRmGprWide(&b.r, kEncEax));
  EXPECT_TRUE(checkAccumulatorInOut(&b.r, kEncEax));
  EXPECT_FALSE(checkAccumulator(&b.r, kEncEax));
  EXPECT_TRUE(checkAccumulator(&b.r, kEncRax));
}

TEST(EncoderParts, VexRegisterFields) {
  // VEX.vvvv names the register inverted; registers 8-15 need 64-bit mode.
  Bound b64(1);
  ASSERT_TRUE(bindVvvvXmm(&b64.r, kEncXmm0 + 2));
  EXPECT_EQ(b64.r.vexVvvvHigh, 1);
  EXPECT_EQ(b64.r.vexVvvvLow, 5);
  ASSERT_TRUE(bindVvvvYmm(&b64.r, kEncYmm0 + 13));
  EXPECT_EQ(b64.r.vexVvvvHigh, 0);
  EXPECT_EQ(b64.r.vexVvvvLow, 2);
  EXPECT_FALSE(bindVvvvXmm(&b64.r, kEncYmm0));
  Bound b32;
  EXPECT_TRUE(bindVvvvXmm(&b32.r, kEncXmm0 + 7));
  EXPECT_FALSE(bindVvvvXmm(&b32.r, kEncXmm0 + 8));
  EXPECT_FALSE(bindVvvvYmm(&b32.r, kEncYmm0 + 15));
}

TEST(EncoderParts, ImmediateAndRuleParts) {
  Bound b;
  b.r.operandSizeCode = 2;
  b.r.immWidth = 8;
  EXPECT_FALSE(bindImmOpSize(&b.r));
  b.r.operandSizeCode = 1;
  b.r.immWidth = 32;
  EXPECT_FALSE(bindImmOpSize(&b.r));
  b.r.operandSizeCode = 3;
  EXPECT_TRUE(bindImmOpSize(&b.r));
  EXPECT_EQ(b.s.immOpSizeCode, 3);
  EXPECT_EQ(b.r.immSigned, 1);

  b.r.immWidth = 8;
  b.r.immLow = 1;
  EXPECT_TRUE(checkShiftByOne(&b.r));
  b.r.immWidth = 16;
  EXPECT_FALSE(checkShiftByOne(&b.r));

  // An address computation may not name a segment, DS included.
  b.r.addressComputation = 1;
  b.r.mem0Segment = kEncFs;
  EXPECT_FALSE(bindRuleNoSegment(&b.r));
  EXPECT_EQ(b.r.error, kEncodeNotEncodable);
  b.r.error = 0;
  b.r.mem0Segment = 0;
  EXPECT_TRUE(bindRuleNoSegment(&b.r));
  b.r.addressComputation = 2;
  EXPECT_FALSE(bindRuleNoSegment(&b.r));
  EXPECT_EQ(b.r.error, 0);

  b.r.mem0Segment = kEncSs;
  EXPECT_TRUE(bindRuleSegmentOverride(&b.r));
  EXPECT_EQ(b.r.segmentOverride, 6);
  b.r.mem0Segment = kEncEax;
  EXPECT_FALSE(bindRuleSegmentOverride(&b.r));
  EXPECT_EQ(b.r.segmentOverride, 6);

  Bound m16(3);
  EXPECT_TRUE(bindRuleModeWidth(&m16.r));
  EXPECT_EQ(m16.r.operandSizeCode, 2);
  EXPECT_EQ(m16.r.opSize32In16, 1);
  Bound m64(1);
  EXPECT_TRUE(bindRuleModeWidth(&m64.r));
  EXPECT_EQ(m64.r.operandSizeCode, 3);
  EXPECT_EQ(m64.r.defaultOpSize64, 1);
  EXPECT_TRUE(bindRuleForce64(&b.r));
  EXPECT_EQ(b.r.operandSizeCode, 3);
  EXPECT_TRUE(bindRuleDefault64(&b.r));
}

TEST(EncoderParts, MemoryOperandFields) {
  // Fields that the bytes do not show: the default segment and the override
  // that a segment register needs with it.
  struct Row {
    u32 base, seg;
    u16 ssDefault, override_;
  } rows[] = {
      {kEncEsp, kEncDs, 1, 2}, {kEncEbp, kEncSs, 1, 0}, {kEncEax, kEncSs, 0, 6},
      {kEncEax, kEncDs, 0, 0}, {kEncEbx, kEncCs, 0, 1}, {kEncEsp, kEncGs, 1, 5},
      {kEncEax + 12, kEncNone, 0, 0},  // R12D: not rSP, default DS
  };
  for (const Row& row : rows) {
    Bound b(row.base >= kEncEax + 8 ? 1 : 4);
    b.r.addressSizeCode = 2;
    b.r.mem0Base = (u16)row.base;
    b.r.mem0Segment = (u16)row.seg;
    ASSERT_TRUE(bindMemoryOperand(&b.r)) << row.base;
    EXPECT_EQ(b.r.baseDefaultsToSs, row.ssDefault) << row.base;
    EXPECT_EQ(b.r.segmentOverride, row.override_) << row.base;
  }
  // ESP as the index: a definite fault.
  Bound b;
  b.r.addressSizeCode = 2;
  b.r.mem0Base = kEncEax;
  b.r.mem0Index = kEncEsp;
  EXPECT_FALSE(bindMemoryOperand(&b.r));
  EXPECT_EQ(b.r.error, kEncodeNotEncodable);
}

// --- Tables -------------------------------------------------------------------------------

TEST(EncoderTables, WidthCodes) {
  initEncoderOnce();
  struct Row {
    u32 code, size;
    u16 bytes;
    bool accepted;
  } rows[] = {
      {40, 0, 16, true},  {40, 3, 16, true}, {40, 2, 8, false}, {49, 1, 2, true},
      {49, 2, 4, true},   {49, 3, 8, true},  {49, 2, 2, false}, {49, 0, 7, true},
      {57, 2, 3, true},   {63, 2, 100, true}, {64, 2, 1, true}, {64, 2, 2, false},
      {38, 2, 6, true},   {38, 3, 6, true},  {39, 3, 10, true}, {39, 0, 1, true},
      {37, 2, 64, true},  {6, 3, 1, true},   {51, 3, 2, true},  {77, 1, 32, true},
  };
  for (const Row& row : rows) {
    Bound b;
    b.r.operandSizeCode = (u16)row.size;
    b.r.memWidthBytes = row.bytes;
    EXPECT_EQ(checkMemoryWidth(&b.r, row.code), row.accepted ? 1 : 0)
        << "code " << row.code << " size " << row.size << " bytes " << row.bytes;
  }
  EXPECT_EQ(EncoderWidthTable[24][0], 864);
  EXPECT_EQ(EncoderWidthTable[53][3], 0);
  EXPECT_EQ(EncoderWidthTable[55][3], 192);
}

TEST(EncoderTables, OperandLayoutsAndFlags) {
  // The first lists, by shape, with the number of classes of each shape.
  struct Shape {
    u8 list[3];
    u32 count;
  } shapes[] = {{{16, 17, 0}, 204}, {{32, 16, 0}, 116}, {{16, 0, 0}, 72}, {{32, 0, 0}, 38},
                {{16, 17, 18}, 26}, {{17, 16, 0}, 11},  {{32, 16, 17}, 9}, {{32, 17, 0}, 4},
                {{32, 17, 18}, 4},  {{16, 33, 0}, 3},   {{16, 32, 0}, 1}};
  u32 empty = 0;
  for (u32 cls = 0; cls < kX86ClassCount; cls++) {
    if (cls == X86_IMUL) continue;
    const u8* l = X86ClassOperandLayout[cls][0];
    if (l[0] == 0) {
      empty++;
      continue;
    }
    bool found = false;
    for (Shape& s : shapes) {
      if (l[0] == s.list[0] && l[1] == s.list[1] && l[2] == s.list[2] && l[3] == 0) {
        s.count--;
        found = true;
      }
    }
    EXPECT_TRUE(found) << x86ClassName(cls);
    EXPECT_EQ(X86ClassOperandLayout[cls][1][0], 0) << x86ClassName(cls);
  }
  for (const Shape& s : shapes) EXPECT_EQ(s.count, 0u) << (int)s.list[0] << "," << (int)s.list[1];
  EXPECT_EQ(empty, 976u - 489u);
  EXPECT_EQ(X86ClassOperandLayout[X86_IMUL][0][0], 16);
  EXPECT_EQ(X86ClassOperandLayout[X86_IMUL][1][0], 17);
  EXPECT_EQ(X86ClassOperandLayout[X86_IMUL][2][2], 17);
  EXPECT_EQ(X86ClassOperandLayout[X86_RET_NEAR][0][0], 0);
  EXPECT_EQ(X86ClassOperandLayout[X86_ANDNPD][0][0], 17);

  // Relative branches: transfers that are neither calls nor returns.
  std::set<std::string> relative;
  for (u32 cls = 0; cls < kX86ClassCount; cls++) {
    u32 f = X86ClassFlagTable[cls];
    if ((f & kClassTransfer) && !(f & (kClassCall | kClassReturn))) relative.insert(x86ClassName(cls));
    if (f & (kClassCall | kClassReturn | kClassConditional)) {
      EXPECT_TRUE(f & kClassTransfer) << x86ClassName(cls);
    }
  }
  EXPECT_EQ(relative.size(), 22u);
  for (const char* n : {"JMP", "JMP_FAR", "JRCXZ", "LOOP", "JZ", "JNLE"}) EXPECT_TRUE(relative.count(n)) << n;
  EXPECT_EQ(X86ClassFlagTable[X86_CALL_NEAR], (u32)(kClassTransfer | kClassCall));
  EXPECT_EQ(X86ClassFlagTable[X86_IRETQ], (u32)(kClassTransfer | kClassReturn));
  EXPECT_EQ(X86ClassFlagTable[X86_LOOPNE], (u32)(kClassTransfer | kClassConditional));
  EXPECT_EQ(X86ClassFlagTable[X86_ADD], 0u);
  EXPECT_STREQ(x86ClassName(X86_CALL_NEAR), "CALL_NEAR");
  EXPECT_STREQ(x86ClassName(X86_LAST), "LAST");
  EXPECT_STREQ(x86ClassName(976), "");
}

TEST(EncoderTables, HostRegisterMapAndPatterns) {
  struct Row {
    u32 host, reg;
  } rows[] = {{2, kEncSt0}, {9, kEncSt0 + 7}, {10, kEncMm0}, {18, kEncRax}, {33, kEncRax + 15},
              {34, kEncEax}, {41, kEncEdi}, {50, kEncAx}, {66, kEncAl}, {82, kEncAh},
              {85, kEncBh}, {86, kEncXmm0}, {101, kEncXmm0 + 15}, {1641, kEncCs},
              {1642, kEncDs}, {1646, kEncGs}, {1647, kEncFlags}, {1648, kEncIp},
              {1657, kEncMxcsr}, {0, 0}, {1, 0}, {102, 0}, {1640, 0}, {1679, 0}, {1680, 0}};
  for (const Row& r : rows) EXPECT_EQ(hostRegMap(r.host), r.reg) << r.host;
  EXPECT_EQ(hostRegMap(1642), 134u);

  initEncoderOnce();
  EncoderRequest r = freshRequest();
  setOperandOrder(&r, 0, kOperandReg0);
  setOperandOrder(&r, 1, kOperandReg1);
  setOperandOrder(&r, 2, kOperandImm0);
  EXPECT_TRUE(matchOperandOrder(&r, kOrderRegRegImm));
  EXPECT_FALSE(matchOperandOrder(&r, kOrderRegReg));
  EXPECT_FALSE(matchOperandOrder(&r, kOrderRegRegImmImm));
  EXPECT_EQ(OperandOrderPatterns[kOrderFarImm].names[0], kOperandFarOffset);
  EXPECT_EQ(OperandOrderPatterns[kOrderEmpty].length, 0);
}

TEST(EncoderTables, InitialisationRunsOnce) {
  initEncoderOnce();
  ClassEncoderEntry saved = ClassEncoderTable[X86_ADD];
  ClassEncoderTable[X86_ADD] = {nullptr, nullptr};
  EXPECT_EQ(initEncoderOnce(), 0);
  initEncoderTables();
  EXPECT_EQ(ClassEncoderTable[X86_ADD].bind, nullptr);  // not filled again
  ClassEncoderTable[X86_ADD] = saved;
}

// Exactly the classes marked encodable in the class list have both
// operations, and there are 398 of them; every other class is answered 2.
TEST(EncoderTables, EveryEncodableClassHasItsOperations) {
  initEncoderOnce();
  u32 filled = 0;
  for (u32 cls = 0; cls < kX86ClassCount; cls++) {
    const ClassEncoderEntry& e = ClassEncoderTable[cls];
    bool has = e.bind != nullptr;
    filled += has;
    EXPECT_EQ(has, e.emit != nullptr) << x86ClassName(cls);
    EXPECT_EQ(has, X86ClassEncodable[cls] == 1) << x86ClassName(cls);
    if (!has) {
      EncoderRequest r = freshRequest();
      setRequestClass(&r, cls);
      u8 buf[16];
      u32 len;
      EXPECT_EQ(encodeInstruction(&r, buf, sizeof(buf), &len), 2u) << x86ClassName(cls);
    }
  }
  EXPECT_EQ(filled, 398u);
  // Each family registers its classes once.
  std::set<u32> seen;
  for (u32 f = 0; f < ClassEncoderFamilyCount; f++) {
    for (u32 i = 0; i < *ClassEncoderFamilies[f].count; i++) {
      EXPECT_TRUE(seen.insert(ClassEncoderFamilies[f].entries[i].cls).second)
          << x86ClassName(ClassEncoderFamilies[f].entries[i].cls);
    }
  }
  EXPECT_EQ(seen.size(), 398u);
}

TEST(EncoderTables, GeneratedFormTablesAreUpToDate) {
  std::string cmd = std::string("python3 ") + VELMORA_SOURCE_DIR +
                    "/x86enc/classes/gen_forms.py --check";
  EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
}

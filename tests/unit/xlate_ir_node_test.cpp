// IR nodes: the operand rule, every constructor's slot layout (sources,
// destinations, SubRegisterCodes, memory descriptor, immediates, sizes and
// access bits), the node list and the arena's chunk boundary.
#include <vector>

#include "tests/unit/xlate_support.h"

namespace {

// Checks how register operands, IR nodes and arena memory are laid out, by comparing results with
// tables of expected values and with pointers noted beforehand. Before a test body runs, the
// fixture resets the unit of the shared translator state and makes one empty block. The
// operand-rule test needs neither and stands outside the fixture. Constructor tests append nodes
// to the block and read them back, while the arena tests move the cursor by hand or take raw
// memory, so they depend on the state that the reset leaves behind.
class IrNodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    s = testTranslatorState();
    resetUnit(s);
    block = newBlockAtPc(0x8000);
    block->stateFlags &= (u8)~kBlockPendingLowering;
  }
  TranslatorThreadState* s;
  IrBlock* block;
};

// These must stay above kCtorCases: objects with run-time initialisation in one file are set up in
// order of definition, and the table copies their values.
const u32 r1 = guestCoreReg(1), r2 = guestCoreReg(2), r3 = guestCoreReg(3);
const u32 t0 = RegIdGprTemp0;
const u32 q0 = guestQReg(0), q1 = guestQReg(1), q2 = guestQReg(2);
const u32 s2 = guestSReg(2);
const u32 ebp = RegIdEbp, esi = RegIdEsi;
// Markers expected in operand slots instead of a register. A memory operand puts mk in the sources
// when read and in the destinations when written. i1 refers to the node's imm0 and i2 to its imm1,
// and none fills the slot of an absent base or index.
const u32 mk = RegIdMemory, i1 = RegIdImmediate, i2 = RegIdImmediate2, none = RegIdNone;

// One call of foldRegisterOperand: the id and size going in, then the id it must leave behind and
// the code it must return.
struct FoldCase {
  u32 id, size;
  // For general registers the codes add up by part: 1 for the low byte, 2 for the high byte, 3 for
  // 16 bits, 7 for 32 and 15 for 64. Vector registers use 1 for 32 bits, 3 for 64 and 15 for 128.
  // Code 0 means that no part is recorded.
  u32 storedId, code;
  const char* what;
};

// The rows cover both effects of folding. A partial name may be replaced by its parent, as AH at 8
// bits becomes EAX with code 2, or keep its own id, as SPL does with code 1. Parent and code are
// separate: number 58 at 16 bits becomes 42, yet its code is 0. Rows at 1124 and 1125 pin the
// upper end of the virtual range, where the code drops from 7 to 0.
const FoldCase kFoldCases[] = {
    {RegIdAl, kSize8, RegIdEax, 1, "AL is the low byte of EAX"},
    {RegIdAh, kSize8, RegIdEax, 2, "AH is the high byte of EAX"},
    {RegIdAx, kSize16, RegIdEax, 3, "AX is the low 16 bits of EAX"},
    {RegIdEsp, kSize32, RegIdEsp, 7, "ESP whole"},
    {makeRegId(67, 1), kSize8, RegIdEcx, 1, "CL"},
    {makeRegId(85, 1), kSize8, RegIdEbx, 2, "BH"},
    {makeRegId(57, 1), kSize16, RegIdEdi, 3, "DI"},
    {makeRegId(70, 1), kSize8, makeRegId(70, 1), 1, "SPL keeps its own id"},
    {makeRegId(73, 1), kSize8, makeRegId(73, 1), 1, "DIL keeps its own id"},
    {makeRegId(42, 1), kSize32, makeRegId(42, 1), 0, "a further 32-bit register has no code"},
    {makeRegId(58, 1), kSize16, makeRegId(42, 1), 0, "a further 16-bit register becomes its 32-bit one"},
    {makeRegId(81, 1), kSize8, makeRegId(49, 1), 0, "the last further 8-bit register"},
    {guestCoreReg(3), kSize8, guestCoreReg(3), 1, "virtual general, 8 bits"},
    {guestCoreReg(3), kSize16, guestCoreReg(3), 3, "virtual general, 16 bits"},
    {guestCoreReg(3), kSize32, guestCoreReg(3), 7, "virtual general, 32 bits"},
    {guestCoreReg(3), kSize64, guestCoreReg(3), 15, "virtual general, 64 bits"},
    {guestCoreReg(3), kSize128, guestCoreReg(3), 0, "virtual general, 128 bits has no part"},
    {guestSReg(0), kSize8, guestSReg(0), 0, "virtual vector, 8 bits has no part"},
    {guestSReg(0), kSize32, guestSReg(0), 1, "virtual vector, 32 bits"},
    {guestSReg(0), kSize64, guestSReg(0), 3, "virtual vector, 64 bits"},
    {guestSReg(0), kSize128, guestSReg(0), 15, "virtual vector, 128 bits"},
    {makeRegId(1124, 1), kSize32, makeRegId(1124, 1), 7, "the last virtual number"},
    {makeRegId(1125, 1), kSize32, makeRegId(1125, 1), 0, "beyond the virtual range: not a known host register"},
    {3264, kSize32, 3264, 0, "first virtual id, kind 0"},
    {hostXmm(2), kSize32, hostXmm(2), 15, "a host XMM register is whole"},
    {makeRegId(86, kRegKindAs128), kSize32, makeRegId(86, kRegKindAs128), 15, "kind 4"},
    {makeRegId(34, kRegKindAs32), kSize8, makeRegId(34, kRegKindAs32), 7, "kind 3"},
    {makeRegId(34, kRegKindAs16), kSize8, makeRegId(34, kRegKindAs16), 3, "kind 8"},
    {RegIdMxcsr, kSize32, RegIdMxcsr, 7, "MXCSR"},
    {RegIdSegDs, kSize16, RegIdSegDs, 0, "a segment register"},
    {RegIdImmediate, kSize32, RegIdImmediate, 0, "an immediate reference"},
};

TEST(IrOperandRule, FoldsToThePartAndTheParent) {
  for (const FoldCase& c : kFoldCases) {
    // The call rewrites the id through the pointer, so it gets a local copy and the table stays
    // unchanged.
    u32 id = c.id;
    EXPECT_EQ(foldRegisterOperand(&id, c.size), c.code) << c.what;
    EXPECT_EQ(id, c.storedId) << c.what;
  }
}

// One constructor call and the node it must make.
struct CtorCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table cannot capture anything; the fixture's
  // block reaches them as the argument.
  IrNode* (*make)(IrBlock*);
  // The two lists run in parallel. The test checks the node's count against sources alone and then
  // indexes sourceCodes with the same i, so a shorter code list would be read past its end.
  std::vector<u32> sources, sourceCodes;
  std::vector<u32> destinations, destinationCodes;
  // sizeCode and effective can differ: 64-bit irRR has 4 and 3, 8-bit irMI has 1 and 3. access and
  // address stay 0 in rows without a memory operand.
  u32 sizeCode, effective, access, address, memDescriptor, memBits;
  // When an instruction has both an immediate and a displacement, the immediate takes imm0 and the
  // displacement imm1; irMI expects 0x7F and 0x40. With a displacement alone, imm0 holds it.
  u32 imm0, imm1, prefix, segment;
};

// A memory operand adds three source slots in a row: base, index and displacement. In these rows
// memDescriptor equals 497 plus twice the slot number of the base, plus 1024 times the scale. For
// irMR the sources are mk, r1, ebp, esi, i1, so the base is in slot 2 and scale 4 gives 4 * 1024 +
// 501. An extra operand ahead of the base therefore changes the descriptor too: irS has its base
// in slot 0 and expects 497, irMRR in slot 3 and expects 503.
const CtorCase kCtorCases[] = {
    {"irOp", [](IrBlock* b) { return irOp(b, X86_NOP); }, {}, {}, {}, {}, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {"irR", [](IrBlock* b) { return irR(b, X86_PUSH, kSize32, r1); }, {r1}, {7}, {}, {}, 3, 3, 0, 0, 0, 0, 0, 0, 0, 0},
    {"irI", [](IrBlock* b) { return irI(b, X86_JMP, 5); }, {i1}, {0}, {}, {}, 3, 3, 0, 0, 0, 0, 5, 0, 0, 0},
    {"irD", [](IrBlock* b) { return irD(b, X86_POP, kSize32, r2); }, {}, {}, {r2}, {7}, 3, 3, 0, 0, 0, 0, 0, 0, 0, 0},
    {"irM", [](IrBlock* b) { return irM(b, X86_CMP, kSize32, ebp, 0, 0, 0x40, 0); },
     {mk, ebp, none, i1}, {0, 7, 7, 0}, {}, {}, 3, 3, 3, 3, 499, kMemReads, 0x40, 0, 0, 0},
    {"irMR scaled index and FS",
     [](IrBlock* b) { return irMR(b, X86_CMP, kSize16, ebp, esi, 4, 0x40, RegIdSegFs, r1); },
     {mk, r1, ebp, esi, i1}, {0, 3, 7, 7, 0}, {}, {}, 2, 2, 2, 3, 4 * 1024 + 501, kMemReads, 0x40, 0, 0, kSegFs},
    {"irMRLock", [](IrBlock* b) { return irMRLock(b, X86_XADD, kSize32, ebp, 0, 0, 8, 0, r1); },
     {mk, r1, ebp, none, i1}, {0, 7, 7, 7, 0}, {}, {}, 3, 3, 3, 3, 501, kMemReads, 8, 0, kPrefixLock, 0},
    {"irMRR", [](IrBlock* b) { return irMRR(b, X86_CMPXCHG, kSize32, ebp, 0, 0, 8, 0, r1, r2); },
     {mk, r1, r2, ebp, none, i1}, {0, 7, 7, 7, 7, 0}, {}, {}, 3, 3, 3, 3, 503, kMemReads, 8, 0, 0, 0},
    {"irMI keeps the immediate first", [](IrBlock* b) { return irMI(b, X86_CMP, kSize8, ebp, 0, 0, 0x40, 0, 0x7F); },
     {mk, i1, ebp, none, i2}, {0, 0, 7, 7, 0}, {}, {}, 1, 3, 1, 3, 501, kMemReads, 0x7F, 0x40, 0, 0},
    {"irRR 64-bit counts as 32", [](IrBlock* b) { return irRR(b, X86_CMP, kSize64, r1, r2); },
     {r1, r2}, {15, 15}, {}, {}, 4, 3, 0, 0, 0, 0, 0, 0, 0, 0},
    {"irRRV", [](IrBlock* b) { return irRRV(b, X86_PCMPEQB, kSize128, q0, q1); },
     {q0, q1}, {15, 15}, {}, {}, 6, 3, 0, 0, 0, 0, 0, 0, 0, 0},
    {"irRI", [](IrBlock* b) { return irRI(b, X86_CMP, kSize16, r1, 9); },
     {r1, i1}, {3, 0}, {}, {}, 2, 2, 0, 0, 0, 0, 9, 0, 0, 0},
    {"irDI", [](IrBlock* b) { return irDI(b, X86_MOV, kSize32, r1, 0x1234); },
     {i1}, {0}, {r1}, {7}, 3, 3, 0, 0, 0, 0, 0x1234, 0, 0, 0},
    {"irDR with AL", [](IrBlock* b) { return irDR(b, X86_MOV, kSize8, RegIdAl, r2); },
     {r2}, {1}, {RegIdEax}, {1}, 1, 3, 0, 0, 0, 0, 0, 0, 0, 0},
    {"irDRV", [](IrBlock* b) { return irDRV(b, X86_MOVD, kSize32, s2, r1); },
     {r1}, {7}, {s2}, {1}, 3, 3, 0, 0, 0, 0, 0, 0, 0, 0},
    {"irDRMixed", [](IrBlock* b) { return irDRMixed(b, X86_MOVZX, kSize32, r1, kSize8, r2); },
     {r2}, {1}, {r1}, {7}, 1, 3, 0, 0, 0, 0, 0, 0, 0, 0},
    {"irDM", [](IrBlock* b) { return irDM(b, X86_MOV, kSize32, r1, ebp, 0, 0, 0x40, 0); },
     {mk, ebp, none, i1}, {0, 7, 7, 0}, {r1}, {7}, 3, 3, 3, 3, 499, kMemReads, 0x40, 0, 0, 0},
    {"irDMExtend: destination from the larger size",
     [](IrBlock* b) { return irDMExtend(b, X86_MOVZX, kSize8, r1, kSize16, ebp, 0, 0, 0x40, 0); },
     {mk, ebp, none, i1}, {0, 7, 7, 0}, {r1}, {3}, 1, 3, 2, 3, 499, kMemReads, 0x40, 0, 0, 0},
    {"irDMWidth: destination from the size",
     [](IrBlock* b) { return irDMWidth(b, X86_MOVZX, kSize8, r1, kSize16, ebp, 0, 0, 0x40, 0); },
     {mk, ebp, none, i1}, {0, 7, 7, 0}, {r1}, {1}, 1, 3, 2, 3, 499, kMemReads, 0x40, 0, 0, 0},
    {"irSR", [](IrBlock* b) { return irSR(b, X86_MOV, kSize32, ebp, 0, 0, 0x40, 0, r1); },
     {r1, ebp, none, i1}, {7, 7, 7, 0}, {mk}, {0}, 3, 3, 3, 3, 499, kMemWrites, 0x40, 0, 0, 0},
    {"irSRWidth: source from the larger size",
     [](IrBlock* b) { return irSRWidth(b, X86_MOVQ, kSize64, ebp, 0, 0, 0x40, 0, kSize32, r1); },
     {r1, ebp, none, i1}, {15, 7, 7, 0}, {mk}, {0}, 3, 3, 4, 3, 499, kMemWrites, 0x40, 0, 0, 0},
    {"irSI", [](IrBlock* b) { return irSI(b, X86_MOV, kSize32, ebp, 0, 0, 0x40, 0, 0x1234); },
     {i1, ebp, none, i2}, {0, 7, 7, 0}, {mk}, {0}, 3, 3, 3, 3, 499, kMemWrites, 0x1234, 0x40, 0, 0},
    {"irS", [](IrBlock* b) { return irS(b, X86_SETZ, kSize8, ebp, 0, 0, 0x40, 0); },
     {ebp, none, i1}, {7, 7, 0}, {mk}, {0}, 1, 3, 1, 3, 497, kMemWrites, 0x40, 0, 0, 0},
    {"irSMR", [](IrBlock* b) { return irSMR(b, X86_ADD, kSize32, ebp, 0, 0, 0x40, 0, r1); },
     {mk, r1, ebp, none, i1}, {0, 7, 7, 7, 0}, {mk}, {0}, 3, 3, 3, 3, 501, kMemReads | kMemWrites, 0x40, 0, 0, 0},
    {"irSMI", [](IrBlock* b) { return irSMI(b, X86_OR, kSize16, ebp, 0, 0, 0x166, 0, 1); },
     {mk, i1, ebp, none, i2}, {0, 0, 7, 7, 0}, {mk}, {0}, 2, 2, 2, 3, 501, kMemReads | kMemWrites, 1, 0x166, 0, 0},
    {"irDRI", [](IrBlock* b) { return irDRI(b, X86_SHL, kSize32, r1, r2, 3); },
     {r2, i1}, {7, 0}, {r1}, {7}, 3, 3, 0, 0, 0, 0, 3, 0, 0, 0},
    {"irDRIV", [](IrBlock* b) { return irDRIV(b, X86_PSHUFD, kSize128, q0, q1, 0x1B); },
     {q1, i1}, {15, 0}, {q0}, {15}, 6, 3, 0, 0, 0, 0, 0x1B, 0, 0, 0},
    {"irDRIExtract: a vector source is whole",
     [](IrBlock* b) { return irDRIExtract(b, X86_PEXTRW, kSize16, r1, q0, 1); },
     {q0, i1}, {15, 0}, {r1}, {3}, 2, 3, 0, 0, 0, 0, 1, 0, 0, 0},
    {"irDRIExtract: a general source has no part",
     [](IrBlock* b) { return irDRIExtract(b, X86_PEXTRW, kSize16, r1, t0, 1); },
     {t0, i1}, {0, 0}, {r1}, {3}, 2, 3, 0, 0, 0, 0, 1, 0, 0, 0},
    {"irDRIJV lists only the second immediate",
     [](IrBlock* b) { return irDRIJV(b, X86_PALIGNR, kSize128, q0, q1, 0x11, 0x22); },
     {q1, i2}, {15, 0}, {q0}, {15}, 6, 3, 0, 0, 0, 0, 0x11, 0x22, 0, 0},
    {"irDRR", [](IrBlock* b) { return irDRR(b, X86_ADD, kSize32, r1, r2, r3); },
     {r2, r3}, {7, 7}, {r1}, {7}, 3, 3, 0, 0, 0, 0, 0, 0, 0, 0},
    {"irDRRV", [](IrBlock* b) { return irDRRV(b, X86_PADDD, kSize128, q0, q1, q2); },
     {q1, q2}, {15, 15}, {q0}, {15}, 6, 3, 0, 0, 0, 0, 0, 0, 0, 0},
    {"irDRRI", [](IrBlock* b) { return irDRRI(b, X86_SHLD, kSize32, r1, r2, r3, 5); },
     {r2, r3, i1}, {7, 7, 0}, {r1}, {7}, 3, 3, 0, 0, 0, 0, 5, 0, 0, 0},
    {"irDRRIV", [](IrBlock* b) { return irDRRIV(b, X86_CMPPS, kSize128, q0, q1, q2, 1); },
     {q1, q2, i1}, {15, 15, 0}, {q0}, {15}, 6, 3, 0, 0, 0, 0, 1, 0, 0, 0},
    {"irDRRIMixed: the second source by its own size",
     [](IrBlock* b) { return irDRRIMixed(b, X86_PINSRW, kSize128, q0, q1, kSize16, r1, 3); },
     {q1, r1, i1}, {15, 3, 0}, {q0}, {15}, 2, 3, 0, 0, 0, 0, 3, 0, 0, 0},
    {"irDMR", [](IrBlock* b) { return irDMR(b, X86_XADD, kSize32, ebp, 0, 0, 0x40, 0, r1, r2); },
     {mk, r2, ebp, none, i1}, {0, 7, 7, 7, 0}, {r1}, {7}, 3, 3, 3, 3, 501, kMemReads, 0x40, 0, 0, 0},
    {"irDRM", [](IrBlock* b) { return irDRM(b, X86_ADD, kSize32, ebp, 0, 0, 0x40, 0, r1, r2); },
     {r2, mk, ebp, none, i1}, {7, 0, 7, 7, 0}, {r1}, {7}, 3, 3, 3, 3, 501, kMemReads, 0x40, 0, 0, 0},
    {"irDRM into memory writes it too",
     [](IrBlock* b) { return irDRM(b, X86_ADD, kSize32, ebp, 0, 0, 0x40, 0, RegIdMemory, r2); },
     {r2, mk, ebp, none, i1}, {7, 0, 7, 7, 0}, {mk}, {0}, 3, 3, 3, 3, 501, kMemReads | kMemWrites, 0x40, 0, 0, 0},
    {"irDRMV absolute with DS",
     [](IrBlock* b) { return irDRMV(b, X86_PAND, kSize128, 0, 0, 0, 0x18001000, RegIdSegDs, q0, q1); },
     {q1, mk, none, none, i1}, {15, 0, 7, 7, 0}, {q0}, {15}, 6, 3, 6, 3, 501, kMemReads, 0x18001000, 0, 0, kSegDs},
    {"irDRMIV", [](IrBlock* b) { return irDRMIV(b, X86_CMPPS, kSize128, 0, 0, 0, 0x18001000, 0, q0, q1, 2); },
     {q1, mk, i1, none, none, i2}, {15, 0, 0, 7, 7, 0}, {q0}, {15}, 6, 3, 6, 3, 503, kMemReads, 2, 0x18001000, 0, 0},
    {"irDERR", [](IrBlock* b) { return irDERR(b, X86_MUL, kSize32, RegIdEax, RegIdEdx, RegIdEax, r1); },
     {RegIdEax, r1}, {7, 7}, {RegIdEax, RegIdEdx}, {7, 7}, 3, 3, 0, 0, 0, 0, 0, 0, 0, 0},
    {"irDERRR", [](IrBlock* b) { return irDERRR(b, X86_DIV, kSize32, RegIdEax, RegIdEdx, RegIdEax, RegIdEdx, r1); },
     {RegIdEax, RegIdEdx, r1}, {7, 7, 7}, {RegIdEax, RegIdEdx}, {7, 7}, 3, 3, 0, 0, 0, 0, 0, 0, 0, 0},
};

// The rows share one block, which simply grows, since the checks look at the returned node and not
// at the list.
TEST_F(IrNodeTest, ConstructorsLayTheirOperandsOut) {
  for (const CtorCase& c : kCtorCases) {
    // The rows run in one loop, so the trace is what tells which constructor a failure belongs to.
    SCOPED_TRACE(c.name);
    IrNode* n = c.make(block);
    // Counts are asserted before the slots are read, because the loops below index the node by the
    // table's lengths. A mismatch ends the whole test, so later rows are not run.
    ASSERT_EQ(irSourceCount(n), c.sources.size());
    ASSERT_EQ(irDestinationCount(n), c.destinations.size());
    for (size_t i = 0; i < c.sources.size(); i++) {
      EXPECT_EQ(irSource(n, (u32)i), c.sources[i]) << "source " << i;
      EXPECT_EQ(irSourceSubReg(n, (u32)i), c.sourceCodes[i]) << "source code " << i;
    }
    for (size_t j = 0; j < c.destinations.size(); j++) {
      EXPECT_EQ(irDestination(n, (u32)j), c.destinations[j]) << "destination " << j;
      EXPECT_EQ(irDestinationSubReg(n, (u32)j), c.destinationCodes[j]) << "destination code " << j;
    }
    EXPECT_EQ(n->sizeCode, c.sizeCode);
    EXPECT_EQ(n->effectiveSize, c.effective);
    EXPECT_EQ(n->accessSize, c.access);
    EXPECT_EQ(n->addressSize, c.address);
    EXPECT_EQ(n->memDescriptor, c.memDescriptor);
    EXPECT_EQ(n->memAccess, c.memBits);
    EXPECT_EQ(n->imm0, c.imm0);
    EXPECT_EQ(n->imm1, c.imm1);
    EXPECT_EQ(n->prefix, c.prefix);
    // The segment is read through an accessor and expected apart from the prefix: the FS row wants
    // kSegFs here while its prefix stays 0.
    EXPECT_EQ(irSegmentCode(n), c.segment);
    // Words of the later passes start at zero.
    EXPECT_EQ(n->flags, 0u);
    EXPECT_EQ(n->labelWord, 0u);
    for (u32 v : n->values) EXPECT_EQ(v, 0u);
  }
}

// The guest address is taken from the translator state when a node is made, so changing it between
// two calls must leave the earlier node as it was.
TEST_F(IrNodeTest, NodesJoinTheBlockTailWithTheGuestAddress) {
  s->nodeGuestAddress = 0x8010;
  IrNode* a = irOp(block, X86_NOP);
  s->nodeGuestAddress = 0xEEEEEEEE;
  IrNode* b = irI(block, X86_JMP, 1);
  // Made after both block nodes and before the checks, so that lastNode still being b shows that
  // this node did not join the block.
  IrNode* loose = irR(nullptr, X86_PUSH, kSize32, r1);
  EXPECT_EQ(firstNode(block), a);
  EXPECT_EQ(lastNode(block), b);
  EXPECT_EQ(a->link.next, &b->link);
  // The list is circular and its head is inside the block, so the last node links back to the head
  // and not to null.
  EXPECT_EQ(b->link.next, &block->nodes);
  EXPECT_EQ(a->guestAddress, 0x8010u);
  EXPECT_EQ(b->guestAddress, 0xEEEEEEEEu);
  EXPECT_EQ(a->blockId, block->id);
  EXPECT_EQ(a->x86Class, X86_NOP);
  // A node made without a block is in no list.
  EXPECT_EQ(loose->link.next, &loose->link);
  EXPECT_EQ(loose->blockId, 0u);
  EXPECT_EQ((uptr)a % 8, 0u);
  EXPECT_EQ((uptr)loose % 8, 0u);
}

// The object must end below the limit: one whose end would be the limit
// takes a new chunk.
TEST_F(IrNodeTest, AnObjectEndingAtTheLimitTakesANewChunk) {
  struct Case {
    // With 0 spare bytes the object would end exactly at the limit and must move to a new chunk;
    // with 4 it ends four bytes below and stays.
    u32 spare;  // bytes beyond the object's size before the limit
    bool sameChunk;
  };
  const Case cases[] = {{0, false}, {4, true}, {8, true}};
  for (const Case& c : cases) {
    // Without a chunk there would be no limit to place the cursor against.
    newGuestInsn();  // the arena has a chunk
    Arena* a = &s->nodeArena;
    // Saved because the arena's own limit changes with the chunk; an unchanged limit is the sign
    // that no new chunk was taken.
    u8* limit = a->limit;
    a->cursor = limit - sizeof(GuestInsn) - c.spare;
    u8* expected = a->cursor;
    GuestInsn* insn = newGuestInsn();
    EXPECT_EQ((u8*)insn == expected, c.sameChunk) << c.spare;
    EXPECT_EQ(a->limit == limit, c.sameChunk) << c.spare;
    // Must hold on both paths, so it reads the arena's current limit and not the saved one.
    EXPECT_LT((u8*)insn + sizeof(GuestInsn), a->limit);
  }
  // Nodes are 8-aligned: with 4 spare bytes past a node the aligned cursor
  // leaves it ending below the limit.
  Arena* a = &s->nodeArena;
  // Read again, since the loop may have left the arena in a different chunk.
  u8* limit = a->limit;
  // Rounding the cursor up by k bytes puts the node's end at limit - 4 + k, so the node fits only
  // if alignment costs fewer than 4 bytes here.
  a->cursor = limit - sizeof(IrNode) - 4;
  IrNode* n = irOp(block, X86_NOP);
  EXPECT_EQ(a->limit, limit);
  EXPECT_LT((u8*)n + sizeof(IrNode), limit);
}

// A request one byte over the usable size can fit in no chunk, so the arena leaves the step
// instead of returning a pointer. runUnitStep reports which way the step ended.
TEST_F(IrNodeTest, ARequestLargerThanAChunkEndsTheUnit) {
  // The lambda captures nothing, so it finds the arena through the current translator state and
  // not through the fixture's s.
  EXPECT_EQ(runUnitStep([] { arenaTake(&currentTranslatorState()->scratchArena, kArenaChunkUsable + 1, 4); }),
            kStepStackEscape);
  // An ordinary request straight afterwards returns normally, which shows that the escape left the
  // state usable and that the size alone caused it.
  EXPECT_EQ(runUnitStep([] { arenaTake(&currentTranslatorState()->scratchArena, 4096, 4); }), kStepReturned);
}

TEST_F(IrNodeTest, EmptiedArenasGiveTheirChunksBack) {
  // Fill more chunks than the pool holds; after emptying, the chunks that
  // came from the pool are handed out again.
  Arena* a = &s->scratchArena;
  // After the arena is emptied these pointers serve only for comparing addresses; the memory
  // behind them is no longer the arena's to use.
  std::vector<u8*> first;
  // The expected six chunks for six requests mean that 16000 bytes fit in a chunk once but not
  // twice. A larger chunk size would break the count below.
  for (int i = 0; i < 6; i++) first.push_back(arenaTake(a, 16000, 8));
  u32 chunks = 0;
  // The trailers form a ring through a->chunks, which is a list head and not a chunk, so the walk
  // stops there without counting it.
  for (ArenaChunkTrailer* t = a->chunks.next; t != &a->chunks; t = t->next) {
    EXPECT_EQ(t->owner, a);
    chunks++;
  }
  EXPECT_EQ(chunks, 6u);
  emptyArena(a);
  EXPECT_FALSE(arenaHasChunks(a));
  EXPECT_EQ(a->cursor, nullptr);
  // The first request from a chunk, with the same alignment as before, so a reused chunk yields
  // the same address as its earlier first request.
  u8* again = arenaTake(a, 16, 8);
  bool reused = false;
  // A match with any of the six is enough, so the test does not fix the order in which chunks are
  // handed out.
  for (u8* p : first) reused |= p == again;
  EXPECT_TRUE(reused);
}

}  // namespace

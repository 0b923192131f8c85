// The text form of hand-built units, against golden files in
// tests/unit/golden (VELMORA_UPDATE_GOLDEN=1 rewrites them): blocks with
// edges and IR nodes of every operand shape, and region blocks of decoded
// ARM and Thumb instructions.
#include <sys/mman.h>

#include "tests/unit/xlate_support.h"

namespace {

const u32 kGuestPage = 0x30000000;  // fixed, so that the text does not depend on where the test runs

std::string dumpUnit() {
  return dumpText([](IrText* t, void*) { dumpIrBlockList(t); }, nullptr);
}

class DumpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    s = testTranslatorState();
    resetUnit(s);
  }
  TranslatorThreadState* s;

  IrBlock* selectedBlock(u32 pc, u32 weight) {
    IrBlock* b = newBlockAtPc(pc);
    b->stateFlags = (u8)((b->stateFlags & ~kBlockPendingLowering) | kBlockSelected);
    b->weight = weight;
    appendToBlockList(b);
    return b;
  }
};

TEST_F(DumpTest, NodesAndEdges) {
  const u32 r0 = guestCoreReg(0), r1 = guestCoreReg(1), r2 = guestCoreReg(2);
  IrBlock* head = selectedBlock(0x8000, 100);
  IrBlock* left = selectedBlock(0x8008, 60);
  IrBlock* right = selectedBlock(0x8020, 40);
  IrBlock* join = selectedBlock(0x8030, 100);
  head->entryFlags = kBlockEntry;
  IrEdge* toRight = addIrEdge(head, right);
  toRight->flags = kEdgeJump;
  toRight->probability = 51;
  addIrEdge(head, left)->probability = 77;
  addIrEdge(left, join)->probability = 128;
  IrEdge* rj = addIrEdge(right, join);
  rj->flags = kEdgeJump;
  rj->probability = 128;
  IrEdge* back = addIrEdge(join, head);
  back->flags = kEdgeBack | kEdgeJump;
  back->probability = 100;

  s->nodeGuestAddress = 0x8000;
  irRI(head, X86_CMP, kSize32, r0, 0)->flags = kNodeFlagsUsed | kNodeFeedsFinalBranch;
  irI(head, X86_JZ, right->id)->flags = kNodeReadsFlags;
  s->nodeGuestAddress = 0x8008;
  irDRR(left, X86_ADD, kSize32, r1, r1, r2);
  irSR(left, X86_MOV, kSize32, RegIdEbp, 0, 0, 0x34, 0, r1);
  irDR(left, X86_MOV, kSize8, RegIdAl, r2);
  irDI(left, X86_MOV, kSize16, RegIdGprTemp0, 0xFFFF);
  s->nodeGuestAddress = 0x8020;
  irDM(right, X86_MOV, kSize32, RegIdGprTemp0 + kRegIdStep, RegIdEbp, RegIdEsi, 4, 0xFFFFFFF8, RegIdSegFs);
  irDMExtend(right, X86_MOVZX, kSize32, r0, kSize8, r1, 0, 0, 3, 0);
  irMRLock(right, X86_XADD, kSize32, r2, 0, 0, 0, 0, r0);
  irDRMV(right, X86_PAND, kSize128, 0, 0, 0, 0x18001000, RegIdSegDs, guestQReg(1), guestQReg(2));
  irDRIExtract(right, X86_PEXTRW, kSize16, r0, RegIdXmmTemp0, 3);
  irSMI(right, X86_OR, kSize16, RegIdEbp, 0, 0, 0x196, 0, 1);
  irI(right, X86_JMP, join->id);
  s->nodeGuestAddress = 0x8030;
  irDERR(join, X86_MUL, kSize32, RegIdEax, RegIdEdx, RegIdEax, r0);
  irDRV(join, X86_MOVD, kSize32, guestSReg(3), RegIdEax);
  irDRV(join, X86_MOVQ, kSize64, guestDReg(17), hostXmm(2));
  s->nodeGuestAddress = 0xEEEEEEEE;
  irI(join, X86_JMP, 0x1000005)->flags = kNodePatchableExit | kNodeRelocate | kNodeFixedBranch;
  expectGolden("xlate_dump_nodes", dumpUnit());
}

class DecodedDumpTest : public DumpTest {
 protected:
  void SetUp() override {
    DumpTest::SetUp();
    void* p = mmap((void*)(uptr)kGuestPage, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE,
                   -1, 0);
    if (p != (void*)(uptr)kGuestPage) GTEST_SKIP() << "fixed guest page unavailable";
    mapped = true;
  }
  void TearDown() override {
    if (mapped) munmap((void*)(uptr)kGuestPage, 4096);
  }
  bool mapped = false;

  // Fetches instructions from the page until the block ends or count are
  // taken.
  void fetchRun(const u16* halfwords, u32 count, u32 thumb, u32 insns) {
    memcpy((void*)(uptr)kGuestPage, halfwords, count * 2);
    resetUnit(s, thumb);
    IrBlock* b = newBlockAtPc(kGuestPage);
    appendToBlockList(b);
    u32 pc = kGuestPage;
    for (u32 i = 0; i < insns; i++) {
      GuestInsn* insn = fetchGuestInsn(b, pc);
      ASSERT_NE(insn, nullptr) << std::hex << pc;
      pc = guestInsnEndAddress(insn);
    }
  }
};

TEST_F(DecodedDumpTest, ArmRegion) {
  // movs r0, r1; ands r0, r1, #0xff000000; add r0, r1, r2, lsl r3;
  // ldr r0, [r1, #4]!; popne {r4, pc}; bl .+72; vadd.f64 d16, d1, d17;
  // mrc p15, 0, r0, c13, c0, 3; bx lr
  const u32 words[] = {0xE1B00001, 0xE21104FF, 0xE0810312, 0xE5B10004, 0x18BD8010,
                       0xEB000010, 0xEE710B21, 0xEE1D0F70, 0xE12FFF1E};
  fetchRun((const u16*)words, 2 * VM_ARRAY_SIZE(words), 0, VM_ARRAY_SIZE(words));
  expectGolden("xlate_dump_arm_region", dumpUnit());
}

TEST_F(DecodedDumpTest, ThumbRegion) {
  // movs r0, #1; beq .+8; ldmia.w r0, {r1, r2}; bl .+8; cbz r0, .+8;
  // blx r3; bx lr
  const u16 halfwords[] = {0x2001, 0xD002, 0xE890, 0x0006, 0xF000, 0xF802, 0xB110, 0x4798, 0x4770};
  fetchRun(halfwords, VM_ARRAY_SIZE(halfwords), 1, 7);
  expectGolden("xlate_dump_thumb_region", dumpUnit());
}

}  // namespace

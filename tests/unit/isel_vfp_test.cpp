// VFP and parallel-arithmetic lowering: each case is a short snippet,
// assembled with the cross assembler, decoded for translation and lowered
// into one block; the text of the unit's blocks (nodes with their flags,
// edges, the split blocks of the slow paths) is compared with the golden
// file tests/unit/golden/isel_vfp.txt (VELMORA_UPDATE_GOLDEN=1 rewrites it).
// Beside the golden text, a few properties are checked directly: those that
// mend faults of the straightforward lowering.
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/unit/xlate_support.h"
#include "xlate/isel/lower_vfp.h"
#include "xlate/isel/simd_pool.h"
#include "xlate/isel/vfp_helpers.h"

namespace {

struct Snippet {
  const char* name;
  const char* isa;     // "arm" or "thumb"
  u32 length, stride;  // the unit's vector length (1..8) and stride (1 or 2)
  const char* code;    // lines separated by ';'
  u32 liveAfter;       // flags live after every instruction (0xFF: all)
};

const Snippet kSnippets[] = {
    // Moves and transfers.
    {"vmov_core_pairs", "arm", 1, 1, "vmov s2, s3, r0, r1; vmov r2, r3, s4, s5; vmov d3, r4, r5; vmov r6, r7, d3", 0xFF},
    {"vmov_single_core", "thumb", 1, 1, "vmov s7, r3; vmov r4, s9", 0xFF},
    {"vmov_immediate_f64_words_differ", "arm", 1, 1, "vmov.f64 d5, #1.5", 0xFF},
    {"vmov_immediate_f32", "arm", 1, 1, "vmov.f32 s3, #-2.0", 0xFF},
    {"vmov_scalar_to_and_from", "arm", 1, 1,
     "vmov.32 d3[1], r2; vmov.16 d1[3], r0; vmov.8 d2[5], r1; vmov.32 r0, d3[0]; vmov.32 r0, d2[0]; "
     "vmov.u16 r1, d1[3]; vmov.s16 r1, d1[3]; vmov.s8 r2, d4[7]",
     0xFF},
    // Short vectors.
    {"vadd_len1", "arm", 1, 1, "vadd.f32 s8, s8, s16", 0xFF},
    {"vadd_len3_stride1", "arm", 3, 1, "vadd.f32 s8, s8, s16", 0xFF},
    {"vadd_len3_scalar_dest", "arm", 3, 1, "vadd.f32 s2, s8, s16", 0xFF},
    {"vadd_len3_scalar_m", "arm", 3, 1, "vadd.f32 s8, s10, s3", 0xFF},
    {"vmov_len3_stride2_wraps", "thumb", 3, 2, "vmov.f32 s14, s22", 0xFF},
    // Arithmetic.
    {"vsub_f64_dest_is_m", "arm", 1, 1, "vsub.f64 d0, d1, d0", 0xFF},
    {"vmul_f64_dest_is_m", "arm", 1, 1, "vmul.f64 d0, d1, d0", 0xFF},
    {"vdiv_f32", "thumb", 1, 1, "vdiv.f32 s0, s1, s2", 0xFF},
    {"vmla_family", "arm", 1, 1,
     "vmla.f32 s0, s1, s2; vmls.f32 s0, s1, s2; vnmla.f64 d0, d1, d2; vnmls.f32 s0, s1, s2; vnmul.f32 s0, s1, s2",
     0xFF},
    {"vabs_vneg_vsqrt", "arm", 1, 1, "vabs.f32 s0, s1; vneg.f64 d0, d1; vsqrt.f32 s0, s1", 0xFF},
    // Compares.
    {"vcmp_nibble_live", "arm", 1, 1, "vcmp.f32 s0, s1", 0xFF},
    {"vcmp_result_dead_still_compares", "arm", 1, 1, "vcmpe.f64 d0, #0", 0x00},
    {"vcmp_vmrs_apsr_only_z", "arm", 1, 1, "vcmp.f32 s0, s1; vmrs APSR_nzcv, fpscr", 0x01},
    {"vcmp_vmrs_apsr_all", "thumb", 1, 1, "vcmpe.f32 s0, #0; vmrs APSR_nzcv, fpscr", 0xFF},
    // FPSCR transfers.
    {"vmsr", "arm", 1, 1, "vmsr fpscr, r0", 0xFF},
    {"vmrs_core", "arm", 1, 1, "vmrs r1, fpscr", 0xFF},
    {"vmrs_apsr_none_live", "arm", 1, 1, "vmrs APSR_nzcv, fpscr", 0x00},
    {"vmrs_apsr_v_live", "arm", 1, 1, "vmrs APSR_nzcv, fpscr", 0x08},
    // Conversions.
    {"vcvt_precision", "arm", 1, 1, "vcvt.f64.f32 d0, s3; vcvt.f32.f64 s1, d2", 0xFF},
    {"vcvt_s32_f32", "arm", 1, 1, "vcvt.s32.f32 s0, s1", 0xFF},
    {"vcvtr_u32_f64", "arm", 1, 1, "vcvtr.u32.f64 s0, d1", 0xFF},
    {"vcvt_f64_s32_d_form", "arm", 1, 1, "vcvt.f64.s32 d0, s3", 0xFF},
    {"vcvt_f32_u32", "thumb", 1, 1, "vcvt.f32.u32 s2, s2", 0xFF},
    {"vcvt_fixed", "arm", 1, 1, "vcvt.s32.f32 s2, s2, #16; vcvt.f64.u16 d3, d3, #4", 0xFF},
    {"vcvt_half", "arm", 1, 1, "vcvtt.f16.f32 s2, s3; vcvtb.f32.f16 s4, s5", 0xFF},
    // Parallel arithmetic.
    {"uadd8_ge_read", "arm", 1, 1, "uadd8 r0, r1, r2", 0xFF},
    {"uadd8_ge_dead", "arm", 1, 1, "uadd8 r0, r1, r2", 0x00},
    {"ssub16_ge_read", "thumb", 1, 1, "ssub16 r0, r1, r2", 0xFF},
    {"sasx_usax_ge", "arm", 1, 1, "sasx r0, r1, r2; usax r3, r4, r5", 0xFF},
    {"halving_forms", "arm", 1, 1,
     "uhadd8 r0, r1, r2; shadd8 r0, r1, r2; shadd16 r0, r1, r2; uhsub16 r0, r1, r2; shsub8 r0, r1, r2; "
     "shasx r0, r1, r2; uhsax r0, r1, r2",
     0x00},
    {"qadd_qdadd", "arm", 1, 1, "qadd r0, r1, r2; qdsub r3, r4, r5", 0x00},
    {"saturating_lanes", "thumb", 1, 1, "qadd16 r0, r1, r2; uqsub8 r0, r1, r2; qasx r0, r1, r2", 0x00},
    {"usada8_sel", "arm", 1, 1, "usada8 r0, r1, r2, r3; sel r4, r5, r6", 0xFF},
};

// Assembles the snippet; empty when the cross tools are missing.
std::vector<u8> assemble(const Snippet& s) {
  char dir[] = "/tmp/isel_vfp_XXXXXX";
  if (!mkdtemp(dir)) return {};
  std::string base = dir, src = base + "/s.s", obj = base + "/s.o", bin = base + "/s.bin";
  FILE* f = fopen(src.c_str(), "w");
  fprintf(f, ".syntax unified\n.arch armv7-a\n.fpu neon\n.%s\n", s.isa);
  std::string code = s.code;
  for (char& c : code)
    if (c == ';') c = '\n';
  fprintf(f, "%s\n", code.c_str());
  fclose(f);
  std::string cmd = "arm-linux-gnueabihf-as -o " + obj + " " + src + " && arm-linux-gnueabihf-objcopy -O binary -j .text " +
                    obj + " " + bin;
  std::vector<u8> bytes;
  if (system(cmd.c_str()) == 0) {
    FILE* in = fopen(bin.c_str(), "rb");
    int c;
    while (in && (c = fgetc(in)) != EOF) bytes.push_back((u8)c);
    if (in) fclose(in);
  }
  std::string rm = "rm -rf " + base;
  if (system(rm.c_str()) != 0) return bytes;
  return bytes;
}

// Guest code lives in a page of its own; guest addresses are host
// addresses.
u8* codePage() {
  static u8* page = (u8*)mmap((void*)0x30000000, 4096, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  return page;
}

struct Lowered {
  std::string text;
  u16 unitFlags;
  int result;
};

// Decodes the snippet into one block and lowers it with the unit's vector
// parameters; the text of every block of the unit.
Lowered lowerSnippet(const Snippet& sn, const std::vector<u8>& bytes) {
  TranslatorThreadState* s = testTranslatorState();
  bool thumb = sn.isa[0] == 't';
  resetUnit(s, thumb);
  memset(codePage(), 0, 4096);
  memcpy(codePage(), bytes.data(), bytes.size());
  u32 start = (u32)(uptr)codePage();
  s->vfpLength = (u8)sn.length;
  s->vfpStride = (u8)sn.stride;
  s->lazyFlags = kLazyFlagsAtStart;
  s->carryPending = 0;
  s->largeUnit = 0;
  Lowered out{};
  out.result = runUnitStep([&] {
    IrBlock* block = newBlockAtPc(start);
    appendToBlockList(block);
    for (u32 a = start; a < start + bytes.size();) {
      GuestInsn* insn = fetchGuestInsn(block, a);
      ASSERT_NE(insn, nullptr) << sn.name << " at +" << (a - start);
      insn->liveAfter = sn.liveAfter == 0xFF ? 0x3F : sn.liveAfter;
      a += insnLength(insn);
    }
    s->loweredFirst = firstInsn(block);
    s->loweredLast = lastInsn(block);
    GuestInsn* insns[64];
    u32 n = 0;
    for (GuestInsn* i = s->loweredFirst;; i = insnOfLink(i->link.next)) {
      insns[n++] = i;
      if (i == s->loweredLast) break;
    }
    listInit(&block->nodes);
    block->stateFlags &= (u8)~kBlockPendingLowering;
    IrBlock* current = block;
    for (u32 k = 0; k < n; k++) {
      GuestInsn* insn = insns[k];
      s->nextGprTemp = RegIdGprTemp0;
      s->nextXmmTemp = RegIdXmmTemp0;
      s->nextScratchSlot = 0;
      s->nodeGuestAddress = guestInsnAddress(insn);
      if (insn->decodeClass == 30) {
        GuestInsn* last = lowerVfp(insn, &current);
        while (insns[k] != last) k++;
      } else if (insn->decodeClass == 19 || insn->decodeClass == 20) {
        lowerParallelArith(insn, &current);
      } else {
        ADD_FAILURE() << sn.name << ": class " << (u32)insn->decodeClass;
      }
    }
  });
  static char buffer[1 << 18];
  IrText t;
  irTextInit(&t, buffer, sizeof buffer);
  dumpIrBlockList(&t);
  out.text = std::string(buffer, t.length);
  // Host addresses differ from run to run: the code page and the pool.
  auto replaceHex = [&](u32 from, u32 to, const char* name) {
    for (u32 a = from; a < to; a++) {
      char hex[16];
      snprintf(hex, sizeof hex, "0x%x", a);
      std::string h = hex, repl = std::string(name) + "+" + std::to_string(a - from);
      for (size_t p; (p = out.text.find(h)) != std::string::npos;) {
        size_t e = p + h.size();
        if (e < out.text.size() && isxdigit((unsigned char)out.text[e])) break;
        out.text.replace(p, h.size(), repl);
      }
    }
  };
  u32 pool = (u32)(uptr)&SimdPool;
  replaceHex(pool, pool + sizeof(SimdConstantPool), "pool");
  struct Named {
    const void* address;
    const char* name;
  };
  const Named helpers[] = {{(const void*)&vfpRedoScalar, "vfpRedoScalar"},
                           {(const void*)&vfpCvtFixedSingle, "vfpCvtFixedSingle"},
                           {(const void*)&vfpCvtFixedDouble, "vfpCvtFixedDouble"},
                           {(const void*)&vfpCvtHalfToSingle, "vfpCvtHalfToSingle"},
                           {(const void*)&vfpCvtSingleToHalf, "vfpCvtSingleToHalf"}};
  for (const Named& h : helpers) {
    char hex[24];
    snprintf(hex, sizeof hex, "#0x%x", (u32)(uptr)h.address);
    for (size_t p; (p = out.text.find(hex)) != std::string::npos;) out.text.replace(p, strlen(hex), h.name);
  }
  out.unitFlags = s->unitFlags;
  return out;
}

class IselVfpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<u8> probe = assemble(kSnippets[0]);
    if (probe.empty()) GTEST_SKIP() << "the ARM cross assembler is missing";
  }
};

TEST_F(IselVfpTest, LoweringsMatchTheGoldenText) {
  std::string all;
  for (const Snippet& sn : kSnippets) {
    std::vector<u8> bytes = assemble(sn);
    ASSERT_FALSE(bytes.empty()) << sn.name;
    Lowered l = lowerSnippet(sn, bytes);
    EXPECT_EQ(l.result, kStepReturned) << sn.name;
    char head[160];
    snprintf(head, sizeof head, "== %s (%s, length %u, stride %u, unit flags 0x%x)\n", sn.name, sn.isa, sn.length,
             sn.stride, l.unitFlags);
    all += head + l.text + "\n";
  }
  expectGolden("isel_vfp", all);
}

const Snippet* findSnippet(const char* name) {
  for (const Snippet& sn : kSnippets)
    if (std::string(sn.name) == name) return &sn;
  return nullptr;
}

std::string lowered(const char* name) {
  const Snippet* sn = findSnippet(name);
  return lowerSnippet(*sn, assemble(*sn)).text;
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = 0; (p = text.find(what, p)) != std::string::npos; p += what.size()) n++;
  return n;
}

TEST_F(IselVfpTest, VmsrKeepsEveryExceptionMasked) {
  std::string t = lowered("vmsr");
  EXPECT_NE(t.find("OR.32 t0 <- t0, #0x1f80"), std::string::npos) << t;
  // No enable bit of the FPSCR reaches a mask bit.
  EXPECT_EQ(t.find("#0x8000 "), std::string::npos) << t;
  EXPECT_EQ(t.find("#0x1e00"), std::string::npos) << t;
}

TEST_F(IselVfpTest, DeadCompareStillRaisesItsFlags) {
  // Once on the fast path and once in the slow block of a denormal
  // operand; only the slow block saves and restores the MXCSR around it.
  std::string t = lowered("vcmp_result_dead_still_compares");
  EXPECT_EQ(count(t, "COMISD"), 2u) << t;
  EXPECT_EQ(count(t, "fpscrNzcv"), 0u);
  EXPECT_EQ(count(t, "STMXCSR"), 1u) << t;
  size_t fast = t.find("COMISD"), save = t.find("STMXCSR");
  EXPECT_LT(t.find("JNZ"), fast) << t;  // the denormal tests come first
  EXPECT_LT(fast, save) << t;
  EXPECT_LT(save, t.find("COMISD", fast + 1)) << t;
  EXPECT_LT(t.find("COMISD", fast + 1), t.find("LDMXCSR")) << t;
}

TEST_F(IselVfpTest, UnsignedRoundingConversionKeepsTiesToEven) {
  // The value above 2147483647 is reduced by the even 2^31, never by the odd
  // 2147483647.0, before the rounding conversion.
  std::string t = lowered("vcvtr_u32_f64");
  EXPECT_NE(t.find("SUBSD"), std::string::npos) << t;
  u32 twoPow31 = (u32)(uptr)&SimdPool.f64TwoPow31;
  char ref[64];
  snprintf(ref, sizeof ref, "pool+%u", twoPow31 - (u32)(uptr)&SimdPool);
  EXPECT_NE(t.find(ref), std::string::npos) << t;
  EXPECT_NE(t.find("ADD.32 t0 <- t0, #0x80000000"), std::string::npos) << t;
}

TEST_F(IselVfpTest, NanAndDenormalCasesLeaveForTheInterpreterRoutine) {
  // Every rounded operation tests the flush-to-zero mode before it and
  // its result after it (its operands are not tested: without FZ a special
  // operand either gives a special result or is computed alike, its DE
  // being no IDC), and all tests lead to one slow block; the operand order
  // of the guest instruction reaches it unchanged (no operand swap), and
  // the destination (here an operand) is written only after the result's
  // test. The result's tests are a NaN (the result unordered with itself)
  // and the smallest normal's exponent, which a zero does not have: no
  // test of the fast path looks for a zero. The fast path reads no MXCSR.
  // The slow block saves the MXCSR, tries the operation again with exact
  // tests of operands and result, each a jump to the redo block, which
  // restores the MXCSR and calls the interpreter's routine.
  std::string t = lowered("vmul_f64_dest_is_m");
  EXPECT_EQ(count(t, "CALL_NEAR"), 1u) << t;
  EXPECT_EQ(count(t, "STMXCSR"), 1u) << t;
  EXPECT_EQ(count(t, "LDMXCSR"), 1u) << t;
  EXPECT_EQ(count(t, "JNB."), 1u) << t;  // flush-to-zero
  EXPECT_EQ(count(t, "JZ."), 2u) << t;   // the retry's operand tests (denormals)
  EXPECT_EQ(count(t, "JNZ"), 1u) << t;   // the retry's test of a zero that may be flushed
  EXPECT_EQ(count(t, "JB."), 4u) << t;   // the result's NaN and smallest-normal compares, twice
  char fz[48];
  snprintf(fz, sizeof fz, "CMP.8 [EBP+0x%x], #0x80", CPU_OFF(mxcsrImage) + 1);
  const std::string mulText = "MULSD.64 vt0:64 <- vt0:64, D0:64";
  size_t mul = t.find(mulText);
  ASSERT_NE(mul, std::string::npos) << t;
  EXPECT_LT(t.find(fz), t.find("JNB.")) << t;
  EXPECT_LT(t.find("JNB."), mul) << t;
  EXPECT_GT(t.find("PEXTRW"), mul) << t;  // no operand test before the operation
  size_t nan = t.find("UCOMISD.64 vt0:64, vt0:64"), firstJb = t.find("JB."), secondJb = t.find("JB.", firstJb + 1);
  EXPECT_GT(nan, mul) << t;
  EXPECT_LT(nan, firstJb) << t;
  // The smallest normal's exponent: the top 16 bits doubled, less the
  // doubled exponent 1, below it.
  EXPECT_LT(t.find("LEA.32 t0 <- [t0*2+0xffe0]"), secondJb) << t;
  EXPECT_GT(t.find("MOVQ.64 D0:64 <- vt0:64"), secondJb) << t;
  size_t save = t.find("STMXCSR"), retryMul = t.find(mulText, save), restore = t.find("LDMXCSR");
  EXPECT_GT(save, secondJb) << t;
  EXPECT_NE(retryMul, std::string::npos) << t;
  EXPECT_GT(restore, retryMul) << t;
  EXPECT_GT(t.find("vfpRedoScalar"), restore) << t;
}

}  // namespace

namespace {

TEST(VectorStateCheck, FailedCheckStoresTheFlagWordAndTheGuestSpBeforeLeaving) {
  TranslatorThreadState* s = testTranslatorState();
  resetUnit(s);
  IrBlock* b = newBlockAtPc(0x8000);
  b->stateFlags &= (u8)~kBlockPendingLowering;
  lowerVectorStateCheckExit(b, 0x8000);
  std::string t = dumpText([](IrText* x, void* blk) { dumpIrBlock(x, (IrBlock*)blk); }, b);
  char flags[48], r13[48], r15[64];
  snprintf(flags, sizeof flags, "MOV.32 [EBP+0x%x] <- EAX", CPU_OFF(flags));
  snprintf(r13, sizeof r13, "MOV.32 [EBP+0x%x] <- ESP", CPU_OFF(r) + 13 * 4);
  snprintf(r15, sizeof r15, "MOV.32 [EBP+0x%x] <- #0x8000", CPU_OFF(r) + 15 * 4);
  size_t pFlags = t.find(flags), pR13 = t.find(r13), pR15 = t.find(r15), pJmp = t.find("JMP");
  ASSERT_NE(pFlags, std::string::npos) << t;
  ASSERT_NE(pR13, std::string::npos) << t;
  ASSERT_NE(pR15, std::string::npos) << t;
  ASSERT_NE(pJmp, std::string::npos) << t;
  char saved[48];
  snprintf(saved, sizeof saved, "MOV.32 [EBP+0x%x] <- #0x1", AREA_OFF(guestSpSaved));
  EXPECT_NE(t.find(saved), std::string::npos) << t;
  EXPECT_LT(pFlags, pJmp);
  EXPECT_LT(pR13, pJmp);
  IrNode* last = lastNode(b);
  EXPECT_EQ(last->x86Class, X86_JMP);
  EXPECT_EQ(last->flags & (kNodeFixedBranch | kNodeRelocate), (u32)(kNodeFixedBranch | kNodeRelocate));
}

}  // namespace

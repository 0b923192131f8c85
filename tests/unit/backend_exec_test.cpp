// Hand-built units run in-process: straight code, a loop, a diamond and
// many exits, under register pressure, through the whole back end and the
// emitter, with the emitted code mapped executable and entered with a guest
// thread block. Every case runs under five configurations of the back end
// (as built; the global allocator forced; value tracking off; the clean-up
// off; all three) and must give the same guest state in each.
#include "tests/unit/backend_configs.h"
#include "tests/unit/backend_support.h"

using namespace bt;

namespace {

u32 r(u32 n) { return guestCoreReg(n); }
u32 t(u32 n) { return RegIdGprTemp0 + kRegIdStep * n; }
u32 vt(u32 n) { return RegIdXmmTemp0 + kRegIdStep * n; }
u32 home(u32 n) { return homeOfCoreReg(n); }

// A value that must be in its home after the write (as the register
// mapping places these stores).
void storeHome(IrBlock* b, u32 n) { irSR(b, X86_MOV, kSize32, EBP, 0, 0, home(n), DS, r(n)); }

struct ExecCase {
  const char* name;
  void (*build)(Unit& u);
  void (*setup)(GuestBlock& g);
  void (*check)(GuestBlock& g, u32 exit);
};

// r2 = r0 + r1, r3 = r2 << 3.
void buildStraight(Unit& u) {
  u.s->liveMapMask = 0x3;
  IrBlock* b = u.block(0x8000, 100, true);
  irDRR(b, X86_ADD, kSize32, r(2), r(0), r(1));
  storeHome(b, 2);
  irDRI(b, X86_SHL, kSize32, r(3), r(2), 3);
  storeHome(b, 3);
  u.exitJump(b, 0x8010);
}

// r2 = sum of 1..r1 by a loop that counts r1 down.
void buildLoop(Unit& u) {
  u.s->liveMapMask = 0x2;
  u.s->unitFlags |= kUnitHasLoop;
  IrBlock* b0 = u.block(0x8000, 100, true);
  IrBlock* b1 = u.block(0x8004, 100);
  IrBlock* b2 = u.block(0x8010, 100);
  b1->loopMembers = 1;
  irDI(b0, X86_MOV, kSize32, r(2), 0);
  u.edge(b0, b1);
  irDRR(b1, X86_ADD, kSize32, r(2), r(2), r(1));
  irDRI(b1, X86_SUB, kSize32, r(1), r(1), 1)->flags |= kNodeFlagsUsed;
  u.jumpTo(b1, b1, X86_JNZ);
  u.edge(b1, b1, kEdgeBack | kEdgeJump);
  u.edge(b1, b2);
  storeHome(b2, 1);
  storeHome(b2, 2);
  u.exitJump(b2, 0x8014);
}

// r1 = r0 < 10 ? r0 * 3 : r0 - 10, through a diamond; exits report which way.
void buildDiamond(Unit& u) {
  u.s->liveMapMask = 0x1;
  IrBlock* head = u.block(0x8000, 100, true);
  IrBlock* small = u.block(0x8008, 50);
  IrBlock* large = u.block(0x8010, 50);
  IrBlock* join = u.block(0x8018, 100);
  irRI(head, X86_CMP, kSize32, r(0), 10)->flags |= kNodeFlagsUsed;
  u.jumpTo(head, large, X86_JNL);
  u.edge(head, large, kEdgeJump);
  u.edge(head, small);
  irDRR(small, X86_ADD, kSize32, t(0), r(0), r(0));
  irDRR(small, X86_ADD, kSize32, r(1), t(0), r(0));
  u.jumpTo(small, join);
  u.edge(small, join, kEdgeJump);
  irDRI(large, X86_SUB, kSize32, r(1), r(0), 10);
  u.edge(large, join);
  storeHome(join, 1);
  irRI(join, X86_TEST, kSize32, r(1), 1)->flags |= kNodeFlagsUsed;
  IrBlock* odd = u.block(0x8020, 50);
  IrBlock* even = u.block(0x8028, 50);
  u.jumpTo(join, even, X86_JZ);
  u.edge(join, even, kEdgeJump);
  u.edge(join, odd);
  u.exitJump(odd, 0x9001);
  u.exitJump(even, 0x9002);
}

// Twelve temporaries live at once: more than the host registers, so some
// live in spill slots; bytes and 16-bit parts among them.
void buildPressure(Unit& u) {
  u.s->liveMapMask = 0x7;
  IrBlock* b = u.block(0x8000, 100, true);
  for (u32 i = 0; i < 12; i++) irDRI(b, X86_ADD, kSize32, t(i), r(i % 3), i * 17 + 1);
  // Byte and halfword uses of the spilled ones.
  irDRMixed(b, X86_MOVZX, kSize32, t(12), kSize8, t(5));
  irDRMixed(b, X86_MOVZX, kSize32, t(13), kSize16, t(9));
  irDRR(b, X86_XOR, kSize8, t(7), t(7), t(2));
  irDRR(b, X86_ADD, kSize32, r(4), t(0), t(1));
  for (u32 i = 2; i < 14; i++) irDRR(b, X86_ADD, kSize32, r(4), r(4), t(i));
  storeHome(b, 4);
  irDRR(b, X86_IMUL, kSize32, r(5), t(3), t(11));
  storeHome(b, 5);
  u.exitJump(b, 0x8100);
}

// Instruction selection's explicit ECX: a count put in ECX survives the
// rewriter borrowing ECX for spilled registers between.
void buildShiftByCl(Unit& u) {
  u.s->liveMapMask = 0x3;
  IrBlock* b = u.block(0x8000, 100, true);
  for (u32 i = 0; i < 8; i++) irDRI(b, X86_ADD, kSize32, t(i), r(0), i);
  irDR(b, X86_MOV, kSize32, ECX, r(1));
  for (u32 i = 0; i < 8; i++) irDRR(b, X86_SHL, kSize32, t(i), t(i), CL);
  irDR(b, X86_MOV, kSize32, r(2), t(0));
  for (u32 i = 1; i < 8; i++) irDRR(b, X86_XOR, kSize32, r(2), r(2), t(i));
  storeHome(b, 2);
  u.exitJump(b, 0x8100);
}

// Guest flags: a compare's flags captured into the flag word (AH by LAHF,
// V by SETO into AL) before the exit.
void buildFlags(Unit& u) {
  u.s->liveMapMask = 0x3;
  IrBlock* b = u.block(0x8000, 100, true);
  irRR(b, X86_CMP, kSize32, r(0), r(1))->flags |= kNodeFlagsUsed;
  irD(b, X86_LAHF, kSize8, RegIdAh)->flags |= kNodeReadsFlags;
  irD(b, X86_SETO, kSize8, AL)->flags |= kNodeReadsFlags;
  irOp(b, X86_CMC);
  u.exitJump(b, 0x8100);
}

// Scalar single arithmetic on guest S registers and XMM temporaries, more
// than the seven XMM registers live at once.
void buildVector(Unit& u) {
  u.s->unitFlags |= kUnitVectorRegs;
  IrBlock* b = u.block(0x8000, 100, true);
  for (u32 i = 0; i < 10; i++) irDMWidth(b, X86_MOVD, kSize32, vt(i), kSize32, EBP, 0, 0, kHomeD0 + 4 * (i % 4), DS);
  irDRRV(b, X86_ADDSS, kSize32, guestSReg(8), vt(0), vt(1));
  for (u32 i = 2; i < 10; i++) irDRRV(b, X86_ADDSS, kSize32, guestSReg(8), guestSReg(8), vt(i));
  irDRRV(b, X86_MULSS, kSize32, guestSReg(9), vt(9), vt(3));
  irSR(b, X86_MOVD, kSize32, EBP, 0, 0, kHomeD0 + 4 * 8, DS, guestSReg(8));
  irSR(b, X86_MOVD, kSize32, EBP, 0, 0, kHomeD0 + 4 * 9, DS, guestSReg(9));
  u.exitJump(b, 0x8100);
}

// 22 exits: a chain of compares of r0 with 0..20, each taken one leaving
// through its own exit with its own r1; the chain's end is the 22nd.
void buildManyExits(Unit& u) {
  u.s->liveMapMask = 0x1;
  IrBlock* chain[22];
  IrBlock* hits[21];
  for (u32 k = 0; k < 22; k++) chain[k] = u.block(0x8000 + 8 * k, 90, k == 0);
  for (u32 k = 0; k < 21; k++) hits[k] = u.block(0x9000 + 8 * k, 10);
  for (u32 k = 0; k < 21; k++) {
    irRI(chain[k], X86_CMP, kSize32, r(0), k)->flags |= kNodeFlagsUsed;
    u.jumpTo(chain[k], hits[k], X86_JZ);
    u.edge(chain[k], hits[k], kEdgeJump);
    u.edge(chain[k], chain[k + 1]);
  }
  for (u32 k = 0; k < 21; k++) {
    irDI(hits[k], X86_MOV, kSize32, r(1), 100 + k);
    storeHome(hits[k], 1);
    u.exitJump(hits[k], 0xB000 + k);
  }
  irDI(chain[21], X86_MOV, kSize32, r(1), 999);
  storeHome(chain[21], 1);
  u.exitJump(chain[21], 0xBFFF);
}

// Conditional moves with a memory source, built as selection builds them
// (old destination first, then the memory operand): r2 from a word of
// data when r0 equals r1, r3 from r5's home when not, and a temporary
// that only the two moves define (one of them always takes) into r4.
const u32 kConditionalWords[3] = {0xA1A1A1A1, 0xB2B2B2B2, 0xC3C3C3C3};

IrNode* conditionalLoad(IrBlock* b, u32 cls, u32 dst, u32 base, u32 disp) {
  IrNode* n = irDRM(b, cls, kSize32, base, 0, 0, disp, DS, dst, dst);
  n->flags |= kNodeReadsFlags | kNodeKeepsDestination;
  return n;
}

void buildConditionalLoads(Unit& u) {
  u.s->liveMapMask = 0xF;
  IrBlock* b = u.block(0x8000, 100, true);
  u32 words = (u32)(uptr)kConditionalWords;
  irRR(b, X86_CMP, kSize32, r(0), r(1))->flags |= kNodeFlagsUsed;
  conditionalLoad(b, X86_CMOVZ, r(2), 0, words);
  conditionalLoad(b, X86_CMOVNZ, r(3), EBP, home(5));
  conditionalLoad(b, X86_CMOVZ, t(0), 0, words + 4);
  conditionalLoad(b, X86_CMOVNZ, t(0), 0, words + 8);
  irDR(b, X86_MOV, kSize32, r(4), t(0));
  for (u32 n = 2; n <= 4; n++) storeHome(b, n);
  u.exitJump(b, 0x8010);
}

void setConditionalLoads(GuestBlock& g, u32 r1) {
  g.tb->cpu.r[0] = 7;
  g.tb->cpu.r[1] = r1;
  g.tb->cpu.r[2] = 0x22;
  g.tb->cpu.r[3] = 0x33;
  g.tb->cpu.r[5] = 0x55;
}

const ExecCase kCases[] = {
    {"straight", buildStraight,
     [](GuestBlock& g) {
       g.tb->cpu.r[0] = 40;
       g.tb->cpu.r[1] = 2;
     },
     [](GuestBlock& g, u32 exit) {
       EXPECT_EQ(exit, 0u);
       EXPECT_EQ(g.tb->cpu.r[2], 42u);
       EXPECT_EQ(g.tb->cpu.r[3], 336u);
     }},
    {"loop", buildLoop, [](GuestBlock& g) { g.tb->cpu.r[1] = 100; },
     [](GuestBlock& g, u32 exit) {
       EXPECT_EQ(exit, 0u);
       EXPECT_EQ(g.tb->cpu.r[1], 0u);
       EXPECT_EQ(g.tb->cpu.r[2], 5050u);
     }},
    {"diamond small", buildDiamond, [](GuestBlock& g) { g.tb->cpu.r[0] = 7; },
     [](GuestBlock& g, u32 exit) {
       EXPECT_EQ(g.tb->cpu.r[1], 21u);
       EXPECT_EQ(exit, 0u) << "odd";
     }},
    {"diamond large", buildDiamond, [](GuestBlock& g) { g.tb->cpu.r[0] = 30; },
     [](GuestBlock& g, u32 exit) {
       EXPECT_EQ(g.tb->cpu.r[1], 20u);
       EXPECT_EQ(exit, 1u) << "even";
     }},
    {"pressure", buildPressure,
     [](GuestBlock& g) {
       g.tb->cpu.r[0] = 0x11111111;
       g.tb->cpu.r[1] = 0x01020304;
       g.tb->cpu.r[2] = 0xF0F0F0F0;
     },
     [](GuestBlock& g, u32 exit) {
       u32 in[3] = {0x11111111, 0x01020304, 0xF0F0F0F0}, v[14];
       for (u32 i = 0; i < 12; i++) v[i] = in[i % 3] + i * 17 + 1;
       v[12] = v[5] & 0xFF;
       v[13] = v[9] & 0xFFFF;
       v[7] = (v[7] & ~0xFFu) | ((v[7] ^ v[2]) & 0xFF);
       u32 sum = v[0] + v[1];
       for (u32 i = 2; i < 14; i++) sum += v[i];
       EXPECT_EQ(exit, 0u);
       EXPECT_EQ(g.tb->cpu.r[4], sum);
       EXPECT_EQ(g.tb->cpu.r[5], v[3] * v[11]);
     }},
    {"shift by CL", buildShiftByCl,
     [](GuestBlock& g) {
       g.tb->cpu.r[0] = 0x00010001;
       g.tb->cpu.r[1] = 5;
     },
     [](GuestBlock& g, u32 exit) {
       u32 x = 0;
       for (u32 i = 0; i < 8; i++) x ^= (0x00010001 + i) << 5;
       EXPECT_EQ(exit, 0u);
       EXPECT_EQ(g.tb->cpu.r[2], x);
     }},
    {"flags", buildFlags,
     [](GuestBlock& g) {
       g.tb->cpu.r[0] = 0x80000000;
       g.tb->cpu.r[1] = 1;
     },
     [](GuestBlock& g, u32 exit) {
       // 0x80000000 - 1: not negative, not zero, no borrow, overflow; the
       // CMC after the capture does not reach the flag word.
       EXPECT_EQ(exit, 0u);
       EXPECT_EQ(g.tb->cpu.flags & 0xFFFFC101u, 0x0001u);
     }},
    {"vector", buildVector,
     [](GuestBlock& g) {
       float f[4] = {1.5f, 2.25f, -4.0f, 8.0f};
       memcpy(g.tb->cpu.d, f, sizeof f);
     },
     [](GuestBlock& g, u32 exit) {
       float f[4] = {1.5f, 2.25f, -4.0f, 8.0f}, s8 = f[0] + f[1], out[2];
       for (u32 i = 2; i < 10; i++) s8 += f[i % 4];
       memcpy(out, (u8*)g.tb->cpu.d + 32, 8);
       EXPECT_EQ(exit, 0u);
       EXPECT_EQ(out[0], s8);
       EXPECT_EQ(out[1], f[1] * f[3]);
     }},
    {"conditional loads, equal", buildConditionalLoads, [](GuestBlock& g) { setConditionalLoads(g, 7); },
     [](GuestBlock& g, u32 exit) {
       EXPECT_EQ(exit, 0u);
       EXPECT_EQ(g.tb->cpu.r[2], kConditionalWords[0]);
       EXPECT_EQ(g.tb->cpu.r[3], 0x33u);
       EXPECT_EQ(g.tb->cpu.r[4], kConditionalWords[1]);
     }},
    {"conditional loads, not equal", buildConditionalLoads, [](GuestBlock& g) { setConditionalLoads(g, 8); },
     [](GuestBlock& g, u32 exit) {
       EXPECT_EQ(exit, 0u);
       EXPECT_EQ(g.tb->cpu.r[2], 0x22u);
       EXPECT_EQ(g.tb->cpu.r[3], 0x55u);
       EXPECT_EQ(g.tb->cpu.r[4], kConditionalWords[2]);
     }},
    {"many exits", buildManyExits, [](GuestBlock& g) { g.tb->cpu.r[0] = 13; },
     [](GuestBlock& g, u32 exit) {
       EXPECT_EQ(exit, 13u);
       EXPECT_EQ(g.tb->cpu.r[1], 113u);
     }},
    {"many exits, none taken", buildManyExits, [](GuestBlock& g) { g.tb->cpu.r[0] = 500; },
     [](GuestBlock& g, u32 exit) {
       EXPECT_EQ(exit, 21u);
       EXPECT_EQ(g.tb->cpu.r[1], 999u);
     }},
};

TEST(BackendExec, CasesUnderEveryConfiguration) {
  for (const BackEndConfig& c : kBackEndConfigs) {
    for (const ExecCase& e : kCases) {
      SCOPED_TRACE(std::string(e.name) + " / " + c.name);
      backEndSwitches = c.switches;
      Unit u;
      e.build(u);
      int reason = u.translate();
      backEndSwitches = 0;
      ASSERT_EQ(reason, 0);
      if (getenv("BT_DEBUG")) printf("== %s / %s\n%s\n%s\n", e.name, c.name, u.dump().c_str(), u.emission().c_str());
      Executable x(u);
      GuestBlock g;
      e.setup(g);
      u32 sp = g.tb->cpu.r[13];
      u32 exit = g.run(x);
      e.check(g, exit);
      EXPECT_EQ(g.tb->cpu.r[13], sp) << "the guest stack pointer comes back in ESP";
    }
  }
}

}  // namespace

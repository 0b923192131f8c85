// The two-operand form, node by node as runBackEnd applies it, and the
// driver's choice of allocator.
#include "tests/unit/backend_support.h"

using namespace bt;

namespace {

u32 r(u32 n) { return guestCoreReg(n); }
u32 t(u32 n) { return RegIdGprTemp0 + kRegIdStep * n; }
u32 vt(u32 n) { return RegIdXmmTemp0 + kRegIdStep * n; }

struct Case {
  const char* what;
  void (*build)(IrBlock* b);
  const char* expect;  // the block's nodes afterwards, one per line
};

const Case kCases[] = {
    {"commutative ADD with S2 = D swaps", [](IrBlock* b) { irDRR(b, X86_ADD, kSize32, t(0), t(1), t(0)); },
     "ADD.32 t0 <- t0, t1\n"},
    {"SUB with S2 = D saves S2 first", [](IrBlock* b) { irDRR(b, X86_SUB, kSize32, t(0), t(1), t(0)); },
     "MOV.32 t14 <- t0\n"
     "MOV.32 t0 <- t1\n"
     "SUB.32 t0 <- t0, t14\n"},
    {"plain three-operand ADD", [](IrBlock* b) { irDRR(b, X86_ADD, kSize32, t(0), t(1), t(2)); },
     "MOV.32 t0 <- t1\n"
     "ADD.32 t0 <- t0, t2\n"},
    {"D = S1 is left", [](IrBlock* b) { irDRR(b, X86_SUB, kSize32, t(0), t(0), t(1)); }, "SUB.32 t0 <- t0, t1\n"},
    {"a memory destination is left",
     [](IrBlock* b) { irSMR(b, X86_ADD, kSize32, EBP, 0, 0, 0x30, DS, t(1)); }, "ADD.32 [EBP+0x30] <- [EBP+0x30], t1\n"},
    {"an immediate first source is left",
     [](IrBlock* b) {
       IrNode* n = irDRI(b, X86_SUB, kSize32, t(0), t(1), 5);
       n->operands[0] = RegIdImmediate2;
     },
     "SUB.32 t0 <- #0x0, #0x5\n"},
    {"moves, CMOVcc, SETcc and CMP are left",
     [](IrBlock* b) {
       irDR(b, X86_MOV, kSize32, t(0), t(1));
       irDRR(b, X86_CMOVZ, kSize32, t(0), t(1), t(0));
       irD(b, X86_SETZ, kSize8, t(2));
       irRR(b, X86_CMP, kSize32, t(0), t(1));
       irDRMixed(b, X86_MOVZX, kSize32, t(3), kSize8, t(4));
     },
     "MOV.32 t0 <- t1\n"
     "CMOVZ.32 t0 <- t1, t0\n"
     "SETZ.8 t2:8 <-\n"
     "CMP.32 t0, t1\n"
     "MOVZX.8 t3 <- t4:8\n"},
    {"IMUL with D = S1", [](IrBlock* b) { irDRR(b, X86_IMUL, kSize32, t(0), t(0), t(1)); },
     "MOV.32 t14 <- t0\n"
     "MOV.32 t0 <- t1\n"
     "IMUL.32 t0 <- t14, t0\n"},
    {"IMUL with S2 = D is left", [](IrBlock* b) { irDRR(b, X86_IMUL, kSize32, t(0), t(1), t(0)); },
     "IMUL.32 t0 <- t1, t0\n"},
    {"one-operand IMUL into EDX:EAX is left", [](IrBlock* b) { irDERR(b, X86_IMUL, kSize32, EDX, EAX, EAX, t(1)); },
     "IMUL.32 EDX, EAX <- EAX, t1\n"},
    {"D in a later source and in the address: one save each",
     [](IrBlock* b) {
       IrNode* n = irDRM(b, X86_ADD, kSize32, t(0), 0, 0, 4, DS, t(0), t(1));
       // The memory operand's base is the destination too.
       n->operands[2] = (u16)t(0);
     },
     "MOV.32 t14 <- t0\n"
     "MOV.32 t0 <- t1\n"
     "ADD.32 t0 <- t0, [t14+0x4]\n"},
    {"two saves take two temporaries",
     [](IrBlock* b) {
       irDRM(b, X86_ADD, kSize32, t(0), t(0), 1, 4, DS, t(0), t(1));
     },
     "MOV.32 t14 <- t0\n"
     "MOV.32 t15 <- t0\n"
     "MOV.32 t0 <- t1\n"
     "ADD.32 t0 <- t0, [t14+t15*1+0x4]\n"},
    {"XMM first source: MOVD, MOVQ or MOVDQA by its part",
     [](IrBlock* b) {
       irDRRV(b, X86_ADDSS, kSize32, vt(0), vt(1), vt(2));
       IrNode* n = irDRRV(b, X86_ADDSD, kSize64, vt(0), vt(1), vt(2));
       n->subRegs[0] = 12;
       irDRRV(b, X86_PSUBD, kSize128, vt(0), vt(1), vt(2));
     },
     "MOVD.32 vt0:32 <- vt1:32\n"
     "ADDSS.32 vt0:32 <- vt0:32, vt2:32\n"
     "MOVQ.64 vt0:64 <- vt1:p12\n"
     "ADDSD.64 vt0:64 <- vt0:p12, vt2:64\n"
     "MOVDQA.128 vt0 <- vt1\n"
     "PSUBD.128 vt0 <- vt0, vt2\n"},
    {"commutative PADDD swaps", [](IrBlock* b) { irDRRV(b, X86_PADDD, kSize128, vt(0), vt(1), vt(0)); },
     "PADDD.128 vt0 <- vt0, vt1\n"},
    {"XCHG of registers takes the general rewrite",
     [](IrBlock* b) { irDERR(b, X86_XCHG, kSize32, t(0), t(1), t(2), t(3)); },
     "MOV.32 t0 <- t2\n"
     "XCHG.32 t0, t1 <- t0, t3\n"},
    {"XCHG of memory ties its second source",
     [](IrBlock* b) {
       IrNode* n = irDMR(b, X86_XCHG, kSize32, EBP, 0, 0, 8, DS, t(0), t(1));
       (void)n;
     },
     "MOV.32 t0 <- t1\n"
     "XCHG.32 t0 <- [EBP+0x8], t0\n"},
};

TEST(TwoOperandForm, RewritesNodeByNode) {
  for (const Case& c : kCases) {
    Unit u;
    IrBlock* b = u.block(0x8000);
    u.s->nodeGuestAddress = 0;
    c.build(b);
    for (IrListLink* l = b->nodes.next; l != &b->nodes;) {
      IrListLink* next = l->next;
      toTwoOperandForm(b, nodeOfLink(l), u.s);
      l = next;
    }
    EXPECT_EQ(nodeText(b), c.expect) << c.what;
    for (IrListLink* l = b->nodes.next; l != &b->nodes; l = l->next)
      EXPECT_EQ(nodeOfLink(l)->blockId, b->id) << c.what << ": inserted copies belong to the block";
  }
}

// Two nodes that both need the first temporary do not conflict: each
// node's temporaries are dead after it.
TEST(TwoOperandForm, TemporariesStartAfreshPerNode) {
  Unit u;
  IrBlock* b = u.block(0x8000);
  irDRR(b, X86_SUB, kSize32, t(0), t(1), t(0));
  irDRR(b, X86_SUB, kSize32, t(2), t(3), t(2));
  for (IrListLink* l = b->nodes.next; l != &b->nodes;) {
    IrListLink* next = l->next;
    toTwoOperandForm(b, nodeOfLink(l), u.s);
    l = next;
  }
  u32 saves = 0;
  for (IrListLink* l = b->nodes.next; l != &b->nodes; l = l->next)
    if (irDestination(nodeOfLink(l), 0) == kRegIdTwoOperandGpr) saves++;
  EXPECT_EQ(saves, 2u);
}

// A unit that is not large never runs the block liveness, however many nodes
// it has; a large one does.
TEST(BackEndDriver, AllocatorByLargeUnit) {
  for (u32 large = 0; large < 2; large++) {
    Unit u;
    u.s->largeUnit = large;
    IrBlock* b = u.block(0x8000, 100, true);
    for (u32 i = 0; i < 300; i++) irDRI(b, X86_ADD, kSize32, r(1), r(1), i);
    irSR(b, X86_MOV, kSize32, EBP, 0, 0, homeOfCoreReg(1), DS, r(1));
    u.exitJump(b, 0x9000);
    ASSERT_EQ(u.backEndOnly(), 0);
    EXPECT_EQ(b->liveOutSet != nullptr, large == 1);
  }
}

}  // namespace

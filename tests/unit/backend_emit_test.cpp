// Unit emission: branch widths and their fix-ups, exit padding, entry
// prologues (read back by objdump), the vector-state check's way out, the
// limits of the code buffer and the relocation list, pc-map points, and a
// golden dump of a whole unit with its disassembly.
#include <stdio.h>
#include <unistd.h>

#include "tests/unit/backend_support.h"
#include "tests/unit/x86enc/harness.h"

using namespace bt;

namespace {

u32 r(u32 n) { return guestCoreReg(n); }

// Emission alone over host-register nodes.
int emitOnly(Unit& u) {
  TranslatorThreadState* s = u.s;
  formTraces(&s->blockList, &s->traceList);
  int rc = runUnitStep([] { emitTranslationUnit(); });
  if (rc == kStepLimitEscape) return (int)s->abandonReason;
  return rc ? 101 : 0;
}

const u8* code(Unit& u) { return u.s->installRecord.code; }

// Fillers of known length.
void bytes10(IrBlock* b) { irSI(b, X86_MOV, kSize32, EBP, 0, 0, 0x1c0, DS, 0x11111111); }  // C7 85 d32 i32
void bytes9(IrBlock* b) { irSI(b, X86_MOV, kSize16, EBP, 0, 0, 0x1c0, DS, 0x1111); }      // 66 C7 85 d32 i16
void bytes6(IrBlock* b) { irDM(b, X86_MOV, kSize32, EBX, EBP, 0, 0, 0x1c0, DS); }          // 8B 9D d32
void bytes5(IrBlock* b) { irDI(b, X86_MOV, kSize32, EBX, 7); }                             // BB i32
void bytes1(IrBlock* b) { irD(b, X86_LAHF, kSize8, RegIdAh); }                              // 9F

// A jump back over `distance` bytes from its own start to the top of a
// block: 126 is short, 127 long.
TEST(Emission, BackwardBranchWidths) {
  for (u32 distance : {126u, 127u}) {
    Unit u;
    IrBlock* e = u.block(0x8000, 100, true);
    IrBlock* top = u.block(0x8010);
    bytes1(e);
    u.edge(e, top);
    for (u32 i = 0; i < 25; i++) bytes5(top);
    for (u32 i = 125; i < distance; i++) bytes1(top);
    u.jumpTo(top, top);
    u.edge(top, top, kEdgeBack | kEdgeJump);
    ASSERT_EQ(emitOnly(u), 0);
    u32 at = 11 + distance;
    if (distance == 126) {
      EXPECT_EQ(hex(code(u) + at, 2), "eb 80");
    } else {
      EXPECT_EQ(hex(code(u) + at, 5), "e9 7c ff ff ff") << "D - 5 = -132";
    }
  }
}

// A forward jump over long nodes (14 nodes of 9 and 10 bytes, which a
// count of 6 bytes a node made 84): the estimate goes by the nodes' own
// lengths, so 127 bytes past the short form's end is short, and 128 is the
// long form from the start instead of a unit given up for a short branch
// that cannot reach.
TEST(Emission, ForwardShortBranchReach) {
  for (u32 gap : {127u, 128u}) {
    Unit u;
    IrBlock* e = u.block(0x8000, 100, true);
    IrBlock* target = u.block(0x8100);
    u.jumpTo(e, target);
    u.edge(e, target, kEdgeJump);
    for (u32 i = 0; i < 11; i++) bytes10(e);
    bytes9(e);
    if (gap == 127) {
      bytes6(e);
      bytes1(e);
      bytes1(e);
    } else {
      bytes9(e);
    }
    bytes1(target);
    int rc = emitOnly(u);
    ASSERT_EQ(rc, 0);
    if (gap == 127) {
      EXPECT_EQ(hex(code(u) + 10, 2), "eb 7f");
    } else {
      EXPECT_EQ(hex(code(u) + 10, 5), "e9 80 00 00 00");
    }
  }
}

// Three branches wait for one block: the label's entry holds the first,
// fix-ups the others, and all are patched when the block is placed. A
// branch to an empty block reaches the first node along first out-edges.
TEST(Emission, LabelChainsAndEmptyTargets) {
  Unit u;
  IrBlock* e = u.block(0x8000, 100, true);
  IrBlock* empty = u.block(0x8010);
  IrBlock* target = u.block(0x8020);
  u.jumpTo(e, target, X86_JZ);
  u.jumpTo(e, target, X86_JNZ);
  u.jumpTo(e, empty, X86_JB);
  u.edge(e, target, kEdgeJump);
  u.edge(empty, target);
  bytes1(target);
  ASSERT_EQ(emitOnly(u), 0);
  // Prologue (10), then three 2-byte jumps, all to 16.
  EXPECT_EQ(hex(code(u) + 10, 6), "74 04 75 02 72 00");
  EXPECT_EQ(code(u)[16], 0x9F);
  EXPECT_EQ(u.s->labelCounter, 1u) << "one label for the one target";
}

// The four displacement bytes of an exit jump stay inside one 16-byte
// line: at (n + 1) & 15 = 12 no padding, at 13, 14, 15 three, two, one
// no-operation bytes.
TEST(Emission, ExitPadding) {
  const char* pads[4] = {"", "0f 1f 00", "66 90", "90"};
  for (u32 f = 1; f <= 4; f++) {
    Unit u;
    IrBlock* e = u.block(0x8000, 100, true);
    for (u32 i = 0; i < f; i++) bytes1(e);
    u.exitJump(e, 0x9000);
    ASSERT_EQ(emitOnly(u), 0);
    u32 n = 10 + f;
    std::string padText = hex(code(u) + n, (u32)(strlen(pads[f - 1]) + 1) / 3);
    EXPECT_EQ(padText, pads[f - 1]) << "(n + 1) & 15 = " << ((n + 1) & 15);
    u32 pad = (u32)(strlen(pads[f - 1]) + 1) / 3;
    EXPECT_EQ(code(u)[n + pad], 0xE9);
    const ExitDescriptor& x = u.s->installRecord.exits[0];
    EXPECT_EQ(x.positionMask, 1u);
    EXPECT_EQ(x.positions[0], n + pad + 1);
    EXPECT_LE(((n + pad + 1) & 15) + 4, 16u);
    EXPECT_EQ(u.s->installRecord.relocationCount, 1u);
    EXPECT_EQ(u.s->installRecord.codeSize % 4, 0u);
  }
}

// The entry prologue, and the vector-state check after it, read back by
// objdump.
TEST(Emission, EntryPrologues) {
  for (u32 check = 0; check < 2; check++) {
    Unit u;
    if (check) {
      u.s->unitFlags |= kUnitVectorStateCheck;
      u.s->vfpCodes = 0x0302;
    }
    IrBlock* e = u.block(0x8000, 100, true);
    bytes1(e);
    u.exitJump(e, 0x9000);
    ASSERT_EQ(emitOnly(u), 0);
    EXPECT_EQ(u.s->installRecord.entries[0].hostAddress, (u32)(uptr)code(u)) << "the first prologue is at 0";
    // The branch-width estimate counts the prologue's bytes before the first node.
    EXPECT_EQ(firstNode(e)->ordinal, (u32)kEntryPrologueSize + (check ? (u32)kVectorCheckSize : 0u));
    std::vector<x86test::OracleItem> items;
    u32 at = 0;
    auto item = [&](u32 length, std::string text) {
      std::vector<u8> b(code(u) + at, code(u) + at + length);
      size_t t = text.find("{T}");
      if (t != std::string::npos) {
        char buf[16];
        snprintf(buf, sizeof buf, "0x%x", at + length + (u32)(s8)code(u)[at + 1]);
        text = text.substr(0, t) + buf + text.substr(t + 3);
      }
      items.push_back({text, b, text});
      at += length;
    };
    item(10, "mov DWORD PTR [ebp+0x528],0x12345678");
    if (check) {
      char redispatch[64];
      snprintf(redispatch, sizeof redispatch, "mov ecx,0x%x", (u32)(uptr)&exitToRedispatch);
      item(7, "mov cx,WORD PTR [ebp+0x198]");
      item(7, "mov BYTE PTR [ebp+0x548],0x1");
      item(5, "cmp cx,0x302");
      item(2, "je {T}");
      item(6, "mov DWORD PTR [ebp+0x70],eax");
      item(6, "mov DWORD PTR [ebp+0x64],esp");
      item(10, "mov DWORD PTR [ebp+0x6c],0x8000");
      item(5, redispatch);
      item(2, "jmp ecx");
      item(7, "mov BYTE PTR [ebp+0x548],0x0");
      EXPECT_EQ(at, kEntryPrologueSize + kVectorCheckSize);
      EXPECT_EQ(10 + 7 + 7 + 5 + 2 + kVectorCheckExitSize, kEntryPrologueSize + kVectorCheckSize - 7u);
    }
    x86test::runOracle(32, items);
  }
}

// A failed vector-state check leaves for the run loop with the guest flags
// and stack pointer in their homes (the stub that leaves saves nothing);
// a passed one runs on with the interpret-next-run flag clear.
TEST(Emission, VectorStateCheckWayOut) {
  for (u32 pass = 0; pass < 2; pass++) {
    Unit u;
    u.s->unitFlags |= kUnitVectorStateCheck;
    u.s->vfpCodes = 0x0302;
    IrBlock* e = u.block(0x8000, 100, true);
    u.exitJump(e, 0x9000);
    ASSERT_EQ(emitOnly(u), 0);
    Executable x(u);
    // The way out jumps to a test routine instead of the run loop's stub.
    u32 routine = (u32)(uptr)&backendTestRedispatch;
    ASSERT_EQ(x.code[53], 0xB9);
    memcpy(x.code + 54, &routine, 4);
    GuestBlock g;
    g.tb->cpu.fpStride = pass ? 2 : 0;
    g.tb->cpu.fpLen = 3;
    g.tb->cpu.flags = 0x5555;
    u32 esp = (u32)(uptr)(g.stack + 1000);
    u32 result = g.runWith(x, 0xC100, esp);
    if (pass) {
      EXPECT_EQ(result, 0u) << "the check passed and the exit was taken";
      EXPECT_EQ(g.tb->area.forceInterpret, 0);
    } else {
      EXPECT_EQ(result, 0xFFFFu);
      EXPECT_EQ(g.tb->cpu.flags, 0xC100u) << "EAX, the flag word, saved";
      EXPECT_EQ(g.tb->cpu.r[13], esp) << "ESP, the guest stack pointer, saved";
      EXPECT_EQ(g.tb->cpu.r[15], 0x8000u);
      EXPECT_EQ(g.tb->area.forceInterpret, 1);
    }
  }
}

TEST(Emission, Limits) {
  {
    // The 64th relocation gives the unit up.
    for (u32 calls : {63u, 64u}) {
      Unit u;
      IrBlock* e = u.block(0x8000, 100, true);
      for (u32 i = 0; i < calls; i++) irI(e, X86_CALL_NEAR, 0x1000)->flags |= kNodeRelocate;
      bytes1(e);
      EXPECT_EQ(emitOnly(u), calls == 64 ? (int)kAbandonInstall : 0) << calls;
    }
  }
  {
    // Code that passes the room check but not a code-cache chunk, and code
    // that does not fit the buffer.
    Unit u;
    IrBlock* e = u.block(0x8000, 100, true);
    for (u32 i = 0; i < 1633; i++) bytes10(e);
    EXPECT_EQ(emitOnly(u), (int)kAbandonCodeTooLarge);
    Unit v;
    IrBlock* f = v.block(0x8000, 100, true);
    for (u32 i = 0; i < 1700; i++) bytes10(f);
    EXPECT_EQ(emitOnly(v), (int)kAbandonCodeBuffer);
  }
}

// Pc-map points: a segment start at each entry, a plain point where code
// for another guest pc begins (with the Thumb bit of a Thumb unit); exit
// code adds none.
TEST(Emission, PcMapPoints) {
  Unit u(1);
  IrBlock* e = u.block(0x8000, 100, true);
  bytes1(e);
  u.s->nodeGuestAddress = 0x8002;
  bytes5(e);
  bytes1(e);
  u.s->nodeGuestAddress = 0xEEEEEEEE;
  u.exitJump(e, 0x9001);
  ASSERT_EQ(emitOnly(u), 0);
  EXPECT_EQ(u.emission(),
            "code 24 bytes\n"
            "  entry 0 pc 0x00008001 at 0x0\n"
            "  exit 0 to 0x00009001 at 0x12\n"
            "  relocation at 0x12 kind 4\n"
            "  pc-map 0x0 entry 0\n"
            "  pc-map 0xb pc 0x00008003\n"
            "  guest state\n"
            "  0000  c7 85 28 05 00 00 78 56 34 12 9f bb 07 00 00 00\n"
            "  0010  9f e9 xx xx xx xx 00 00\n");
}

// --- A whole unit, golden ---------------------------------------------------------

// objdump's text of the unit's code, with the relocated fields (absolute
// addresses until installation) cleared.
std::string disassemble(const InstallRecord& r) {
  std::vector<u8> copy(r.code, r.code + r.codeSize);
  for (u32 i = 0; i < r.relocationCount; i++) memset(copy.data() + r.relocations[i].codeOffset, 0, 4);
  const u8* p = copy.data();
  u32 n = r.codeSize;
  char path[] = "/tmp/backend_unit_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0 || write(fd, p, n) != (ssize_t)n) return "";
  close(fd);
  std::string cmd = std::string("i686-linux-gnu-objdump -D -b binary -m i386 -M intel ") + path;
  FILE* f = popen(cmd.c_str(), "r");
  std::string out;
  char line[512];
  bool body = false;
  while (f && fgets(line, sizeof line, f)) {
    std::string l(line);
    if (l.find("<.data>:") != std::string::npos) {
      body = true;
      continue;
    }
    if (body && l.size() > 1) out += "  " + x86test::trim(l);
    if (body && !out.empty() && out.back() != '\n') out += "\n";
  }
  if (f) pclose(f);
  unlink(path);
  return out;
}

// A loop whose counter and sum live in registers, a conditional exit, a
// spilled temporary and a byte operation, through the whole back end.
TEST(Emission, GoldenUnit) {
  Unit u;
  u.s->liveMapMask = 0x7;
  u.s->unitFlags |= kUnitHasLoop;
  IrBlock* head = u.block(0x8000, 100, true);
  IrBlock* loop = u.block(0x8008, 100);
  IrBlock* out = u.block(0x8020, 50);
  IrBlock* early = u.block(0x8030, 10);
  loop->loopMembers = 1;
  u.s->nodeGuestAddress = 0x8000;
  irDI(head, X86_MOV, kSize32, r(3), 0);
  u.edge(head, loop);
  u.s->nodeGuestAddress = 0x8008;
  irDRR(loop, X86_ADD, kSize32, r(3), r(3), r(0));
  u.s->nodeGuestAddress = 0x800C;
  irDRI(loop, X86_AND, kSize8, r(2), r(2), 0x7F);
  irRI(loop, X86_CMP, kSize32, r(3), 1000)->flags |= kNodeFlagsUsed;
  u.jumpTo(loop, early, X86_JNBE);
  // The early way out is rare, the loop runs many rounds: the traces keep
  // the loop's blocks together.
  u.edge(loop, early, kEdgeJump)->probability = 8;
  IrBlock* latch = u.block(0x8014, 100);
  latch->loopMembers = 1;
  u.edge(loop, latch)->probability = 120;
  irDRI(latch, X86_SUB, kSize32, r(1), r(1), 1)->flags |= kNodeFlagsUsed;
  u.jumpTo(latch, loop, X86_JNZ);
  u.edge(latch, loop, kEdgeBack | kEdgeJump)->probability = 120;
  u.edge(latch, out)->probability = 8;
  for (u32 n = 0; n < 4; n++) {
    irDR(out, X86_MOV, kSize32, r(4 + n), r(3));
    irSR(out, X86_MOV, kSize32, EBP, 0, 0, homeOfCoreReg(4 + n), DS, r(4 + n));
  }
  for (u32 n = 1; n <= 3; n++) irSR(out, X86_MOV, kSize32, EBP, 0, 0, homeOfCoreReg(n), DS, r(n));
  u.exitJump(out, 0x8024);
  irSR(early, X86_MOV, kSize32, EBP, 0, 0, homeOfCoreReg(3), DS, r(3));
  u.exitJump(early, 0x8010);
  // Layout: head, loop, latch, out, early (the latch was made last).
  IrBlock* list = blockListHead();
  list->next = head, head->prev = list;
  head->next = loop, loop->prev = head;
  loop->next = latch, latch->prev = loop;
  latch->next = out, out->prev = latch;
  out->next = early, early->prev = out;
  early->next = list, list->prev = early;
  ASSERT_EQ(u.backEndOnly(), 0);
  std::string text = u.dump();
  ASSERT_EQ(runUnitStep([] { emitTranslationUnit(); }), 0);
  text += u.emission() + "disassembly\n" + disassemble(u.s->installRecord);
  expectGolden("backend_unit_loop", text);
  // And it runs: r1 = 10 rounds adding r0 = 7 each.
  Executable x(u);
  GuestBlock g;
  g.tb->cpu.r[0] = 7;
  g.tb->cpu.r[1] = 10;
  g.tb->cpu.r[2] = 0x1FF;
  EXPECT_EQ(g.run(x), 0u);
  EXPECT_EQ(g.tb->cpu.r[3], 70u);
  EXPECT_EQ(g.tb->cpu.r[4], 70u);
  EXPECT_EQ(g.tb->cpu.r[7], 70u);
  EXPECT_EQ(g.tb->cpu.r[2], 0x17Fu);
  EXPECT_EQ(g.tb->cpu.r[1], 0u);
  g.tb->cpu.r[0] = 200;
  g.tb->cpu.r[1] = 10;
  EXPECT_EQ(g.run(x), 1u) << "the early exit once the sum passes 1000";
  EXPECT_EQ(g.tb->cpu.r[3], 1200u);
}

}  // namespace

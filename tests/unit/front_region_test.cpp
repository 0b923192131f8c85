// Region selection as tables: the instruction limits and their one raise,
// the kernel-helper page, recognised library routines and library-call trap
// words reached through calls, branches and PLT stubs, installed
// translations at a successor, and the full tables that give a unit up.
#include "runtime/bridge_hooks.h"
#include "tests/unit/front_support.h"

static u32 testTrampolineAt(u32 address, u32* index) {
  if (address != 0x10000200) return 0;
  *index = 9;
  return 0x12340000;
}
// The native bridge hook answers with it for the whole test program.
static const bool trampolineHookSet = (nativeBridgeHooks.trampolineAtGuestAddress = testTrampolineAt, true);

namespace {

enum : u32 {
  kAddR0 = 0xE2800001,
  kBxLr = 0xE12FFF1E,
  kVaddF32 = 0xEE300A81,
  kThumbAdds = 0x3001,  // adds r0, #1
  kThumbBxLr = 0x4770,
};

u32 armBranch(u32 from, u32 to, bool link = false, u32 cond = 14) {
  return (cond << 28) | 0x0A000000 | (link ? 0x01000000 : 0) | (((to - from - 8) >> 2) & 0xFFFFFF);
}

// What region selection handed over on the first attempt, captured right
// after it.
struct RegionBlock {
  u32 start;
  u32 exitKind;
  std::vector<u32> ids;
  std::vector<u32> successors;  // the start of each out-edge's target
};
struct RegionShape {
  u32 insns = 0;
  std::vector<RegionBlock> blocks;
  const RegionBlock* at(u32 start) const {
    for (const RegionBlock& b : blocks)
      if (b.start == start) return &b;
    return nullptr;
  }
};
RegionShape shape;

void captureRegion(u32 pass) {
  if (pass != kPassRegion || !shape.blocks.empty()) return;
  TranslatorThreadState* s = currentTranslatorState();
  shape.insns = s->guestInsnCount;
  IrBlock* head = blockListHead();
  for (IrBlock* b = head->next; b != head; b = b->next) {
    RegionBlock r{b->guestStart, b->regionWord, {}};
    for (IrListLink* l = b->nodes.next; l != &b->nodes; l = l->next) r.ids.push_back(insnOpcodeId(insnOfLink(l)));
    for (u32 i = b->firstOutEdge; i; i = irEdge(i)->nextOut) r.successors.push_back(irBlockById(irEdge(i)->target)->guestStart);
    shape.blocks.push_back(r);
  }
}

TranslationRun translateCaptured(u32 pc, u32 thumb, const TranslationOptions* o = nullptr) {
  shape = RegionShape{};
  frontrun::extraObserver = captureRegion;
  TranslationRun run = translateAt(pc, thumb, kObserveNone, o);
  frontrun::extraObserver = nullptr;
  return run;
}

class RegionTest : public ::testing::Test {
 protected:
  void SetUp() override { resetProfiles(); }
};

// Straight code grows to the limit, raised once by an eighth for a unit
// with the default options. Lowering a floating-point add adds two blocks
// (the interpreter routine's call and the join), so a region of them
// outgrows the block table later and is retried smaller.
TEST_F(RegionTest, InstructionLimits) {
  const struct {
    const char* what;
    u32 fill;
    u32 maxInsns, maxFp;  // 0: the default options
    u32 taken;
    bool outgrowsBlocks;
  } rows[] = {
      {"default unit", kAddR0, 0, 0, 155 + 155 / 8, false},
      {"floating-point region", kVaddF32, 0, 0, 150 + 150 / 8, true},
      {"retried unit", kAddR0, 100, 90, 100, false},
      {"retried floating-point unit", kVaddF32, 100, 90, 90, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    SetUp();
    std::vector<u32> code(200, r.fill);
    code.push_back(kBxLr);
    placeWords(kGuestArea, code);
    TranslationOptions o = defaultOptions(0);
    o.word0 |= kOpt0Publish;
    if (r.maxInsns) o.word1 = optSetMaxFpInsns(optSetMaxInsns(o.word1 & ~(0xFu << 25), r.maxInsns), r.maxFp);
    TranslationRun run = translateCaptured(kGuestArea, 0, &o);
    ASSERT_TRUE(run.completed);
    if (r.outgrowsBlocks) {
      EXPECT_FALSE(run.reasons.empty());
      for (u32 reason : run.reasons) EXPECT_EQ(reason, (u32)kAbandonBlocks);
    } else {
      EXPECT_TRUE(run.reasons.empty()) << ::testing::PrintToString(run.reasons);
    }
    EXPECT_EQ(shape.insns, r.taken);
    ASSERT_EQ(shape.blocks.size(), 1u);
    EXPECT_EQ(shape.blocks[0].exitKind, (u32)kExitKindLimit);
  }
}

// Every kernel-helper address but the compare-and-swap entry, the page's
// first word included, stays interpreted; the compare-and-swap entry
// becomes its pseudo instruction and a return.
TEST_F(RegionTest, KernelHelperPage) {
  const u32 refused[] = {0xFFFF0000, 0xFFFF0004, 0xFFFF0F60, 0xFFFF0FA0, 0xFFFF0FBC, 0xFFFF0FC4, 0xFFFF0FE0, 0xFFFFFFFC};
  for (u32 pc : refused) {
    SCOPED_TRACE(::testing::Message() << std::hex << pc);
    SetUp();
    TranslationRun run = translateCaptured(pc, 0);
    ASSERT_TRUE(run.completed);
    EXPECT_EQ(run.block, nullptr);
    EXPECT_TRUE(shape.blocks.empty()) << "no region is selected";
    EXPECT_EQ(run.reasons, std::vector<u32>{kAbandonStack});
    EXPECT_TRUE(isNoTranslatePc(pc));
  }
  SetUp();
  TranslationRun run = translateCaptured(0xFFFF0FC0, 0);
  ASSERT_TRUE(run.completed);
  ASSERT_EQ(shape.blocks.size(), 1u);
  EXPECT_EQ(shape.blocks[0].ids, (std::vector<u32>{676, 43}));
  EXPECT_EQ(shape.blocks[0].exitKind, (u32)kExitKindReturn);
}

// Calls and branches to recognised routines and to library-call trap words
// (through PLT stubs), in ARM code.
TEST_F(RegionTest, LibraryRoutinesAndTrapWords) {
  const u32 plt = kGuestArea + 0x100;   // PLT stub whose GOT word names a trap word
  const u32 pltRoutine = kGuestArea + 0x140;  // PLT stub of memcpy
  const u32 routine = kGuestArea + 0x200;     // memcpy itself, bound in the map
  const u32 got = kGuestArea + 0x180;
  const u32 gotRoutine = kGuestArea + 0x184;
  auto pltStub = [](u32 at, u32 slot) {
    u32 off = slot - at - 8;
    placeWords(at, {0xE28FC000, 0xE28CC000, 0xE5BCF000 | off});
  };
  const struct {
    const char* what;
    u32 target;
    bool link;
    std::vector<u32> entryIds;  // the entry block's instructions
    u32 entryExit;
    bool sideEntry;             // the call's return address became an entry
  } rows[] = {
      {"BL to a routine", routine, true, {670, 163, 43}, kExitKindReturn, false},
      {"BL to its PLT stub", pltRoutine, true, {670, 163, 43}, kExitKindReturn, false},
      {"BL to a PLT stub of a trap word", plt, true, {672}, kExitKindLibraryCall, true},
      {"B to a PLT stub of a trap word", plt, false, {674}, kExitKindLibraryCall, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    SetUp();
    guestArea();
    memset((void*)(uptr)kGuestArea, 0, 0x400);
    placeWords(kGuestArea, {armBranch(kGuestArea, r.target, r.link), 0xE3A00005 /* mov r0, #5 */, kBxLr});
    pltStub(plt, got);
    pltStub(pltRoutine, gotRoutine);
    placeWords(got, {0x10000200, routine});
    placeWords(routine, {0xE92D4010, kBxLr});
    bindRoutine("memcpy", routine, 8);
    // The interpreter has been at the return address: a side entry grows
    // there.
    if (r.sideEntry) setVisits(kGuestArea + 4, 30);
    TranslationRun run = translateCaptured(kGuestArea, 0);
    ASSERT_TRUE(run.completed);
    EXPECT_TRUE(run.reasons.empty());
    const RegionBlock* entry = shape.at(kGuestArea);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->ids, r.entryIds);
    EXPECT_EQ(entry->exitKind, r.entryExit);
    EXPECT_EQ(shape.at(kGuestArea + 4) != nullptr, r.sideEntry);
  }
  // A branch into the routine: its first instruction becomes the routine's
  // pseudo instruction, followed by a return.
  SetUp();
  placeWords(kGuestArea, {armBranch(kGuestArea, routine)});
  placeWords(routine, {0xE92D4010, kBxLr});
  bindRoutine("memcpy", routine, 8);
  TranslationRun run = translateCaptured(kGuestArea, 0);
  ASSERT_TRUE(run.completed);
  const RegionBlock* in = shape.at(routine);
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(in->ids, (std::vector<u32>{670, 43}));
}

// A successor that already has a translation: with the region-shape bit the
// region goes on into it, without it the region ends there once it has
// grown.
TEST_F(RegionTest, InstalledTranslationsAtASuccessor) {
  const struct {
    const char* what;
    u32 answer;
    u32 entryExit;
    bool continued;
  } rows[] = {
      {"no translation", 0, kExitKindReturn, true},
      {"translation with the region-shape bit", 1, kExitKindReturn, true},
      {"translation without it", 2, kExitKindTranslatedEnd, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    SetUp();
    placeWords(kGuestArea, {kAddR0, kAddR0, kAddR0, kBxLr});
    standInTranslatedPcs[0] = kGuestArea + 8;
    standInTranslatedAnswers[0] = r.answer;
    TranslationRun run = translateCaptured(kGuestArea, 0);
    ASSERT_TRUE(run.completed);
    ASSERT_EQ(shape.blocks.size(), 1u);
    EXPECT_EQ(shape.blocks[0].exitKind, r.entryExit);
    EXPECT_EQ(shape.insns, r.continued ? 4u : 2u);
  }
}

// A Thumb B<c> inside an IT block takes the IT condition, its own field
// ignored: under "always" it is a plain branch, under another condition a
// conditional one. An IT block of "always" with an else slot gives that
// slot condition 15, which nothing can run: the IT block is left to the
// interpreter.
TEST_F(RegionTest, BranchesInsideItBlocks) {
  const u32 itPc = kGuestArea + 2, target = kGuestArea + 0xC;
  const struct {
    const char* what;
    u16 it, second;
    std::vector<u32> successors;  // of the block holding the IT
    bool leftToInterpreter;
  } rows[] = {
      {"IT AL, B<ne>", 0xBFE8, 0xD102, {target}, false},
      {"IT NE, B<eq>", 0xBF18, 0xD002, {kGuestArea + 6, target}, false},
      {"ITE AL, the else slot a B<ne>", 0xBFEC, 0xD102, {}, true},
      {"ITE AL, the else slot an add", 0xBFEC, kThumbAdds, {}, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    SetUp();
    guestArea();
    // cmp r0, #0; IT; adds (then slot, for the ITE rows); <second>; ...
    const bool ite = (r.it & 0xF) == 0xC;
    std::vector<u16> code = {0x2800, r.it};
    if (ite) code.push_back(kThumbAdds);
    code.push_back(r.second);
    while (code.size() < 6) code.push_back(0xBF00);  // nop
    code.push_back(kThumbAdds);
    code.push_back(kThumbBxLr);
    code.push_back(kThumbAdds);
    code.push_back(kThumbBxLr);
    memcpy((void*)(uptr)kGuestArea, code.data(), code.size() * 2);
    TranslationRun run = translateCaptured(kGuestArea, 1);
    ASSERT_TRUE(run.completed);
    ASSERT_FALSE(shape.blocks.empty());
    EXPECT_EQ(isNoTranslatePc(itPc), r.leftToInterpreter);
    if (r.leftToInterpreter) {
      for (const RegionBlock& b : shape.blocks)
        for (u32 id : b.ids) EXPECT_NE(id, 756u) << "no IT instruction is translated";
      EXPECT_EQ(shape.insns, 1u) << "only the compare in front of the IT block";
      continue;
    }
    const RegionBlock* b = shape.at(kGuestArea);
    ASSERT_NE(b, nullptr);
    std::vector<u32> succ = b->successors;
    std::sort(succ.begin(), succ.end());
    EXPECT_EQ(succ, r.successors);
  }
}

// Full tables give the unit up, and the retry with smaller limits succeeds.
TEST_F(RegionTest, FullTablesGiveTheUnitUp) {
  struct Row {
    const char* what;
    void (*place)();
    u32 thumb;
    u32 maxInsns, grown;
    u32 reason;
  };
  const Row rows[] = {
      {"73 region blocks",
       [] {
         // A chain of branches, each to the next word: a block each.
         std::vector<u32> code;
         for (u32 i = 0; i < 90; i++) code.push_back(armBranch(kGuestArea + 4 * i, kGuestArea + 4 * i + 4));
         code.push_back(kBxLr);
         placeWords(kGuestArea, code);
       },
       0, 200, 127, kAbandonRegionBlocks},
      {"480 region pc entries",
       [] {
         std::vector<u16> code(500, kThumbAdds);
         code.push_back(kThumbBxLr);
         guestArea();
         memcpy((void*)(uptr)kGuestArea, code.data(), code.size() * 2);
       },
       1, 500, 30, kAbandonRegionPcHash},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    SetUp();
    guestArea();
    memset((void*)(uptr)kGuestArea, 0, kGuestAreaSize);
    r.place();
    TranslationOptions o = defaultOptions(r.grown);
    o.word0 |= kOpt0Publish;
    o.word1 = optSetMaxFpInsns(optSetMaxInsns(o.word1, r.maxInsns), r.maxInsns);
    TranslationRun run = translateCaptured(kGuestArea, r.thumb, &o);
    ASSERT_TRUE(run.completed);
    ASSERT_FALSE(run.reasons.empty());
    EXPECT_EQ(run.reasons[0], r.reason) << "reasons: " << ::testing::PrintToString(run.reasons);
    EXPECT_FALSE(shape.blocks.empty()) << "a later attempt selects a region";
  }
}

}  // namespace

// Installation: every part of the InstallRecord that can fill up gives the
// unit up with its installation code (the 2,049th pc-map point among them,
// without writing past the record); a block that cannot be placed leaves no
// memory, pool slot or coverage slot behind; the page and line operations;
// the source-range sort and map; a block whose jump positions need the wide
// jump-offset table links and runs like any other.
#include "tests/unit/codecache_support.h"
#include "tests/unit/xlate_support.h"

using namespace cc;

namespace {

const u32 kA = kGuestBase + 0x6000;

class CodeCacheInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    tb = prepareCodeCache();
    state = testTranslatorState();
    r = &state->installRecord;
    memset(r, 0, sizeof *r);
    r->pcMapCapacity = kPcMapCapacity;
  }
  // Runs an operation that must give the unit up with code.
  void expectGivenUp(const char* what, u32 code, void (*op)(InstallRecord*)) {
    u32 before = installCodeCounts[code];
    static InstallRecord* target;
    static void (*run)(InstallRecord*);
    target = r;
    run = op;
    EXPECT_EQ(runUnitStep([] { run(target); }), kStepLimitEscape) << what;
    EXPECT_EQ(installCodeCounts[code], before + 1) << what;
    EXPECT_EQ(state->abandonReason, (u32)kAbandonInstall) << what;
  }
  ThreadBlock* tb;
  TranslatorThreadState* state;
  InstallRecord* r;
};

TEST_F(CodeCacheInstall, FullPartsGiveTheUnitUp) {
  // Entries: a known pc gives 255 while there is room; with four entries
  // any pc, known or not, gives the unit up.
  EXPECT_EQ(addBlockEntry(r, kA), 0u);
  EXPECT_EQ(addBlockEntry(r, kA), 255u);
  EXPECT_EQ(r->entryCount, 1u);
  for (u32 i = 1; i < 4; i++) EXPECT_EQ(addBlockEntry(r, kA + 4 * i), i);
  expectGivenUp("a fifth entry", kInstallFullEntries, [](InstallRecord* x) { addBlockEntry(x, kA + 64); });
  expectGivenUp("a known pc at four entries", kInstallFullEntries, [](InstallRecord* x) { addBlockEntry(x, kA); });
  for (u32 i = 0; i < 63; i++) EXPECT_EQ(addRelocation(r, 4 * i, 4), i);
  expectGivenUp("a 64th relocation", kInstallFullRelocations, [](InstallRecord* x) { addRelocation(x, 0, 4); });
  for (u32 i = 0; i < 56; i++) addSourceRange(r, kA + 8 * i, kA + 8 * i, kA >> 12, 4, 0, 0);
  expectGivenUp("a 57th source range", kInstallFullSourceRanges,
                [](InstallRecord* x) { addSourceRange(x, kA, kA, kA >> 12, 4, 0, 0); });
  for (u32 i = 0; i < 15; i++) EXPECT_EQ(addPageRefByOffset(r, kA + 0x1000 * i, kA + 0x1000 * i), (s32)i);
  EXPECT_EQ(addPageRefByOffset(r, kA + 0x1000, kA + 0x1000), 1) << "a listed page";
  expectGivenUp("a 16th page", kInstallFullPages,
                [](InstallRecord* x) { addPageRefByOffset(x, kA + 0x100000, kA + 0x100000); });
  expectGivenUp("a 16th page through a range", kInstallFullPages,
                [](InstallRecord* x) { addPageRef(x, kA + 0x200000, 4); });
}

TEST_F(CodeCacheInstall, PcMapPointsStopAt2048) {
  r->code = state->codeBuffer;
  addBlockEntry(r, kA);
  addEmitFixup(r, &r->entries[0], 0, kA);
  for (u32 i = 1; i < kPcMapCapacity; i++) addEmitFixupPlain(r, i, kA + 2 * i);
  EXPECT_EQ(r->pcMapCount, kPcMapCapacity);
  u8 guard[16];
  memcpy(guard, state->codeBuffer, sizeof guard);
  memset(state->codeBuffer, 0x5A, sizeof guard);
  expectGivenUp("a 2,049th point", kInstallFullPcMap, [](InstallRecord* x) { addEmitFixupPlain(x, 9, kA); });
  expectGivenUp("a 2,049th entry point", kInstallFullPcMap,
                [](InstallRecord* x) { addEmitFixup(x, &x->entries[0], 9, kA); });
  for (u8 b : std::vector<u8>(state->codeBuffer, state->codeBuffer + 16)) EXPECT_EQ(b, 0x5A) << "past the points";
  EXPECT_EQ(r->pcMapCount, kPcMapCapacity);
  memcpy(state->codeBuffer, guard, sizeof guard);
}

TEST_F(CodeCacheInstall, JumpTableOfMoreThan63WordsGivesUp) {
  r->entryCount = 1;
  for (u32 x = 0; x < kInstallMaxExits; x++) {
    ExitDescriptor& d = r->exits[r->exitCount++];
    d.flags = kExitLive | kExitSeveralSites;
    for (u32 j = 0; j < 9; j++) bindExitToStub(r, exitWordFor(x, j), 300 + 10 * j);
  }
  r->codeSize = 16;
  expectGivenUp("9 sites of 22 exits in 16-bit entries", kInstallFullJumpTable,
                [](InstallRecord* x) { installTranslatedBlock(x); });
}

TEST_F(CodeCacheInstall, SourceRangeMapOfMoreThan496BytesGivesUp) {
  // Ranges far apart, each with every kind item: more than the map holds.
  for (u32 i = 0; i < 56; i++) {
    u32 k = addSourceRange(r, kA + 0x10000 * i, kA, kA >> 12, 4, 0, 0);
    r->sourceRanges[k].flags |= 0x7C00;
  }
  sortSourceRanges(r);
  expectGivenUp("the source-range map", kInstallFullPcMap, [](InstallRecord* x) { encodePcMap(x); });
}

TEST_F(CodeCacheInstall, LinesOfPagesAndRanges) {
  // A range across a page boundary marks its lines in both pages.
  addPageRefByOffset(r, kA, kA);
  addPageRefByOffset(r, kA + 0x1000, kA + 0x1000);
  const u32 end = (kA & ~0xFFFu) + 0x1000;
  addSourceRange(r, end - 8, end - 8, (end + 8) >> 12, 16, 0x100, 0);
  EXPECT_EQ(r->pages[0].lineMask, 0x80000000u);
  EXPECT_EQ(r->pages[1].lineMask, 1u);
  EXPECT_TRUE(r->pages[0].page & kPageRefCodeLines);
  EXPECT_EQ(r->sourceRanges[0].flags, 0x100u) << "kept flag bits";
  // A page not listed is left alone.
  addSourceRange(r, kA + 0x5000, kA + 0x5000, (kA + 0x5000) >> 12, 4, 0xFFFF, 0);
  EXPECT_EQ(r->pageCount, 2u);
  EXPECT_EQ(r->sourceRanges[1].flags, 0xE37Fu);
  // addPageRef: from the start's line through the line of address + length.
  addPageRef(r, kA + 0x2000 + 0x180, 0x100);
  EXPECT_EQ(r->pages[2].lineMask, 0x38u);
  // The same key with another page.
  EXPECT_EQ(addPageRefByOffset(r, kA, kA + 0x9000), -1);
  // An entry pc starting a range marks it.
  addBlockEntry(r, kA + 0x40);
  addBlockEntry(r, kA + 0x80);
  u32 k = addSourceRange(r, kA + 0x80, kA + 0x80, kA >> 12, 4, 0, 0);
  EXPECT_EQ(r->sourceRanges[k].flags & 0x80, 0x80u);
  EXPECT_EQ(r->sourceRanges[k].entryIndex, 1u);
}

TEST_F(CodeCacheInstall, SourceRangesSortedAndEncoded) {
  addBlockEntry(r, 0x9000);
  // Out of order, two equal keys (stable), adjacent ranges that merge, a
  // gap, an entry start, kind items and a long range.
  const struct {
    u32 start, length, flags;
  } in[] = {
      {0x1010, 8, 0}, {0x1000, 8, 0}, {0x1008, 8, 0}, {0x9000, 4, 0}, {0x2000, 100, 0x200}, {0x1000, 2, 0},
  };
  for (auto& x : in) addSourceRange(r, x.start, x.start, x.start >> 12, x.length, x.flags, 0);
  r->sourceRanges[4].flags |= 0x1000;
  r->sourceRanges[4].item0 = 0x77;
  sortSourceRanges(r);
  const u8 order[] = {1, 5, 2, 0, 4, 3};
  for (u32 i = 0; i < 6; i++) EXPECT_EQ(r->sortedOrder[i], order[i]) << i;
  EXPECT_EQ(r->dataOffsets[0], 0xFFFFu);
  encodePcMap(r);
  const u8 want[] = {
      0xF1, 0x00, 0x10, 8,  // 0x1000 (+0x1000 from 0), 8 bytes
      0xF0, 0xF8, 2,        // back to 0x1000 (delta -8), 2 bytes
      0xF0, 0x06,           // 0x1008: +6 from 0x1002
      16,                   // 0x1008 and 0x1010 merged
      0xF1, 0xE8, 0x0F,     // 0x2000: +0xFE8
      0xE8, 0x77,           // the item byte
      0xC4, 6 | 0x80,       // 100 = 0x64: low nibble 4, then 6; flag bit 9
      0xD0,                 // the entry pc 0x9000
      4,
  };
  ASSERT_EQ(r->sourceRangeMapSize, sizeof want);
  for (u32 i = 0; i < sizeof want; i++) EXPECT_EQ(r->sourceRangeMap[i], want[i]) << i;
  InstallParts parts;
  u8 copy[20 * 56 + 12 * 4 + 56];
  copyInstallRecordParts(&parts, r, copy);
  EXPECT_EQ((u8*)parts.entries, copy);
  EXPECT_EQ(parts.rangesEnd - parts.ranges, 6);
  EXPECT_EQ(parts.ranges[4].item0, 0x77u);
  EXPECT_EQ(parts.sortedOrder[1], 5u);
}

TEST_F(CodeCacheInstall, NoRoomLeavesNothingBehind) {
  // A record larger than the biggest pool slot.
  BlockBuilder big;
  big.entry(kA);
  for (u32 i = 1; i < 1100; i++) big.point(kA + 0x20000 * i);  // an absolute pc each: 4 bytes
  big.jumpTo(helperAddressOf(exitGuestReturned));
  u32 chunks = freeChunkCount();
  InstallRecord* x = fillInstallRecord(big);
  EXPECT_EQ(installTranslatedBlock(x), nullptr);
  EXPECT_EQ(freeChunkCount(), chunks);
  EXPECT_EQ(lookupBlockByPc(kA), nullptr);

  // A coverage record that cannot be had, for the second of two pages: the
  // first page's slot is given back as well.
  BlockBuilder first;
  first.entry(kA);
  first.jumpTo(helperAddressOf(exitGuestReturned));
  first.covers(kA, 4);
  ASSERT_NE(installBuiltBlock(first), nullptr);
  while (allocChunk()) {
  }
  while (allocFromPool(&cacheRegion()->pageEntryPool)) {
  }
  BlockBuilder second;
  second.entry(kA + 0x10);
  second.jumpTo(helperAddressOf(exitGuestReturned));
  second.covers(kA + 0x10, 4);
  second.covers(kA + 0x3000, 4);
  CachedBlock* found[4];
  EXPECT_EQ(findBlocksInRange(kA, 0x20, found, 4), 1u);
  EXPECT_EQ(installBuiltBlock(second), nullptr);
  EXPECT_EQ(findBlocksInRange(kA, 0x20, found, 4), 1u) << "only the first block on the page";
  EXPECT_EQ(found[0], blockOfEntry(lookupBlockByPc(kA)));
  EXPECT_EQ(lookupBlockByPc(kA + 0x10), nullptr);
}

TEST_F(CodeCacheInstall, WideJumpTableLinksAndRuns) {
  const u32 b = kA + 0x800;
  putGuestWord(kA, armBranch(kA, b));
  putGuestWord(b, kArmReturnTrap);
  BlockBuilder a;
  a.entry(kA);
  for (u32 i = 0; i < 300; i++) a.byte(0x90);  // the exit's site beyond 255
  a.movReg(0, 42);
  a.exitJump(b);
  a.covers(kA, 4);
  CachedBlock* blockA = installBuiltBlock(a);
  ASSERT_NE(blockA, nullptr);
  EXPECT_TRUE(blockA->chainAndTable & kBlockWideTableBit);
  EXPECT_EQ(blockTableWords(blockA), 1u);
  EXPECT_EQ(exitJumpTarget(blockA, 0), exitStubForSlotNumber(0));
  BlockBuilder y;
  y.entry(b);
  y.jumpTo(helperAddressOf(exitGuestReturned));
  y.covers(b, 4);
  CachedBlock* blockB = installBuiltBlock(y);
  runGuestAt(kA);
  EXPECT_EQ(tb->cpu.r[0], 42u);
  EXPECT_EQ(exitJumpTarget(blockA, 0), blockEntries(blockB)[0].hostAddress);
  runGuestAt(kA);
  rtLock(&blockB->lock);
  removeBlock(blockB);
  EXPECT_EQ(exitJumpTarget(blockA, 0), exitStubForSlotNumber(0));
}

}  // namespace

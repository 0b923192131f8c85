// The helper segment's shape, which generated code and the stub search
// rely on: the trap words at its start, 22 ExitStubs 36 bytes apart, the
// indirect-branch stubs up to the filler, eight 20-byte service exits in
// their order, and a fix-up table that lists exactly the relative fields
// aimed outside the segment, so that a copy elsewhere reaches the same
// targets.
#include <set>

#include "tests/unit/codecache_support.h"

using namespace cc;

namespace {

u32 at(const void* p) { return (u32)(uptr)p; }
s32 rel32(u32 field) { return *(const s32*)(uptr)field; }

TEST(CodeCacheHelperSegment, TrapWordsStubsAndTheirSpacing) {
  EXPECT_EQ(at(&GuestReturnTrap), segmentStart());
  EXPECT_EQ(GuestReturnTrap, 0xEF00000Au);
  EXPECT_EQ(at(&UnsupportedSymbolTrap), segmentStart() + 4);
  EXPECT_EQ(UnsupportedSymbolTrap, 0xEF000002u);
  EXPECT_EQ(at(exitStubsEnd) - at(exitStubs), 22u * 36);
  std::vector<u32> linkRoutines;
  for (u32 k = 0; k < 22; k++) {
    const u8* s = exitStubs + 36 * k;
    EXPECT_EQ(exitStubForSlotNumber(k), at(s));
    EXPECT_EQ(exitStubSlotOf(at(s) + 35), (s32)k);
    const u8 head[] = {0x89, 0x45, 0x70, 0x89, 0x65, 0x64};  // flag word, r13
    EXPECT_EQ(memcmp(s, head, 6), 0) << k;
    ASSERT_EQ(s[29], 0xE9) << k;
    u32 target = at(s) + 34 + rel32(at(s) + 30);
    EXPECT_FALSE(target - segmentStart() < segmentSize()) << "its linking routine lies outside";
    linkRoutines.push_back(target);
  }
  EXPECT_EQ(std::set<u32>(linkRoutines.begin(), linkRoutines.end()).size(), 22u);
  EXPECT_EQ(exitToRunLoopFiller[0], 0xCC);
  EXPECT_EQ(at(serviceExits), at(exitToRunLoopFiller) + 8);
  const struct {
    void (*stub)();
    u32 reason;
  } rows[] = {{exitForSyscall, 1},     {exitGuestReturned, 10}, {exitForJniEnvCall, 15}, {exitForJavaVmCall, 13},
              {exitForLibraryCall, 14}, {exitForSlCall, 12},     {exitForXaCall, 9},      {exitToRedispatch, 0}};
  for (u32 i = 0; i < 8; i++) {
    const u8* s = (const u8*)(uptr)at((void*)rows[i].stub);
    EXPECT_EQ(at(s), at(serviceExits) + 20 * i);
    EXPECT_EQ(s[13], 0x6A);
    EXPECT_EQ(s[14], rows[i].reason);
  }
  EXPECT_LE(at(serviceExits) + 160, segmentEnd());
  EXPECT_TRUE(inLookupStub(at((void*)lookupIndirectBranch)));
  EXPECT_FALSE(inLookupStub(at((void*)exitToRunLoop)));
  EXPECT_TRUE(inIndirectBranchStubs(at((void*)exitToRunLoop) + 4));
  EXPECT_FALSE(inIndirectBranchStubs(at(exitToRunLoopFiller)));
}

TEST(CodeCacheHelperSegment, FixupsListEveryOutwardFieldAndTheCopyKeepsItsTargets) {
  u32 count = __text_rel_tbl_0[0];
  EXPECT_EQ(__text_rel_tbl_1[0], 0u);
  // The exclusive-access helpers, the exit stubs, the run-loop exit and the
  // service exits each reach one routine outside.
  EXPECT_EQ(count, 8u + 22 + 1 + 8);
  std::set<u32> listed;
  for (u32 i = 0; i < count; i++) {
    u32 field = segmentStart() + __text_rel_tbl_0[1 + i];
    ASSERT_LT(field + 4 - segmentStart(), segmentSize() + 1);
    u32 target = field + 4 + rel32(field);
    EXPECT_FALSE(target - segmentStart() < segmentSize()) << std::hex << field;
    listed.insert(__text_rel_tbl_0[1 + i]);
  }
  EXPECT_EQ(listed.size(), count);
  std::vector<u8> copy(segmentSize() + 64);
  u32 base = (at(copy.data()) + 15) & ~15u;
  memcpy((void*)(uptr)base, __text_rel_seg_0, segmentSize());
  applyHelperFixups(base);
  for (u32 i = 0; i < count; i++) {
    u32 offset = __text_rel_tbl_0[1 + i];
    u32 original = segmentStart() + offset + 4 + rel32(segmentStart() + offset);
    u32 moved = base + offset + 4 + rel32(base + offset);
    EXPECT_EQ(moved, original) << std::hex << offset;
  }
  // Everything else is the same bytes.
  for (u32 i = 0; i < segmentSize(); i++) {
    bool inField = false;
    for (u32 o : listed) inField |= i - o < 4;
    if (!inField) ASSERT_EQ(((u8*)(uptr)base)[i], __text_rel_seg_0[i]) << i;
  }
}

}  // namespace

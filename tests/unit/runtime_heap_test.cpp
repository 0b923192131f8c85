// The runtime heap's size classes, its page reuse, the page region and
// thread stacks.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "runtime/heap.h"
#include "runtime/log.h"
#include "tests/unit/test_support.h"

namespace {

// A fresh 1 MB arena for each test, so that counts start from nothing.
class HeapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testRuntimeInit();
    void* p = mmap(nullptr, 0x104000, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    arena = ((u32)(uptr)p + 0x3fff) & ~0x3fffu;
    initRuntimeHeap(arena, 0x100000);
  }
  HeapPageHeader* header(void* block) {
    u32 a = (u32)(uptr)block;
    if (a >= arena && a < arena + 0x100000) return (HeapPageHeader*)(uptr)(a & ~0x3fffu);
    return (HeapPageHeader*)(uptr)(a & ~0xfffu);
  }
  bool inArena(void* block) {
    u32 a = (u32)(uptr)block;
    return a >= arena && a < arena + 0x100000;
  }
  u32 arena;
};

std::string& logged = capturedLog;

}  // namespace

TEST_F(HeapTest, SizeClasses) {
  struct Row {
    u32 size;
    u32 sizeClass;  // 0: a large block
    u32 mapped;
  };
  const Row rows[] = {
      {1, 3, 0}, {8, 3, 0}, {9, 4, 0}, {16, 4, 0}, {17, 5, 0}, {2048, 11, 0},
      {4096, 12, 0}, {8192, 13, 0}, {8193, 0, 12288}, {100000, 0, 102400},
  };
  for (const Row& r : rows) {
    void* b = runtimeAlloc(r.size);
    ASSERT_NE(b, nullptr) << r.size;
    EXPECT_EQ((uptr)b & 7, 0u);
    std::memset(b, 0xab, r.size);
    HeapPageHeader* h = (HeapPageHeader*)((u8*)b - 32);
    if (r.sizeClass) {
      EXPECT_TRUE(inArena(b)) << r.size;
      EXPECT_EQ(header(b)->sizeClass, r.sizeClass) << r.size;
    } else {
      EXPECT_EQ(h->kind, 3u);
      EXPECT_EQ(h->sizeClass, 0xFADEBEEFu);
      EXPECT_EQ(h->carveRoom, r.mapped) << r.size;
    }
    runtimeFree(b);
  }
}

TEST_F(HeapTest, FreedBlocksAreReused) {
  void* a = runtimeAlloc(100);
  void* b = runtimeAlloc(100);
  EXPECT_NE(a, b);
  runtimeFree(a);
  EXPECT_EQ(runtimeAlloc(120), a);  // same class (128), newest free block first
  std::set<void*> seen;
  std::vector<void*> blocks;
  for (int i = 0; i < 500; i++) {
    void* p = runtimeAlloc(24);
    ASSERT_TRUE(seen.insert(p).second) << "block handed out twice";
    std::memset(p, i, 24);
    blocks.push_back(p);
  }
  for (size_t i = 0; i < blocks.size(); i++) ASSERT_EQ(((u8*)blocks[i])[23], (u8)i);
  for (void* p : blocks) runtimeFree(p);
  runtimeFree(nullptr);  // ignored
}

TEST_F(HeapTest, ZeroBytesYieldNothingAndLog) {
  logged.clear();
  runtimeLogFunction = captureRuntimeLog;
  EXPECT_EQ(runtimeAlloc(0), nullptr);
  runtimeLogFunction = nullptr;
  EXPECT_NE(logged.find("Fatal error (ID:0x00100209).\n"), std::string::npos) << logged;
}

TEST_F(HeapTest, SmallPagesWhenTheArenaIsClaimed) {
  // Each 8 KB block claims an arena page of its own; 64 claim them all.
  std::vector<void*> big;
  for (int i = 0; i < 64; i++) {
    big.push_back(runtimeAlloc(8192));
    ASSERT_TRUE(inArena(big.back()));
  }
  // 3,000 bytes: a mapping of its own; 2,000 bytes: a mapped 4 KB small page.
  void* a = runtimeAlloc(3000);
  HeapPageHeader* ha = (HeapPageHeader*)((u8*)a - 32);
  EXPECT_EQ(ha->kind, 3u);
  EXPECT_EQ(ha->carveRoom, 4096u);
  void* b = runtimeAlloc(2000);
  EXPECT_FALSE(inArena(b));
  HeapPageHeader* hb = header(b);
  EXPECT_EQ(hb->kind, 2u);
  EXPECT_EQ(hb->sizeClass, 11u);
  // A 4 KB page has room for one 2,048-byte block only: the page's room is
  // exhausted at once, the next request maps another page, and freeing the
  // only block unmaps the first page.
  EXPECT_EQ(hb->flags & 1, 1);
  void* c = runtimeAlloc(2000);
  EXPECT_NE(header(c), hb);
  runtimeFree(b);
  unsigned char vec;
  EXPECT_NE(mincore((void*)hb, 4096, &vec), 0) << "small page should be unmapped";
  runtimeFree(c);
  // Freeing an arena block never unmaps.
  runtimeFree(big[0]);
  EXPECT_EQ(mincore((void*)header(big[0]), 4096, &vec), 0);
  runtimeFree(a);
}

TEST(PageRegion, RunsOfPages) {
  testRuntimeInit();
  u32 a = allocPages(9872);   // 3 pages
  u32 b = allocPages(73728);  // 18 pages
  u32 c = allocPages(1);
  EXPECT_EQ(a % 4096, 0u);
  EXPECT_GE(b, a + 3 * 4096);
  EXPECT_GE(c, b + 18 * 4096);
  freePages(b, 73728);
  // The freed run is found again first.
  EXPECT_EQ(allocPages(5 * 4096), b);
  // A guard page inside a freed run is made accessible again.
  mprotect((void*)(uptr)c, 4096, PROT_NONE);
  freePages(c, 1);
  u32 d = allocPages(1);
  EXPECT_EQ(d, b + 5 * 4096);
  *(volatile u32*)(uptr)c = 1;
  freePages(a, 9872);
  freePages(b, 5 * 4096);
  freePages(d, 1);
}

TEST(PageRegion, FirstRegionFollowsTheArea) {
  testRuntimeInit();
  EXPECT_NE(pageRegions[0].base, 0u);
  u32 a = allocPages(4096);
  EXPECT_GE(a, pageRegions[0].base);
  EXPECT_LT(a, pageRegions[0].base + 0x2000000);
  freePages(a, 4096);
}

TEST(ThreadStack, GuardAtTheLowEnd) {
  testRuntimeInit();
  u32 before = liveStackCount;
  u32 base = allocThreadStack(0x20000, 4096);
  EXPECT_EQ(liveStackCount, before + 1);
  *(volatile u32*)(uptr)(base + 4096) = 1;
  *(volatile u32*)(uptr)(base + 0x20000 - 4) = 1;
  EXPECT_DEATH({ *(volatile u32*)(uptr)base = 1; }, "");
  freeThreadStack(base, 0x20000);
  EXPECT_EQ(liveStackCount, before);
}

namespace {

// Zeroing static memory: whole pages are handed back, the partial pages at
// both ends are cleared by stores, and nothing outside the range changes.
alignas(4096) u8 staticPages[6 * 4096];

TEST(ZeroAnonymousPages, ClearsExactlyTheRange) {
  struct Case {
    u32 offset, length;
  } cases[] = {
      {0, sizeof staticPages},  // whole pages only
      {100, 5 * 4096},          // partial pages at both ends
      {4096, 4096 + 1},         // one whole page and one byte
      {4097, 4094},             // inside one page
      {8191, 2},                // across one page boundary, no whole page
      {300, 0},
  };
  for (const Case& c : cases) {
    memset(staticPages, 0xA5, sizeof staticPages);
    zeroAnonymousPages(staticPages + c.offset, c.length);
    for (u32 i = 0; i < sizeof staticPages; i++) {
      u8 want = i >= c.offset && i < c.offset + c.length ? 0 : 0xA5;
      ASSERT_EQ(staticPages[i], want) << "offset " << c.offset << " length " << c.length << " byte " << i;
    }
  }
}

}  // namespace

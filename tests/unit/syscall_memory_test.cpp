// Memory system calls: the ReadOnlyRegionList and its protection rule, the
// refusal of requests that touch the runtime's own mappings (logged with 479
// or 482, -22, and the runtime stays intact), the LargeMapHint placement and
// velmora's forms of mmap2 and mprotect.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <utility>

#include "runtime/heap.h"
#include "runtime/mem_syscalls.h"
#include "runtime/syscall.h"
#include "tests/unit/syscall_test_helpers.h"

namespace {

// Checks how the memory calls keep ReadOnlyRegionList in step with the guest's mappings and how
// they refuse ranges that belong to the runtime. Tests change mappings either through the list
// functions or through guestCall, then compare the list with expected half-open page ranges
// obtained from listed(). The list, the runtime ranges and LargeMapHint are shared by the whole
// process, so tests work on their own fresh mappings and undo what they change.
typedef std::vector<std::pair<u32, u32>> Ranges;

// The listed ranges that meet [lo, hi).
Ranges listed(u32 lo, u32 hi) {
  Ranges v;
  // The list is circular and ReadOnlyRegionList is its head, so the walk ends on coming back to
  // it. The strict comparisons leave out a range that only touches lo or hi.
  for (ReadOnlyRange* n = ReadOnlyRegionList.next; n != &ReadOnlyRegionList; n = n->next)
    if (n->end > lo && n->start < hi) v.push_back({n->start, n->end});
  return v;
}

const u32 P = 4096;

// A fresh anonymous read-write mapping of n pages, unmapped at the end.
struct Mapping {
  explicit Mapping(u32 pages, int prot = PROT_READ | PROT_WRITE) : size(pages * P) {
    base = (u32)(uintptr_t)mmap(nullptr, size, prot, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  }
  // The range also leaves the global list; otherwise a later mapping at the same address would
  // start out listed as read-only.
  ~Mapping() {
    removeReadOnlyRange(base, size);
    munmap((void*)(uintptr_t)base, size);
  }
  u32 base, size;
};

TEST(ReadOnlyRegionList, AddMergesAndRemoveSplits) {
  Mapping m(8);  // an address range no other test lists
  u32 a = m.base;
  addReadOnlyRange(a, P);
  addReadOnlyRange(a + P, P);
  EXPECT_EQ(listed(a, a + 8 * P), (Ranges{{a, a + 2 * P}})) << "adjacent ranges merge";
  addReadOnlyRange(a + 4 * P, 1);  // the length rounds up to a page
  EXPECT_EQ(listed(a, a + 8 * P), (Ranges{{a, a + 2 * P}, {a + 4 * P, a + 5 * P}}));
  // Covers [a + P, a + 6P): it overlaps the first range, fills the gap and swallows the second,
  // leaving one entry.
  addReadOnlyRange(a + P, 5 * P);  // bridges both
  EXPECT_EQ(listed(a, a + 8 * P), (Ranges{{a, a + 6 * P}}));
  removeReadOnlyRange(a + 2 * P, P);
  EXPECT_EQ(listed(a, a + 8 * P), (Ranges{{a, a + 2 * P}, {a + 3 * P, a + 6 * P}})) << "a hole splits";
  removeReadOnlyRange(a + P, 3 * P);  // cuts the end of one and the start of the other
  EXPECT_EQ(listed(a, a + 8 * P), (Ranges{{a, a + P}, {a + 4 * P, a + 6 * P}}));
  removeReadOnlyRange(a, 8 * P);
  EXPECT_TRUE(listed(a, a + 8 * P).empty());
}

TEST(ReadOnlyRegionList, RemapMovesOnlyListedStarts) {
  Mapping m(16);
  u32 a = m.base;
  addReadOnlyRange(a, 2 * P);
  remapReadOnlyRanges(a + 4 * P, P, a + 8 * P, P);  // old start not listed: nothing
  EXPECT_EQ(listed(a, a + 16 * P), (Ranges{{a, a + 2 * P}}));
  // The entry takes the new length, not the old one: two pages at a become three pages at a + 8P.
  remapReadOnlyRanges(a, 2 * P, a + 8 * P, 3 * P);
  EXPECT_EQ(listed(a, a + 16 * P), (Ranges{{a + 8 * P, a + 11 * P}}));
}

TEST(MemorySyscalls, ProtectionRuleFollowsMprotectAndMunmap) {
  syscallTestThread();
  Mapping m(4);
  u32 a = m.base;
  EXPECT_EQ(guestCall(125, a + P, 2 * P, PROT_READ), 0u);
  EXPECT_EQ(listed(a, a + 4 * P), (Ranges{{a + P, a + 3 * P}}));
  // Neither adds nor removes anything: the page stays listed from the call before, although it can
  // no longer be read.
  EXPECT_EQ(guestCall(125, a + P, P, PROT_NONE), 0u);
  EXPECT_EQ(listed(a, a + 4 * P), (Ranges{{a + P, a + 3 * P}})) << "PROT_NONE leaves the list";
  // Making the second listed page writable takes just that page out, which shortens the entry to
  // [a + P, a + 2P).
  EXPECT_EQ(guestCall(125, a + 2 * P, P, PROT_READ | PROT_WRITE), 0u);
  EXPECT_EQ(listed(a, a + 4 * P), (Ranges{{a + P, a + 2 * P}}));
  u32 word = 0;
  // Being listed is not enough: the lookup must report failure for a page that cannot be read,
  // instead of faulting on it.
  EXPECT_EQ(findReadOnlyWord(a + P + 8, &word), 0u) << "listed but unreadable (PROT_NONE)";
  EXPECT_EQ(guestCall(125, a + P, P, PROT_READ | PROT_EXEC), 0u);
  EXPECT_EQ(findReadOnlyWord(a + P + 8, &word), 1u);
  // Fresh anonymous memory reads as zero, so this is the page's real content.
  EXPECT_EQ(word, 0u);
  EXPECT_EQ(findReadOnlyWord(a + 3 * P, &word), 0u) << "writable memory is not listed";
  EXPECT_EQ(guestCall(91, a, 4 * P), 0u);
  EXPECT_TRUE(listed(a, a + 4 * P).empty());
  // The pages were unmapped just above, so the host's mprotect answers ENOMEM.
  EXPECT_EQ(guestCall(125, a, P, PROT_READ), (u32)-12) << "host errors pass through";
}

TEST(MemorySyscalls, Mmap2ListsReadOnlyMappings) {
  syscallTestThread();
  u32 r = guestCall(192, 0, 3 * P, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, (u32)-1, 0);
  ASSERT_FALSE(isSyscallError(r));
  EXPECT_EQ(listed(r, r + 3 * P), (Ranges{{r, r + 3 * P}}));
  EXPECT_EQ(guestCall(91, r, 3 * P), 0u);
  EXPECT_TRUE(listed(r, r + 3 * P).empty());
}

class RuntimeOverlap : public ::testing::Test {
 protected:
  void SetUp() override {
    syscallTestThread();
    base = codeCacheArea.base;
    end = codeCacheArea.base + codeCacheArea.size;
    ASSERT_NE(base, 0u);
  }
  u32 base, end;
};

TEST_F(RuntimeOverlap, CodeCacheAreaBoundaries) {
  LogCapture log;
  // Ranges are half-open: one that ends at base, or starts at end, shares no byte with the area.
  EXPECT_EQ(checkRuntimeOverlap(base - 2 * P, 2 * P), 0) << "ending exactly at the base is allowed";
  EXPECT_EQ(checkRuntimeOverlap(end, P), 0);
  EXPECT_TRUE(LogCapture::lines().empty());
  // MAP_FIXED replaces whatever is mapped at the address, so without the refusal these calls would
  // overwrite the code cache.
  const u32 fixed = MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED;
  EXPECT_EQ(guestCall(192, end - P, P, PROT_READ, fixed, (u32)-1, 0), (u32)-22);
  EXPECT_EQ(guestCall(192, base - P, 2 * P, PROT_READ, fixed, (u32)-1, 0), (u32)-22);
  EXPECT_EQ(guestCall(192, base - P, 3 * P, PROT_READ, fixed, (u32)-1, 0), (u32)-22);
  ASSERT_EQ(LogCapture::lines().size(), 3u);
  // The low part of the ID is the logged number: 0x1e2 is 482, for the request that starts inside
  // the area, and 0x1df is 479, for the two that start below it and run into it.
  EXPECT_EQ(LogCapture::lines()[0], "Fatal error (ID:0x013001e2).\n");
  EXPECT_EQ(LogCapture::lines()[1], "Fatal error (ID:0x013001df).\n");
  EXPECT_EQ(LogCapture::lines()[2], "Fatal error (ID:0x013001df).\n");
}

TEST_F(RuntimeOverlap, MunmapMprotectMremapOfRuntimeMemoryAreRefused) {
  LogCapture log;
  ThreadBlock* block = syscallTestThread();
  void* large = runtimeAlloc(20000);  // a heap block mapped on its own
  ASSERT_NE(large, nullptr);
  Mapping hostStack(4);  // stands for a guest thread's host stack
  // Listing the range is what makes it the runtime's; until then it is an ordinary mapping.
  addRuntimeRange(hostStack.base, hostStack.size);
  struct Target {
    u32 address, length;
    const char* what;
  };
  // Addresses that may lie inside a page are rounded down, so that the host would not reject them
  // for alignment alone.
  const Target targets[] = {
      {base, P, "code-cache area"},
      {end - P, P, "the heap arena at the area's end"},
      {(u32)(uintptr_t)block, P, "a thread block"},
      {(u32)(uintptr_t)block + 0x8000, P, "a thread's runtime stack"},
      {(u32)(uintptr_t)large & ~(P - 1), P, "a large heap block"},
      {(u32)(uintptr_t)&guestCall & ~(P - 1), P, "the program image"},
      {hostStack.base + P, P, "a listed host stack"},
      {base - 16 * P, 32 * P, "a range across the area's start"},
  };
  for (const Target& t : targets) {
    EXPECT_EQ(guestCall(91, t.address, t.length), (u32)-22) << "munmap of " << t.what;
    EXPECT_EQ(guestCall(125, t.address, t.length, PROT_NONE), (u32)-22) << "mprotect of " << t.what;
    EXPECT_EQ(guestCall(163, t.address, t.length, 2 * t.length, 1 /* MAYMOVE */, 0), (u32)-22)
        << "mremap of " << t.what;
  }
  // One line per refused call: 8 targets with 3 calls each give 24.
  EXPECT_EQ(LogCapture::lines().size(), 3 * VM_ARRAY_SIZE(targets));
  // Everything is still in place.
  memset(large, 1, 20000);
  runtimeFree(large);
  // This write and the next would fault if one of the refused calls had unmapped or protected the
  // page.
  block->cpu.r[12] = 5;
  *(volatile u32*)(uintptr_t)hostStack.base = 1;
  // A new range of mremap inside the runtime's memory is refused too.
  Mapping m(1);
  // The source is the guest's own page; only the destination, one page into the code-cache area,
  // causes the refusal.
  EXPECT_EQ(guestCall(163, m.base, P, P, 3 /* MAYMOVE | FIXED */, base + P), (u32)-22);
  // Once the runtime gives a range up, the guest may use it.
  removeRuntimeRange(hostStack.base, hostStack.size);
  EXPECT_EQ(guestCall(125, hostStack.base, P, PROT_READ), 0u);
}

TEST(MemorySyscalls, LargeMapHintPlacesLargeAnonymousMappings) {
  syscallTestThread();
  // A free stretch of address space for the hint.
  u32 probe = (u32)(uintptr_t)mmap(nullptr, 16 << 20, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // Mapping and releasing 16 MB yields an address with enough free space behind it for the
  // placements below.
  munmap((void*)(uintptr_t)probe, 16 << 20);
  u32 saved = LargeMapHint;
  LargeMapHint = probe;
  const u32 anon = MAP_PRIVATE | MAP_ANONYMOUS, rw = PROT_READ | PROT_WRITE;
  u32 r = mapGuestMemory(0, 2 << 20, rw, anon, (u32)-1, 0, true);
  EXPECT_EQ(r, probe);
  // The hint moves on by the length plus a gap of 1 MB, so after 2 MB at probe the next mapping
  // lands at probe + 3 MB.
  EXPECT_EQ(LargeMapHint, probe + (2 << 20) + (1 << 20));
  u32 r2 = mapGuestMemory(0, 2 << 20, rw, anon, (u32)-1, 0, true);
  EXPECT_EQ(r2, probe + (3 << 20));
  u32 hint = LargeMapHint;
  u32 exact = mapGuestMemory(0, 1 << 20, rw, anon, (u32)-1, 0, true);
  u32 readOnly = mapGuestMemory(0, 2 << 20, PROT_READ, anon, (u32)-1, 0, true);
  EXPECT_EQ(LargeMapHint, hint) << "1 MB exactly and read-only mappings take no hint";
  EXPECT_NE(exact, hint);
  EXPECT_NE(readOnly, hint);
  // velmora's mmap2 never uses the hint.
  u32 v = guestCall(192, 0, 2 << 20, rw, anon, (u32)-1, 0);
  EXPECT_NE(v, hint);
  EXPECT_EQ(LargeMapHint, hint);
  // These go straight to the host's munmap, which does not know the list, so the read-only mapping
  // has to be taken off it by hand below.
  for (u32 a : {r, r2, v}) munmap((void*)(uintptr_t)a, 2 << 20);
  munmap((void*)(uintptr_t)exact, 1 << 20);
  munmap((void*)(uintptr_t)readOnly, 2 << 20);
  removeReadOnlyRange(readOnly, 2 << 20);
  LargeMapHint = saved;
}

TEST(MemorySyscalls, MremapMovesTheListedRange) {
  syscallTestThread();
  u32 r = guestCall(192, 0, P, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, (u32)-1, 0);
  ASSERT_FALSE(isSyscallError(r));
  // Growing from 1 to 64 pages makes a move likely but not certain; the test accepts either
  // outcome.
  u32 moved = guestCall(163, r, P, 64 * P, 1 /* MAYMOVE */, 0);
  ASSERT_FALSE(isSyscallError(moved));
  EXPECT_EQ(listed(moved, moved + 64 * P), (Ranges{{moved, moved + 64 * P}}));
  // If the host grew the mapping in place, the old address is still part of the listed range.
  if (moved != r) EXPECT_TRUE(listed(r, r + P).empty());
  EXPECT_EQ(guestCall(91, moved, 64 * P), 0u);
}

}  // namespace

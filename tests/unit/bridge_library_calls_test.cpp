// The library-call table and its trap words: the encoding and its edges
// (last index, indexes past the table, other conditions and low nibbles),
// the checked entry accessor, the store that resolves an entry, the table
// as built from the stub manifest, and the translator's two lookups by the
// steps they take (unreadable word, not a trap word, index past the table,
// unresolved entry, resolved entry with and without a trampoline, the
// helper-segment copy).
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "bridge/native/library_calls.h"
#include "codecache/helper_segment.h"
#include "runtime/signals.h"
#include "runtime/startup.h"
#include "tests/unit/test_support.h"

namespace {

constexpr u32 kLast = kLibraryCallCount - 1;
constexpr u32 kUntouched = 0xDEADBEEF;

TEST(LibraryCallTrapWord, Encoding) {
  const struct {
    u32 index;
    u32 word;
  } rows[] = {{0, 0xEF00000E}, {1, 0xEF00001E}, {kLast, 0xEF00000E + kLast * 16}, {0xFFFFF, 0xEFFFFFFE}};
  for (const auto& r : rows) {
    EXPECT_EQ(libraryCallTrapWord(r.index), r.word) << r.index;
    EXPECT_TRUE(isLibraryCallTrapWord(r.word)) << std::hex << r.word;
    EXPECT_EQ(trapWordIndex(r.word), r.index) << std::hex << r.word;
  }
}

TEST(LibraryCallTrapWord, OtherWordsAreNotTrapWords) {
  const struct {
    const char* what;
    u32 word;
  } rows[] = {
      {"SVC with the condition EQ", 0x0F00000E},
      {"SVC with the condition NV", 0xFF00000E},
      {"SVC with the condition LE", 0xDF00002E},
      {"low nibble 13", 0xEF00000D},
      {"low nibble 15", 0xEF00001F},
      {"low nibble 0", 0xEF000010},
      {"the unsupported-symbol trap (SVC #2)", 0xEF000002},
      {"a coprocessor instruction under AL", 0xEE00000E},
      {"a Thumb SVC #14 in the low half", 0x0000DF0E},
      {"a Thumb SVC #14 in the high half", 0xDF0E0000},
  };
  for (const auto& r : rows) EXPECT_FALSE(isLibraryCallTrapWord(r.word)) << r.what;
}

TEST(LibraryCallEntry, CheckedAccessorStopsAtTheTable) {
  EXPECT_EQ(libraryCallEntry(0), &LibraryCallTable[0]);
  EXPECT_EQ(libraryCallEntry(kLast), &LibraryCallTable[kLast]);
  // Indexes that a trap word can carry but the table does not hold.
  for (u32 index : {(u32)kLibraryCallCount, (u32)kLibraryCallCount + 1, 0xFFFFFu, 0xFFFFFFFFu})
    EXPECT_EQ(libraryCallEntry(index), nullptr) << index;
}

TEST(LibraryCallEntry, LayoutIsEightBytesAnEntry) {
  EXPECT_EQ((uptr)&LibraryCallTable[kLast] - (uptr)&LibraryCallTable[0], (uptr)kLast * 8);
  EXPECT_EQ((uptr)&LibraryCallTrampolineTable[kLast] - (uptr)&LibraryCallTrampolineTable[0], (uptr)kLast * 4);
}

TEST(LibraryCallEntry, SetHostStoresOnlyTheHostWord) {
  LibraryCallEntry* e = libraryCallEntry(kLast);
  LibraryCallEntry before = *e;
  EXPECT_EQ(setLibraryCallHost(e, 0x0804ABCD), 0x0804ABCDu);
  EXPECT_EQ(e->hostFunction, 0x0804ABCDu);
  EXPECT_EQ(e->signatureId, before.signatureId);
  EXPECT_EQ(e->flags, before.flags);
  EXPECT_EQ(e->reserved, 0);
  setLibraryCallHost(e, before.hostFunction);
}

// The function rows of the manifest, by "library symbol": {index, signature, flags}.
struct ManifestRow {
  u32 index, signature, flags;
};
std::map<std::string, ManifestRow> manifestFunctions() {
  std::map<std::string, ManifestRow> rows;
  std::ifstream in(VELMORA_SOURCE_DIR "/bridge/native/stubs/manifest.txt");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::stringstream s(line);
    std::string f[8];
    for (auto& x : f) {
      std::getline(s, x, '|');
      x.erase(0, x.find_first_not_of(' '));
      x.erase(x.find_last_not_of(' ') + 1);
    }
    if (f[6] == "function")
      rows[f[0] + " " + f[1]] = {(u32)std::stoul(f[2]), (u32)std::stoul(f[3]), (u32)std::stoul(f[4])};
  }
  return rows;
}

TEST(LibraryCallTable, AsBuiltFromTheManifest) {
  auto rows = manifestFunctions();
  ASSERT_EQ(rows.size(), (size_t)kLibraryCallCount);
  u32 withoutMark = 0;
  for (const auto& [name, r] : rows) {
    ASSERT_LT(r.index, kLibraryCallCount) << name;
    const LibraryCallEntry& e = LibraryCallTable[r.index];
    EXPECT_EQ(e.signatureId, r.signature) << name;
    EXPECT_EQ(e.flags, r.flags) << name;
    EXPECT_EQ(e.reserved, 0) << name;
    EXPECT_LT(e.signatureId, kLibraryCallSignatureCount) << name;
    withoutMark += !(e.flags & kLibraryCallMarkHostCall);
  }
  // Telling rows: a trampoline signature, an own case, a 64-bit argument.
  const struct {
    const char* name;
    u32 signature, flags;
  } telling[] = {{"libm.so sin", 69, 1}, {"libdl.so dlopen", 446, 0}, {"libc.so lseek64", 6, 1},
                 {"libc.so pthread_create", 500, 0}, {"libGLESv2.so glIsEnabled", 332, 1}};
  for (const auto& t : telling) {
    ASSERT_TRUE(rows.count(t.name)) << t.name;
    const LibraryCallEntry& e = LibraryCallTable[rows[t.name].index];
    EXPECT_EQ(e.signatureId, t.signature) << t.name;
    EXPECT_EQ(e.flags, t.flags) << t.name;
  }
  EXPECT_GT(withoutMark, 0u);
  EXPECT_LE(withoutMark, 103u);
}

// A guest page of words for the lookups, and the entries they name; every
// test leaves the tables as built.
class TrampolineLookup : public ::testing::Test {
 protected:
  static constexpr u32 kResolved = 3;         // resolved, with a trampoline
  static constexpr u32 kNoTrampoline = 5;     // resolved, without one
  static constexpr u32 kUnresolved = 7;       // never resolved
  static constexpr u32 kHost = 0x08123450;

  void SetUp() override {
    static bool signals;
    testAttachThread();
    if (!signals) {
      initSignalEmulation();
      signals = true;
    }
    page = (u32*)mmap(nullptr, 0x2000, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    // The second page is unreadable.
    munmap((u8*)page + 0x1000, 0x1000);
    for (u32 i : {kResolved, kNoTrampoline, kUnresolved, kLast}) saved[i] = {LibraryCallTable[i], LibraryCallTrampolineTable[i]};
    setLibraryCallHost(libraryCallEntry(kResolved), kHost);
    setLibraryCallHost(libraryCallEntry(kNoTrampoline), kHost);
    setLibraryCallHost(libraryCallEntry(kLast), kHost);
    setLibraryCallHost(libraryCallEntry(kUnresolved), 0);
    LibraryCallTrampolineTable[kResolved] = trampolineIn(0x40);
    LibraryCallTrampolineTable[kNoTrampoline] = 0;
    LibraryCallTrampolineTable[kUnresolved] = trampolineIn(0x80);
    LibraryCallTrampolineTable[kLast] = trampolineIn(0xC0);
    savedCache = persistentCacheEnabled;
    savedCopy = helperCopyBase;
  }
  void TearDown() override {
    for (auto& [i, s] : saved) {
      LibraryCallTable[i] = s.entry;
      LibraryCallTrampolineTable[i] = s.trampoline;
    }
    persistentCacheEnabled = savedCache;
    helperCopyBase = savedCopy;
    munmap(page, 0x1000);
  }

  // A trampoline address X bytes into the helper segment, as linked.
  static u32 trampolineIn(u32 x) { return segmentStart() + x; }
  u32 at(u32 slot, u32 word) {
    page[slot] = word;
    return (u32)(uptr)&page[slot];
  }
  u32 unreadable() const { return (u32)(uptr)page + 0x1000; }

  struct Saved {
    LibraryCallEntry entry;
    u32 trampoline;
  };
  std::map<u32, Saved> saved;
  u32* page = nullptr;
  u32 savedCache = 0, savedCopy = 0;
};

TEST_F(TrampolineLookup, AtGuestAddressTakesItsSteps) {
  const struct {
    const char* what;
    u32 slot;
    u32 word;       // 0: read the unreadable page instead
    u32 result;
    u32 index;      // kUntouched: the out-pointer is left alone
  } rows[] = {
      {"last index, resolved", 0, libraryCallTrapWord(kLast), trampolineIn(0xC0), kLast},
      {"resolved", 1, libraryCallTrapWord(kResolved), trampolineIn(0x40), kResolved},
      {"resolved, no trampoline: index stored", 2, libraryCallTrapWord(kNoTrampoline), 0, kNoTrampoline},
      {"unresolved", 3, libraryCallTrapWord(kUnresolved), 0, kUntouched},
      {"index one past the table", 4, libraryCallTrapWord(kLibraryCallCount), 0, kUntouched},
      {"largest index field", 5, 0xEFFFFFFE, 0, kUntouched},
      {"condition EQ", 6, libraryCallTrapWord(kResolved) & 0x0FFFFFFF, 0, kUntouched},
      {"low nibble 13", 7, libraryCallTrapWord(kResolved) - 1, 0, kUntouched},
      {"unsupported-symbol trap", 8, 0xEF000002, 0, kUntouched},
      {"unreadable address", 0, 0, 0, kUntouched},
  };
  for (const auto& r : rows) {
    u32 address = r.word ? at(r.slot, r.word) : unreadable();
    u32 index = kUntouched;
    EXPECT_EQ(trampolineAtGuestAddress(address, &index), r.result) << r.what;
    EXPECT_EQ(index, r.index) << r.what;
    // Without an out-pointer the result is the same.
    EXPECT_EQ(trampolineAtGuestAddress(address, nullptr), r.result) << r.what;
  }
}

TEST_F(TrampolineLookup, ForIndex) {
  const struct {
    const char* what;
    u32 index, result;
  } rows[] = {
      {"last index", kLast, trampolineIn(0xC0)},
      {"resolved", kResolved, trampolineIn(0x40)},
      {"resolved, no trampoline", kNoTrampoline, 0},
      {"unresolved (its word is not handed out)", kUnresolved, 0},
      {"one past the table", kLibraryCallCount, 0},
      {"largest index field", 0xFFFFF, 0},
  };
  for (const auto& r : rows) EXPECT_EQ(trampolineForIndex(r.index), r.result) << r.what;
}

TEST_F(TrampolineLookup, HelperSegmentCopyMovesTheTrampoline) {
  u32 address = at(0, libraryCallTrapWord(kResolved));
  const u32 copy = 0x5A000000;
  // A word outside the segment is handed out as it is, copy or not.
  LibraryCallTrampolineTable[kLast] = 0x00C0FFE0;
  persistentCacheEnabled = 1;
  helperCopyBase = copy;
  u32 index = kUntouched;
  EXPECT_EQ(trampolineAtGuestAddress(address, &index), copy + 0x40);
  EXPECT_EQ(index, kResolved);
  EXPECT_EQ(trampolineForIndex(kResolved), copy + 0x40);
  EXPECT_EQ(trampolineForIndex(kNoTrampoline), 0u) << "0 stays 0";
  EXPECT_EQ(trampolineForIndex(kLast), 0x00C0FFE0u);
  // The copy exists but the persistent cache is off: not in use.
  persistentCacheEnabled = 0;
  EXPECT_EQ(trampolineForIndex(kResolved), trampolineIn(0x40));
  persistentCacheEnabled = 1;
  helperCopyBase = 0;
  EXPECT_EQ(trampolineAtGuestAddress(address, nullptr), trampolineIn(0x40));
}

TEST_F(TrampolineLookup, ResolvingLaterIsSeenByTheNextLookup) {
  u32 address = at(0, libraryCallTrapWord(kUnresolved));
  u32 index = kUntouched;
  EXPECT_EQ(trampolineAtGuestAddress(address, &index), 0u);
  EXPECT_EQ(index, kUntouched);
  setLibraryCallHost(libraryCallEntry(kUnresolved), kHost);
  EXPECT_EQ(trampolineAtGuestAddress(address, &index), trampolineIn(0x80));
  EXPECT_EQ(index, kUnresolved);
  EXPECT_EQ(trampolineForIndex(kUnresolved), trampolineIn(0x80));
}

}  // namespace

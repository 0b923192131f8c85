// The table of host code ranges: insertion in descending order with the
// joins of ranges that continue one another, the queries at range bounds,
// the rebuild from this process's loaded libraries, and which mapping
// changes rebuild it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <vector>

#include "bridge/native/host_ranges.h"
#include "runtime/syscall.h"

namespace {

void clearTable() {
  HostRangeTable = HostRangeTableRecord{};
}

std::vector<HostRange> rangesNow() {
  return std::vector<HostRange>(HostRangeTable.ranges, HostRangeTable.ranges + HostRangeTable.count);
}

struct InsertCase {
  const char* what;
  std::vector<HostRange> inserted;
  std::vector<HostRange> table;  // highest start first
};

TEST(HostRanges, InsertionKeepsDescendingOrderAndJoinsNeighbours) {
  const InsertCase cases[] = {
      {"apart, in any order", {{0x2000, 0x3000}, {0x8000, 0x9000}, {0x5000, 0x6000}},
       {{0x8000, 0x9000}, {0x5000, 0x6000}, {0x2000, 0x3000}}},
      {"continues an entry upwards", {{0x2000, 0x3000}, {0x3000, 0x4000}}, {{0x2000, 0x4000}}},
      {"continues an entry downwards", {{0x3000, 0x4000}, {0x2000, 0x3000}}, {{0x2000, 0x4000}}},
      {"between two, joined to the lower one only", {{0x1000, 0x2000}, {0x3000, 0x4000}, {0x2000, 0x3000}},
       {{0x3000, 0x4000}, {0x1000, 0x3000}}},
      {"overlapping without touching stays apart", {{0x2000, 0x5000}, {0x3000, 0x6000}},
       {{0x3000, 0x6000}, {0x2000, 0x5000}}},
  };
  for (const InsertCase& c : cases) {
    clearTable();
    for (const HostRange& r : c.inserted) EXPECT_TRUE(insertHostRange(r.start, r.end)) << c.what;
    std::vector<HostRange> got = rangesNow();
    ASSERT_EQ(got.size(), c.table.size()) << c.what;
    for (size_t i = 0; i < got.size(); i++) {
      EXPECT_EQ(got[i].start, c.table[i].start) << c.what << " entry " << i;
      EXPECT_EQ(got[i].end, c.table[i].end) << c.what << " entry " << i;
    }
  }
}

TEST(HostRanges, StartIsHostCodeEndIsNot) {
  clearTable();
  insertHostRange(0x10000, 0x20000);
  insertHostRange(0x40000, 0x50000);
  struct {
    u32 address, host;
  } cases[] = {{0x10000, 1}, {0x1FFFF, 1}, {0x20000, 0}, {0x30000, 0}, {0x40000, 1}, {0x50000, 0},
               {0xFFFF, 0}, {0xFFFFFFFF, 0}};
  for (const auto& c : cases) EXPECT_EQ(isHostCodeAddress(c.address), c.host) << std::hex << c.address;
  clearTable();
  EXPECT_EQ(isHostCodeAddress(0x10000), 0u) << "empty table";
}

TEST(HostRanges, TheTableIsFullAtTwoHundredRanges) {
  clearTable();
  for (u32 i = 0; i < kHostRangeMax; i++) ASSERT_TRUE(insertHostRange(0x100000 + 0x2000 * i, 0x101000 + 0x2000 * i));
  EXPECT_FALSE(insertHostRange(0x10000, 0x11000));
  EXPECT_TRUE(insertHostRange(0x101000, 0x101800)) << "a join needs no new entry";
}

TEST(HostRanges, BuiltFromTheLoadedLibrariesAndRebuiltOnlyForExecutableOverlap) {
  buildHostRangeTable();
  // This program is static: the loader's list holds only the vDSO after
  // the program, if anything. A range put in by hand is gone after a
  // rebuild caused by an executable change that overlaps it.
  insertHostRange(0x70000000, 0x70010000);
  ASSERT_EQ(isHostCodeAddress(0x70000000), 1u);
  refreshHostRanges(0x70000000, 0x1000, kProtRead | kProtWrite);
  EXPECT_EQ(isHostCodeAddress(0x70000000), 1u) << "no PROT_EXEC: no rebuild";
  refreshHostRanges(0x60000000, 0x1000, kProtRead | kProtExec);
  EXPECT_EQ(isHostCodeAddress(0x70000000), 1u) << "no overlap: no rebuild";
  refreshHostRanges(0x7000F000, 0x2000, kProtRead | kProtExec);
  EXPECT_EQ(isHostCodeAddress(0x70000000), 0u) << "overlap: rebuilt from the loader's list";
}

}  // namespace

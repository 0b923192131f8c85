// The CPU feature word from the CPU description's "Features" line, and the
// prefix and suffix helpers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "runtime/cpu_features.h"
#include "tests/unit/test_support.h"

namespace {

u32 parse(const std::string& text, bool* found = nullptr) {
  u32 word = 0xdead;
  u32 r = parseHwcapText(text.data(), (u32)text.size(), &word);
  if (found) *found = r != 0;
  return r ? word : 0xffffffffu;
}

TEST(CpuFeatures, FeatureWordsBecomeHwcapBits) {
  struct Case {
    const char* line;
    u32 word;
  };
  const Case cases[] = {
      {"Features\t: swp half thumb fastmult vfp edsp neon vfpv3 tls",
       (1u << 0) | (1u << 1) | (1u << 2) | (1u << 4) | (1u << 6) | (1u << 7) | (1u << 12) | (1u << 13) | (1u << 15)},
      {"Features : idiv", 1u << 17},  // matches the earlier row idiva first
      {"Features : idiva idivt", (1u << 17) | (1u << 18)},
      {"Features : vfp", 1u << 6},
      {"Features : vfpv3", 1u << 13},
      {"Features : vfpv3d16", 1u << 14},
      {"Features : evtstrm lpae vfpd32", (1u << 21) | (1u << 20) | (1u << 19)},
      {"Features : unknownfeature", 0},
      {"Features :", 0},
      {"Features:neon\tthumb", (1u << 12) | (1u << 2)},
  };
  for (const Case& c : cases) EXPECT_EQ(parse(c.line), c.word) << c.line;
}

TEST(CpuFeatures, TheFeaturesLineAmongOthers) {
  std::string text =
      "Processor\t: ARMv7 Processor rev 0 (v7l)\n"
      "BogoMIPS\t: 1.00\n"
      "Features\t: swp half thumb neon\n"
      "CPU implementer\t: 0x41\n";
  EXPECT_EQ(parse(text), 0x1007u);
  // Lines may also end in NUL; a final line without a newline still counts.
  EXPECT_EQ(parse(std::string("x\0Features: tls", 15)), 1u << 15);
  bool found = true;
  parse("Processor: x\nfeatures: neon\n", &found);
  EXPECT_FALSE(found) << "no Features line";
  parse("Features neon vfp\n", &found);
  EXPECT_FALSE(found) << "no colon";
  // A word too long for any name, and an over-long line, match nothing.
  EXPECT_EQ(parse("Features : " + std::string(60, 'n') + " tls\n"), 1u << 15);
  parse("Features : neon" + std::string(200, ' ') + "\n", &found);
  EXPECT_FALSE(found);
}

TEST(CpuFeatures, LoadFromTheDescriptionFile) {
  testRuntimeInit();
  char path[64];
  snprintf(path, sizeof path, "/tmp/velmora-cpuinfo-%d", getpid());
  int fd = open(path, O_CREAT | O_WRONLY | O_TRUNC, 0600);
  const char text[] = "Processor : ARMv7\nFeatures : half thumb vfp\n";
  write(fd, text, sizeof text - 1);
  close(fd);
  u32 savedWord = guestHwcap, savedKnown = hwcapKnown;
  hwcapKnown = 0;
  u32 word = 0;
  EXPECT_EQ(getGuestHwcap(&word), -1);
  EXPECT_EQ(loadGuestHwcapFrom(path), 1u);
  EXPECT_EQ(getGuestHwcap(&word), 0);
  EXPECT_EQ(word, (1u << 1) | (1u << 2) | (1u << 6));
  unlink(path);
  hwcapKnown = 0;
  EXPECT_EQ(loadGuestHwcapFrom(path), 0u) << "a missing file";
  EXPECT_EQ(getGuestHwcap(&word), -1);
  guestHwcap = savedWord;
  hwcapKnown = savedKnown;
}

TEST(CpuFeatures, StartUpReadsTheDeviceDescription) {
  testRuntimeInit();
  u32 savedWord = guestHwcap, savedKnown = hwcapKnown;
  initGuestHwcap();  // the test device's description: a Cortex-A9 with NEON
  u32 word = 0;
  EXPECT_EQ(getGuestHwcap(&word), 0);
  // swp half thumb fastmult vfp edsp thumbee neon vfpv3 tls vfpd32
  EXPECT_EQ(word, (1u << 0) | (1u << 1) | (1u << 2) | (1u << 4) | (1u << 6) | (1u << 7) | (1u << 11) | (1u << 12) |
                      (1u << 13) | (1u << 15) | (1u << 19));
  guestHwcap = savedWord;
  hwcapKnown = savedKnown;
}

// Where the device's description file is missing the built-in one gives
// the word (VFPv3 with 32 registers and NEON, no divide); a file that can be
// read always wins, even without a "Features" line.
TEST(CpuFeatures, BuiltInDescriptionWithoutAReadableFile) {
  testRuntimeInit();
  u32 savedWord = guestHwcap, savedKnown = hwcapKnown;
  char present[64], bare[64];
  snprintf(present, sizeof present, "/tmp/velmora-cpuinfo-present-%d", getpid());
  snprintf(bare, sizeof bare, "/tmp/velmora-cpuinfo-bare-%d", getpid());
  auto writeFile = [](const char* path, const char* text) {
    int fd = open(path, O_CREAT | O_WRONLY | O_TRUNC, 0600);
    write(fd, text, strlen(text));
    close(fd);
  };
  writeFile(present, "Features : half thumb\n");
  writeFile(bare, "Processor : ARMv7\n");
  const u32 builtin = (1u << 0) | (1u << 1) | (1u << 2) | (1u << 4) | (1u << 6) | (1u << 7) | (1u << 12) |
                      (1u << 13) | (1u << 15) | (1u << 19);
  struct Case {
    const char* path;
    s32 known;
    u32 word;
  } cases[] = {
      {"/nonexistent/velmora/cpuinfo", 0, builtin},
      {present, 0, (1u << 1) | (1u << 2)},
      {bare, -1, 0},
  };
  for (const Case& c : cases) {
    initGuestHwcapFrom(c.path);
    u32 word = 0;
    EXPECT_EQ(getGuestHwcap(&word), c.known) << c.path;
    if (c.known == 0) EXPECT_EQ(word, c.word) << c.path;
  }
  initGuestHwcapFrom("/nonexistent/velmora/cpuinfo");
  u32 word = 0;
  getGuestHwcap(&word);
  EXPECT_EQ(word & ((1u << 17) | (1u << 18)), 0u) << "no idiva or idivt";
  EXPECT_NE(word & (1u << 12), 0u) << "neon";
  unlink(present);
  unlink(bare);
  guestHwcap = savedWord;
  hwcapKnown = savedKnown;
}

TEST(CpuFeatures, StartsWithAndEndsWith) {
  EXPECT_EQ(endsWith("/proc/123/maps", "/maps", 5), 1u);
  EXPECT_EQ(startsWith("/proc/123/maps", "/proc/", 6), 1u);
  EXPECT_EQ(startsWith("/proc/123/maps", "/prod/", 6), 0u);
  EXPECT_EQ(endsWith("maps", "/maps", 5), 0u) << "shorter than the suffix";
  EXPECT_EQ(endsWith(nullptr, "/maps", 5), 0u);
  // Across a page boundary the comparison runs forwards and stops at the
  // first difference, before the next (unmapped) page.
  char* two = (char*)mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  munmap(two + 4096, 4096);
  char* text = two + 4096 - 3;
  memcpy(text, "abX", 3);
  EXPECT_EQ(startsWith(text, "abcdef", 6), 0u);
  munmap(two, 4096);
}

TEST(CpuFeatures, CpuidLeaf1) {
  CpuidLeaf1 id = cpuidLeaf1();
  EXPECT_NE(id.signature, 0u);
  EXPECT_TRUE(id.features & (1u << 26)) << "SSE2";
}

}  // namespace

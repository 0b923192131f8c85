// ARM images that guest code maps by itself: the record filled from the
// dynamic section (name from DT_SONAME or "<self-load.so>", tables only
// when they lie in the image), and the images that are not taken.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/mman.h>

#include <vector>

#include "bridge/native/self_loaded.h"

namespace {

// A minimal ARM shared object laid out flat (addresses are offsets): the
// ELF header, one PT_DYNAMIC header, the dynamic entries, a string table.
struct ImageSpec {
  bool soname;
  bool dynamicHeader;
  u16 machine;
  u32 strtabOffset;  // where DT_STRTAB points (may lie outside)
};

std::vector<u8> makeImage(const ImageSpec& spec) {
  std::vector<u8> image(4096, 0);
  const u8 header[20] = {0x7F, 'E', 'L', 'F', 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0};
  memcpy(image.data(), header, 20);
  memcpy(&image[18], &spec.machine, 2);
  u32 phoff = 52, phnum = spec.dynamicHeader ? 1 : 0;
  memcpy(&image[28], &phoff, 4);
  memcpy(&image[44], &phnum, 2);
  Elf32Phdr dyn = {2, 0x100, 0x100, 0x100, 0x40, 0x40, 6, 4};
  memcpy(&image[52], &dyn, sizeof dyn);
  u32 entries[] = {5, spec.strtabOffset, 14, 1, 0, 0};
  if (!spec.soname) entries[2] = 0x7FFFFFF0;  // an entry the walk ignores
  memcpy(&image[0x100], entries, sizeof entries);
  strcpy((char*)&image[0x200 + 1], "libown.so");
  return image;
}

TEST(SelfLoadedImages, RecordFromTheDynamicSection) {
  struct {
    const char* what;
    ImageSpec spec;
    u32 result;
    const char* name;
  } cases[] = {
      {"a shared object with a name", {true, true, 40, 0x200}, 1, "libown.so"},
      {"without DT_SONAME", {false, true, 40, 0x200}, 1, "<self-load.so>"},
      {"a string table outside the image", {true, true, 40, 0x7FFF0000}, 1, "<self-load.so>"},
      {"no dynamic segment", {true, false, 40, 0x200}, 0, nullptr},
      {"not ARM", {true, true, 3, 0x200}, 0, nullptr},
  };
  for (const auto& c : cases) {
    std::vector<u8> image = makeImage(c.spec);
    LibraryRecord r;
    memset(&r, 0, sizeof r);
    EXPECT_EQ(registerSelfLoadedLibrary((u32)(uptr)image.data(), (u32)image.size(), &r), c.result) << c.what;
    if (c.name) EXPECT_STREQ(r.name, c.name) << c.what;
    if (c.result) EXPECT_EQ(r.base, (u32)(uptr)image.data()) << c.what;
  }
}

TEST(SelfLoadedImages, OnlyImagesInTheGuestProgramRangeAreRecognised) {
  std::vector<u8> good = makeImage({true, true, 40, 0x200});
  good[18] = 40;
  // In the range: a fixed mapping at 0x3800000.
  void* at = mmap((void*)0x3800000, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE,
                  -1, 0);
  ASSERT_EQ(at, (void*)0x3800000);
  memcpy(at, good.data(), 4096);
  void* record = nullptr;
  EXPECT_EQ(recognizeSelfMappedLibrary(0x3800000, 4096, &record), 1u);
  ASSERT_NE(record, nullptr);
  EXPECT_STREQ(((LibraryRecord*)record)->name, "libown.so");
  EXPECT_EQ(recognizeSelfMappedLibrary(0x3800000, 20, &record), 0u) << "no more than the header";
  ((u8*)at)[16] = 2;  // ET_EXEC
  EXPECT_EQ(recognizeSelfMappedLibrary(0x3800000, 4096, &record), 0u) << "a program, not a shared object";
  munmap(at, 4096);
  // Outside the range: the same bytes elsewhere are not taken.
  EXPECT_EQ(recognizeSelfMappedLibrary((u32)(uptr)good.data(), 4096, &record), 0u);
}

}  // namespace

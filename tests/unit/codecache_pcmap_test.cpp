// The host-to-guest pc map: the item each pair of host and guest steps
// takes (and the same map read back), a unit without segment starts, a
// map cut at 4,095 bytes after its last whole item, and the guest pc of
// host addresses in an installed block with two entries in Thumb code.
#include "codecache/translation_queue.h"
#include "tests/unit/codecache_support.h"

using namespace cc;

namespace {

const u32 kP = kGuestBase + 0x9000;

std::vector<u8> encodeAll(const std::vector<PcMapPoint>& pts) {
  u32 size = encodePcMapPoints(pts.data(), (u32)pts.size(), nullptr, 0);
  std::vector<u8> out(size);
  encodePcMapPoints(pts.data(), (u32)pts.size(), out.data(), size);
  return out;
}

TEST(CodeCachePcMap, EachStepTakesItsItem) {
  const u32 P = kP + 0x100;
  const struct {
    u32 host;
    s32 guest;
    std::vector<u8> item;
  } rows[] = {
      {15, 6, {0xFF}},                                          // 1 byte: host < 16, guest / 2 < 4
      {16, 6, {0x09, 0x19}},                                    // 2 bytes forward
      {127, 62, {0xF9, 0xFF}},
      {128, 2, {0x01, 0x08, 0x08, 0x00}},                       // 4 bytes: host 128
      {4, 0x3FFE, {0x41, 0x00, 0xF8, 0xFF}},                    // 4 bytes: the largest guest step
      {4, 0x4000, {0x00, 0xD1, 0x00, 0x30, 0x13}},              // too far: absolute pc, then the host step
      {8, -4, {0x8D, 0x10}},                                    // 2 bytes backward
      {8, -62, {0x8D, 0xF8}},
      {8, -64, {0xC0, 0x90, 0x00, 0x30, 0x23}},                 // too far back: absolute
      {200, -4, {0xFC, 0x90, 0x00, 0x30, 0x81, 0x0C, 0x00, 0x00}},  // back with a long host step
      {0, 0, {}},                                               // nothing moved: no item
  };
  for (auto& r : rows) {
    std::vector<PcMapPoint> pts = {{1, 0, 0, P}, {0, 0, (u16)r.host, P + r.guest}};
    std::vector<u8> m = encodeAll(pts);
    ASSERT_GE(m.size(), 5u);
    EXPECT_EQ(m[0] | m[1] << 8 | m[2] << 16 | m[3] << 24, (int)m.size());
    EXPECT_EQ(m[4], 0x05) << "the segment start of entry 0";
    EXPECT_EQ(std::vector<u8>(m.begin() + 5, m.end()), r.item) << r.host << ", " << r.guest;
  }
}

TEST(CodeCachePcMap, WithoutSegmentStartsTheMapIsItsSizeWord) {
  std::vector<PcMapPoint> none;
  EXPECT_EQ(encodePcMapPoints(none.data(), 0, nullptr, 0), 4u);
  std::vector<PcMapPoint> plain = {{0, 0, 0, kP}, {0, 0, 4, kP + 4}};
  EXPECT_EQ(encodePcMapPoints(plain.data(), 2, nullptr, 0), 4u);
  u8 out[8] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
  EXPECT_EQ(encodePcMapPoints(plain.data(), 2, out, 4), 4u);
  EXPECT_EQ(out[0], 4u);
  EXPECT_EQ(out[4], 0xAAu);
}

TEST(CodeCachePcMap, LongMapIsCutAfterItsLastWholeItem) {
  // Points far apart: an absolute pc and a host step each, 5 bytes.
  std::vector<PcMapPoint> pts = {{1, 0, 0, kP}};
  for (u32 i = 1; i < kPcMapCapacity; i++) pts.push_back({0, 0, (u16)i, kP + 0x10000 * i});
  EXPECT_EQ(encodePcMapPoints(pts.data(), (u32)pts.size(), nullptr, 0), kPcMapMaxSize);
  std::vector<u8> out(kPcMapMaxSize + 16, 0xEE);
  EXPECT_EQ(encodePcMapPoints(pts.data(), (u32)pts.size(), out.data(), kPcMapMaxSize), kPcMapMaxSize);
  u32 stored = out[0] | out[1] << 8;
  EXPECT_LE(stored, kPcMapMaxSize);
  EXPECT_EQ((stored - 5) % 5, 0u) << "whole items only";
  EXPECT_EQ(out[kPcMapMaxSize], 0xEEu) << "nothing past the capacity";
}

TEST(CodeCachePcMap, GuestPcOfHostAddressesInAThumbBlock) {
  ThreadBlock* tb = prepareCodeCache();
  // Thumb code, two entries; pcs step by 2 and 4, one step back.
  BlockBuilder b;
  b.entry(kP);
  b.movReg(0, 1);  // host 10..16
  b.point(kP + 2);
  b.movReg(1, 2);  // 17..23
  b.entry(kP + 0x40);
  b.movReg(2, 3);  // 34..40
  b.point(kP + 0x3C);
  b.movReg(3, 4);
  b.point(kP + 0x44);
  b.jumpTo(helperAddressOf(exitGuestReturned));
  b.covers(kP, 0x48);
  TranslationRequest thumb = {kP, kIsaThumb, 0, 0, {0, 0}, 0};
  tb->translationRequest = &thumb;
  CachedBlock* block = installBuiltBlock(b);
  tb->translationRequest = nullptr;
  ASSERT_NE(block, nullptr);
  u32 code = ((CodeAllocation*)(uptr)block->codeAllocation)->codeAddress;
  EXPECT_EQ(lookupBlockByPc(kP | 1), &blockEntries(block)[0]) << "published with the Thumb bit";
  const struct {
    u32 offset, pc;
  } rows[] = {
      {0, kP | 1},           {9, kP | 1},  // the prologue and the first store
      {17, (kP + 2) | 1},    {23, (kP + 2) | 1},
      {24, (kP + 0x40) | 1}, {34, (kP + 0x40) | 1},  // the second entry's prologue
      {41, (kP + 0x3C) | 1}, {48, (kP + 0x44) | 1},
  };
  for (auto& r : rows) EXPECT_EQ(guestPcOfHostAddress(block, code + r.offset), r.pc) << r.offset;
  EXPECT_EQ(guestPcOfHostAddress(block, code - 4), 0u);
  EXPECT_EQ(guestPcOfHostAddress(block, code + codeAllocationSize((CodeAllocation*)(uptr)block->codeAllocation)), 0u)
      << "past the code";
  // Through the thread's current block: r15 in interworking form.
  tb->area.currentBlock = (u32)(uptr)&blockEntries(block)[0];
  tb->cpu.r[15] = 0x1234;
  tb->cpu.pcSplit = 1;
  EXPECT_EQ(mapHostPcToGuestPc(code + 20), (kP + 2) | 1);
  EXPECT_EQ(tb->cpu.r[15], (kP + 2) | 1);
  EXPECT_EQ(tb->cpu.pcSplit, 0u);
  EXPECT_EQ(mapHostPcToGuestPc(code + 4000), 0u);
  EXPECT_EQ(tb->cpu.r[15], (kP + 2) | 1) << "r15 keeps its value without a result";
}

}  // namespace

// Code-cache memory: chunks carved only while more than a chunk remains and
// freed ones reused first, the page map behind chunkOfAddress, slots per
// chunk of the record pools and the pool set for block records, slot
// lookup, the code allocator's two record forms and their walk, the limit
// of fitsInChunk, and transactions that fail part-way.
#include "tests/unit/codecache_support.h"

using namespace cc;

namespace {

class CodeCacheMemory : public ::testing::Test {
 protected:
  void SetUp() override { prepareCodeCache(); }
};

TEST_F(CodeCacheMemory, ChunksAreCarvedWhileMoreThanOneChunkRemainsAndReusedFirst) {
  CodeCacheRegion* r = cacheRegion();
  u32 freeBefore = freeChunkCount();
  u32 a = allocChunk();
  ASSERT_NE(a, 0u);
  EXPECT_EQ(a % 16, 0u);
  EXPECT_EQ(freeChunkCount(), freeBefore - 1);
  freeChunk(a);
  EXPECT_EQ(freeChunkCount(), freeBefore);
  // Reuse shows in the address: carving would have returned a later one.
  EXPECT_EQ(allocChunk(), a) << "a freed chunk before a new one";
  // At the end of the region: a chunk needs 16,385 bytes left.
  u32 savedEnd = r->regionEnd, savedCursor = r->cursor;
  while (r->freeChunks.next != (u32)(uptr)&r->freeChunks) allocChunk();
  // The free list was drained above, so the next allocation has to carve. Exactly 16,384 bytes are
  // left, and the test for room is strict.
  r->regionEnd = r->cursor + kChunkSize;
  EXPECT_EQ(allocChunk(), 0u) << "exactly one chunk's bytes left";
  r->regionEnd = r->cursor + kChunkSize + 1;
  // This is the old cursor, written in terms of regionEnd because the call itself moves the
  // cursor.
  EXPECT_EQ(allocChunk(), r->regionEnd - kChunkSize - 1);
  r->regionEnd = savedEnd;
  (void)savedCursor;
}

TEST_F(CodeCacheMemory, ChunkOfAddressFromThePageMap) {
  u32 c = allocChunk();
  CodeCacheRegion* r = cacheRegion();
  // The offsets touch all four 4 KB pages of the chunk, both sides of the first page boundary, and
  // the chunk's last byte.
  for (u32 off : {0u, 1u, 4095u, 4096u, 9000u, 16383u}) EXPECT_EQ(chunkOfAddress(c + off), c) << off;
  EXPECT_EQ(chunkOfAddress(r->regionStart - 1), 0u);
  EXPECT_EQ(chunkOfAddress(r->regionEnd), 0u);
  EXPECT_EQ(chunkOfAddress(r->cursor + 8192), 0u) << "not carved";
  // A chunk whose start lies in the previous 4 KB page: an address in its
  // second half is still found.
  u16* map = (u16*)(uptr)r->pageMap;
  u32 page = (c - r->regionStart) >> 12;
  u16 saved[5];
  // Five entries are saved because a chunk shifted by 2 KB reaches into a fifth page, whose entry
  // belongs to whatever follows c.
  memcpy(saved, &map[page], sizeof saved);
  u32 shifted = c + 0x800;  // as if the chunk began 2 KB into its page
  // An entry holds the distance from the start of its page back to the start of the chunk, in
  // units of 16 bytes: 128 for page 1 (2,048 bytes), 640 for page 3.
  for (u32 p = 1; p < 5; p++) map[page + p] = (u16)((c + 4096 * p - shifted) / 16);
  // The address is c + 0x3800, in page 3. From that page's start, c + 0x3000, the entry leads back
  // 640 * 16 = 0x2800 bytes to c + 0x800.
  EXPECT_EQ(chunkOfAddress(shifted + 0x3000), shifted);
  memcpy(&map[page], saved, sizeof saved);
}

TEST_F(CodeCacheMemory, SlotsPerChunk) {
  const struct {
    // The bytes left beside the slots grow with their number: 64 * 255 leaves 64 of 16,384, 16 *
    // 1,014 leaves 160. A size of 100 aligned to 32 takes 128-byte slots, and 127 of them fill
    // 16,256.
    u32 size, alignment, slots;
  } rows[] = {{16, 8, 1014}, {64, 8, 255}, {4008, 8, 4}, {24, 8, 678}, {100, 32, 127}};
  for (auto& row : rows) {
    RecordPool p;
    initRecordPool(&p, row.size, row.alignment);
    EXPECT_EQ(p.slotsPerChunk, row.slots) << row.size;
    EXPECT_EQ(p.slotSize % row.alignment, 0u);
  }
  RecordPoolSet* set = &cacheRegion()->blockRecords;
  EXPECT_EQ(set->poolCount, 85u);
  EXPECT_EQ(recordPoolAt(set, 47)->slotSize, 392u);
  EXPECT_EQ(recordPoolAt(set, 48)->slotSize, 408u) << "400 and 408 share a pool";
  // Up to 392 bytes the pools are 8 apart, and index (size - 16) / 8 finds them; beyond that the
  // steps widen, here from 384 to 736 bytes.
  const u32 last[] = {2336, 2720, 3272, 4008};
  for (u32 i = 0; i < 4; i++) EXPECT_EQ(recordPoolAt(set, 81 + i)->slotSize, last[i]);
  for (u32 size = 16; size <= 392; size += 8) EXPECT_EQ(recordPoolAt(set, (size - 16) / 8)->slotSize, size);
  EXPECT_EQ(allocRecord(set, 4009), 0u) << "no pool above 4,008 bytes";
  u32 rec = allocRecord(set, 4008);
  ASSERT_NE(rec, 0u);
  EXPECT_EQ(poolSlotOf(rec), rec);
  // An address inside a record leads to its start, as long as the slot is in use; after freeRecord
  // the same question gives 0.
  EXPECT_EQ(poolSlotOf(rec + 4000), rec);
  freeRecord(set, rec);
  EXPECT_EQ(poolSlotOf(rec), 0u) << "a free slot";
}

TEST_F(CodeCacheMemory, PoolChunksFillAndEmpty) {
  RecordPool p;
  // At 2,000 bytes a chunk has room for eight slots at most, so one allocation beyond
  // slotsPerChunk has to open a second chunk.
  initRecordPool(&p, 2000, 8);
  u32 perChunk = p.slotsPerChunk;
  std::vector<u32> slots;
  for (u32 i = 0; i < perChunk + 1; i++) slots.push_back(allocFromPool(&p));
  EXPECT_NE(chunkOfAddress(slots[0]), chunkOfAddress(slots[perChunk])) << "a second chunk";
  u32 freeChunks = freeChunkCount();
  // This is the second chunk's one slot in use, so freeing it empties the chunk. The first goes
  // back when the loop below frees its last slot.
  freeToPool(&p, slots[perChunk]);
  EXPECT_EQ(freeChunkCount(), freeChunks + 1) << "an empty chunk goes back";
  for (u32 i = 0; i < perChunk; i++) freeToPool(&p, slots[i]);
  EXPECT_EQ(freeChunkCount(), freeChunks + 2);
}

TEST_F(CodeCacheMemory, CodeRecordsSmallAndLarge) {
  const struct {
    // At alignment 8 the small form ends between 2,032 and 2,040 bytes. Alignment alone can also
    // force the large form, as 100 bytes at 512 show.
    u32 size, alignment;
    bool large;
  } rows[] = {{100, 8, false}, {2032, 8, false}, {2040, 8, true}, {2048, 8, true}, {100, 512, true}, {4000, 8, true}};
  for (auto& row : rows) {
    prepareCodeCache();
    CodeAllocation* c = allocCode(row.size, row.alignment, 1);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ((c->sizeAndAlign & kCodeLargeBit) != 0, row.large) << row.size << "/" << row.alignment;
    EXPECT_EQ(codeAllocationSize(c), (row.size + 3) & ~3u);
    // The record's size includes the alignment: 16 bytes for {100, 8}, 24 for {4000, 8}, 528 for
    // {100, 512}.
    EXPECT_EQ(codeRecordSize(c), row.alignment + (row.large ? 16 : 8));
    EXPECT_EQ(c->codeAddress % 16, 0u);
    EXPECT_FALSE(codeAllocationFreed(c));
    *codeOwnerWord(c) = 0x1234;
    freeCode(c);
    EXPECT_TRUE(codeAllocationFreed(c));
    // Freeing marks the record and leaves its owner word readable.
    EXPECT_EQ(*codeOwnerWord(c), 0x1234u);
  }
  // The walk from a chunk's first record visits every record once.
  prepareCodeCache();
  std::vector<CodeAllocation*> made;
  // Small and large records alternate, so the walk must step by each record's own form. The 7,200
  // bytes of code fit in one chunk, which is all a walk covers.
  for (u32 i = 0; i < 6; i++) made.push_back(allocCode(i % 2 ? 2100 : 300, 8, 1));
  u32 chunk = chunkOfAddress(made[0]->codeAddress);
  std::vector<CodeAllocation*> walked;
  for (CodeAllocation* r = firstCodeRecord(chunk); r; r = nextCodeRecord(chunk, r)) walked.push_back(r);
  EXPECT_EQ(walked, made);
}

TEST_F(CodeCacheMemory, CodeFillsAChunkThenTakesAnother) {
  CodeAllocation* a = allocCode(8000, 8, 1);
  CodeAllocation* b = allocCode(8000, 8, 1);
  EXPECT_EQ(chunkOfAddress(a->codeAddress), chunkOfAddress(b->codeAddress)) << "16,000 + records fit";
  // Two pieces of 8,000 bytes with 24-byte records use 16,048 bytes. At most 336 remain, too few
  // for 500.
  CodeAllocation* c = allocCode(500, 8, 1);
  EXPECT_NE(chunkOfAddress(c->codeAddress), chunkOfAddress(a->codeAddress));
  EXPECT_EQ(fitsInChunk(16320, 8), 1u) << "16,320 + 8 + 16 is below 16,356";
  // 16,336 + 8 + 16 is 16,360, just over the limit of 16,356.
  EXPECT_EQ(fitsInChunk(16321, 8), 0u) << "rounded to 16,336";
  EXPECT_EQ(allocCode(16400, 8, 1), nullptr) << "more than a chunk";
}

TEST_F(CodeCacheMemory, FailedTransactionLeavesEverythingAsBefore) {
  RecordPoolSet* set = &cacheRegion()->blockRecords;
  RecordPool* pool = recordPoolAt(set, 0);
  u32 freeChunks = freeChunkCount();
  AllocationTransaction tx;
  beginAllocation(&tx);
  EXPECT_EQ(currentThreadRecord()->cacheTransactionOpen, 1u);
  u32 first, second;
  // A request allocates nothing for the caller yet: it hands back a slot number, which
  // takeAllocation turns into the result after a successful commit.
  addRecordRequest(&tx, 1, &first, set, 16);
  addRecordRequest(&tx, 1, &second, set, 5000);  // no pool that large
  EXPECT_NE(first, second);
  // The request for 5,000 bytes was accepted above; the failure appears here. A failed commit also
  // closes the transaction, so no endAllocation follows.
  EXPECT_EQ(commitAllocation(&tx), 0u);
  EXPECT_EQ(currentThreadRecord()->cacheTransactionOpen, 0u);
  EXPECT_EQ(freeChunkCount(), freeChunks) << "the first result released, its chunk with it";
  // An empty list is one whose head points to itself.
  EXPECT_EQ(pool->freeChunks.next, (u32)(uptr)&pool->freeChunks);
  // A committed transaction: what was not taken is given back at the end.
  beginAllocation(&tx);
  addRecordRequest(&tx, 1, &first, set, 16);
  addCodeRequest(&tx, 1, &second, 64, 8, 2);
  ASSERT_EQ(commitAllocation(&tx), 1u);
  // Taking a result makes it the caller's; endAllocation frees those still unclaimed, here the
  // code of the second request.
  u32 record = takeAllocation(&tx, first);
  endAllocation(&tx, 1);
  EXPECT_EQ(poolSlotOf(record), record) << "taken: kept";
  CodeAllocation* code = (CodeAllocation*)(uptr)tx.slots[1].result;
  EXPECT_TRUE(codeAllocationFreed(code)) << "not taken: freed";
}

}  // namespace

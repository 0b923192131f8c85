// An arena whose chunk pool has nothing left gives the unit up with
// AbandonReason 20 and the unit's own option words. This program replaces
// the chunk allocation so that it can run dry.
#include "tests/unit/xlate_support.h"

#include "runtime/heap.h"

namespace {
bool poolDry;
}  // namespace

u8* allocArenaChunk(Arena* arena) {
  if (poolDry) return nullptr;
  u8* chunk = (u8*)runtimeAlloc(kArenaChunkSize);
  ArenaChunkTrailer* t = chunkTrailer(chunk);
  ArenaChunkTrailer* head = &arena->chunks;
  if (!head->next) head->next = head->prev = head;
  t->owner = arena;
  t->next = head;
  t->prev = head->prev;
  head->prev->next = t;
  head->prev = t;
  return chunk;
}

namespace {

TEST(ArenaRefill, NoChunkAbandonsWithReason20) {
  TranslatorThreadState* s = testTranslatorState();
  resetUnit(s);
  s->options0 = 0x00800001;
  s->options1 = 0x00000123;
  struct Step {
    const char* what;
    void (*run)();
  };
  const Step steps[] = {
      {"a node", [] { irOp(nullptr, X86_NOP); }},
      {"a guest instruction", [] { newGuestInsn(); }},
      {"a register-state record", [] { newRegisterStateRecord(currentTranslatorState()); }},
  };
  for (const Step& step : steps) {
    emptyArena(&s->nodeArena);
    s->abandonReason = 0;
    poolDry = true;
    EXPECT_EQ(runUnitStep(step.run), kStepLimitEscape) << step.what;
    poolDry = false;
    EXPECT_EQ(s->abandonReason, (u32)kAbandonArenaChunk) << step.what;
    EXPECT_EQ(s->failureOptions0, 0x00800001u) << step.what;
    EXPECT_EQ(s->failureOptions1, 0x00000123u) << step.what;
  }
}

}  // namespace

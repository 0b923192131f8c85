// An arena whose chunk pool has nothing left gives the unit up with
// AbandonReason 20 and the unit's own option words. The pool runs dry here:
// its own chunks are lent elsewhere and the heap gives no more.
#include "tests/unit/xlate_support.h"

#include "runtime/heap.h"

namespace {
bool poolDry;
void* dryHeap(u32 size) { return poolDry ? nullptr : runtimeAlloc(size); }
}  // namespace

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
  arenaChunkFallback = dryHeap;
  static Arena elsewhere;
  initArena(&elsewhere);
  for (const Step& step : steps) {
    emptyArena(&s->nodeArena);
    s->abandonReason = 0;
    poolDry = true;
    while (allocArenaChunk(&elsewhere)) {
    }
    EXPECT_EQ(runUnitStep(step.run), kStepLimitEscape) << step.what;
    poolDry = false;
    EXPECT_EQ(s->abandonReason, (u32)kAbandonArenaChunk) << step.what;
    EXPECT_EQ(s->failureOptions0, 0x00800001u) << step.what;
    EXPECT_EQ(s->failureOptions1, 0x00000123u) << step.what;
    releaseArenaChunks(&elsewhere);
  }
  arenaChunkFallback = runtimeAlloc;
}

}  // namespace

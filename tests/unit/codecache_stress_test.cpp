// Stress, sized to a couple of seconds: guest threads loop in translated
// blocks while another thread invalidates their code, forces flushes that
// evict every chunk they are not parked in, resets the whole cache, and
// installs the blocks again; every pass of every loop stays whole (r1 is
// three times r0 at the end), whether it ran translated or interpreted.
#include <time.h>

#include "tests/unit/codecache_support.h"
#include "codecache/translation_queue.h"
#include "xlate/translate_entry.h"

using namespace cc;

namespace {

const u32 kLoops = kGuestBase + 0xD000;  // one loop per page
const int kThreads = 3;
volatile u32 stopFlag;

double seconds() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

// Leaves about 50 chunks free, so that every flush evicts what it can.
void hoardChunks() {
  while (freeChunkCount() > 50) allocChunk();
}

// The loops run in hand-built blocks, installed again whenever they went,
// or (translated) in the units that the translator makes of them on their
// own threads when they are hot, made again after each invalidation,
// flush and reset.
void stressLoops(bool translated) {
  ThreadBlock* self = prepareCodeCache();
  if (translated) {
    static bool tablesBuilt;
    if (!tablesBuilt) initTranslatorGlobals();
    tablesBuilt = true;
    requestTranslationHook = requestTranslation;
  }
  stopFlag = 0;
  u32 pcs[kThreads];
  for (int i = 0; i < kThreads; i++) {
    pcs[i] = kLoops + 0x1000 * i;
    writeLoopCode(pcs[i]);
    if (!translated) ASSERT_NE(installLoopBlock(pcs[i], (u32)(uptr)&stopFlag), nullptr);
  }
  hoardChunks();
  static LoopThread threads[kThreads];
  for (int i = 0; i < kThreads; i++) threads[i].start(pcs[i], &stopFlag);
  for (auto& t : threads) t.waitPasses(1000);
  u32 invalidations = 0, flushes = 0, resets = 0;
  // At least 1.5 s, and on a loaded machine (where each step can wait long
  // for the loop threads) until every kind of step has run a few times.
  double end = seconds() + 1.5, limit = seconds() + 60;
  auto enough = [&] { return invalidations > 10 && flushes > 5 && resets > 0; };
  for (u32 step = 0; seconds() < end || (!enough() && seconds() < limit); step++) {
    self->runState = kRunSafePoint;
    switch (step % 4) {
      case 0:
      case 1: {
        u32 pc = pcs[step % kThreads];
        invalidateCodeRange(pc + 8, pc + 12);  // a line of the loop
        invalidations++;
        break;
      }
      case 2:
        flushCodeCache(1);
        flushes++;
        break;
      case 3:
        // What the run loop does for the thread that asked for a reset.
        if (acquireGlobalStop(-1, kStopResetPending)) {
          if (waitForThreadsStopped(128)) {
            bumpCodeChangeCounter();
            resetCodeCache();
            resets++;
            hoardChunks();
          }
          releaseGlobalStop();
        }
        break;
    }
    if (!translated)
      for (u32 pc : pcs)
        if (!lookupBlockByPc(pc)) ASSERT_NE(installLoopBlock(pc, (u32)(uptr)&stopFlag), nullptr);
    sched_yield();
  }
  stopFlag = 1;
  for (auto& t : threads) {
    t.join();
    EXPECT_GT(t.r0, 1000u);
    EXPECT_EQ(t.r1, 3 * t.r0);
  }
  EXPECT_GT(invalidations, 10u);
  EXPECT_GT(flushes, 5u);
  EXPECT_GT(resets, 0u);
  EXPECT_FALSE(anyBlockPinned());
  requestTranslationHook = declineTranslation;
  printf("%u invalidations, %u flushes, %u resets, %u units installed\n", invalidations, flushes, resets,
         blocksInstalled);
}

TEST(CodeCacheStress, LoopsStayExactUnderInvalidationFlushAndReset) { stressLoops(false); }
// A loop that the translator makes into one unit loops inside it without
// passing an exit: the invalidation retry and the reset wait (without a
// limit in the retry) for it to leave through its back edge's leave check.
TEST(CodeCacheStress, TranslatedLoopsStayExactUnderInvalidationFlushAndReset) { stressLoops(true); }

}  // namespace

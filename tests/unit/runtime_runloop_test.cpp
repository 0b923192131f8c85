// runGuest's frames and exit-reason dispatch, nested calls, the recovery
// frames and the translator escapes, with a stand-in for the interpreter
// loop that leaves with scripted exit reasons.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/runloop.h"
#include "tests/unit/test_support.h"

namespace {

std::vector<u32>* script;
size_t scriptPos;
std::string trace;
u32 entrySpMin, entrySpMax;

// Stand-in for the interpreter loop: runs on the runtime stack and leaves
// with the next scripted reason.
void scriptedLoop() {
  u32 sp;
  __asm__ volatile("movl %%esp, %0" : "=r"(sp));
  if (sp < entrySpMin) entrySpMin = sp;
  if (sp > entrySpMax) entrySpMax = sp;
  u32 reason = (*script)[scriptPos++];
  trace += "<" + std::to_string(reason) + ">";
  returnToRunLoop(reason);
}

void syscallHandler() { trace += "S"; }

std::vector<u32> innerScript;
void nestingHandler() {
  // A host function called from guest code that calls guest code again.
  trace += "N(";
  std::vector<u32>* outer = script;
  size_t outerPos = scriptPos;
  script = &innerScript;
  scriptPos = 0;
  RunFrame* before = currentThreadRecord()->runFrame;
  runGuest();
  EXPECT_EQ(currentThreadRecord()->runFrame, before);
  EXPECT_EQ(currentRuntimeArea()->hostStack, before->esp);
  script = outer;
  scriptPos = outerPos;
  trace += ")";
}

class RunLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    block = testAttachThread();
    savedEntry = runLoopEntry;
    saved1 = exitReasonHandlers[1];
    saved14 = exitReasonHandlers[14];
    runLoopEntry = scriptedLoop;
    exitReasonHandlers[1] = syscallHandler;
    exitReasonHandlers[14] = nestingHandler;
    trace.clear();
    entrySpMin = ~0u;
    entrySpMax = 0;
  }
  void TearDown() override {
    runLoopEntry = savedEntry;
    exitReasonHandlers[1] = saved1;
    exitReasonHandlers[14] = saved14;
  }
  void run(std::vector<u32> s) {
    script = &s;
    scriptPos = 0;
    runGuest();
  }
  ThreadBlock* block;
  void (*savedEntry)();
  ExitReasonHandler saved1, saved14;
};

}  // namespace

TEST_F(RunLoopTest, DispatchesUntilReturnToHost) {
  ASSERT_EQ(block->rec.runFrame, nullptr);
  // 0, 3..8 and values above 15 continue; 1 runs the dispatcher.
  run({0, 3, 8, 16, 255, 1, 1, 10});
  EXPECT_EQ(trace, "<0><3><8><16><255><1>S<1>S<10>");
  EXPECT_EQ(block->rec.runFrame, nullptr);
  EXPECT_EQ(block->area.hostStack, 0u);
  // Every pass starts at the top of the runtime stack, whatever the last
  // pass left on it.
  EXPECT_EQ(entrySpMin, entrySpMax);
  EXPECT_GT(entrySpMin, block->area.runtimeStackTop - 512);
  EXPECT_LT(entrySpMax, block->area.runtimeStackTop);
}

TEST_F(RunLoopTest, NestedCallUnwindsOneLevel) {
  innerScript = {1, 0, 10};
  run({1, 14, 1, 10});
  EXPECT_EQ(trace, "<1>S<14>N(<1>S<0><10>)<1>S<10>");
  EXPECT_EQ(block->rec.runFrame, nullptr);
}

TEST_F(RunLoopTest, UnsupportedSymbolStops) {
  EXPECT_EXIT(run({2}), ::testing::ExitedWithCode(255), "");
}

TEST(GuardFrame, LongJumpResumesWithValueAndRegisters) {
  static GuardFrame frame;
  volatile int passes = 0;
  volatile u32 kept = 0x12345678;
  u32 r = guardSetjmp(&frame);
  passes = passes + 1;
  if (r == 0) guardLongjmp(&frame, 42);
  EXPECT_EQ(r, 42u);
  EXPECT_EQ(passes, 2);
  EXPECT_EQ(kept, 0x12345678u);
  EXPECT_EQ(frame.eax, 42u);
}

TEST(TranslatorEscape, WorkerResumesAtItsFrame) {
  ThreadBlock* b = testAttachThread();
  static GuardFrame frame;
  const u32 codes[] = {47, 37, 36};
  const u32 expected[] = {0, 1, 2};
  for (int i = 0; i < 3; i++) {
    volatile int raised = 0;
    b->rec.isWorker = 1;
    b->rec.workerFrame = &frame;
    u32 r = guardSetjmp(&frame);
    if (!raised) {
      raised = 1;
      raiseTranslatorEscape(codes[i]);
    }
    EXPECT_EQ(r, expected[i]) << codes[i];
  }
  b->rec.isWorker = 0;
  b->rec.workerFrame = nullptr;
}

TEST(TranslatorEscape, UnknownCodeStops) {
  testAttachThread();
  EXPECT_EXIT(raiseTranslatorEscape(40), ::testing::ExitedWithCode(255), "");
  EXPECT_EXIT(translateUnitOnRuntimeStack(2, 1), ::testing::ExitedWithCode(255), "");
}

// The interpreter loop: hot counters and translation requests, the exits
// with their exit reasons, the kernel helper page, the profile records of
// r15 writes, the stop-the-world run rule and the numbered reports.
#include <stdarg.h>
#include <stdio.h>
#include <pthread.h>
#include <unistd.h>

#include "interp/interp_step.h"
#include "codecache/translation_queue.h"
#include "interp/interp_loop.h"
#include "interp/stop_world_services.h"
#include "runtime/log.h"
#include "runtime/pc_sets.h"
#include "tests/unit/interp_harness.h"

// Translation requests of the loop: counted, never granted (no translator
// on this thread).
static int translationRequests;
static u32 countTranslationRequest() {
  translationRequests++;
  return 0;
}

namespace {

using namespace interp_harness;

std::vector<SnippetCase>& loopCases() {
  static std::vector<SnippetCase> cases = loadCases("edge_loop");
  return cases;
}

u32 exitValueSeen[16];
int exitsSeen[16];

// Exit-reason handlers that note the exit and return to the guest's lr, as
// a library call or kernel helper would.
void noteSyscall() {
  GuestCpuState* s = currentGuestState();
  exitsSeen[1]++;
  exitValueSeen[1] = s->exitValue;
  if (s->exitValue >= 0xFFFF0000u) {
    s->r[15] = s->r[14];
    s->pcSplit = 0;
  }
}
void noteLibraryCall() {
  exitsSeen[14]++;
  exitValueSeen[14] = currentGuestState()->exitValue;
}

std::string logged;
int captureLog(int, const char*, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  char buf[512];
  vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  logged += buf;
  return 0;
}

class LoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    prepareHarness();
    savedEntry = runLoopEntry;
    runLoopEntry = harnessLoopEntry;
    saved1 = exitReasonHandlers[1];
    saved14 = exitReasonHandlers[14];
    exitReasonHandlers[1] = noteSyscall;
    exitReasonHandlers[14] = noteLibraryCall;
    resetHotCounters();
    allocGuestPcSets();
    translationRequests = 0;
    requestTranslationHook = countTranslationRequest;
    memset(exitsSeen, 0, sizeof exitsSeen);
    logged.clear();
    runtimeLogFunction = captureLog;
  }
  void TearDown() override {
    requestTranslationHook = requestTranslation;
    runLoopEntry = savedEntry;
    exitReasonHandlers[1] = saved1;
    exitReasonHandlers[14] = saved14;
    runtimeLogFunction = nullptr;
    GlobalStopLock = 0;
  }
  std::string run(const char* name) { return runAndCompare(findCase(loopCases(), name)); }
  void (*savedEntry)();
  ExitReasonHandler saved1, saved14;
};

TEST_F(LoopTest, FirstVisitStores39AndThe41stVisitAsksForATranslation) {
  // The loop head is reached 50 times, each time at the start of a pass.
  EXPECT_EQ(run("hot_loop"), "");
  HotCounterEntry e = HotCounterTable[hotCounterIndex(kCodeBase)];
  EXPECT_EQ(e.tag, hotCounterTag(kCodeBase));
  EXPECT_EQ(e.count, 40 - 50);
  EXPECT_EQ(translationRequests, 10);  // visits 41 to 50
  EXPECT_EQ(hotCounterVisits(kCodeBase), 50u);
  // The return stub was reached once.
  EXPECT_EQ(HotCounterTable[hotCounterIndex(kReturnStub)].count, 39);
}

TEST_F(LoopTest, NoTranslatePcIsRearmedInsteadOfAsking) {
  addNoTranslatePc(kCodeBase);
  EXPECT_EQ(run("hot_loop"), "");
  // Visit 41 re-arms the entry to 40 without counting; visits 42..50 count.
  EXPECT_EQ(HotCounterTable[hotCounterIndex(kCodeBase)].count, 40 - 9);
  EXPECT_EQ(translationRequests, 0);
}

TEST_F(LoopTest, PcsInsideAnItBlockAreCountedButNeverAsk) {
  const SnippetCase& c = findCase(loopCases(), "trap_svc");
  loadCase(c);
  HotCounterTable[hotCounterIndex(kCodeBase)] = {hotCounterTag(kCodeBase), 0};
  currentGuestState()->itState = 0xE8;  // one instruction, condition AL
  runGuest();
  EXPECT_EQ(translationRequests, 0);
  EXPECT_EQ(HotCounterTable[hotCounterIndex(kCodeBase)].count, -1);
}

TEST_F(LoopTest, BigEndianDataIsNeitherLookedUpNorCounted) {
  const SnippetCase& c = findCase(loopCases(), "hot_loop");
  loadCase(c);
  currentGuestState()->bigEndianData = 1;
  runGuest();
  EXPECT_EQ(currentGuestState()->r[0], 0u);
  EXPECT_EQ(hotCounterVisits(kCodeBase), 0u);
  EXPECT_EQ(translationRequests, 0);
}

TEST_F(LoopTest, SvcExitsCarryTheSystemCallOrTheTrapReason) {
  EXPECT_EQ(run("syscall_svc"), "");
  EXPECT_EQ(exitsSeen[1], 1);
  EXPECT_EQ(exitValueSeen[1], 4u);  // r7
  EXPECT_EQ(run("trap_svc"), "");
  EXPECT_EQ(exitsSeen[14], 1);
  EXPECT_EQ(exitValueSeen[14], 0x0Eu);
}

TEST_F(LoopTest, KernelHelperAddressesLeaveAsSystemCalls) {
  EXPECT_EQ(run("kernel_helper_call"), "");
  EXPECT_EQ(exitsSeen[1], 1);
  EXPECT_EQ(exitValueSeen[1], 0xFFFF0FE0u);
}

TEST_F(LoopTest, UnknownKernelHelperAddressStopsTheProcess) {
  EXPECT_EXIT(run("kernel_helper_unknown"), ::testing::ExitedWithCode(255), "");
}

TEST_F(LoopTest, AluWriteOfTheCmpxchgHelperMarksTheSiteOnce) {
  MarkedSiteSet.count = 0;
  for (int i = 0; i < 3; i++) EXPECT_EQ(run("sub_pc_to_cmpxchg"), "");
  EXPECT_EQ(exitValueSeen[1], 0xFFFF0FC0u);
  EXPECT_TRUE(isMarkedSite(kCodeBase));
  EXPECT_EQ(MarkedSiteSet.count, 1u);
  bool recorded = false;
  for (const IndirectTargetEntry& e : IndirectTargetTable)
    recorded |= e.site == kCodeBase && e.target == 0xFFFF0FC0u;
  EXPECT_TRUE(recorded);
}

TEST_F(LoopTest, PcZeroBecomesSigsegv) {
  struct sigaction sa = {}, old;
  sa.sa_handler = onGuestSignal;
  sigaction(SIGSEGV, &sa, &old);
  loadCase(findCase(loopCases(), "hot_loop"));
  currentGuestState()->r[15] = 0;
  runGuest();
  sigaction(SIGSEGV, &old, nullptr);
  EXPECT_EQ(caughtSignal, SIGSEGV);
}

TEST_F(LoopTest, FlagsArePackedOnTheWayOut) {
  loadCase(findCase(loopCases(), "condition_history"));
  GuestCpuState* s = currentGuestState();
  s->n = s->z = s->c = s->v = 0;  // stale bytes: the loop unpacks the word first
  runGuest();
  // cmp r0, #0 with r0 = 0: Z and C set, N and V clear.
  EXPECT_EQ(s->flags & 0xC1FFu, 0x4000u);
  EXPECT_EQ(s->z, 1);
  EXPECT_EQ(s->c, 1);
}

TEST_F(LoopTest, ConditionOutcomesAreRecordedPerInstruction) {
  EXPECT_EQ(run("condition_history"), "");
  EXPECT_EQ(ConditionHistoryTable[conditionHistoryIndex(kCodeBase + 4)].history, 1);
  EXPECT_EQ(ConditionHistoryTable[conditionHistoryIndex(kCodeBase + 8)].history, 0);
  EXPECT_EQ(ConditionHistoryTable[conditionHistoryIndex(kCodeBase + 8)].tag, conditionHistoryTag(kCodeBase + 8));
  // Unconditional instructions leave no record.
  EXPECT_EQ(ConditionHistoryTable[conditionHistoryIndex(kCodeBase)].tag, 0);
}

TEST_F(LoopTest, WhileTheWorldIsStoppedBranchesDoNotEndTheRun) {
  const SnippetCase& c = findCase(loopCases(), "branches_then_trap");
  GuestCpuState* s = currentGuestState();
  ThreadRuntimeArea* area = currentRuntimeArea();
  loadCase(c);
  s->r[15] = kCodeBase;
  s->pcSplit = 1;
  interpretRun(kCodeBase, s, area);
  EXPECT_EQ(s->r[15], kCodeBase + 8);  // the first taken branch ends the run
  GlobalStopLock = 2;
  loadCase(c);
  s->r[15] = kCodeBase;
  s->pcSplit = 1;
  interpretRun(kCodeBase, s, area);
  EXPECT_EQ(s->r[15], kCodeBase + 20);  // on to the SVC
  EXPECT_EQ(area->svcPending, 1u);
  area->svcPending = 0;
}

TEST_F(LoopTest, UnsupportedSystemInstructionIsReportedAndUndefined) {
  EXPECT_EQ(run("cps_reported"), "");
  EXPECT_NE(logged.find("Unsupported feature (ID:0x20c00194)."), std::string::npos) << logged;
  logged.clear();
  EXPECT_EQ(run("mrc_midr_reported"), "");
  EXPECT_NE(logged.find("Unsupported feature (ID:0x20900143)."), std::string::npos) << logged;
}

// The process stops, after its numbered message, for encodings that are
// known but not executed and for refused misaligned accesses.
TEST_F(LoopTest, RefusalsStopTheProcessWithTheirMessage) {
  struct Row {
    const char* name;
    const char* message;
  };
  const Row rows[] = {
      {"bxj_not_executed", "Unsupported feature \\(ID:0x20e0002d\\)"},
      {"ldr_align_check", "Unsupported feature \\(ID:0x20b00863\\)"},
      {"ldrd_misaligned_align_check", "Unsupported feature \\(ID:0x20b00859\\)"},
      {"ldm_misaligned_align_check", "Unsupported feature \\(ID:0x20b00859\\)"},
      {"thumb_mcr_unsupported", "Unsupported feature \\(ID:0x2090039a\\)"},
      {"ldrd_misaligned_no_alignment_bytes", ""},
  };
  for (const Row& r : rows) {
    EXPECT_EXIT(
        {
          logEchoDescriptor = 2;
          run(r.name);
        },
        ::testing::ExitedWithCode(255), r.message)
        << r.name;
  }
}

TEST_F(LoopTest, MultipleTransferWithoutAlignmentBytesIsRoundedDown) {
  EXPECT_EQ(run("ldm_rounded_down_no_alignment_bytes"), "");
}

// Sets the calling thread's registers for a case whose code and data are
// already in place.
void startCaseOnThisThread(const SnippetCase& c) {
  GuestCpuState* s = currentGuestState();
  for (u32 i = 0; i < 13; i++) s->r[i] = c.init[i];
  s->r[13] = kStackTop - 0x1000;
  s->r[14] = kReturnStub;
  s->r[15] = kCodeBase | (c.isa == "thumb" ? 1 : 0);
  s->pcSplit = 0;
  s->itState = 0;
  s->alignStrict = 1;
  s->mxcsrImage = 0x1F80;
  currentRuntimeArea()->svcPending = 0;
  runGuest();
}

TEST_F(LoopTest, TwoThreadsCountingWithLdrexStrexLoseNothing) {
  for (const char* name : {"exclusive_counter", "exclusive_counter_thumb"}) {
    static const SnippetCase* c;
    c = &findCase(loopCases(), name);
    loadCase(*c);
    u32* counter = (u32*)(uptr)(kDataBase + 0x800);
    *counter = 0;
    pthread_t other;
    pthread_create(&other, nullptr, [](void*) -> void* {
      testAttachThread();
      startCaseOnThisThread(*c);
      return nullptr;
    }, nullptr);
    startCaseOnThisThread(*c);
    pthread_join(other, nullptr);
    EXPECT_EQ(*counter, 40000u) << name;
  }
}

}  // namespace

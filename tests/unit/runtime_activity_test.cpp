// Activity measurement: the call counters, the timing of the measured call,
// the CPU-frequency score and throttle, and the platform hint, driven by a
// scripted clock and processor model. The figure goes to ".appInfo" of a
// package of this test under the test device root.
#include "runtime/activity.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "runtime/app_info.h"
#include "tests/unit/test_support.h"

namespace {

const char kPackage[] = "com.example.activity";
// A second that is a multiple of 64 (and so of 8).
const u32 kSecond = 1700000000u;
const u64 kStartUs = (u64)kSecond * 1000000u;
const s64 kNoFile = -(1ll << 40);

// The scripted machine.
struct FakeMachine {
  u64 nowUs;
  u32 nowCalls;
  u32 model;
  u32 modelCalls;
  std::vector<std::vector<u32>> hints;
  std::vector<u32> sleeps;
} fake;

u32 fakeCpuModel() {
  fake.modelCalls++;
  return fake.model;
}
void fakeIssueHint(u32 pid, u32 value, u32 cap) { fake.hints.push_back({pid, value, cap}); }
void fakeNow(u32* sec, u32* usec) {
  fake.nowCalls++;
  *sec = (u32)(fake.nowUs / 1000000u);
  *usec = (u32)(fake.nowUs % 1000000u);
}
void fakeSleep(u32 ns) { fake.sleeps.push_back(ns); }

std::string dataDir() { return testDataDir(kPackage); }
std::string infoFile() { return dataDir() + "/.appInfo"; }

// The stored figure: kNoFile when there is none.
s64 storedFigure() {
  int fd = open(infoFile().c_str(), O_RDONLY);
  if (fd < 0) return kNoFile;
  s32 v = 0;
  ssize_t n = read(fd, &v, 4);
  close(fd);
  return n == 4 ? v : kNoFile;
}
void storeFigure(s64 v) {
  unlink(infoFile().c_str());
  if (v == kNoFile) return;
  int fd = open(infoFile().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  s32 w = (s32)v;
  ASSERT_EQ(4, write(fd, &w, 4));
  close(fd);
}

// A temporary file holding text, open for reading.
int probeFile(const char* text) {
  char name[] = "/tmp/velmora_cpufreqXXXXXX";
  int fd = mkstemp(name);
  EXPECT_GE(fd, 0);
  unlink(name);
  EXPECT_EQ((ssize_t)strlen(text), write(fd, text, strlen(text)));
  return fd;
}
bool isOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

void closeProbes() {
  for (s32& fd : cpuFreqProbe.fd) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

class ActivityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static bool named = false;
    if (!named) {
      ASSERT_TRUE(setCommandLine(kPackage)) << "argv[0] is too short for the package name";
      named = true;
    }
    makeDirectories(dataDir());
    unlink(infoFile().c_str());
    fake = FakeMachine{kStartUs, 0, 0x3C, 0, {}, {}};
    activityPlatform = {fakeCpuModel, fakeIssueHint, fakeNow, fakeSleep};
    // The level strings come from initCpuFreqProbe; the real frequency
    // files it opens are replaced by the cases' own.
    initCpuFreqProbe();
    closeProbes();
    activity = ActivityCounters{};
    activity.measuring = 1;
    activity.slowCount = 1;
    activity.nativeCallCount = 1;
    activity.measureStart = kSecond;
  }
  void TearDown() override {
    closeProbes();
    activityPlatform = defaultActivityPlatform;
    unlink(infoFile().c_str());
    rmdir(dataDir().c_str());
  }
};

TEST_F(ActivityTest, OnlyTheCountedThreadCounts) {
  u32 self = (u32)syscall(SYS_gettid);
  struct Case {
    u32 nativeCallCount, countedTid;
    u32 countedAfter;
  } notes[] = {
      {0, 0, self}, {1, 0, self}, {2, 0, 0}, {1, 12345, 12345},
  };
  for (const Case& c : notes) {
    activity.nativeCallCount = c.nativeCallCount;
    activity.countedTid = c.countedTid;
    noteCountedThread();
    EXPECT_EQ(c.countedAfter, activity.countedTid) << c.nativeCallCount << " " << c.countedTid;
  }

  activity.countedTid = self;
  activity.nativeCallCount = 1;
  countNativeCall();
  EXPECT_EQ(2u, activity.nativeCallCount);
  std::thread other([] {
    countNativeCall();
    countNativeCallOfKind(63);
    noteCountedThread();
  });
  other.join();
  EXPECT_EQ(2u, activity.nativeCallCount) << "another thread does not count";
  EXPECT_EQ(self, activity.countedTid);
  activity.countedTid = 0;
  countNativeCall();
  EXPECT_EQ(2u, activity.nativeCallCount) << "no thread counted yet";

  activity.countedTid = self;
  const struct {
    u32 trapIndex;
    u32 counts;
  } kinds[] = {{0, 0}, {62, 0}, {63, 1}, {64, 1}, {65, 0}, {127, 0}};
  for (const auto& k : kinds) {
    u32 before = activity.nativeCallCount;
    countNativeCallOfKind(k.trapIndex);
    EXPECT_EQ(before + k.counts, activity.nativeCallCount) << k.trapIndex;
  }
}

TEST_F(ActivityTest, InitCpuFreqProbeRestartsCountsAndReopens) {
  int stale[4];
  struct stat staleStat;
  int file = probeFile("1600000\n");
  ASSERT_EQ(0, fstat(file, &staleStat));
  for (int i = 0; i < 4; i++) stale[i] = cpuFreqProbe.fd[i] = dup(file);
  close(file);
  activity.nativeCallCount = 77;
  activity.countedTid = 1234;
  memset(cpuFreqProbe.levels, 'x', sizeof cpuFreqProbe.levels);
  initCpuFreqProbe();
  EXPECT_EQ(1u, activity.nativeCallCount);
  EXPECT_EQ(0u, activity.countedTid);
  const char* levels[8] = {"", "1300000", "1600000", "1800000", "2000000", "", "", ""};
  for (int i = 0; i < 8; i++) EXPECT_STREQ(levels[i], cpuFreqProbe.levels[i]) << i;
  for (int i = 0; i < 4; i++) {
    // The descriptor of the call before is closed; its number may be
    // reused for the new file, which is then another file.
    struct stat st;
    if (fstat(stale[i], &st) == 0)
      EXPECT_FALSE(st.st_dev == staleStat.st_dev && st.st_ino == staleStat.st_ino) << i;
    std::string path = "/sys/devices/system/cpu/cpu" + std::to_string(i) + "/cpufreq/scaling_cur_freq";
    EXPECT_EQ(access(path.c_str(), R_OK) == 0, cpuFreqProbe.fd[i] >= 0) << path;
  }
}

TEST_F(ActivityTest, MeasureCallIntervalSteps) {
  const s64 kNever = -1;  // no call measured before
  struct Case {
    const char* name;
    s64 prevUs;  // the previous measured call, microseconds after the start second
    u64 nowUs;   // this call
    u32 slowCount, fastRun, previousRate;
    s64 stored;
    // after the call
    u32 measuring, slowAfter, fastAfter, rateAfter;
    s64 storedAfter;
  } cases[] = {
      {"fast interval", 500000, 510000, 1, 0, 0, kNoFile, 1, 1, 1, 0, kNoFile},
      {"18,899 us is fast", 500000, 518899, 1, 3, 0, kNoFile, 1, 1, 4, 0, kNoFile},
      {"18,900 us is slow", 500000, 518900, 1, 5, 0, kNoFile, 1, 2, 0, 0, kNoFile},
      {"6 ms across a second boundary is fast", 999000, 1005000, 1, 0, 0, kNoFile, 1, 1, 1, 1, kNoFile},
      {"just over a second is slow", 100, 1000200, 1, 0, 0, kNoFile, 1, 2, 0, 2, kNoFile},
      {"the first measured call is slow", kNever, 2000000, 1, 0, 0, kNoFile, 1, 2, 0, 1, kNoFile},
      {"79 s elapsed goes on", 79000000, 79500000, 1, 0, 0, kNoFile, 1, 2, 0, 0, kNoFile},
      {"80 s elapsed ends: plain store", 79990000, 80000000, 1, 0, 0, kNoFile, 0, 1, 1, 0, 80},
      {"slow count 999 goes on", 0, 1500000, 998, 0, 0, kNoFile, 1, 999, 0, 999, kNoFile},
      {"slow count 1000 ends", 0, 1500000, 999, 0, 0, kNoFile, 0, 1000, 0, 0, 1},
      {"previous rate 3, rate 1 ends", 9000000, 10000000, 14, 0, 3, kNoFile, 0, 15, 0, 3, 10},
      {"previous rate 3, rate 2 goes on", 9000000, 10000000, 19, 0, 3, kNoFile, 1, 20, 0, 2, kNoFile},
      {"previous rate 2 goes on", 9000000, 10000000, 1, 0, 2, kNoFile, 1, 2, 0, 0, kNoFile},
      {"fast run 40 at 40 s ends", 39995000, 40000000, 1, 39, 0, kNoFile, 0, 1, 40, 0, 40},
      {"fast run 40 at 39 s goes on", 39000000, 39005000, 1, 39, 0, kNoFile, 1, 1, 40, 0, kNoFile},
      {"fast run 39 at 40 s goes on", 39995000, 40000000, 1, 38, 0, kNoFile, 1, 1, 39, 0, kNoFile},
      {"merge with the stored figure", 79990000, 80000000, 1, 0, 0, 101, 0, 1, 1, 0, 90},
      {"the merge is unsigned", 79990000, 80000000, 1, 0, 0, -100, 0, 1, 1, 0, 0x7ffffff6},
      {"start 100 s ago ends", kNever, 100000000, 1, 0, 0, 60, 0, 2, 0, 0, 80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    storeFigure(c.stored);
    activity.measuring = 1;
    activity.measureLast = c.prevUs == kNever ? 0 : kStartUs + (u64)c.prevUs;
    activity.slowCount = c.slowCount;
    activity.fastRun = c.fastRun;
    activity.previousRate = c.previousRate;
    fake.nowUs = kStartUs + c.nowUs;
    EXPECT_EQ(1u, measureCallInterval());
    EXPECT_EQ(c.measuring, activity.measuring);
    EXPECT_EQ(c.slowAfter, activity.slowCount);
    EXPECT_EQ(c.fastAfter, activity.fastRun);
    EXPECT_EQ(c.rateAfter, activity.previousRate);
    EXPECT_EQ(kStartUs + c.nowUs, activity.measureLast);
    EXPECT_EQ(c.storedAfter, storedFigure());
  }
}

TEST_F(ActivityTest, MeasureCallIntervalOutsideTheMeasurement) {
  // Not started (nb_sigaction started the runtime): nothing is measured or
  // stored, also long after the epoch.
  activity.measureStart = 0;
  fake.nowUs = kStartUs + 5;
  EXPECT_EQ(0u, measureCallInterval());
  EXPECT_EQ(1u, activity.measuring);
  EXPECT_EQ(1u, activity.slowCount);
  EXPECT_EQ(0u, activity.measureLast);
  EXPECT_EQ(kNoFile, storedFigure());

  // recordMeasureStart takes the current second.
  fake.nowUs = kStartUs + 700000;
  recordMeasureStart();
  EXPECT_EQ(kSecond, activity.measureStart);

  // Once over, the call returns 0 and leaves the figure alone.
  fake.nowUs = kStartUs + 100000000;
  EXPECT_EQ(1u, measureCallInterval());
  EXPECT_EQ(100, storedFigure());
  storeFigure(7);
  fake.nowUs += 1000000;
  EXPECT_EQ(0u, measureCallInterval());
  EXPECT_EQ(7, storedFigure());
}

// One sample: the descriptors of the four probes (or -1), the state before,
// the call's second and interval.
struct SampleCase {
  const char* name;
  const char* readings[4];  // nullptr: closed probe
  u32 score, latched, latchSecond;
  u32 secondOffset;  // after kSecond
  u32 d;             // microseconds since the previous sample
  u32 scoreAfter, latchedAfter, latchSecondAfter;
  u32 sleepNs;  // 0: no sleep
};

void runSample(const SampleCase& c) {
  SCOPED_TRACE(c.name);
  for (int i = 0; i < 4; i++) cpuFreqProbe.fd[i] = c.readings[i] ? probeFile(c.readings[i]) : -1;
  activity.cpuFreqScore = c.score;
  activity.scoreLatched = c.latched;
  activity.latchSecond = c.latchSecond;
  activity.nativeCallCount = 10;
  activity.sampledCallCount = 9;
  fake.nowUs = (u64)(kSecond + c.secondOffset) * 1000000u + 500000;
  activity.sampleLast = fake.nowUs - c.d;
  fake.sleeps.clear();
  sampleCpuFrequency();
  EXPECT_EQ(10u, activity.sampledCallCount);
  EXPECT_EQ(c.scoreAfter, activity.cpuFreqScore);
  EXPECT_EQ(c.latchedAfter, activity.scoreLatched);
  EXPECT_EQ(c.latchSecondAfter, activity.latchSecond);
  if (c.sleepNs) {
    ASSERT_EQ(1u, fake.sleeps.size());
    EXPECT_EQ(c.sleepNs, fake.sleeps[0]);
    EXPECT_EQ(fake.nowUs + c.sleepNs / 1024, activity.sampleLast) << "the reading moves on by the sleep";
  } else {
    EXPECT_TRUE(fake.sleeps.empty());
    EXPECT_EQ(fake.nowUs, activity.sampleLast);
  }
  closeProbes();
}

TEST_F(ActivityTest, SampleCpuFrequencyScore) {
  const u32 S = kSecond, S64 = kSecond + 64;
  const SampleCase cases[] = {
      {"level 2 adds 2", {"1600000\n", 0, 0, 0}, 0, 0, 0, 0, 5000, 2, 0, 0, 0},
      {"level 1 adds 1", {"1300000\n", 0, 0, 0}, 1, 0, 0, 0, 5000, 2, 0, 0, 0},
      {"two characters decide", {"1850000\n", 0, 0, 0}, 0, 0, 0, 0, 5000, 3, 0, 0, 0},
      {"level 4", {"2000000\n", 0, 0, 0}, 0, 0, 0, 0, 5000, 4, 0, 0, 0},
      {"the first matching cpu only", {"800000\n", 0, "1300000\n", "2000000\n"}, 0, 0, 0, 0, 5000, 1, 0, 0, 0},
      {"no match lowers the score", {"800000\n", "2400000\n", 0, 0}, 5, 0, 0, 0, 5000, 4, 0, 0, 0},
      {"no match at 0 stays 0", {"800000\n", 0, 0, 0}, 0, 0, 0, 0, 5000, 0, 0, 0, 0},
      {"score 0 reads on multiples of 8 only", {"2000000\n", 0, 0, 0}, 0, 0, 0, 3, 5000, 0, 0, 0, 0},
      {"score 0 at a multiple of 8", {"2000000\n", 0, 0, 0}, 0, 0, 0, 8, 5000, 4, 0, 0, 0},
      {"a score reads at any second", {"2000000\n", 0, 0, 0}, 3, 0, 0, 3, 5000, 7, 0, 0, 0},
      {"10 latches", {"1600000\n", 0, 0, 0}, 8, 0, 0, 3, 5000, 10, 1, S + 3, 0},
      {"latching throttles at once", {"2000000\n", 0, 0, 0}, 9, 0, 0, 3, 15000, 13, 1, S + 3, 4000 * 1024},
      {"9 after no match does not latch", {"800000\n", 0, 0, 0}, 10, 0, 0, 3, 5000, 9, 0, 0, 0},
      {"an interval of 18,900 us or more does nothing", {"2000000\n", 0, 0, 0}, 3, 0, 0, 8, 18900, 3, 0, 0, 0},
      {"latched: only the throttle between multiples of 64", {"2000000\n", 0, 0, 0}, 12, 1, S, 1, 15000, 12, 1,
       S, 4000 * 1024},
      {"latched: a new multiple of 64 starts again from 1", {"1600000\n", 0, 0, 0}, 12, 1, S, 64, 15000, 3, 0,
       S64, 0},
      {"latched: the latch second reads again", {"1600000\n", 0, 0, 0}, 12, 1, S64, 64, 5000, 14, 1, S64, 0},
  };
  for (const SampleCase& c : cases) runSample(c);
}

TEST_F(ActivityTest, SampleCpuFrequencyThrottle) {
  const struct {
    u32 d, sleepNs;
  } cases[] = {
      {15000, 4000 * 1024}, {10000, 0}, {10001, 8999 * 1024}, {18899, 101 * 1024}, {2000, 0},
  };
  for (const auto& t : cases) {
    SampleCase c = {"throttle", {0, 0, 0, 0}, 12, 1, kSecond, 5, t.d, 12, 1, kSecond, t.sleepNs};
    SCOPED_TRACE(t.d);
    runSample(c);
  }
}

TEST_F(ActivityTest, SampleCpuFrequencyProbes) {
  // An unchanged call count returns before the clock is read.
  activity.nativeCallCount = activity.sampledCallCount = 4;
  activity.cpuFreqScore = 3;
  sampleCpuFrequency();
  EXPECT_EQ(0u, fake.nowCalls);
  EXPECT_EQ(3u, activity.cpuFreqScore);

  // A failed read closes that probe for good; the next probe still counts,
  // and each sample reads its file from the start.
  char name[] = "/tmp/velmora_cpufreqXXXXXX";
  int writeOnly = mkstemp(name);
  ASSERT_GE(writeOnly, 0);
  close(writeOnly);
  writeOnly = open(name, O_WRONLY);
  unlink(name);
  ASSERT_GE(writeOnly, 0);
  cpuFreqProbe.fd[0] = writeOnly;
  cpuFreqProbe.fd[1] = probeFile("1600000\n");
  activity.cpuFreqScore = 0;
  for (u32 step = 1; step <= 2; step++) {
    activity.nativeCallCount++;
    fake.nowUs = kStartUs + step * 1000;
    activity.sampleLast = fake.nowUs - 5000;
    sampleCpuFrequency();
    EXPECT_EQ(-1, cpuFreqProbe.fd[0]);
    EXPECT_EQ(2 * step, activity.cpuFreqScore);
  }
  EXPECT_FALSE(isOpen(writeOnly)) << "the failed probe's descriptor is closed";
}

TEST_F(ActivityTest, PlatformHint) {
  const u32 pid = (u32)getpid();
  struct Case {
    const char* name;
    u32 model;
    s64 stored;
    u32 sent;
    int hintValue;  // -1: no hint
  } cases[] = {
      {"another model never hints", 0x5C, 120, 0, -1},
      {"0x5D, 120 is capped at 80", 0x5D, 120, 1, 80},
      {"0x5D, 80", 0x5D, 80, 1, 80},
      {"0x5D, 20", 0x5D, 20, 1, 20},
      {"0x5D, 19: sent without a hint", 0x5D, 19, 1, -1},
      {"0x5D, a negative figure counts as large", 0x5D, -5, 1, 80},
      {"0x5D, nothing stored: not sent", 0x5D, kNoFile, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    storeFigure(c.stored);
    activity.hintSent = 0;
    fake.model = c.model;
    fake.hints.clear();
    sendPlatformHint();
    EXPECT_EQ(c.sent, activity.hintSent);
    if (c.hintValue < 0) {
      EXPECT_TRUE(fake.hints.empty());
    } else {
      ASSERT_EQ(1u, fake.hints.size());
      EXPECT_EQ((std::vector<u32>{pid, (u32)c.hintValue, 80}), fake.hints[0]);
    }
  }

  // Unreadable is tried again; once sent, never again.
  fake.model = 0x5D;
  fake.hints.clear();
  activity.hintSent = 0;
  storeFigure(kNoFile);
  sendPlatformHint();
  EXPECT_EQ(0u, activity.hintSent);
  storeFigure(30);
  sendPlatformHint();
  EXPECT_EQ(1u, activity.hintSent);
  u32 asked = fake.modelCalls;
  sendPlatformHint();
  EXPECT_EQ(asked, fake.modelCalls);
  ASSERT_EQ(1u, fake.hints.size());
  EXPECT_EQ((std::vector<u32>{pid, 30, 80}), fake.hints[0]);
}

TEST_F(ActivityTest, ProcessorModel) {
  const struct {
    u32 signature, model;
  } cases[] = {{0x000506D1, 0x5D}, {0x000406D8, 0x4D}, {0x000306C3, 0x3C}, {0x00000F29, 0x02}, {0x000A0655, 0xA5}};
  for (const auto& c : cases) EXPECT_EQ(c.model, processorModel(c.signature)) << std::hex << c.signature;
}

// Stops the process with SIGSYS at x86 system call 353.
bool trapSyscall353() {
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 353, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program = {(unsigned short)(sizeof code / sizeof code[0]), code};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

TEST_F(ActivityTest, RealHintIsNeverIssuedOnThisMachine) {
  EXPECT_EQ(0u, kernelTakesPlatformHint());
  // The trap itself works (a child that makes the call dies of SIGSYS) ...
  int direct = runInChild([]() -> int {
    if (!trapSyscall353()) return 50;
    syscall(353, 0, 0, 0, 0, 0);
    return 0;
  });
  if (direct == 50) GTEST_SKIP() << "no seccomp filters here";
  ASSERT_EQ(100 + SIGSYS, direct);
  // ... and the real hint on a forced model 0x5D with a large stored figure
  // is marked sent without making it.
  storeFigure(120);
  int viaHint = runInChild([]() -> int {
    if (!trapSyscall353()) return 50;
    activityPlatform = defaultActivityPlatform;
    activityPlatform.cpuModel = []() -> u32 { return 0x5D; };
    activity.hintSent = 0;
    sendPlatformHint();
    return activity.hintSent == 1 ? 0 : 1;
  });
  EXPECT_EQ(0, viaHint);
}

}  // namespace

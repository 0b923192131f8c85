#include "runtime/activity.h"

#include "runtime/app_info.h"
#include "runtime/cpu_features.h"
#include "runtime/rtlibc.h"
#include "runtime/syscall.h"

// Set to 1 only when building the library for the device whose kernel
// takes the platform hint as its x86 system call 353.
#ifndef VELMORA_DEVICE_KERNEL_HINT
#define VELMORA_DEVICE_KERNEL_HINT 0
#endif

namespace {

enum : u32 {
  kX86Gettimeofday = 78,
  kX86Pread64 = 180,
  kX86PlatformHint = 353,
  kHintModel = 0x5D,
  kHintMinimum = 20,
  kHintCap = 80,
  kSlowInterval = 18900,    // microseconds: a shorter interval is fast
  kSlowCountLimit = 1000,
  kElapsedLimit = 80,       // seconds
  kFastRunAfter = 40,       // seconds after which a long fast run ends it
  kFastRunLimit = 40,
  kRateFloor = 3,
  kThrottleAbove = 10000,   // microseconds
  kThrottleTarget = 19000,  // microseconds
  kThrottleNsPerUs = 1024,
  kScoreLatch = 10,
  kLatchPeriod = 64,        // seconds between fresh readings while latched
  kSamplePeriod = 8,        // seconds between readings while the score is 0
  kReadingSize = 64,
};

struct X86Timeval {
  s32 sec;
  s32 usec;
};
struct X86SleepTime {
  s32 sec;
  s32 nsec;
};

u32 realCpuModel() { return processorModel(cpuidLeaf1().signature); }

void realIssueHint(u32 pid, u32 value, u32 cap) {
  // The result is not examined.
  if (kernelTakesPlatformHint()) sys3(kX86PlatformHint, pid, value, cap);
}

void realNow(u32* sec, u32* usec) {
  X86Timeval tv = {0, 0};
  sys2(kX86Gettimeofday, ptrArg(&tv), 0);
  *sec = (u32)tv.sec;
  *usec = (u32)tv.usec;
}

void realSleepNanoseconds(u32 ns) {
  X86SleepTime ts = {(s32)(ns / 1000000000u), (s32)(ns % 1000000000u)};
  sys2(kSysNanosleep, ptrArg(&ts), 0);
}

// The time as one count of microseconds, and its second.
u64 readClock(u32* sec) {
  u32 usec;
  activityPlatform.now(sec, &usec);
  return (u64)*sec * 1000000u + usec;
}

// The microseconds from an earlier reading to now. The whole time is used,
// not the microseconds field alone, which would make a short interval
// across a second boundary look long and one of just over a second look
// short. A clock that went back, or an interval of more than an hour,
// counts as the longest interval.
u32 microsecondsSince(u64 now, u64 earlier) {
  u64 d = now - earlier;
  return d > 0xffffffffu ? 0xffffffffu : (u32)d;
}

// Reads the open frequency probes in order and adds the level of the first
// reading that matches one to the score; without a match a score above 0
// drops by 1. False when nothing matched and the score was 0. A read error
// closes that probe for good.
bool scoreFrequency() {
  CpuFreqProbe& p = cpuFreqProbe;
  for (u32 cpu = 0; cpu < 4; cpu++) {
    if (p.fd[cpu] < 0) continue;
    char reading[kReadingSize + 1];
    rtMemset(reading, 0, sizeof reading);
    u32 n = sys5(kX86Pread64, (u32)p.fd[cpu], ptrArg(reading), kReadingSize, 0, 0);
    if (isSyscallError(n)) {
      sysClose(p.fd[cpu]);
      p.fd[cpu] = -1;
      continue;
    }
    // The first two characters decide. The empty levels 5..7 match only an
    // empty reading, which the kernel's file never gives.
    for (u32 level = 1; level < 8; level++)
      if (rtStrncmp(reading, p.levels[level], 2) == 0) {
        activity.cpuFreqScore += level;
        return true;
      }
  }
  if (activity.cpuFreqScore == 0) return false;
  activity.cpuFreqScore--;
  return true;
}

// Holds the measured call back towards 19 ms when it came more than 10 ms
// after the previous one, and moves the previous reading on by the time
// slept.
void throttle(u32 d) {
  if (d <= kThrottleAbove) return;
  u32 gap = kThrottleTarget - d;
  activityPlatform.sleepNanoseconds(gap * kThrottleNsPerUs);
  activity.sampleLast += gap;
}

}  // namespace

ActivityCounters activity = {0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
CpuFreqProbe cpuFreqProbe = {{-1, -1, -1, -1}, {}};
const ActivityPlatform defaultActivityPlatform = {realCpuModel, realIssueHint, realNow, realSleepNanoseconds};
ActivityPlatform activityPlatform = {realCpuModel, realIssueHint, realNow, realSleepNanoseconds};

u32 processorModel(u32 signature) { return ((signature >> 16) & 0xF) * 16 + ((signature >> 4) & 0xF); }

u32 kernelTakesPlatformHint() {
  // System call 353 means the hint only on the device's kernel; nothing at
  // run time tells that kernel apart, so the build decides. The standalone
  // program and the unit tests never run there and never send it.
#if defined(VELMORA_LIBRARY) && VELMORA_DEVICE_KERNEL_HINT
  return 1;
#else
  return 0;
#endif
}

void countNativeCall() {
  if (sysGettid() == activity.countedTid) activity.nativeCallCount++;
}

void countNativeCallOfKind(u32 trapIndex) {
  // The trap indexes of CallVoidMethodV and CallVoidMethodA.
  if (trapIndex == 63 || trapIndex == 64) countNativeCall();
}

void noteCountedThread() {
  if (activity.nativeCallCount <= 1 && activity.countedTid == 0) activity.countedTid = sysGettid();
}

u32 measureCallInterval() {
  ActivityCounters& a = activity;
  if (!a.measuring) return 0;
  // A runtime that nb_sigaction started without a dvm2vlInit has no start
  // second; measuring from 0 would store the seconds since 1970.
  if (a.measureStart == 0) return 0;
  u32 sec;
  u64 now = readClock(&sec);
  u32 d = microsecondsSince(now, a.measureLast);
  a.measureLast = now;
  if (d < kSlowInterval) {
    a.fastRun++;
  } else {
    a.slowCount++;
    a.fastRun = 0;
  }
  u32 elapsed = sec - a.measureStart;
  u32 rate = elapsed ? a.slowCount / elapsed : 0;
  if (a.slowCount < kSlowCountLimit && elapsed < kElapsedLimit &&
      (a.previousRate < kRateFloor || a.previousRate < 2 * rate) &&
      (elapsed < kFastRunAfter || a.fastRun < kFastRunLimit)) {
    a.previousRate = rate;
    return 1;
  }
  a.measuring = 0;
  s32 old = 0;
  if (!readAppInfo(&old)) old = 0;
  // Unsigned arithmetic, the remainder dropped.
  writeAppInfo(old == 0 ? (s32)elapsed : (s32)(((u32)old + elapsed) / 2));
  return 1;
}

void sampleCpuFrequency() {
  ActivityCounters& a = activity;
  if (a.nativeCallCount == a.sampledCallCount) return;
  a.sampledCallCount = a.nativeCallCount;
  u32 sec;
  u64 now = readClock(&sec);
  u32 d = microsecondsSince(now, a.sampleLast);
  a.sampleLast = now;
  if (d >= kSlowInterval) return;
  if (a.scoreLatched && sec % kLatchPeriod != 0) {
    throttle(d);
    return;
  }
  if (a.scoreLatched && sec != a.latchSecond) {
    // A fresh reading every 64 seconds: the score starts again from 1.
    a.cpuFreqScore = 1;
    a.scoreLatched = 0;
    a.latchSecond = sec;
  } else if (a.cpuFreqScore == 0 && sec % kSamplePeriod != 0) {
    return;
  }
  if (!scoreFrequency()) return;
  if (a.cpuFreqScore < kScoreLatch) return;
  a.scoreLatched = 1;
  a.latchSecond = sec;
  throttle(d);
}

void sendPlatformHint() {
  ActivityCounters& a = activity;
  if (a.hintSent) return;
  if (activityPlatform.cpuModel() != kHintModel) return;
  s32 stored;
  if (!readAppInfo(&stored)) return;  // tried again on the next call
  a.hintSent = 1;
  // Compared unsigned, as dvm2vlGetAppInfo reports the figure: a negative
  // one counts as large.
  u32 value = (u32)stored;
  if (value >= kHintMinimum) activityPlatform.issueHint(sysGetpid(), value < kHintCap ? value : kHintCap, kHintCap);
}

void initCpuFreqProbe() {
  CpuFreqProbe& p = cpuFreqProbe;
  static const char kLevels[8][8] = {"", "1300000", "1600000", "1800000", "2000000", "", "", ""};
  rtMemcpy(p.levels, kLevels, sizeof p.levels);
  activity.nativeCallCount = 1;
  activity.countedTid = 0;
  // dvm2vlInit runs this on every call: the descriptors of the call before
  // are closed first.
  for (u32 cpu = 0; cpu < 4; cpu++) {
    if (p.fd[cpu] >= 0) sysClose(p.fd[cpu]);
    char path[64];
    rtSnprintf(path, sizeof path, "/sys/devices/system/cpu/cpu%u/cpufreq/scaling_cur_freq", cpu);
    p.fd[cpu] = (s32)sysOpen(path, kORdonly, 0);
  }
}

void recordMeasureStart() {
  u32 sec, usec;
  activityPlatform.now(&sec, &usec);
  activity.measureStart = sec;
}

// Activity measurement of the application in its first minutes. The
// library-call bridge drives it from one particular library call: it
// times the calls until the pattern is clear, stores the figure in the
// application info file, passes that figure once to the device kernel as a
// platform hint (on one processor model), and throttles the call while the
// CPU runs at a high frequency. The JNI bridge counts native calls on the
// counted thread, which tells the frequency sampler that the application
// is busy.
#pragma once

#include "runtime/types.h"

// The process-wide counters: plain words updated without locks from
// whichever thread makes the measured call; races only blur the figures.
struct ActivityCounters {
  u32 countedTid;        // the thread whose native calls count; 0 until set
  u32 nativeCallCount;   // native calls of the counted thread (1 after initCpuFreqProbe)
  u32 measuring;         // 1 while measureCallInterval still measures
  u32 slowCount;         // intervals of 18,900 us or more (1 at the start)
  u32 fastRun;           // shorter intervals since the last long one
  u32 previousRate;      // slowCount / elapsed seconds of the step before
  u64 measureLast;       // time of the last measured call, in microseconds
  u64 sampleLast;        // time of the last frequency sample, in microseconds
  u32 measureStart;      // second at which the measurement started; 0: not started
  u32 cpuFreqScore;      // CPU-frequency score
  u32 scoreLatched;      // 1 once the score reached 10
  u32 latchSecond;       // the second at which it was latched (or reset)
  u32 hintSent;          // 1 once the platform hint was dealt with
  u32 sampledCallCount;  // nativeCallCount at the last sampleCpuFrequency
};
extern ActivityCounters activity;

// The probe of the CPU frequency: the descriptors of
// "/sys/devices/system/cpu/cpu%d/cpufreq/scaling_cur_freq" of cpu0..cpu3
// (negative when closed or failed) and the level strings whose first two
// characters a reading is compared with; level n adds n to the score.
struct CpuFreqProbe {
  s32 fd[4];
  char levels[8][8];  // 0 and 5..7 empty; 1 "1300000" .. 4 "2000000"
};
extern CpuFreqProbe cpuFreqProbe;

// What the measurement needs from the machine. The defaults are the real
// ones; tests replace them to fix the processor model, drive the clock and
// watch the sleeps and the hint.
struct ActivityPlatform {
  u32 (*cpuModel)();                            // cpuid leaf 1 model
  void (*issueHint)(u32 pid, u32 value, u32 cap);  // the device kernel's platform hint
  void (*now)(u32* sec, u32* usec);             // gettimeofday
  void (*sleepNanoseconds)(u32 ns);             // nanosleep, below one second
};
extern ActivityPlatform activityPlatform;
extern const ActivityPlatform defaultActivityPlatform;

// The model number of a cpuid leaf 1 signature: extended model * 16 + model.
u32 processorModel(u32 signature);
// 1 when the running kernel is the device's, the only one whose x86 system
// call 353 is the platform hint (on a mainline kernel it is renameat2). Only
// the library built with VELMORA_DEVICE_KERNEL_HINT=1 answers 1.
u32 kernelTakesPlatformHint();

// The JNI bridge, for every guest native method it runs: one more call when
// the calling thread is the counted thread.
void countNativeCall();
// The JNIEnv bridge, with the trap index of the function called: counts as
// countNativeCall, only for the indexes 63 and 64.
void countNativeCallOfKind(u32 trapIndex);
// Makes the calling thread the counted thread when none is yet and at most
// one call has been counted.
void noteCountedThread();
// One timing step of the measured call: 1 while measuring and on the step
// that ends the measurement (and stores the figure), 0 once it is over or
// while it has not been started.
u32 measureCallInterval();
// One step of the CPU-frequency score, and the throttle while it is latched.
void sampleCpuFrequency();
// The platform hint, at most once per process.
void sendPlatformHint();
// dvm2vlInit, on every call: sets the level strings, nativeCallCount = 1 and
// countedTid = 0, and (re)opens the four frequency files.
void initCpuFreqProbe();
// dvm2vlInit: the current second becomes the measurement start.
void recordMeasureStart();

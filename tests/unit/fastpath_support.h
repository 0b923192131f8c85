// Shared fixture of the fast-path tests: a scratch area that holds the
// instruction and every byte the instruction may touch, one-instruction
// runs of a fast path or of the table path (interpretStep) with the guest
// signals and host faults they raise, and snapshots of everything an
// instruction can change: the guest state, the scratch memory and the
// profile records.
#pragma once

#include <gtest/gtest.h>
#include <setjmp.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>

#include <sstream>
#include <string>

#include "interp/fastpath.h"
#include "interp/interp_profile.h"
#include "runtime/pc_sets.h"
#include "runtime/runloop.h"
#include "tests/unit/test_support.h"

namespace fastpath_test {

// The scratch area lies in the middle of a reservation without access, so
// that near misses fault instead of touching the test's own memory.
constexpr u32 kReserveBase = 0x4E000000;
constexpr u32 kReserveSize = 0x04000000;
constexpr u32 kScratchBase = 0x50000000;
constexpr u32 kScratchSize = 0x8000;
// currentInsnAddr before a run: a record made for a stale address shows.
constexpr u32 kStaleInsnAddr = kScratchBase + 0x100;

inline void mapScratch() {
  static bool mapped;
  if (mapped) return;
  void* r = mmap((void*)(uptr)kReserveBase, kReserveSize, PROT_NONE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_NORESERVE, -1, 0);
  ASSERT_EQ(r, (void*)(uptr)kReserveBase);
  void* p = mmap((void*)(uptr)kScratchBase, kScratchSize, PROT_READ | PROT_WRITE | PROT_EXEC,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
  ASSERT_EQ(p, (void*)(uptr)kScratchBase);
  mapped = true;
}

// What a run ended with.
enum Outcome : u32 { kRanToEnd = 0, kGuestSigill = 4, kGuestSigtrap = 5, kHostFault = 11 };

inline sigjmp_buf runJump;
inline volatile int runSignal;

inline void onRunSignal(int sig) {
  runSignal = sig;
  siglongjmp(runJump, 1);
}

// The guest's synchronous signals (SIGILL, SIGTRAP, SIGSEGV for a jump to
// 0) end the run the same way as a host signal would.
inline void onGuestSignal(u32 sig, u32, u32) { onRunSignal((int)sig); }

inline void prepare() {
  testAttachThread();
  mapScratch();
  static bool profileReady;
  if (!profileReady) {
    initInterpreterProfile();
    profileReady = true;
  }
  struct sigaction sa = {};
  sa.sa_handler = onRunSignal;
  sa.sa_flags = SA_NODEFER;
  sigaction(SIGILL, &sa, nullptr);
  sigaction(SIGTRAP, &sa, nullptr);
  sigaction(SIGSEGV, &sa, nullptr);
  sigaction(SIGBUS, &sa, nullptr);
  guestSynchronousSignal = onGuestSignal;
}

// Which path executes the instruction.
enum Path : u32 { kFastPath, kTablePath };

struct RunResult {
  u32 outcome;
  u32 id;      // the path's result (0: the fast path declined)
  u32 length;  // the length the path reported (0 when it did not)
};

// Runs the instruction at r15 once. The ARM fast path's caller sets r15
// back after a decline; so does this.
inline RunResult runOnce(Path path) {
  GuestCpuState* s = currentGuestState();
  ThreadRuntimeArea* area = currentRuntimeArea();
  static volatile u32 id, length;
  id = 0;
  length = 0;
  runSignal = 0;
  RunResult result = {kRanToEnd, 0, 0};
  if (sigsetjmp(runJump, 0) == 0) {
    u32 pc = s->r[15];
    u32 len = 0;
    if (path == kTablePath) {
      id = interpretStep(pc, s, &len, s->isaState, area);
    } else if (s->isaState == kIsaArm) {
      id = armFastPath(s, area);
      if (id == 0)
        s->r[15] -= 4;
      else
        len = 4;
    } else {
      id = thumbFastPath(s, area, &len);
    }
    length = len;
  } else {
    result.outcome = runSignal == SIGSEGV || runSignal == SIGBUS ? (u32)kHostFault : (u32)runSignal;
  }
  result.id = id;
  result.length = length;
  return result;
}

// The IndirectTargetTable slots that a record for a site can touch.
constexpr u32 kIndirectNeighbourhood = 8;
inline u32 indirectSlot(u32 site, u32 i) {
  return (((site >> 19) ^ (site >> 10) ^ (site >> 1)) + i) & (kIndirectTargetEntries - 1);
}

// Everything an instruction may change.
struct Snapshot {
  GuestCpuState cpu;
  u32 svcPending;
  u32 currentInsnAddr;
  u8 memory[kScratchSize];
  ConditionHistoryEntry historyAtInsn;
  ConditionHistoryEntry historyAtStale;
  IndirectTargetEntry indirectAtInsn[kIndirectNeighbourhood];
  IndirectTargetEntry indirectAtStale[kIndirectNeighbourhood];
  u32 indirectReplaceCounter;
  u32 markedKeys[kSmallKeySetSlots];
  u32 markedCount;
  u32 faultKeys[kSmallKeySetSlots];
  u32 faultCount;
  u32 noTranslateKeys[kSmallKeySetSlots];
  u32 noTranslateCount;
};

inline void takeSnapshot(Snapshot& out, u32 insnAddr) {
  GuestCpuState* s = currentGuestState();
  out.cpu = *s;
  out.svcPending = currentRuntimeArea()->svcPending;
  out.currentInsnAddr = currentRuntimeArea()->currentInsnAddr;
  memcpy(out.memory, (const void*)(uptr)kScratchBase, kScratchSize);
  out.historyAtInsn = ConditionHistoryTable[conditionHistoryIndex(insnAddr)];
  out.historyAtStale = ConditionHistoryTable[conditionHistoryIndex(kStaleInsnAddr)];
  for (u32 i = 0; i < kIndirectNeighbourhood; i++) {
    out.indirectAtInsn[i] = IndirectTargetTable[indirectSlot(insnAddr, i)];
    out.indirectAtStale[i] = IndirectTargetTable[indirectSlot(kStaleInsnAddr, i)];
  }
  out.indirectReplaceCounter = indirectReplaceCounter;
  memcpy(out.markedKeys, MarkedSiteSet.keys, sizeof out.markedKeys);
  out.markedCount = MarkedSiteSet.count;
  memcpy(out.faultKeys, FaultPcSet.keys, sizeof out.faultKeys);
  out.faultCount = FaultPcSet.count;
  memcpy(out.noTranslateKeys, NoTranslatePcSet.keys, sizeof out.noTranslateKeys);
  out.noTranslateCount = NoTranslatePcSet.count;
}

inline void restoreSnapshot(const Snapshot& in, u32 insnAddr) {
  GuestCpuState* s = currentGuestState();
  *s = in.cpu;
  ThreadRuntimeArea* area = currentRuntimeArea();
  area->svcPending = in.svcPending;
  area->currentInsnAddr = kStaleInsnAddr;
  memcpy((void*)(uptr)kScratchBase, in.memory, kScratchSize);
  ConditionHistoryTable[conditionHistoryIndex(insnAddr)] = in.historyAtInsn;
  ConditionHistoryTable[conditionHistoryIndex(kStaleInsnAddr)] = in.historyAtStale;
  for (u32 i = 0; i < kIndirectNeighbourhood; i++) {
    IndirectTargetTable[indirectSlot(kStaleInsnAddr, i)] = in.indirectAtStale[i];
    IndirectTargetTable[indirectSlot(insnAddr, i)] = in.indirectAtInsn[i];
  }
  indirectReplaceCounter = in.indirectReplaceCounter;
  memcpy(MarkedSiteSet.keys, in.markedKeys, sizeof in.markedKeys);
  MarkedSiteSet.count = in.markedCount;
  memcpy(FaultPcSet.keys, in.faultKeys, sizeof in.faultKeys);
  FaultPcSet.count = in.faultCount;
  memcpy(NoTranslatePcSet.keys, in.noTranslateKeys, sizeof in.noTranslateKeys);
  NoTranslatePcSet.count = in.noTranslateCount;
}

inline std::string hex(u32 v) {
  std::ostringstream o;
  o << std::hex << "0x" << v;
  return o.str();
}

// The differences between two snapshots, empty when they agree.
inline std::string describeDifferences(const Snapshot& a, const Snapshot& b, const char* nameA, const char* nameB) {
  std::ostringstream d;
  auto field = [&](const char* name, u32 x, u32 y) {
    if (x != y) d << " " << name << ": " << nameA << "=" << hex(x) << " " << nameB << "=" << hex(y);
  };
  for (u32 i = 0; i < 16; i++) {
    std::string n = "r" + std::to_string(i);
    field(n.c_str(), a.cpu.r[i], b.cpu.r[i]);
  }
  field("flags", a.cpu.flags, b.cpu.flags);
  field("n", a.cpu.n, b.cpu.n);
  field("z", a.cpu.z, b.cpu.z);
  field("c", a.cpu.c, b.cpu.c);
  field("v", a.cpu.v, b.cpu.v);
  field("itState", a.cpu.itState, b.cpu.itState);
  field("isaState", a.cpu.isaState, b.cpu.isaState);
  field("exitValue", a.cpu.exitValue, b.cpu.exitValue);
  field("bigEndianData", a.cpu.bigEndianData, b.cpu.bigEndianData);
  field("svcPending", a.svcPending, b.svcPending);
  field("currentInsnAddr", a.currentInsnAddr, b.currentInsnAddr);
  if (memcmp(&a.cpu, &b.cpu, sizeof a.cpu) != 0 && d.str().empty()) d << " other GuestCpuState bytes differ";
  u32 memDiffs = 0;
  bool memoryDiffers = memcmp(a.memory, b.memory, kScratchSize) != 0;
  for (u32 i = 0; memoryDiffers && i < kScratchSize; i++) {
    if (a.memory[i] == b.memory[i]) continue;
    if (++memDiffs <= 8)
      d << " mem[" << hex(kScratchBase + i) << "]: " << nameA << "=" << hex(a.memory[i]) << " " << nameB << "="
        << hex(b.memory[i]);
  }
  if (memDiffs > 8) d << " (" << memDiffs << " bytes differ)";
  field("history.tag", a.historyAtInsn.tag, b.historyAtInsn.tag);
  field("history", a.historyAtInsn.history, b.historyAtInsn.history);
  if (memcmp(&a.historyAtStale, &b.historyAtStale, sizeof a.historyAtStale) != 0)
    d << " condition history recorded at a stale address";
  for (u32 i = 0; i < kIndirectNeighbourhood; i++) {
    const IndirectTargetEntry& x = a.indirectAtInsn[i];
    const IndirectTargetEntry& y = b.indirectAtInsn[i];
    if (x.site != y.site || x.target != y.target)
      d << " indirect slot +" << i << ": " << nameA << "={" << hex(x.site) << "," << hex(x.target) << "} " << nameB
        << "={" << hex(y.site) << "," << hex(y.target) << "}";
  }
  if (memcmp(a.indirectAtStale, b.indirectAtStale, sizeof a.indirectAtStale) != 0)
    d << " indirect target recorded for a stale address";
  field("indirectReplaceCounter", a.indirectReplaceCounter, b.indirectReplaceCounter);
  field("markedCount", a.markedCount, b.markedCount);
  if (memcmp(a.markedKeys, b.markedKeys, sizeof a.markedKeys) != 0) d << " MarkedSiteSet keys differ";
  field("faultCount", a.faultCount, b.faultCount);
  if (memcmp(a.faultKeys, b.faultKeys, sizeof a.faultKeys) != 0) d << " FaultPcSet keys differ";
  field("noTranslateCount", a.noTranslateCount, b.noTranslateCount);
  if (memcmp(a.noTranslateKeys, b.noTranslateKeys, sizeof a.noTranslateKeys) != 0) d << " NoTranslatePcSet keys differ";
  return d.str();
}

}  // namespace fastpath_test

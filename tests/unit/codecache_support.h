// Shared set-up of the code-cache tests: guest memory with ARM code, a
// small x86 block builder (hand-assembled code with entry prologues, exit
// jumps and service exits) and the installation of such blocks, and a run
// of the guest through the real run loop, interpreter and stubs.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <vector>

#include "codecache/block_hash.h"
#include "codecache/branch_cache.h"
#include "codecache/code_memory.h"
#include "codecache/exit_linking.h"
#include "codecache/flush_reset.h"
#include "codecache/helper_segment.h"
#include "codecache/install.h"
#include "codecache/invalidation.h"
#include "codecache/pc_map.h"
#include "interp/interp_loop.h"
#include "interp/interp_profile.h"
#include "runtime/atomic.h"
#include "runtime/runloop.h"
#include "compose/startup.h"
#include "runtime/startup.h"
#include "runtime/signals.h"
#include "runtime/stop_world.h"
#include "runtime/threads.h"
#include "tests/unit/test_support.h"

namespace cc {

// Guest memory: code from kGuestBase, data from kGuestData.
const u32 kGuestBase = 0x30000000;
const u32 kGuestSize = 0x40000;
const u32 kGuestData = kGuestBase + 0x30000;
const u32 kGuestStackTop = kGuestBase + kGuestSize - 16;

inline u32 guestRegOffset(u32 n) { return CPU_OFF(r) + 4 * n; }

// ARM words.
inline u32 armAddImm(u32 rd, u32 rn, u32 imm8) { return 0xE2800000 | (rn << 16) | (rd << 12) | imm8; }
inline u32 armMovImm(u32 rd, u32 imm8) { return 0xE3A00000 | (rd << 12) | imm8; }
inline u32 armBranch(u32 from, u32 to) { return 0xEA000000 | (((to - (from + 8)) >> 2) & 0xFFFFFF); }
const u32 kArmReturnTrap = 0xEF00000A;  // SVC #10

inline void putGuestWord(u32 address, u32 word) { *(volatile u32*)(uptr)address = word; }

// No translation is asked for while a test runs: hot pcs stay interpreted.
inline u32 declineTranslation() { return 0; }

// One translated block in the making.
struct BlockBuilder {
  struct Entry {
    u32 pc, offset;
  };
  struct Exit {
    u32 target, site;
  };
  std::vector<u8> code;
  std::vector<Entry> entries;
  std::vector<Exit> exits;
  std::vector<u32> relocations;  // offsets of 32-bit absolute targets
  std::vector<PcMapPoint> points;
  std::vector<std::pair<u32, u32>> lines;  // guest address, length covered

  void byte(u32 b) { code.push_back((u8)b); }
  void word(u32 w) {
    for (int i = 0; i < 4; i++) byte(w >> (8 * i));
  }
  u32 here() const { return (u32)code.size(); }
  // An entry for pc: its prologue and a segment-start point.
  void entry(u32 pc) {
    points.push_back({1, (u8)entries.size(), (u16)here(), pc});
    entries.push_back({pc, here()});
    for (u8 b : kEntryPrologue) byte(b);
    word(0);
  }
  // Host code for a new guest pc begins here.
  void point(u32 pc) { points.push_back({0, 0, (u16)here(), pc}); }
  // MOV dword [EBP + r n], imm; ADD dword [EBP + r n], imm.
  void movReg(u32 n, u32 imm) {
    byte(0xC7), byte(0x45), byte(guestRegOffset(n)), word(imm);
  }
  void addReg(u32 n, u32 imm) {
    byte(0x81), byte(0x45), byte(guestRegOffset(n)), word(imm);
  }
  // CMP dword [absolute], imm8.
  void cmpMemory(u32 address, u32 imm8) {
    byte(0x83), byte(0x3D), word(address), byte(imm8);
  }
  // MOV dword [absolute], imm.
  void movMemory(u32 address, u32 imm) { byte(0xC7), byte(0x05), word(address), word(imm); }
  // MOV EAX, [absolute] (a load that may fault).
  void loadEax(u32 address) { byte(0xA1), word(address); }
  // A jump (JMP or Jcc rel32) to exit slot k towards a guest pc: its
  // displacement kept within one 16-byte line, aimed at ExitStub k.
  u32 exitJump(u32 target, u32 cc = 0xFF) {
    u32 opcodeBytes = cc == 0xFF ? 1 : 2;
    while ((here() + opcodeBytes) / 16 != (here() + opcodeBytes + 3) / 16) byte(0x90);
    if (cc == 0xFF)
      byte(0xE9);
    else
      byte(0x0F), byte(0x80 | cc);
    u32 k = (u32)exits.size();
    exits.push_back({target, here()});
    relocations.push_back(here());
    word(exitStubForSlotNumber(k));
    return k;
  }
  // JMP to a helper stub (service exit, lookup): an absolute target.
  void jumpTo(u32 address) {
    byte(0xE9);
    relocations.push_back(here());
    word(address);
  }
  void covers(u32 address, u32 length) { lines.push_back({address, length}); }
};

// Installs a built block the way a translation does: its InstallRecord
// filled through the add operations, installTranslatedBlock, then
// publishBlock under the block's lock.
inline InstallRecord* freshInstallRecord() {
  static InstallRecord* r = (InstallRecord*)calloc(1, sizeof(InstallRecord));
  memset(r, 0, sizeof *r);
  r->pcMapCapacity = kPcMapCapacity;
  return r;
}
inline InstallRecord* fillInstallRecord(const BlockBuilder& b) {
  InstallRecord* r = freshInstallRecord();
  r->code = (u8*)b.code.data();
  r->codeSize = (u32)b.code.size();
  for (auto& e : b.entries) addBlockEntry(r, e.pc);
  for (const PcMapPoint& p : b.points) {
    if (p.segmentStart)
      addEmitFixup(r, &r->entries[p.entryIndex], p.hostOffset, p.guestPc);
    else
      addEmitFixupPlain(r, p.hostOffset, p.guestPc);
  }
  for (u32 k = 0; k < b.exits.size(); k++) {
    ExitDescriptor& d = r->exits[r->exitCount++];
    d.targetPc = b.exits[k].target;
    d.flags = kExitLive;
    bindExitToStub(r, exitWordFor(k, 0), b.exits[k].site);
  }
  for (u32 off : b.relocations) addRelocation(r, off, 4);
  for (auto& l : b.lines) addPageRef(r, l.first, l.second - 1);
  return r;
}
inline CachedBlock* installBuiltBlock(const BlockBuilder& b) {
  CachedBlock* block = installTranslatedBlock(fillInstallRecord(b));
  if (!block) return nullptr;
  rtLock(&block->lock);
  publishBlock(block);
  rtUnlock(&block->lock);
  return block;
}

// The displacement of an exit's jump, and where it leads.
inline u32 exitJumpTarget(CachedBlock* block, u32 k) { return jumpTargetAt(exitJumpSite(block, &blockExits(block)[k])); }
inline u32 exitDisplacement(CachedBlock* block, u32 k) {
  return *(const u32*)(uptr)exitJumpSite(block, &blockExits(block)[k]);
}

// The test process's runtime with a fresh code cache, guest memory and a
// guest thread ready to run.
inline ThreadBlock* prepareCodeCache() {
  ThreadBlock* tb = testAttachThread();
  static bool once;
  if (!once) {
    void* g = mmap((void*)(uptr)kGuestBase, kGuestSize, PROT_READ | PROT_WRITE | PROT_EXEC,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    EXPECT_EQ(g, (void*)(uptr)kGuestBase);
    initInterpreterProfile();
    initSignalEmulation();
    once = true;
  }
  GlobalStopLock = 0;
  // Listed like every thread of the runtime (its cache is cleared with the
  // others'); at a safe point while the test itself stops the world.
  if (!tb->listNext) registerThread(tb);
  tb->runState = kRunSafePoint;
  startTranslator(translationAreaStart, translationAreaStart + translationAreaSize);
  clearAllBranchCaches();
  clearThreadBranchCache(&tb->area);
  memset((void*)(uptr)kGuestBase, 0, kGuestSize);
  resetHotCounters();
  requestTranslationHook = declineTranslation;
  return tb;
}

// Runs the guest from pc (ARM) until it executes the guest-return trap.
inline void runGuestAt(u32 pc, u32 sp = kGuestStackTop) {
  GuestCpuState* s = currentGuestState();
  s->r[13] = sp;
  s->r[15] = pc;
  s->pcSplit = 1;
  s->isaState = kIsaArm;
  s->itState = 0;
  s->mxcsrImage = 0x1F80;
  s->exitValue = 0;
  packFlags(s);
  currentRuntimeArea()->forceInterpret = 0;
  currentRuntimeArea()->svcPending = 0;
  runGuest();
}

// A guest loop at pc: each pass adds 1 to r0 and 3 to r1, until the word
// that r3 points at is not 0; then the guest-return trap (at pc + 20).
// The translated block does the same, its loop an exit linked to itself.
const u32 kLoopLength = 24;
inline void writeLoopCode(u32 pc) {
  putGuestWord(pc, armAddImm(0, 0, 1));
  putGuestWord(pc + 4, armAddImm(1, 1, 3));
  putGuestWord(pc + 8, 0xE5932000);  // ldr r2, [r3]
  putGuestWord(pc + 12, 0xE3520000);  // cmp r2, #0
  putGuestWord(pc + 16, 0x0A000000 | (((pc - (pc + 16 + 8)) >> 2) & 0xFFFFFF));  // beq pc
  putGuestWord(pc + 20, kArmReturnTrap);
}
inline CachedBlock* installLoopBlock(u32 pc, u32 flag) {
  BlockBuilder b;
  b.entry(pc);
  b.addReg(0, 1);
  b.point(pc + 4);
  b.addReg(1, 3);
  b.point(pc + 8);
  b.cmpMemory(flag, 0);
  b.point(pc + 16);
  b.exitJump(pc, 0x4);  // JE: the flag is still 0
  b.exitJump(pc + 20);
  b.covers(pc, kLoopLength);
  return installBuiltBlock(b);
}

// A listed guest thread that runs the loop at pc until the flag is set.
struct LoopThread {
  pthread_t thread;
  u32 pc = 0;
  volatile u32* flag = nullptr;
  ThreadBlock* block = nullptr;
  std::atomic<bool> started{false}, finished{false};
  u32 r0 = 0, r1 = 0;
  alignas(16) u8 stack[64 * 1024];

  static void* run(void* p) {
    LoopThread* t = (LoopThread*)p;
    ThreadBlock* b = testAttachThread();
    clearThreadBranchCache(&b->area);
    b->suspendState = 0;
    registerThread(b);
    t->block = b;
    b->cpu.r[0] = b->cpu.r[1] = 0;
    b->cpu.r[3] = (u32)(uptr)t->flag;
    t->started = true;
    runGuestAt(t->pc, (u32)(uptr)(t->stack + sizeof t->stack));
    t->r0 = b->cpu.r[0];
    t->r1 = b->cpu.r[1];
    b->runState = kRunSafePoint;
    futexLock(systemLock(kLockThreadList));
    unlinkThread(b);
    futexUnlock(systemLock(kLockThreadList));
    t->finished = true;
    return nullptr;
  }
  void start(u32 at, volatile u32* f) {
    pc = at;
    flag = f;
    pthread_create(&thread, nullptr, run, this);
    while (!started) sched_yield();
  }
  // Until the guest has made n passes.
  void waitPasses(u32 n) {
    while (block->cpu.r[0] < n && !finished) sched_yield();
  }
  void join() { pthread_join(thread, nullptr); }
};

}  // namespace cc

// In-process harness of the interpreter tests: runs an assembled ARM or
// Thumb snippet on the calling thread's GuestCpuState through runGuest and
// the interpreter loop, at the same fixed guest addresses as the qemu-arm
// probe (tests/interp/probe), and compares the outcome with an expected
// state recorded by tests/interp/record.py.
#pragma once

#include "xlate/translate_entry.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "codecache/branch_cache.h"
#include "codecache/invalidation.h"
#include "interp/interp_loop.h"
#include "interp/interp_profile.h"
#include "interp/vfp.h"
#include "runtime/exclusive_monitor.h"
#include "runtime/runloop.h"
#include "runtime/stop_world.h"
#include "tests/unit/test_support.h"

namespace interp_harness {

constexpr u32 kCodeBase = 0x30000000;
constexpr u32 kCodeSize = 0x10000;
constexpr u32 kReturnStub = 0x3000F010;
constexpr u32 kDataBase = 0x30100000;
constexpr u32 kDataSize = 0x10000;
constexpr u32 kStackTop = kDataBase + 0x8000;
constexpr u32 kReturnTrapWord = 0xEF00000A;  // SVC #10: back to the host caller

// One case of an expectation file.
struct SnippetCase {
  std::string name;
  std::string isa;
  std::vector<std::string> source;
  std::vector<u8> code;
  u32 init[13] = {};
  u32 apsr = 0;
  std::map<std::string, u32> settings;  // be, alignCheck, alignStrict
  bool hasExpect = false;               // full state recorded from qemu-arm
  u32 signal = 0;
  u32 regs[16] = {};
  u32 expectApsr = 0;
  std::map<u32, u8> memory;  // changed data bytes
  bool hasVfp = false;       // a floating-point state before and after
  u32 fpscr = 0;
  u64 d[32] = {};
  u32 expectFpscr = 0;
  u64 expectD[32] = {};
  std::vector<std::pair<std::string, u32>> wants;  // hand-written expectations
};

inline u32 parseHex(const std::string& s) { return (u32)std::stoul(s, nullptr, 16); }
inline u64 parseHex64(const std::string& s) { return (u64)std::stoull(s, nullptr, 16); }

// "<fpscr> <d0> ... <d31>" of a vinit line or of the V part of an expect line.
inline void readVfpState(std::istream& in, u32* fpscr, u64* d) {
  std::string v;
  in >> v;
  *fpscr = parseHex(v);
  for (u32 i = 0; i < 32; i++) {
    in >> v;
    d[i] = parseHex64(v);
  }
}

inline u32 dataPattern(u32 i) { return (u8)(i * 37 + 11); }

inline std::vector<SnippetCase> loadCases(const std::string& group) {
  std::vector<SnippetCase> cases;
  std::ifstream in(std::string(VELMORA_SOURCE_DIR) + "/tests/interp/expected/" + group + ".txt");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string key;
    ls >> key;
    if (key == "case") {
      cases.emplace_back();
      ls >> cases.back().name >> cases.back().isa;
      continue;
    }
    if (cases.empty()) continue;
    SnippetCase& c = cases.back();
    if (key == "#") {
      c.source.push_back(line.substr(2));
    } else if (key == "code") {
      std::string hex;
      ls >> hex;
      for (size_t i = 0; i + 1 < hex.size(); i += 2) c.code.push_back((u8)parseHex(hex.substr(i, 2)));
    } else if (key == "init") {
      std::string v;
      for (u32 i = 0; i < 13; i++) {
        ls >> v;
        c.init[i] = parseHex(v);
      }
      ls >> v;
      c.apsr = parseHex(v);
    } else if (key == "vinit") {
      c.hasVfp = true;
      readVfpState(ls, &c.fpscr, c.d);
    } else if (key == "set") {
      std::string k, v;
      ls >> k >> v;
      c.settings[k] = parseHex(v);
    } else if (key == "expect") {
      c.hasExpect = true;
      std::string v;
      ls >> v;
      c.signal = parseHex(v);
      for (u32 i = 0; i < 16; i++) {
        ls >> v;
        c.regs[i] = parseHex(v);
      }
      ls >> v;
      c.expectApsr = parseHex(v);
      ls >> v;
      u32 n = parseHex(v);
      for (u32 i = 0; i < n; i++) {
        ls >> v;
        size_t colon = v.find(':');
        c.memory[parseHex(v.substr(0, colon))] = (u8)parseHex(v.substr(colon + 1));
      }
      if (ls >> v && v == "V") readVfpState(ls, &c.expectFpscr, c.expectD);
    } else if (key == "want") {
      std::string k, v;
      ls >> k >> v;
      c.wants.emplace_back(k, parseHex(v));
    }
  }
  return cases;
}

inline const SnippetCase& findCase(const std::vector<SnippetCase>& cases, const std::string& name) {
  for (const SnippetCase& c : cases)
    if (c.name == name) return c;
  ADD_FAILURE() << "no case " << name;
  static SnippetCase none;
  return none;
}

inline volatile int caughtSignal;

inline void onGuestSignal(int sig) { caughtSignal = sig; }

// The signal layer's entry for the guest's SIGILL, SIGTRAP and SIGSEGV
// while a harness case runs: the signal is noted and the case ends.
inline void harnessGuestSignal(u32 sig, u32, u32) {
  caughtSignal = (int)sig;
  returnToRunLoop(kExitContinue);
}

// The run loop's entry while a harness case runs: a guest signal that the
// interpreter raised ends the case.
inline void harnessLoopEntry() {
  if (caughtSignal) returnToRunLoop(kExitReturnToHost);
  enterInterpretLoop();
}

inline void prepareHarness() {
  testAttachThread();
  static bool mapped;
  if (!mapped) {
    void* c = mmap((void*)(uptr)kCodeBase, kCodeSize, PROT_READ | PROT_WRITE | PROT_EXEC,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    void* d = mmap((void*)(uptr)kDataBase, kDataSize, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    ASSERT_EQ(c, (void*)(uptr)kCodeBase);
    ASSERT_EQ(d, (void*)(uptr)kDataBase);
    initInterpreterProfile();
    // Hot snippets are translated as at run time: the translator's tables
    // must be built, as start-up builds them.
    initTranslatorGlobals();
    mapped = true;
  }
  guestSynchronousSignal = harnessGuestSignal;
  runLoopEntry = harnessLoopEntry;
}

// Places the case's code and the data pattern and sets the guest state.
inline void loadCase(const SnippetCase& c) {
  u8* code = (u8*)(uptr)kCodeBase;
  memset(code, 0, kCodeSize);
  memcpy(code, c.code.data(), c.code.size());
  *(u32*)(uptr)kReturnStub = kReturnTrapWord;
  // New code where an earlier case's was: the translations of the old code
  // go, as a guest's cache flush makes them go.
  // The harness's thread is in no thread list, which the invalidation
  // walks to empty the threads' branch caches: its own is emptied here. A
  // case that holds the global stop itself made no translation since the
  // last one.
  if (!GlobalStopLock) invalidateCodeRange(kCodeBase, kCodeBase + kCodeSize);
  clearThreadBranchCache(currentRuntimeArea());
  u8* data = (u8*)(uptr)kDataBase;
  for (u32 i = 0; i < kDataSize; i++) data[i] = (u8)dataPattern(i);
  GuestCpuState* s = currentGuestState();
  memset(s->r, 0, sizeof s->r);
  for (u32 i = 0; i < 13; i++) s->r[i] = c.init[i];
  s->r[13] = kStackTop;
  s->r[14] = kReturnStub;
  s->r[15] = kCodeBase | (c.isa == "thumb" ? 1 : 0);
  s->pcSplit = 0;
  s->isaState = 0;
  s->itState = 0;
  s->n = (u8)((c.apsr >> 31) & 1);
  s->z = (u8)((c.apsr >> 30) & 1);
  s->c = (u8)((c.apsr >> 29) & 1);
  s->v = (u8)((c.apsr >> 28) & 1);
  s->q = (c.apsr >> 27) & 1;
  for (u32 k = 0; k < 4; k++) s->ge[k] = ((c.apsr >> (16 + k)) & 1) ? 0xFF : 0;
  packFlags(s);
  auto setting = [&c](const char* k, u32 dflt) {
    auto it = c.settings.find(k);
    return it == c.settings.end() ? dflt : it->second;
  };
  s->alignStrict = (u8)setting("alignStrict", 1);
  s->alignCheck = (u8)setting("alignCheck", 0);
  s->bigEndianData = (u8)setting("be", 0);
  // The floating-point state: the case's, or a clear FPSCR and zero
  // registers (as the probe starts every case).
  writeFpscrFields(s, c.hasVfp ? c.fpscr : 0);
  for (u32 i = 0; i < 32; i++) s->d[i] = c.hasVfp ? c.d[i] : 0;
  s->exitValue = 0;
  s->tls = 0x7E57711;
  ThreadRuntimeArea* area = currentRuntimeArea();
  area->svcPending = 0;
  area->forceInterpret = 0;
  caughtSignal = 0;
  // No reservation survives from an earlier case.
  initExclusiveMonitor();
}

inline u32 statusWord(const GuestCpuState* s) {
  u32 w = ((u32)s->n << 31) | ((u32)s->z << 30) | ((u32)s->c << 29) | ((u32)s->v << 28) | ((s->q & 1) << 27);
  for (u32 k = 0; k < 4; k++) w |= (u32)(s->ge[k] & 1) << (16 + k);
  return w;
}

// Runs the case to its return (or its guest signal) and returns the
// differences from the expected state, empty when it agrees.
inline std::string compareWithExpected(const SnippetCase& c);
inline std::string runAndCompare(const SnippetCase& c) {
  loadCase(c);
  runGuest();
  return compareWithExpected(c);
}

// The differences of the calling thread's guest state and the data from
// the case's expected state, empty when they agree.
inline std::string compareWithExpected(const SnippetCase& c) {
  GuestCpuState* s = currentGuestState();
  std::ostringstream diff;
  auto hex = [](u32 v) {
    std::ostringstream o;
    o << std::hex << "0x" << v;
    return o.str();
  };
  auto hex64 = [](u64 v) {
    std::ostringstream o;
    o << std::hex << "0x" << v;
    return o.str();
  };
  if (c.hasExpect) {
    if ((u32)caughtSignal != c.signal) diff << " signal " << caughtSignal << " want " << c.signal;
    for (u32 i = 0; i < 15; i++)
      if (s->r[i] != c.regs[i]) diff << " r" << i << "=" << hex(s->r[i]) << " want " << hex(c.regs[i]);
    if (c.signal && s->r[15] != c.regs[15]) diff << " pc=" << hex(s->r[15]) << " want " << hex(c.regs[15]);
    if (statusWord(s) != c.expectApsr) diff << " apsr=" << hex(statusWord(s)) << " want " << hex(c.expectApsr);
    if (c.hasVfp) {
      u32 fpscr = composeFpscr(s, s->mxcsrImage);
      if (fpscr != c.expectFpscr) diff << " fpscr=" << hex(fpscr) << " want " << hex(c.expectFpscr);
      for (u32 i = 0; i < 32; i++)
        if (s->d[i] != c.expectD[i])
          diff << " d" << i << "=" << hex64(s->d[i]) << " want " << hex64(c.expectD[i]);
    }
    const u8* data = (const u8*)(uptr)kDataBase;
    for (u32 i = 0; i < kDataSize; i++) {
      auto it = c.memory.find(i);
      u8 want = it == c.memory.end() ? (u8)dataPattern(i) : it->second;
      if (data[i] != want) diff << " mem[" << hex(i) << "]=" << hex(data[i]) << " want " << hex(want);
    }
  }
  for (const auto& w : c.wants) {
    u32 got;
    const std::string& k = w.first;
    if (k == "sig")
      got = (u32)caughtSignal;
    else if (k == "pc")
      got = s->r[15];
    else if (k == "apsr")
      got = statusWord(s);
    else if (k == "isa")
      got = s->isaState;
    else if (k == "be")
      got = s->bigEndianData;
    else if (k[0] == 'r')
      got = s->r[std::stoi(k.substr(1))];
    else if (k.rfind("mem", 0) == 0)
      got = *(const u32*)(uptr)(kDataBase + parseHex(k.substr(3)));
    else {
      diff << " unknown expectation " << k;
      continue;
    }
    if (got != w.second) diff << " " << k << "=" << hex(got) << " want " << hex(w.second);
  }
  return diff.str();
}

inline std::string describe(const SnippetCase& c) {
  std::string text = c.name + " (" + c.isa + "):\n";
  for (const std::string& l : c.source) text += "    " + l + "\n";
  return text;
}

}  // namespace interp_harness

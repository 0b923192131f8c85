// Translated code of libvelmora while the helper segment's copy is in use:
// guest snippets (VFP arithmetic with its slow path, fixed-point and half
// conversions, NEON operations that call SimdHelpers, exclusive accesses of
// every size, a library call through its trampoline, a system call,
// indirect branches) translated by the whole driver and installed; every
// absolute target of every installed unit lies in the copy or in the
// translation area, no word of its code names the program's own image
// (which holds libvelmora's code and data here), the helpers outside the
// segment are reached through their forwarders' copies, the persistent
// cache stays on without a warning, and the translated run ends in the
// state the interpreter's run and the translation without the copy end
// in. The forwarders themselves, and the stubs of a copy that is no longer
// handed out. Then the installer's guard: a unit with a target anywhere
// else switches the persistent cache off with warning 1250, once, and is
// still installed and runs.
#include <sys/mman.h>

#include <set>
#include <sstream>

#include "bridge/native/library_calls.h"
#include "codecache/block_hash.h"
#include "codecache/code_memory.h"
#include "codecache/helper_segment.h"
#include "codecache/install.h"
#include "runtime/bridge_hooks.h"
#include "runtime/exclusive_monitor.h"
#include "runtime/startup.h"
#include "tests/unit/front_support.h"
#include "tests/unit/interp_harness.h"
#include "xlate/isel/isel_externals.h"
#include "xlate/isel/vfp_helpers.h"
#include "xlate/neon/simd_helpers.h"

namespace {

using interp_harness::kCodeBase;
using interp_harness::kCodeSize;
using interp_harness::kDataBase;
using interp_harness::kReturnStub;
using interp_harness::kStackTop;

u32 at(const void* p) { return (u32)(uptr)p; }

// The image of the program, which holds libvelmora's code and data here.
extern "C" const char __executable_start[], _end[];
bool inImage(u32 a) { return a - at(__executable_start) < at(_end) - at(__executable_start); }

std::string& logged = capturedLog;

u32 declineTranslation() { return 0; }

// The library call's host function (SignatureId 1, w(w)).
u32 hostTripleAndOne(u32 a) { return 3 * a + 1; }
constexpr u32 kLibraryCallIndex = kLibraryCallCount - 1;

// The copy at a base of its own, made once and corrected, as start-up
// makes it at the code-cache area's base.
u32 helperCopy() {
  static u32 copy;
  if (!copy) {
    void* p = mmap(nullptr, 0x80000, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) abort();
    copy = (at(p) + 0x3FFF) & ~0x3FFFu;
    helperCopySize = copyHelperSegment(copy);
  }
  return copy;
}

void useHelperCopy() {
  helperCopyBase = helperCopy();
  persistentCacheEnabled = 1;
}

void dropHelperCopy() {
  persistentCacheEnabled = 0;
  helperCopyBase = 0;
}

bool inCopy(u32 a) { return a - helperCopyBase < helperCopySize; }
bool inArea(u32 a) { return a - translationAreaStart < translationAreaSize; }

// ---------------------------------------------------------------- snippets

struct Snippet {
  const char* what;
  bool thumb;
  std::vector<u32> words;
  u32 r[4];
  std::vector<u32> data;  // words from kDataBase
  // Routines the unit must reach (by their own addresses): each through
  // the address outwardCallAddress gives, which the unit must name.
  std::vector<u32> reaches;
  u32 libraryCallWordAt = 0;  // byte offset of the library-call trap word, or 0
};

u32 f32(float f) {
  u32 w;
  memcpy(&w, &f, 4);
  return w;
}

std::vector<Snippet> snippets() {
  const u32 d = kDataBase;
  return {
      {"VFP arithmetic on ordinary values",
       false,
       {0xee010a10, 0xee011a90, 0xee310a21, 0xee600a01, 0xeeb72ac0, 0xee323b42, 0xee100a10, 0xee101a90,
        0xe12fff1e},
       {f32(1.5f), f32(-2.25f), 0, 0},
       {},
       {}},
      // A denormal operand, then a NaN and a zero: the inline attempts give
      // way to the interpreter's element redo.
      {"VFP slow paths: a denormal operand",
       false,
       {0xee010a10, 0xee011a90, 0xee310a21, 0xee610a21, 0xee812a81, 0xee100a10, 0xee101a90, 0xee122a10,
        0xeef13a10, 0xe12fff1e},
       {0x00000001, f32(3.0f), 0, 0},
       {},
       {at((void*)vfpRedoScalar)}},
      {"VFP slow paths: a NaN and a zero divisor",
       false,
       {0xee010a10, 0xee011a90, 0xee310a21, 0xee610a21, 0xee812a81, 0xee100a10, 0xee101a90, 0xee122a10,
        0xeef13a10, 0xe12fff1e},
       {0, 0x7FC00001, 0, 0},
       {},
       {at((void*)vfpRedoScalar)}},
      {"VFP fixed-point conversions, single and double",
       false,
       {0xee000a10, 0xee001a90, 0xeeba0ac8, 0xeeff0acc, 0xec410b12, 0xeeba2b46, 0xeebe3bc6, 0xee100a10,
        0xee101a90, 0xec532b12, 0xeef14a10, 0xe12fff1e},
       {0x00018000, f32(1234.5678f), 0, 0},
       {},
       {at((void*)vfpCvtFixedSingle), at((void*)vfpCvtFixedDouble)}},
      {"VFP half-precision conversions, both halves",
       false,
       {0xee000a90, 0xee011a90, 0xeeb20a60, 0xeeb21ae0, 0xeeb32a61, 0xeeb32ac0, 0xee100a10, 0xee111a10,
        0xee122a10, 0xeef13a10, 0xe12fff1e},
       {0xC1003C00, f32(65519.0f), 0, 0},
       {},
       {at((void*)vfpCvtHalfToSingle), at((void*)vfpCvtSingleToHalf)}},
      {"NEON operations that call SimdHelpers",
       false,
       {0xec410b12, 0xec401b13, 0xec432b14, 0xec423b15, 0xf3020954, 0xf2026f54, 0xf3b68702, 0xf302a914,
        0xec510b10, 0xec532b11, 0xec554b16, 0xec576b18, 0xec598b1a, 0xe12fff1e},
       {0x3F800000, 0x40000000, 0x3F000000, 0x40800000},
       {},
       {at((void*)simdVmulP8Q), at((void*)simdVrecpsF32Q), at((void*)simdVcvtHalfSingle), at((void*)simdVmulP8D)}},
      {"LDREX and STREX of every size",
       false,
       {0xe1901f9f, 0xe2811001, 0xe1802f91, 0xe2804004, 0xe1d43f9f, 0xe2833002, 0xe1c45f93, 0xe2804008,
        0xe1f46f9f, 0xe2866003, 0xe1e47f96, 0xe2804010, 0xe1b48f9f, 0xe2888005, 0xe1a4af98, 0xe180bf91,
        0xe12fff1e},
       {d, 0, 0, 0},
       {0x11111111, 0x000000F0, 0x0000FFF0, 0, 0xFFFFFFFE, 0x7FFFFFFF},
       {at((void*)guestLoadExclusive), at((void*)guestStoreExclusive), at((void*)guestLoadExclusiveByte),
        at((void*)guestStoreExclusiveByte), at((void*)guestLoadExclusiveHalf), at((void*)guestStoreExclusiveHalf),
        at((void*)guestLoadExclusiveDouble), at((void*)guestStoreExclusiveDouble)}},
      {"Thumb-2: VFP and LDREX/STREX with an offset",
       true,
       {0x0a10ee01, 0x1a90ee01, 0x0a21ee31, 0x0a10ee10, 0x1f01e852, 0xe8423107, 0xeef11301, 0x47705a10},
       {f32(0.5f), 0x00000003, d, 0},
       {0, 40},
       {at((void*)guestLoadExclusive), at((void*)guestStoreExclusive)}},
      {"a system call (getpid)",
       false,
       {0xe1a05000, 0xe3a07014, 0xef000000, 0xe1a06000, 0xe2850001, 0xe12fff1e},
       {41, 0, 0, 0},
       {},
       {at((void*)exitForSyscall)}},
      {"indirect branches: BLX and BX through registers",
       false,
       {0xe28f300c, 0xe1a0400e, 0xe12fff33, 0xe2800003, 0xe12fff14, 0xe280000a, 0xe12fff1e},
       {5, 0, 0, 0},
       {},
       {at((void*)lookupIndirectBranch)}},
      // push {r4, lr}; mov r4, r0; bl plt; add r0, r0, r4; mov ip, #0
      // (the PLT stub's scratch, which the trampoline call skips);
      // pop {r4, pc}; at 0x20 the PLT stub (add ip, pc, #0;
      // add ip, ip, #0; ldr pc, [ip, #8]!), at 0x30 its GOT slot, at 0x40
      // the trap word.
      {"a library call through its trampoline",
       false,
       {0xe92d4010, 0xe1a04000, 0xeb000004, 0xe0800004, 0xe3a0c000, 0xe8bd8010, 0, 0, 0xe28fc000, 0xe28cc000,
        0xe5bcf008, 0,
        kCodeBase + 0x40, 0, 0, 0, 0},
       {100, 0, 0, 0},
       {},
       {},
       0x40},
  };
}

// What a run leaves that the snippets can change.
struct Outcome {
  u32 r[15];
  u32 nzcv;
  u32 fpscr;
  u64 d[32];
  std::vector<u8> data;  // the stack lies below the guest sp again: scratch
};

Outcome capture() {
  GuestCpuState* s = currentGuestState();
  Outcome o;
  memcpy(o.r, s->r, sizeof o.r);
  o.nzcv = (u32)s->n << 3 | (u32)s->z << 2 | (u32)s->c << 1 | s->v;
  o.fpscr = composeFpscr(s, s->mxcsrImage);
  memcpy(o.d, s->d, sizeof o.d);
  o.data.assign((const u8*)(uptr)kDataBase, (const u8*)(uptr)kDataBase + 64);
  return o;
}

std::string differences(const Outcome& want, const Outcome& got) {
  std::ostringstream o;
  o << std::hex;
  for (u32 i = 0; i < 15; i++)
    if (want.r[i] != got.r[i]) o << " r" << std::dec << i << std::hex << "=" << got.r[i] << " want " << want.r[i];
  if (want.nzcv != got.nzcv) o << " nzcv=" << got.nzcv << " want " << want.nzcv;
  if (want.fpscr != got.fpscr) o << " fpscr=" << got.fpscr << " want " << want.fpscr;
  for (u32 i = 0; i < 32; i++)
    if (want.d[i] != got.d[i]) o << " d" << std::dec << i << std::hex << "=" << got.d[i] << " want " << want.d[i];
  if (want.data != got.data) o << " data differs";
  return o.str();
}

// The snippet's code (when given) and its start state.
void load(const Snippet& c, bool writeCode) {
  if (writeCode) {
    memset((void*)(uptr)kCodeBase, 0, 0x100);
    memcpy((void*)(uptr)kCodeBase, c.words.data(), 4 * c.words.size());
    if (c.libraryCallWordAt) *(u32*)(uptr)(kCodeBase + c.libraryCallWordAt) = libraryCallTrapWord(kLibraryCallIndex);
    *(u32*)(uptr)kReturnStub = interp_harness::kReturnTrapWord;
    invalidateCodeRange(kCodeBase, kCodeBase + kCodeSize);
  }
  clearThreadBranchCache(currentRuntimeArea());
  memset((void*)(uptr)kDataBase, 0, 0x10000);
  memcpy((void*)(uptr)kDataBase, c.data.data(), 4 * c.data.size());
  GuestCpuState* s = currentGuestState();
  memset(s->r, 0, sizeof s->r);
  for (u32 i = 0; i < 4; i++) s->r[i] = c.r[i];
  s->r[13] = kStackTop;
  s->r[14] = kReturnStub;
  s->r[15] = kCodeBase | (c.thumb ? 1 : 0);
  s->pcSplit = 0;
  s->isaState = 0;
  s->itState = 0;
  s->n = s->z = s->c = s->v = 0;
  s->q = 0;
  packFlags(s);
  s->alignStrict = 1;
  s->alignCheck = 0;
  s->bigEndianData = 0;
  writeFpscrFields(s, 0);
  for (u32 i = 0; i < 32; i++) s->d[i] = 0;
  s->exitValue = 0;
  currentRuntimeArea()->svcPending = 0;
  currentRuntimeArea()->forceInterpret = 0;
  interp_harness::caughtSignal = 0;
  initExclusiveMonitor();
}

// Translates the snippet with the copy as it stands and runs the unit.
Outcome translateAndRun(const Snippet& c) {
  load(c, true);
  TranslationRun run = translateAt(kCodeBase, c.thumb ? kIsaThumb : kIsaArm);
  EXPECT_NE(run.block, nullptr);
  load(c, false);
  runGuest();
  EXPECT_EQ(interp_harness::caughtSignal, 0);
  return capture();
}

// How often the warning of a position-dependent unit was logged (each line
// carries the thread's prefix).
u32 warningsLogged() {
  u32 n = 0;
  for (size_t p = logged.find("Warning error (ID:0x014004e2).\n"); p != std::string::npos;
       p = logged.find("Warning error (ID:0x014004e2).\n", p + 1))
    n++;
  return n;
}

class HelperCopyTargets : public ::testing::Test {
 protected:
  void SetUp() override {
    resetProfiles();
    interp_harness::prepareHarness();
    savedEntry = LibraryCallTable[kLibraryCallIndex];
    LibraryCallEntry* e = libraryCallEntry(kLibraryCallIndex);
    e->signatureId = 1;
    e->flags = kLibraryCallMarkHostCall;
    setLibraryCallHost(e, at((void*)hostTripleAndOne));
    installLibraryCallTrampolines();
    // The snippets' code counts as the guest libraries' (where the library
    // call's PLT stub leads).
    savedRegion = GuestLibraryRegion;
    GuestLibraryRegion = {kCodeBase, kCodeSize};
    requestTranslationHook = declineTranslation;
    runtimeLogFunction = captureRuntimeLog;
    logged.clear();
  }
  void TearDown() override {
    dropHelperCopy();
    invalidateCodeRange(kCodeBase, kCodeBase + kCodeSize);
    LibraryCallTable[kLibraryCallIndex] = savedEntry;
    installLibraryCallTrampolines();
    GuestLibraryRegion = savedRegion;
    runtimeLogFunction = nullptr;
    GlobalStopLock = 0;
  }
  LibraryCallEntry savedEntry;
  GuestLibraryRegionWord savedRegion;
};

TEST_F(HelperCopyTargets, EveryInstalledUnitNamesOnlyTheCopyAndTheAreaAndRunsAsInterpreted) {
  for (const Snippet& c : snippets()) {
    SCOPED_TRACE(c.what);
    dropHelperCopy();
    load(c, true);
    runGuest();
    ASSERT_EQ(interp_harness::caughtSignal, 0);
    Outcome interpreted = capture();

    // velmora's way, no copy: the reference of the translated run.
    Outcome direct = translateAndRun(c);

    useHelperCopy();
    load(c, true);
    TranslationRun run = translateAt(kCodeBase, c.thumb ? kIsaThumb : kIsaArm);
    ASSERT_NE(run.block, nullptr);
    const InstallRecord& r = testTranslatorState()->installRecord;
    const CodeAllocation* code = (const CodeAllocation*)(uptr)run.block->codeAllocation;
    std::vector<u32> targets;
    for (u32 i = 0; i < r.relocationCount; i++) {
      u32 field = code->codeAddress + r.relocations[i].codeOffset;
      u32 target = field + 4 + *(const u32*)(uptr)field;
      EXPECT_TRUE(inCopy(target) || inArea(target)) << std::hex << target;
      targets.push_back(target);
    }
    // No word of the code (an absolute memory operand, an address
    // immediate) names the program's own image either.
    const u8* bytes = (const u8*)(uptr)code->codeAddress;
    for (u32 i = 0; i + 4 <= r.codeSize; i++) {
      u32 word;
      memcpy(&word, bytes + i, 4);
      EXPECT_FALSE(inImage(word)) << std::hex << word << " at +" << i;
    }
    // The entry prologue's immediate (the block's entry record) too lies
    // in the area.
    EXPECT_TRUE(inArea(at(blockEntries(run.block))));
    for (u32 routine : c.reaches) {
      u32 called = outwardCallAddress(routine);
      EXPECT_TRUE(inCopy(called)) << std::hex << routine;
      EXPECT_NE(std::find(targets.begin(), targets.end(), called), targets.end()) << std::hex << routine;
    }
    if (c.libraryCallWordAt) {
      u32 trampoline = helperAddress(LibraryCallTrampolineOfSignature[1]);
      EXPECT_TRUE(inCopy(trampoline));
      EXPECT_NE(std::find(targets.begin(), targets.end(), trampoline), targets.end()) << "called directly";
    }
    EXPECT_EQ(persistentCacheEnabled, 1u);
    EXPECT_EQ(warningsLogged(), 0u);

    // The translation runs (the interpreter never visits the entry) and
    // ends where the interpreter ended.
    load(c, false);
    u32 visits = hotCounterVisits(kCodeBase);
    runGuest();
    EXPECT_EQ(hotCounterVisits(kCodeBase), visits) << "the unit was entered";
    EXPECT_EQ(interp_harness::caughtSignal, 0);
    Outcome copied = capture();
    EXPECT_EQ(differences(direct, copied), "") << "as translated without the copy";
    EXPECT_EQ(differences(interpreted, copied), "") << "as interpreted";
    EXPECT_EQ(persistentCacheEnabled, 1u);
    EXPECT_EQ(logged.find("Warning"), std::string::npos) << logged;
  }
}

// The forwarders: each routine that translated code calls outside the
// segment has one in libvelmora's segment, a plain JMP whose displacement
// the fix-up table lists, and a call of its copy reaches the routine with
// the caller's arguments; without the copy in use the routine itself is
// called, and a segment routine follows helperAddress.
TEST_F(HelperCopyTargets, ForwardersLeadFromTheCopyToTheRoutines) {
  const u32 routines[] = {at((void*)vfpRedoScalar), at((void*)vfpCvtFixedSingle), at((void*)vfpCvtFixedDouble),
                          at((void*)vfpCvtSingleToHalf), at((void*)vfpCvtHalfToSingle)};
  std::vector<u32> fixups(__text_rel_tbl_0 + 1, __text_rel_tbl_0 + 1 + __text_rel_tbl_0[0]);
  std::vector<u32> forwarders;
  for (u32 routine : routines) {
    SCOPED_TRACE(routine);
    EXPECT_FALSE(routine - segmentStart() < segmentSize()) << "the routine lies outside the segment";
    dropHelperCopy();
    EXPECT_EQ(outwardCallAddress(routine), routine) << "called directly without the copy";
    useHelperCopy();
    u32 forwarder = outwardCallAddress(routine);
    ASSERT_TRUE(inCopy(forwarder));
    forwarders.push_back(forwarder);
    ASSERT_EQ(*(const u8*)(uptr)forwarder, 0xE9) << "a plain tail jump";
    auto jumpTarget = [](u32 jump) { return jump + 5 + *(const u32*)(uptr)(jump + 1); };
    u32 original = segmentStart() + (forwarder - helperCopyBase);
    EXPECT_FALSE(inCopy(jumpTarget(forwarder))) << "on to this process's libvelmora";
    EXPECT_EQ(jumpTarget(forwarder), jumpTarget(original)) << "where the segment's own forwarder leads";
    u32 offset = forwarder - helperCopyBase + 1;
    EXPECT_NE(std::find(fixups.begin(), fixups.end(), offset), fixups.end()) << "its displacement is corrected";
  }
  EXPECT_EQ(std::set<u32>(forwarders.begin(), forwarders.end()).size(), forwarders.size()) << "one each";
  // Called like a translated unit calls it (cdecl, the stack as left):
  // VCVTB of the half 0xC100 (-2.5) in S1 into S0, directly and through
  // the copy.
  GuestCpuState* s = currentGuestState();
  u32* sregs = (u32*)(void*)s->d;
  typedef void (*HalfToSingle)(u32, u32, u32);
  for (u32 through : {at((void*)vfpCvtHalfToSingle), outwardCallAddress(at((void*)vfpCvtHalfToSingle))}) {
    sregs[0] = 0;
    sregs[1] = 0x3C00C100;
    ((HalfToSingle)(uptr)through)(1, 0, 0);
    EXPECT_EQ(sregs[0], 0xC0200000u) << std::hex << through;
    ((HalfToSingle)(uptr)through)(1, 2, 0);
    EXPECT_EQ(sregs[2], 0xC0200000u) << std::hex << through;
  }
  EXPECT_EQ(outwardCallAddress(at((void*)hostTripleAndOne)), at((void*)hostTripleAndOne))
      << "a routine without a forwarder: unchanged";
  useHelperCopy();
  EXPECT_EQ(outwardCallAddress(at((void*)exitToRedispatch)), helperAddress(at((void*)exitToRedispatch)));
  EXPECT_EQ(outwardCallAddress(0x1234), 0x1234u) << "no forwarder: unchanged";
  EXPECT_TRUE(inCopy(helperDataAddress(&SoftFloatMxcsr))) << "the soft-float MXCSR is in the segment";
  EXPECT_EQ(*(const u32*)(uptr)helperDataAddress(&SoftFloatMxcsr), 0x1F80u);
  // A unit made while the copy was handed out still has its stubs
  // recognised after the cache went off.
  u32 lookupCopy = helperAddress(at((void*)lookupIndirectBranch));
  u32 stubCopy = exitStubForSlotNumber(3);
  persistentCacheEnabled = 0;
  EXPECT_TRUE(inLookupStub(lookupCopy));
  EXPECT_TRUE(inIndirectBranchStubs(lookupCopy));
  EXPECT_EQ(lookupStubStartFor(lookupCopy + 7), lookupCopy);
  EXPECT_EQ(exitStubSlotOf(stubCopy + 1), 3);
  EXPECT_EQ(exitStubSlotOf(exitStubForSlotNumber(3)), 3);
}

// ---------------------------------------------------------------- the guard

const u32 kGuardPc = kCodeBase + 0x800;

// A unit of one entry whose only code after its prologue is a JMP to target.
CachedBlock* installJumpUnit(u32 target) {
  static InstallRecord* r = (InstallRecord*)calloc(1, sizeof(InstallRecord));
  static u8 code[16];
  memset(r, 0, sizeof *r);
  r->pcMapCapacity = kPcMapCapacity;
  memcpy(code, kEntryPrologue, 6);
  memset(code + 6, 0, 4);
  code[10] = 0xE9;
  memcpy(code + 11, &target, 4);
  r->code = code;
  r->codeSize = 15;
  addBlockEntry(r, kGuardPc);
  addEmitFixup(r, &r->entries[0], 0, kGuardPc);
  addRelocation(r, 11, 4);
  addPageRef(r, kGuardPc, 3);
  return installTranslatedBlock(r);
}

u32 installedJumpTarget(CachedBlock* b) {
  u32 field = ((const CodeAllocation*)(uptr)b->codeAllocation)->codeAddress + 11;
  return field + 4 + *(const u32*)(uptr)field;
}

TEST_F(HelperCopyTargets, GuardSwitchesThePersistentCacheOffForATargetOutside) {
  const u32 outside = at((void*)vfpRedoScalar);
  useHelperCopy();
  const struct {
    const char* what;
    bool copyInUse;
    u32 target;
    bool switchesOff;
  } rows[] = {
      {"a stub in the copy", true, helperAddress(at((void*)exitToRedispatch)), false},
      {"the copy's first byte", true, helperCopy(), false},
      {"the translation area's start", true, translationAreaStart, false},
      {"the translation area's last byte", true, translationAreaStart + translationAreaSize - 1, false},
      {"the segment in libvelmora itself", true, at((void*)exitToRedispatch), true},
      {"a routine of libvelmora outside the segment", true, outside, true},
      {"just past the copy", true, helperCopy() + helperCopySize, true},
      {"just past the area", true, translationAreaStart + translationAreaSize, true},
      {"outside, with the copy not in use", false, outside, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    logged.clear();
    useHelperCopy();
    if (!row.copyInUse) helperCopyBase = 0;  // no copy made
    CachedBlock* b = installJumpUnit(row.target);
    ASSERT_NE(b, nullptr) << "installed either way";
    EXPECT_EQ(installedJumpTarget(b), row.target) << "the unit reaches its target";
    EXPECT_EQ(persistentCacheEnabled, row.switchesOff ? 0u : 1u);
    EXPECT_EQ(warningsLogged(), row.switchesOff ? 1u : 0u) << logged;
    // Once off, later units change nothing and log nothing more.
    logged.clear();
    if (row.switchesOff) {
      ASSERT_NE(installJumpUnit(outside), nullptr);
      EXPECT_EQ(persistentCacheEnabled, 0u);
      EXPECT_EQ(logged, "");
    }
  }
}

// After a position-dependent unit has switched the cache off, a unit
// translated by the driver calls the routines directly, and runs.
TEST_F(HelperCopyTargets, UnitsAfterTheSwitchOffCallTheRoutinesDirectly) {
  const Snippet c = snippets()[1];
  useHelperCopy();
  ASSERT_NE(installJumpUnit(at((void*)vfpRedoScalar)), nullptr);
  ASSERT_EQ(persistentCacheEnabled, 0u);
  load(c, true);
  TranslationRun run = translateAt(kCodeBase, kIsaArm);
  ASSERT_NE(run.block, nullptr);
  const InstallRecord& r = testTranslatorState()->installRecord;
  const CodeAllocation* code = (const CodeAllocation*)(uptr)run.block->codeAllocation;
  bool direct = false;
  for (u32 i = 0; i < r.relocationCount; i++) {
    u32 field = code->codeAddress + r.relocations[i].codeOffset;
    direct |= field + 4 + *(const u32*)(uptr)field == at((void*)vfpRedoScalar);
  }
  EXPECT_TRUE(direct);
  load(c, false);
  runGuest();
  EXPECT_EQ(interp_harness::caughtSignal, 0);
  EXPECT_EQ(warningsLogged(), 1u) << logged;
}

}  // namespace

// Whole units of assembled guest code, translated as a worker translates
// them with crafted interpreter profiles, checked after every pass by the
// verifier and compared as text with golden files: the unit after region
// selection, after control-flow simplification and the pre-headers, after
// flag liveness, and after the block-end pass. Regenerate the golden files
// with VELMORA_UPDATE_GOLDEN=1 build/tests/unit/unit_front_fixture.
#include "codecache/helper_segment.h"
#include "runtime/mem_syscalls.h"
#include "runtime/bridge_hooks.h"
#include "tests/unit/front_support.h"
#include "xlate/isel/isel_externals.h"
#include "xlate/isel/vfp_helpers.h"

extern "C" char __executable_start[], _end[];

// The native bridge's answer for the fixtures' library-call trap word.
static u32 testTrampolineAt(u32 address, u32* index) {
  if (address != 0x10000200) return 0;
  *index = 7;
  return 0x12340000;
}
// The native bridge hook answers with it for the whole test program.
static const bool trampolineHookSet = (nativeBridgeHooks.trampolineAtGuestAddress = testTrampolineAt, true);

namespace {

enum ProfileKind { kVisits, kHistory, kIndirect, kRoutine, kTranslated, kReadOnly };

struct ProfileRow {
  ProfileKind kind;
  const char* label;   // the site (kRoutine: the routine's name; kReadOnly: where read-only memory starts)
  u32 value;           // visits, history, or address bits (kIndirect: ORed into the target); kReadOnly: length
  const char* target;  // kIndirect: the target's label (null: value is the target)
};

struct FixtureCase {
  const char* name;     // golden file front_<name>
  const char* fixture;
  const char* entry;
  std::vector<ProfileRow> profile;
};

const u32 kGoldenPasses =
    (1u << kPassRegion) | (1u << kPassSimplify) | (1u << kPassPreheaders) | (1u << kPassLiveness) | (1u << kPassBlockEnds);

const FixtureCase kCases[] = {
    // The loop head lies inside the entry block: the block is split at it
    // and the back edge closes on the tail.
    {"loop_taken", "arm_loop", "entry", {{kHistory, "branch", 0xFF, nullptr}, {kVisits, "after", 3, nullptr}}},
    // The same loop when the branch has rarely been taken.
    {"loop_cold_exit", "arm_loop", "entry", {{kHistory, "branch", 0x01, nullptr}}},
    {"diamond", "arm_diamond", "entry", {{kHistory, "branch", 0x55, nullptr}}},
    {"conditional_runs", "arm_cond_runs", "entry", {}},
    {"it_blocks", "thumb_it", "entry", {}},
    {"it_cost", "thumb_it_cost", "entry", {}},
    // The return continues after its call: the interpreter has been there.
    {"call_return", "arm_call_return", "entry", {{kVisits, "after", 30, nullptr}}},
    // Never seen after the call: the return ends its block.
    {"call_return_unvisited", "arm_call_return", "entry", {}},
    {"plt_calls", "arm_plt", "entry", {{kRoutine, "memcpy", 0x10000100, nullptr}, {kVisits, "after_puts", 35, nullptr}}},
    {"kernel_helpers",
     "arm_kernel_helper",
     "entry",
     {{kIndirect, "cas_call", 0xFFFF0FC0, nullptr},
      {kIndirect, "tls_call", 0xFFFF0FE0, nullptr},
      {kVisits, "cas_after", 30, nullptr}}},
    {"vfp_then_simd", "arm_vfp_neon", "entry", {}},
    {"vfp_before_branch", "arm_vfp_branch", "entry", {{kHistory, "branch", 0x55, nullptr}}},
    {"thumb_indirect",
     "thumb_indirect",
     "entry",
     {{kHistory, "branch", 0x55, nullptr}, {kIndirect, "first", 1, "target"}, {kIndirect, "second", 0, "target"}}},
    {"svc_keeps_flags", "arm_svc", "entry", {}},
    // A loop whose compare precedes multiplies: no flag save in the loop,
    // and the sums in registers (the global allocator's induction rule).
    {"adler_loop", "arm_adler", "entry", {{kHistory, "branch", 0xFF, nullptr}, {kVisits, "after", 3, nullptr}}},
    {"compare_sink", "arm_compare_sink", "entry", {}},
    {"merge_loop", "arm_merge", "entry", {{kHistory, "branch", 0xFF, nullptr}, {kVisits, "after", 3, nullptr}}},
    {"sieve_loop", "thumb_sieve", "entry", {{kHistory, "branch", 0xFF, nullptr}, {kVisits, "after", 3, nullptr}}},
    // An installed translation at the join ends the region there.
    {"diamond_translated_join", "arm_diamond", "entry", {{kHistory, "branch", 0x55, nullptr}, {kTranslated, "join", 2, nullptr}}},
    // A table branch over read-only code becomes a switch of compares.
    {"thumb_switch", "thumb_switch", "entry", {{kHistory, "branch", 0x01, nullptr}, {kReadOnly, "entry", 64, nullptr}}},
    {"arm_switch", "arm_switch", "entry", {{kReadOnly, "entry", 80, nullptr}}},
};

void applyProfile(const FrontFixture& f, const std::vector<ProfileRow>& rows) {
  for (const ProfileRow& r : rows) {
    switch (r.kind) {
      case kVisits: setVisits(label(f, r.label), r.value); break;
      case kHistory: setHistory(label(f, r.label), r.value); break;
      case kIndirect: setIndirectTarget(label(f, r.label), r.target ? label(f, r.target) | r.value : r.value); break;
      case kRoutine: bindRoutine(r.label, r.value, 64); break;
      case kReadOnly: addReadOnlyRange(label(f, r.label), r.value); break;
      case kTranslated:
        for (u32 i = 0; i < 8; i++) {
          if (standInTranslatedPcs[i]) continue;
          standInTranslatedPcs[i] = label(f, r.label) | f.thumb;
          standInTranslatedAnswers[i] = r.value;
          break;
        }
        break;
    }
  }
}

// Host addresses in the lowered code (stubs and helpers) by name, so that
// the golden text does not depend on the test program's layout.
std::string nameHostAddresses(std::string text) {
  struct Named {
    const void* address;
    const char* name;
  };
  const Named named[] = {
      {(const void*)&lookupIndirectBranch, "lookupIndirectBranch"},
      {(const void*)&exitToRunLoop, "exitToRunLoop"},
      {(const void*)&exitToRedispatch, "exitToRedispatch"},
      {(const void*)&exitForSyscall, "exitForSyscall"},
      {(const void*)&exitGuestReturned, "exitGuestReturned"},
      {(const void*)&exitForLibraryCall, "exitForLibraryCall"},
      {(const void*)&exitForJniEnvCall, "exitForJniEnvCall"},
      {(const void*)&exitForJavaVmCall, "exitForJavaVmCall"},
      {(const void*)&exitForSlCall, "exitForSlCall"},
      {(const void*)&exitForXaCall, "exitForXaCall"},
      {(const void*)&helperMemcpy, "helperMemcpy"},
      {(const void*)&helperMemmove, "helperMemmove"},
      {(const void*)&helperMemset, "helperMemset"},
      {(const void*)&vfpRedoScalar, "vfpRedoScalar"},
  };
  std::string out;
  for (size_t p = 0; p < text.size();) {
    if (text.compare(p, 3, "#0x") != 0) {
      out += text[p++];
      continue;
    }
    size_t e = p + 3;
    while (e < text.size() && isxdigit((unsigned char)text[e])) e++;
    u32 v = (u32)strtoul(text.substr(p + 3, e - p - 3).c_str(), nullptr, 16);
    std::string name;
    for (const Named& n : named)
      if ((u32)(uptr)n.address == v) name = n.name;
    u32 stubs = (u32)(uptr)exitStubs;
    if (name.empty() && v >= stubs && v < (u32)(uptr)exitStubsEnd && (v - stubs) % EXIT_STUB_SPACING == 0)
      name = "exitStub" + std::to_string((v - stubs) / EXIT_STUB_SPACING);
    if (name.empty() && v >= (u32)(uptr)__executable_start && v < (u32)(uptr)_end) name = "host";
    out += name.empty() ? text.substr(p, e - p) : name;
    p = e;
  }
  return out;
}

class FrontFixtureTest : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(FrontFixtureTest, UnitMatchesGolden) {
  const FixtureCase& c = GetParam();
  const FrontFixture& f = fixture(c.fixture);
  resetProfiles();
  placeFixture(f);
  applyProfile(f, c.profile);
  TranslationRun run = translateAt(label(f, c.entry), f.thumb, kGoldenPasses);
  for (const ProfileRow& r : c.profile)
    if (r.kind == kReadOnly) removeReadOnlyRange(label(f, r.label), r.value);
  ASSERT_TRUE(run.completed);
  std::string text = nameHostAddresses(run.text);
  for (u32 r : run.reasons) text += "retry after AbandonReason " + std::to_string(r) + "\n";
  expectGolden(std::string("front_") + c.name, text);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FrontFixtureTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FixtureCase>& i) { return std::string(i.param.name); });

// The checked-in fixture header is what the cross assembler makes of the
// snippets today.
TEST(FrontFixtures, HeaderIsCurrent) {
  std::string cmd = std::string("python3 ") + VELMORA_SOURCE_DIR + "/tests/unit/gen_front_fixtures.py --check";
  int status = system(cmd.c_str());
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "cross tools missing";
  EXPECT_EQ(status, 0);
}

}  // namespace

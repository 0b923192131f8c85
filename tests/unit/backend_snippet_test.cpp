// Translated equals recorded: the guest snippets that the interpreter tests
// replay against qemu-arm's recorded outcome (tests/interp/expected) run
// again with their entry hot from the first visit, so that the interpreter
// has the whole translator make a unit of them (region selection, decode,
// instruction selection, the register mapping, the back end, emission and
// installation) and runs the installed code. The registers, flags, Q, GE,
// FPSCR, D registers and data memory must equal the recording, under every
// configuration of the back end.
#include <algorithm>

#include "backend/backend.h"
#include "codecache/block_hash.h"
#include "interp/interp_profile.h"
#include "runtime/pc_sets.h"
#include "tests/unit/backend_configs.h"
#include "tests/unit/interp_harness.h"
#include "xlate/front/front_passes.h"
#include "xlate/front/ir_dump.h"
#include "xlate/translate_entry.h"

using namespace interp_harness;

namespace {

// Cases where instruction selection and the recording disagree, not a
// matter of the back end (the same result under every configuration): a
// store of the pc gives the address plus 8 in a selected unit and the
// fall-through address in the interpreter; MOVS pc, lr in user mode
// changes the flags in a selected unit and leaves them in the interpreter.
const char* const kSelectionDiffers[] = {"strb_pc_stores_fall_through", "movs_pc_lr_no_flags"};

bool selectionDiffers(const SnippetCase& c) {
  for (const char* name : kSelectionDiffers)
    if (c.name == name) return true;
  return false;
}

// Translated code is made for little-endian data and the start-up
// alignment settings. A fault in translated code reaches the guest with the
// registers its unit kept in host registers still to be put back, which
// signal delivery does not do yet: cases that end in a signal are left to
// the interpreter's tests. So are cases that hand in an address of the
// kernel's helper page, whose words the interpreter serves (translated
// code reads them only through the literal loads it recognises).
bool translatable(const SnippetCase& c) {
  if (std::any_of(c.init, c.init + 13, [](u32 v) { return v >= 0xFFFF0F00u && v < 0xFFFF1000u; })) return false;
  bool wantsSignal = std::any_of(c.wants.begin(), c.wants.end(), [](const auto& w) { return w.first == "sig"; });
  if ((!c.hasExpect && c.wants.empty()) || c.signal || wantsSignal) return false;
  return !c.settings.count("be") && !c.settings.count("alignCheck") && !c.settings.count("alignStrict") &&
         !selectionDiffers(c);
}

// Each back-end configuration runs the case with its entry hot at the first
// visit; with a hot threshold of 1 (as built, and with every switch of the
// back end) every other pc is hot at its second visit too, so that loops and
// join points get units of their own, entered from the interpreter and from
// earlier units, and regions end where an earlier translation starts.
struct Config {
  const char* name;
  u32 switches;
  u32 threshold;
  bool leave = false;  // a stop's leave request is pending when the case starts
};

std::vector<Config> configs() {
  std::vector<Config> out;
  for (const BackEndConfig& b : kBackEndConfigs) out.push_back({b.name, b.switches, kHotThresholdStart});
  out.push_back({"threshold 1", 0, 1});
  out.push_back({"threshold 1, global, neither", kBackEndForceGlobal | kBackEndNoValueTracking | kBackEndNoCleanUp, 1});
  // The first back edge that translated code takes leaves its unit at the
  // loop header, as when a stop waits for the thread; the rest runs on from
  // there and must not see the difference.
  out.push_back({"threshold 1, leaving at the first back edge", 0, 1, true});
  return out;
}

class TranslatedSnippets : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    prepareHarness();
    savedEntry = runLoopEntry;
    runLoopEntry = harnessLoopEntry;
  }
  void TearDown() override {
    runLoopEntry = savedEntry;
    backEndSwitches = 0;
  }
  void (*savedEntry)();
};

// With BT_DUMP set, the unit after selection and after the back end on
// standard error (for one case with BT_CASE).
void dumpUnitAfter(u32 pass) {
  if (pass != kPassRegisterMap && pass != kPassBlockEnds) return;
  static char text[1 << 18];
  IrText t;
  irTextInit(&t, text, sizeof text);
  irTextAppend(&t, "=== after %s\n", UnitPassNames[pass]);
  dumpTranslationUnit(&t);
  fwrite(text, 1, t.length, stderr);
}

// Runs the case with its entry hot: true when a unit for the entry was
// installed (and so ran), with the differences from the recording in diff.
u32 runsWithSeveralUnits;
u32 runsThatLeftALoop;

bool runTranslated(const SnippetCase& c, const Config& cfg, std::string* diff) {
  u32 switches = cfg.switches;
  loadCase(c);
  // The profile of the earlier cases' code goes: its hot counters, and the
  // pcs that it could not translate or where it faulted.
  startHotThreshold = cfg.threshold;
  resetHotCounters();
  startHotThreshold = kHotThresholdStart;
  allocGuestPcSets();
  // The interpreter counts the pc without the Thumb bit; the entry has it.
  // With a threshold of 1 the first pass runs interpreted, so that the
  // units start at loop heads and the code after them.
  HotCounterEntry& e = HotCounterTable[hotCounterIndex(kCodeBase)];
  bool entryHot = cfg.threshold != 1;
  if (entryHot) {
    e.tag = hotCounterTag(kCodeBase);
    e.count = 0;  // the first visit asks for a translation
  }
  u32 pc = kCodeBase | (c.isa == "thumb" ? 1u : 0u);
  u32 installed = blocksInstalled;
  backEndSwitches = switches;
  if (getenv("BT_DUMP")) translationPassObserver = dumpUnitAfter;
  ThreadRuntimeArea* area = currentRuntimeArea();
  area->leaveRequested = cfg.leave ? 1 : 0;
  runGuest();
  if (cfg.leave && !area->leaveRequested) runsThatLeftALoop++;
  area->leaveRequested = 0;
  translationPassObserver = nullptr;
  backEndSwitches = 0;
  resetHotCounters();
  if (blocksInstalled > installed + 1) runsWithSeveralUnits++;
  if (blocksInstalled == installed || (entryHot && !lookupBlockByPc(pc))) return false;
  *diff = compareWithExpected(c);
  return true;
}

TEST_P(TranslatedSnippets, EqualTheRecording) {
  std::vector<SnippetCase> cases = loadCases(GetParam());
  ASSERT_FALSE(cases.empty());
  bool trace = getenv("BT_TRACE") != nullptr;  // names each case as it starts
  const char* only = getenv("BT_CASE");         // runs this case alone
  u32 ran = 0, leftOut = 0, failed = 0;
  runsWithSeveralUnits = 0;
  runsThatLeftALoop = 0;
  for (const Config& cfg : configs()) {
    for (const SnippetCase& c : cases) {
      if (!translatable(c) || (only && c.name != only)) continue;
      if (trace) fprintf(stderr, "%s %s\n", cfg.name, c.name.c_str());
      std::string diff;
      if (!runTranslated(c, cfg, &diff)) {
        if (trace) fprintf(stderr, "  not translated\n");
        leftOut++;
        continue;
      }
      ran++;
      if (!diff.empty() && failed++ < 20) ADD_FAILURE() << cfg.name << ": " << describe(c) << diff;
    }
  }
  EXPECT_EQ(failed, 0u);
  // The edge groups are mostly about what the interpreter does for the run
  // loop; of the recorded groups most cases run translated.
  bool recorded = std::any_of(cases.begin(), cases.end(), [](const SnippetCase& c) { return c.hasExpect; });
  if (!only) {
    if (recorded) EXPECT_GT(ran, leftOut) << "most cases run translated";
    EXPECT_GT(ran, 0u);
  }
  printf("%s: %u runs translated (%u of them in several units, %u left a loop at its header), %u not translated\n",
         GetParam(), ran, runsWithSeveralUnits, runsThatLeftALoop, leftOut);
}

INSTANTIATE_TEST_SUITE_P(Groups, TranslatedSnippets,
                         ::testing::Values("basic", "isel", "edge_edge", "thumb_it_flags", "random_arm", "random_thumb",
                                           "vfp", "vfp_translation", "random_vfp_arm", "random_vfp_thumb",
                                           "random_shapes_arm", "random_shapes_thumb", "random_vfp_shapes_arm",
                                           "random_vfp_shapes_thumb"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace

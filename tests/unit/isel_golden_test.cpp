// Golden text of instruction selection: every case of the instruction
// selection snippet groups (tests/interp/snippets/isel.s, run and recorded
// under qemu-arm, and tests/interp/edge/isel_unit.s, cases that leave the
// unit or call host code) is decoded into a unit, selected, and its text
// form compared with tests/unit/golden/isel_<group>.txt.
//
// Regenerate the golden files after a deliberate change with
//   VELMORA_UPDATE_GOLDEN=1 build/tests/unit/unit_isel_golden
#include "tests/unit/isel_unit_builder.h"

namespace {

using namespace isel_test;

class IselGolden : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override { interp_harness::prepareHarness(); }
};

std::string selectCase(TranslatorThreadState* s, const SnippetCase& c) {
  u32 flags = 0;
  auto it = c.settings.find("fixedmxcsr");
  if (it != c.settings.end() && it->second) flags |= kUnitFixedSimdMxcsr;
  it = c.settings.find("fpused");
  if (it != c.settings.end() && it->second) flags |= kUnitFpUsed;
  std::string text;
  int r = runUnitStep([&] {
    buildUnit(s, c, flags);
    text = selectAndDump(s);
  });
  if (r != kStepReturned) text += "abandoned with reason " + std::to_string(s->abandonReason) + "\n";
  return text;
}

TEST_P(IselGolden, MatchesGoldenText) {
  std::vector<SnippetCase> cases = interp_harness::loadCases(GetParam());
  ASSERT_FALSE(cases.empty());
  TranslatorThreadState* s = testTranslatorState();
  std::string all;
  for (const SnippetCase& c : cases) {
    if (getenv("ISEL_GOLDEN_TRACE")) fprintf(stderr, "%s\n", c.name.c_str());
    all += "== " + c.name + " " + c.isa + "\n";
    for (const std::string& line : c.source) all += "# " + line + "\n";
    all += selectCase(s, c);
  }
  expectGolden(std::string("isel_") + GetParam(), all);
}

INSTANTIATE_TEST_SUITE_P(Groups, IselGolden, ::testing::Values("isel", "edge_isel_unit"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace

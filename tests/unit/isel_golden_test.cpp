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

namespace {

// The switch to the host MXCSR at an SVC goes by the whole unit: a VFP
// instruction after it makes the SVC keep the unit's MXCSR (with its
// accumulated flags) in the guest image before loading the host's, even
// though no lowering before the SVC used floating point.
TEST_F(IselGolden, HostMxcsrSwitchGoesByTheWholeUnit) {
  SnippetCase c;
  c.name = "svc_then_vfp";
  c.isa = "arm";
  // svc #0; vadd.f32 s0, s1, s2; bx lr
  const u32 words[] = {0xEF000000, 0xEE300A81, 0xE12FFF1E};
  for (u32 w : words)
    for (int i = 0; i < 4; i++) c.code.push_back((u8)(w >> (8 * i)));
  TranslatorThreadState* s = testTranslatorState();
  runUnitStep([&] {
    buildUnit(s, c);
    lowerAllBlocks();
  });
  IrBlock* first = blockListHead()->next;
  std::vector<u32> classes;
  for (IrListLink* l = first->nodes.next; l != &first->nodes; l = l->next) classes.push_back(nodeOfLink(l)->x86Class);
  std::vector<u32> expected = {X86_MOV, X86_MOV, X86_MOV, X86_MOV, X86_STMXCSR, X86_LDMXCSR, X86_MOV, X86_JMP};
  EXPECT_EQ(classes, expected);
  EXPECT_TRUE(s->unitFlags & kUnitFpUsed);
}

}  // namespace

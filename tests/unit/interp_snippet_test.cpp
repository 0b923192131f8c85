// Runs every recorded snippet through the interpreter and compares the
// registers, flags, Q, GE, signal and changed memory with what qemu-arm
// gave for the same snippet (tests/interp/expected, re-recorded with
// tests/interp/record.py).
#include <stdio.h>
#include <stdlib.h>

#include "tests/unit/interp_harness.h"

namespace {

using namespace interp_harness;

class SnippetTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    prepareHarness();
    savedEntry = runLoopEntry;
    runLoopEntry = harnessLoopEntry;
  }
  void TearDown() override { runLoopEntry = savedEntry; }
  void (*savedEntry)();
};

TEST_P(SnippetTest, MatchesRecordedState) {
  std::vector<SnippetCase> cases = loadCases(GetParam());
  ASSERT_FALSE(cases.empty());
  int failures = 0;
  bool trace = getenv("INTERP_SNIPPET_TRACE") != nullptr;  // names each case as it starts
  for (const SnippetCase& c : cases) {
    if (trace) fprintf(stderr, "%s\n", c.name.c_str());
    std::string diff = runAndCompare(c);
    if (diff.empty()) continue;
    if (++failures <= 40) ADD_FAILURE() << describe(c) << "   " << diff;
  }
  EXPECT_EQ(failures, 0) << "of " << cases.size() << " cases";
}

INSTANTIATE_TEST_SUITE_P(Groups, SnippetTest, ::testing::Values("basic", "edge_edge", "vfp", "thumb_it_flags", "isel", "random_arm", "random_thumb",
                                           "random_vfp_arm", "random_vfp_thumb", "vfp_translation",
                                           "random_shapes_arm", "random_shapes_thumb", "random_vfp_shapes_arm",
                                           "random_vfp_shapes_thumb"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace

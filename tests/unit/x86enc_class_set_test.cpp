// Class sets answer exactly as a scan of their list: members in the first,
// a middle and the last word of the set, classes next to them, class 0 and
// numbers past the last class.
#include <gtest/gtest.h>

#include "x86enc/x86_class_set.h"

namespace {

constexpr u16 kEdges[] = {1, 31, 32, 63, 64, X86_MOV, X86_LAST - 1, X86_LAST};
constexpr u16 kSingle[] = {X86_SETZ};
constexpr u16 kRepeated[] = {X86_ADD, X86_ADD, X86_SUB};

template <const auto& List>
void expectSameAsScan(const char* name) {
  for (u32 cls = 0; cls < kX86ClassCount + 64; cls++) {
    bool listed = false;
    for (u16 c : List) listed |= c == cls;
    EXPECT_EQ(inX86ClassList<List>(cls), listed) << name << " class " << cls;
  }
  EXPECT_FALSE(inX86ClassList<List>(0xFFFFFFFFu)) << name;
}

TEST(X86ClassSet, AnswersAsTheListDoes) {
  expectSameAsScan<kEdges>("edges");
  expectSameAsScan<kSingle>("single");
  expectSameAsScan<kRepeated>("repeated");
}

}  // namespace

// lowerSimd's routing: every Advanced SIMD opcode id of the decode tables
// carries exactly one of the group bits that lowerSimd tests; every Thumb
// id maps to the ARM id of its twin row; and the translated-against-
// interpreted cases reach every id that the decode scan returns.
#include <fstream>
#include <regex>
#include <set>

#include "tests/unit/neon_lowering_support.h"

namespace {

using namespace neon_test;

#include "neon_lowering_cases.h"

const u32 kGroupBits[] = {kPropSimdMove,  kPropSimdCompare, kPropSimdBitwise, kPropSimdPermute,
                          kPropSimdConvert, kPropSimdUnary, kPropSimdShift,   kPropSimdAddSub,
                          kPropSimdMultiply, kPropSimdLoadStore};

// Ids whose rows the decode scan never returns: VMOV (register) and VMOVL
// repeat the patterns of VORR and VSHLL, and 512 lies under 511.
bool neverReturned(u32 id) { return id == 534 || id == 930 || id == 536 || id == 979 || id == 512; }

TEST(NeonRouting, EveryAdvancedSimdIdHasOneGroup) {
  initDecoderTables();
  for (u32 id = 0; id < kOpcodeRowCount; id++) {
    if (DecodeInfoTable[id].decodeClass != kClassAdvancedSimd) continue;
    u32 groups = 0;
    for (u32 bit : kGroupBits) groups += hasOpcodeProperty(id, bit);
    EXPECT_EQ(groups, 1u) << "opcode id " << id << " " << DecodeInfoTable[id].name;
  }
}

TEST(NeonRouting, ThumbIdsMapToTheirArmTwins) {
  std::ifstream rows(std::string(VELMORA_SOURCE_DIR) + "/interp/decode/decode_rows.txt");
  std::regex twin(R"(^(\d+) \| [^|]* \| twin:(\d+) )");
  std::string line;
  u32 checked = 0;
  while (std::getline(rows, line)) {
    std::smatch m;
    if (!std::regex_search(line, m, twin)) continue;
    u32 thumb = (u32)std::stoul(m[1]), arm = (u32)std::stoul(m[2]);
    if (DecodeInfoTable[arm].decodeClass != kClassAdvancedSimd) continue;
    EXPECT_EQ(simdArmId(thumb), arm) << "Thumb id " << thumb;
    checked++;
  }
  EXPECT_GT(checked, 150u);
  for (u32 id = 0; id < kSimdThumbFirst; id++) EXPECT_EQ(simdArmId(id), id);
}

TEST(NeonRouting, TheCasesReachEveryReturnedId) {
  TranslatorThreadState* ts = testTranslatorState();
  std::set<u32> reached;
  for (const NeonCase& c : kNeonCases) {
    for (u32 thumb = 0; thumb < 2; thumb++) {
      resetUnit(ts, thumb);
      // Thumb words as read from memory: the first halfword low.
      u32 word = thumb ? (c.thumb << 16) | (c.thumb >> 16) : c.arm;
      GuestInsn* insn = newGuestInsn();
      if (decodeGuestInsn(insn, word, kCodeBase, thumb)) reached.insert(insnOpcodeId(insn));
    }
  }
  for (u32 id = 0; id < kOpcodeRowCount; id++) {
    if (DecodeInfoTable[id].decodeClass != kClassAdvancedSimd || neverReturned(id)) continue;
    EXPECT_TRUE(reached.count(id)) << "no case reaches opcode id " << id << " " << DecodeInfoTable[id].name;
  }
}

}  // namespace

// The opcode property table: every row against the property id lists,
// the membership functions against the table, and the bits against what
// the decode tables say of the same ids.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <sstream>
#include <string>

#include "xlate/front/opcode_props.h"

namespace {

// byte, bit, members (ids and inclusive ranges).
struct ExpectedBit {
  u32 byte, bit;
  const char* members;
};
const ExpectedBit kExpected[] = {
    {0, 0, "49-52, 269-270, 274, 283, 392, 437, 450, 455-458, 552-553, 563-564, 913, 925, 933, 936-939, 991-992, 1001-1002, 1106-1107, 1111-1112, 1279-1282"},
    {0, 1, "82-85, 109-112, 158-161, 699, 712, 714-715, 723, 759, 765, 834, 841, 844, 848, 1079, 1086, 1089, 1094"},
    {0, 2, "93, 118, 165, 718, 835, 838, 1080, 1083"},
    {0, 3, "759, 765"},
    {0, 4, "94, 119, 166, 719, 839, 1084"},
    {0, 5, "158-159, 1079, 1086"},
    {0, 6, "148-149, 162, 165, 1078, 1080-1081, 1083, 1085"},
    {0, 7, "150, 152-153, 155-157, 696-697, 700-701, 713, 753, 757-758, 1087-1088, 1090-1093, 1095, 1098-1099, 1102-1103"},
    {1, 0, "153, 696, 700, 753, 757, 1087-1088, 1098-1099"},
    {1, 1, "78, 105, 694, 720-722, 843"},
    {1, 2, "150, 697, 701, 758, 1092-1093, 1102-1103"},
    {1, 3, "76, 103, 695, 847"},
    {1, 4, "152, 157, 713, 1095"},
    {1, 5, "77, 81, 104, 108, 849"},
    {1, 6, "160-161, 699, 1089, 1094"},
    {1, 7, "84-85, 111-112, 714-715, 723, 844, 848"},
    {2, 0, "82-83, 109-110, 712, 834, 841"},
    {2, 1, "74-75, 86, 93, 101-102, 113, 118, 704-705, 716, 718, 833, 835-836, 838, 840"},
    {2, 2, "699, 712, 714-715, 723, 834, 844, 848, 1079, 1089, 1094"},
    {2, 3, "76-81, 103-108, 694-695, 709-710, 720-722, 843, 845-847, 849"},
    {2, 4, "101-102, 109-110, 113-119, 706-708, 711, 1227-1230"},
    {2, 5, "74-75, 82-83, 86, 88-94, 148-149, 158-159, 162-163, 165-166, 691-693, 705, 711-712, 719, 833, 835-836, 838-839, 841, 850-853, 1078-1086"},
    {2, 6, "88-92, 94, 114-117, 119, 691-693, 706-708, 711, 719, 839, 850-854, 1227-1230"},
    {2, 7, "163-164, 166, 698, 1082, 1084, 1101"},
    {3, 0, "87, 690, 724, 837"},
    {3, 1, "41-42, 173-174, 1118-1119"},
    {3, 2, "293, 295-297, 1296, 1300, 1312-1313"},
    {3, 3, "281-282, 284-285, 287-288, 762-763, 1233-1234, 1237-1238, 1241-1242"},
    {3, 4, "271-272, 275-276, 281-282, 284-285, 761, 763, 1235-1242"},
    {3, 5, "272, 276, 279, 282, 285, 288, 1231, 1233, 1235, 1237, 1239, 1241"},
    {3, 6, "271-272, 281-282, 1235-1238"},
    {3, 7, "346-351, 362-363, 871-876, 879-880"},
    {4, 0, "342-345, 356-359, 861-864, 867-870"},
    {4, 1, "360-361, 877-878"},
    {4, 2, "354-355, 865-866"},
    {4, 3, "397, 400, 917-918"},
    {4, 4, "383-384, 389-392, 904-905, 910-913"},
    {4, 5, "385-388, 906-909"},
    {4, 6, "338-341, 378-379, 395-396, 398, 401, 857-860, 899-900, 915-916, 920-921"},
    {4, 7, "371, 373-375, 892, 895, 897-898"},
    {5, 0, "367-370, 372, 887, 889-891, 893"},
    {5, 1, "380-382, 901-903"},
    {5, 2, "31, 33-36, 1307, 1309-1310, 1314-1315"},
    {5, 3, "298-300, 1302-1304"},
    {5, 4, "55-59, 1294-1295, 1298-1299, 1311"},
    {5, 5, "292-297, 1296-1297, 1300-1301, 1312-1313"},
    {5, 6, "55, 58-59, 1294-1295, 1311"},
    {5, 7, "29, 33, 35, 57, 59, 292, 294, 298, 717, 1291, 1295, 1297, 1299, 1301, 1303, 1307, 1309"},
    {6, 0, "218, 221-223, 244, 247-249, 1255, 1258-1260, 1273, 1276-1278"},
    {6, 1, "226, 229-231, 252, 255-257, 1243, 1246-1248, 1261, 1264-1266"},
    {6, 2, "49-52, 234-239, 260-265, 1249-1254, 1267-1272, 1279-1282"},
    {6, 3, "219-220, 245-246, 1256-1257, 1274-1275"},
    {6, 4, "227-228, 253-254, 1244-1245, 1262-1263"},
    {6, 5, "184-185, 1305-1306"},
    {6, 6, "273, 1287"},
    {6, 7, "817-818"},
    {7, 0, "74-79, 81-83, 694-695, 704-705, 709, 712, 716, 720-722, 833-834, 836, 838, 840-841, 843, 845, 847, 849"},
    {7, 1, "436-438, 449-450, 463-464, 467-468, 481, 484-487, 540-549, 581, 586, 894, 896, 924-926, 932-933, 942-944, 953, 981-988, 1022, 1025-1026, 1041-1042, 1046, 1051"},
    {7, 2, "506-512, 534, 536, 585, 604-606, 930, 954-958, 961-962, 979, 1050, 1065-1067"},
    {7, 3, "484-490, 493-501, 537, 608-609, 614, 886, 888, 894, 896, 980, 1025-1035, 1038, 1069-1070, 1073"},
    {7, 4, "439-446, 469, 513-516, 927-929, 931, 945, 959-960, 963-964, 1018-1021"},
    {7, 5, "399, 418, 421-423, 578-580, 600-603, 998, 1003, 1007, 1043-1045, 1061-1064, 1074-1075"},
    {7, 6, "537, 608-609, 614, 980, 1069-1070, 1073"},
    {7, 7, "502-503, 582-584, 587-588, 596-597, 612-613, 1036-1037, 1047-1049, 1052-1053, 1059-1060, 1071-1072"},
    {8, 0, "451-452, 461-462, 470, 477-478, 493-501, 591-595, 934-935, 940-941, 950-951, 1023, 1028-1035, 1038, 1054-1058"},
    {8, 1, "455-458, 519-533, 535, 607, 936-939, 965-978, 1039-1040, 1068"},
    {8, 2, "471-474, 479-480, 488-490, 550-556, 559-569, 886, 888, 946-949, 952, 989-997, 999-1002, 1004-1006, 1008-1009, 1024, 1027"},
    {8, 3, "631-645, 648-666, 1155-1188"},
    {8, 4, "320, 672-675"},
    {8, 5, "833-836, 838-853, 1079, 1106, 1111"},
    {8, 6, "149, 1078-1086"},
    {8, 7, "559-560, 565, 612-613, 996-997, 1004, 1071-1072"},
    {9, 0, "1098-1104"},
    {9, 1, "39-40, 1135"},
    {9, 2, "11, 317, 1138-1139"},
    {9, 3, "11, 1139"},
    {9, 4, "316, 780, 784, 1117, 1137"},
    {9, 5, "780, 784, 1117, 1137-1139"},
};

std::set<u32> parseMembers(const char* text) {
  std::set<u32> ids;
  std::istringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    u32 a = 0, b = 0;
    if (sscanf(item.c_str(), "%u-%u", &a, &b) == 2) {
      for (u32 i = a; i <= b; i++) ids.insert(i);
    } else if (sscanf(item.c_str(), "%u", &a) == 1) {
      ids.insert(a);
    }
  }
  return ids;
}

class OpcodePropsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { initDecoderTables(); }
};

TEST_F(OpcodePropsTest, EveryRowHasExactlyTheListedBits) {
  // The start-up step fills every row, whatever the table held before.
  memset(OpcodePropertyTable, 0xFF, sizeof OpcodePropertyTable);
  initDecoderTables();
  u8 expected[kOpcodeRowCount][10] = {};
  for (const ExpectedBit& e : kExpected)
    for (u32 id : parseMembers(e.members)) expected[id][e.byte] |= (u8)(1u << e.bit);
  u32 nonZero = 0;
  for (u32 id = 0; id < kOpcodeRowCount; id++) {
    bool any = false;
    for (u32 b = 0; b < 10; b++) {
      EXPECT_EQ(OpcodePropertyTable[id].bytes[b], expected[id][b]) << "id " << id << " byte " << b;
      any |= OpcodePropertyTable[id].bytes[b] != 0;
    }
    nonZero += any;
    EXPECT_EQ(OpcodePropertyTable[id].bytes[9] & 0xC0, 0) << id;
  }
  EXPECT_EQ(nonZero, 802u);
  // Spot rows.
  for (u32 b = 0; b < 10; b++) EXPECT_EQ(OpcodePropertyTable[0].bytes[b], 0) << b;
  for (u32 b = 0; b < 10; b++) EXPECT_EQ(OpcodePropertyTable[320].bytes[b], b == 8 ? 0x10 : 0) << b;
  EXPECT_TRUE(hasOpcodeProperty(759, kPropFlagsOnly) && hasOpcodeProperty(759, kPropCompareAndBranch));
  EXPECT_TRUE(hasOpcodeProperty(765, kPropFlagsOnly) && hasOpcodeProperty(765, kPropCompareAndBranch));
  EXPECT_TRUE(hasOpcodeProperty(817, kPropTableBranch));
  EXPECT_FALSE(hasOpcodeProperty(725, kPropTableBranch));
}

TEST_F(OpcodePropsTest, MembershipFunctionsMatchTheTable) {
  struct Predicate {
    u32 (*member)(u32);
    u32 property;
  };
  const Predicate kPredicates[] = {
      {isOpcodeInSaturating, kPropSetsSaturation},     {isOpcodeInCompareTest, kPropFlagsOnly},
      {isOpcodeInShifterCarry, kPropShifterCarry},     {isOpcodeInShiftMove, kPropShiftMove},
      {isOpcodeInSaturatingArith, kPropSaturatingArith}, {isOpcodeInScalarGroup, kPropScalarGroup},
      {isOpcodeInSimdAddSub, kPropSimdAddSub},         {isOpcodeInSimdFloat, kPropSimdFloat},
      {isOpcodeInSimdBitwise, kPropSimdBitwise},       {isOpcodeInSimdCompare, kPropSimdCompare},
      {isOpcodeInSimdShift, kPropSimdShift},           {isOpcodeInSimdMultiply, kPropSimdMultiply},
  };
  for (const Predicate& p : kPredicates)
    for (u32 id = 0; id < kOpcodeRowCount; id++)
      EXPECT_EQ(p.member(id) != 0, hasOpcodeProperty(id, p.property)) << id << " property " << p.property;
}

// The property lists and the decode tables describe the same ids: a bit
// that names an instruction kind holds only for ids of the matching class
// or attribute.
TEST_F(OpcodePropsTest, BitsAgreeWithTheDecodeTables) {
  auto cls = [](u32 id) { return DecodeInfoTable[id].decodeClass; };
  auto attr = [](u32 id) { return DecodeInfoTable[id].attributes; };
  for (u32 id = 0; id < kOpcodeRowCount; id++) {
    u32 c = cls(id);
    if (hasOpcodeProperty(id, kPropFlagsOnly)) EXPECT_TRUE(c == kClassCompare || c == kClassTest || id == 759 || id == 765) << id;
    if (c == kClassCompare || c == kClassTest) EXPECT_TRUE(hasOpcodeProperty(id, kPropFlagsOnly)) << id;
    for (u32 p : {kPropVfpLoadMultiple, kPropVfpStoreMultiple, kPropVldr, kPropVstr, kPropVmsrVmrs, kPropVfpConvert,
                  kPropVfpCompare, kPropVfpMove, kPropVfpArithmetic, kPropVfpMultiplyAccumulate, kPropVfpUnary})
      if (hasOpcodeProperty(id, p)) EXPECT_EQ(c, kClassVfp) << id << " property " << p;
    for (u32 p : {kPropSimdAddSub, kPropSimdMove, kPropSimdBitwise, kPropSimdPermute, kPropSimdConvert, kPropSimdUnary,
                  kPropSimdCompare, kPropSimdShift, kPropSimdMultiply, kPropSimdLoadStore, kPropSimdFloatBit8})
      if (hasOpcodeProperty(id, p)) EXPECT_EQ(c, kClassAdvancedSimd) << id << " property " << p;
    if (hasOpcodeProperty(id, kPropSimdFloat)) EXPECT_TRUE(c == kClassAdvancedSimd) << id;
    if (hasOpcodeProperty(id, kPropSimdFloatBit8)) EXPECT_TRUE(attr(id) & kAttrSimdFloatForm) << id;
    if (hasOpcodeProperty(id, kPropShifterCarry)) EXPECT_TRUE(attr(id) & kAttrLogical) << id;
    if (hasOpcodeProperty(id, kPropDirectCall)) EXPECT_TRUE((attr(id) & kAttrWritesLink) && (attr(id) & kAttrDirectBranch)) << id;
    if (hasOpcodeProperty(id, kPropDirectBranch)) EXPECT_TRUE(attr(id) & kAttrDirectBranch) << id;
    if (hasOpcodeProperty(id, kPropTableBranch)) EXPECT_EQ(c, kClassBranch) << id;
    if (hasOpcodeProperty(id, kPropMsr)) EXPECT_TRUE(c == kClassStatusRegister || c == kClassNotExecuted) << id;
    if (hasOpcodeProperty(id, kPropMrs)) EXPECT_EQ(c, kClassStatusRegister) << id;
    if (hasOpcodeProperty(id, kPropLongMultiply)) EXPECT_TRUE(c == kClassUnsignedLongMultiply || c == kClassSignedMultiply) << id;
    if (hasOpcodeProperty(id, kPropDualMultiply)) EXPECT_EQ(c, kClassDualMultiply) << id;
    if (hasOpcodeProperty(id, kPropUnsignedExtend)) EXPECT_TRUE(c == kClassExtend && (attr(id) & kAttrZeroExtend)) << id;
    if (hasOpcodeProperty(id, kPropGeParallel)) EXPECT_TRUE(attr(id) & kAttrWritesGe) << id;
    if (hasOpcodeProperty(id, kPropAddSubImmediate) || hasOpcodeProperty(id, kPropAddSubRegister))
      EXPECT_EQ(c, kClassAddSub) << id;
    if (hasOpcodeProperty(id, kPropLogicalImmediate) || hasOpcodeProperty(id, kPropLogicalRegister))
      EXPECT_EQ(c, kClassLogical) << id;
  }
  // ARM rows and their 32-bit Thumb twins of the Advanced SIMD groups carry
  // the same group bits.
  const u32 kTwins[][2] = {{436, 924}, {467, 944}, {468, 1022}, {484, 894}, {488, 886}, {519, 965}, {535, 978},
                           {540, 981}, {559, 996}, {578, 1043}, {612, 1071}, {614, 1073}, {421, 1074}, {399, 1075},
                           {631, 1155}, {648, 1170}};
  for (auto& t : kTwins)
    for (u32 b = 7; b <= 8; b++)
      EXPECT_EQ(OpcodePropertyTable[t[0]].bytes[b], OpcodePropertyTable[t[1]].bytes[b]) << t[0] << "/" << t[1];
}

}  // namespace

// The opcode property table and its fixed id lists. The rows are built from
// the lists at compile time, so filling the table at start-up is one copy.
#include "xlate/front/opcode_props.h"

#include "runtime/rtlibc.h"

OpcodeProperties OpcodePropertyTable[kOpcodeRowCount];
LockWord TranslatorDecodeCacheLock;

namespace {

struct IdRange {
  u16 first, last;  // inclusive
};

template <u32 N>
constexpr bool inRanges(u32 id, const IdRange (&ranges)[N]) {
  for (u32 i = 0; i < N; i++)
    if (id >= ranges[i].first && id <= ranges[i].last) return true;
  return false;
}

// 0.0: can set the sticky saturation flag (Q or the SIMD QC): QADD, QSUB, QDADD, QDSUB, SSAT, USAT, SSAT16, USAT16, VCVT (floating-point and integer), VQADD, VQSUB, VSHL/VQSHL/VRSHL/VQRSHL (register), the saturating doubling multiplies
constexpr IdRange kSetsSaturation[] = {
    {49, 52}, {269, 270}, {274, 274}, {283, 283}, {392, 392}, {437, 437}, {450, 450}, {455, 458},
    {552, 553}, {563, 564}, {913, 913}, {925, 925}, {933, 933}, {936, 939}, {991, 992},
    {1001, 1002}, {1106, 1107}, {1111, 1112}, {1279, 1282},
};
// 0.1: sets flags without writing a register: TST, TEQ, CMP, CMN in every form, CBZ, CBNZ
constexpr IdRange kFlagsOnly[] = {
    {82, 85}, {109, 112}, {158, 161}, {699, 699}, {712, 712}, {714, 715}, {723, 723}, {759, 759},
    {765, 765}, {834, 834}, {841, 841}, {844, 844}, {848, 848}, {1079, 1079}, {1086, 1086},
    {1089, 1089}, {1094, 1094},
};
// 0.2: second operand inverted: BIC, ORN
constexpr IdRange kInvertedOperand[] = {
    {93, 93}, {118, 118}, {165, 165}, {718, 718}, {835, 835}, {838, 838}, {1080, 1080},
    {1083, 1083},
};
// 0.3: CBZ, CBNZ (conditional although their condition field is "always")
constexpr IdRange kCompareAndBranch[] = {
    {759, 759}, {765, 765},
};
// 0.4: MVN
constexpr IdRange kMvn[] = {
    {94, 94}, {119, 119}, {166, 166}, {719, 719}, {839, 839}, {1084, 1084},
};
// 0.5: TST, TEQ with an immediate
constexpr IdRange kTestImmediate[] = {
    {158, 159}, {1079, 1079}, {1086, 1086},
};
// 0.6: AND, EOR, ORR, BIC, ORN with an immediate
constexpr IdRange kLogicalImmediate[] = {
    {148, 149}, {162, 162}, {165, 165}, {1078, 1078}, {1080, 1081}, {1083, 1083}, {1085, 1085},
};
// 0.7: add and subtract with an immediate (ADD, SUB, RSB, ADC, SBC, RSC, ADDW, SUBW, the SP forms)
constexpr IdRange kAddSubImmediate[] = {
    {150, 150}, {152, 153}, {155, 157}, {696, 697}, {700, 701}, {713, 713}, {753, 753}, {757, 758},
    {1087, 1088}, {1090, 1093}, {1095, 1095}, {1098, 1099}, {1102, 1103},
};
// 1.0: ADD with an immediate
constexpr IdRange kAddImmediate[] = {
    {153, 153}, {696, 696}, {700, 700}, {753, 753}, {757, 757}, {1087, 1088}, {1098, 1099},
};
// 1.1: ADD with a register
constexpr IdRange kAddRegister[] = {
    {78, 78}, {105, 105}, {694, 694}, {720, 722}, {843, 843},
};
// 1.2: SUB with an immediate
constexpr IdRange kSubImmediate[] = {
    {150, 150}, {697, 697}, {701, 701}, {758, 758}, {1092, 1093}, {1102, 1103},
};
// 1.3: SUB with a register
constexpr IdRange kSubRegister[] = {
    {76, 76}, {103, 103}, {695, 695}, {847, 847},
};
// 1.4: RSB, RSC with an immediate
constexpr IdRange kRsbImmediate[] = {
    {152, 152}, {157, 157}, {713, 713}, {1095, 1095},
};
// 1.5: RSB, RSC with a register
constexpr IdRange kRsbRegister[] = {
    {77, 77}, {81, 81}, {104, 104}, {108, 108}, {849, 849},
};
// 1.6: CMP, CMN with an immediate
constexpr IdRange kCompareImmediate[] = {
    {160, 161}, {699, 699}, {1089, 1089}, {1094, 1094},
};
// 1.7: CMP, CMN with a register
constexpr IdRange kCompareRegister[] = {
    {84, 85}, {111, 112}, {714, 715}, {723, 723}, {844, 844}, {848, 848},
};
// 2.0: TST, TEQ with a register
constexpr IdRange kTestRegister[] = {
    {82, 83}, {109, 110}, {712, 712}, {834, 834}, {841, 841},
};
// 2.1: AND, EOR, ORR, BIC, ORN with a register
constexpr IdRange kLogicalRegister[] = {
    {74, 75}, {86, 86}, {93, 93}, {101, 102}, {113, 113}, {118, 118}, {704, 705}, {716, 716},
    {718, 718}, {833, 833}, {835, 836}, {838, 838}, {840, 840},
};
// 2.2: Thumb compares and tests
constexpr IdRange kThumbCompareTest[] = {
    {699, 699}, {712, 712}, {714, 715}, {723, 723}, {834, 834}, {844, 844}, {848, 848},
    {1079, 1079}, {1089, 1089}, {1094, 1094},
};
// 2.3: add and subtract with a register (ADD, SUB, RSB, ADC, SBC, RSC)
constexpr IdRange kAddSubRegister[] = {
    {76, 81}, {103, 108}, {694, 695}, {709, 710}, {720, 722}, {843, 843}, {845, 847}, {849, 849},
};
// 2.4: shift amount taken from a register
constexpr IdRange kShiftByRegister[] = {
    {101, 102}, {109, 110}, {113, 119}, {706, 708}, {711, 711}, {1227, 1230},
};
// 2.5: logical operation whose carry comes from an immediate shift or a modified immediate
constexpr IdRange kShifterCarry[] = {
    {74, 75}, {82, 83}, {86, 86}, {88, 94}, {148, 149}, {158, 159}, {162, 163}, {165, 166},
    {691, 693}, {705, 705}, {711, 712}, {719, 719}, {833, 833}, {835, 836}, {838, 839}, {841, 841},
    {850, 853}, {1078, 1086},
};
// 2.6: moves with a shift (LSL, LSR, ASR, ROR, RRX) and MVN
constexpr IdRange kShiftMove[] = {
    {88, 92}, {94, 94}, {114, 117}, {119, 119}, {691, 693}, {706, 708}, {711, 711}, {719, 719},
    {839, 839}, {850, 854}, {1227, 1230},
};
// 2.7: move of an immediate: MOV, MOVW, MVN
constexpr IdRange kMoveImmediate[] = {
    {163, 164}, {166, 166}, {698, 698}, {1082, 1082}, {1084, 1084}, {1101, 1101},
};
// 3.0: MOV of a register
constexpr IdRange kMoveRegister[] = {
    {87, 87}, {690, 690}, {724, 724}, {837, 837},
};
// 3.1: MSR
constexpr IdRange kMsr[] = {
    {41, 42}, {173, 174}, {1118, 1119},
};
// 3.2: dual multiply with accumulate: SMLAD, SMLSD, SMLALD, SMLSLD
constexpr IdRange kDualMultiplyAccumulate[] = {
    {293, 293}, {295, 297}, {1296, 1296}, {1300, 1300}, {1312, 1313},
};
// 3.3: unsigned extends (UXTB16, UXTAB16, UXTB, UXTAB, UXTH, UXTAH)
constexpr IdRange kUnsignedExtend[] = {
    {281, 282}, {284, 285}, {287, 288}, {762, 763}, {1233, 1234}, {1237, 1238}, {1241, 1242},
};
// 3.4: byte extends (SXTB16, SXTAB16, SXTB, SXTAB, UXTB16, UXTAB16, UXTB, UXTAB)
constexpr IdRange kByteExtend[] = {
    {271, 272}, {275, 276}, {281, 282}, {284, 285}, {761, 761}, {763, 763}, {1235, 1242},
};
// 3.5: extend and add
constexpr IdRange kExtendAdd[] = {
    {272, 272}, {276, 276}, {279, 279}, {282, 282}, {285, 285}, {288, 288}, {1231, 1231},
    {1233, 1233}, {1235, 1235}, {1237, 1237}, {1239, 1239}, {1241, 1241},
};
// 3.6: dual 16-bit extends
constexpr IdRange kDualExtend[] = {
    {271, 272}, {281, 282}, {1235, 1238},
};
// 3.7: VFP multiple loads (VLDM, VPOP, VLDMDB)
constexpr IdRange kVfpLoadMultiple[] = {
    {346, 351}, {362, 363}, {871, 876}, {879, 880},
};
// 4.0: VFP multiple stores (VSTM, VPUSH, VSTMDB)
constexpr IdRange kVfpStoreMultiple[] = {
    {342, 345}, {356, 359}, {861, 864}, {867, 870},
};
// 4.1: VLDR
constexpr IdRange kVldr[] = {
    {360, 361}, {877, 878},
};
// 4.2: VSTR
constexpr IdRange kVstr[] = {
    {354, 355}, {865, 866},
};
// 4.3: VMSR, VMRS
constexpr IdRange kVmsrVmrs[] = {
    {397, 397}, {400, 400}, {917, 918},
};
// 4.4: VFP conversions
constexpr IdRange kVfpConvert[] = {
    {383, 384}, {389, 392}, {904, 905}, {910, 913},
};
// 4.5: VFP compares (VCMP, VCMPE)
constexpr IdRange kVfpCompare[] = {
    {385, 388}, {906, 909},
};
// 4.6: VFP moves (VMOV immediate, register, core register to and from S, D or scalar)
constexpr IdRange kVfpMove[] = {
    {338, 341}, {378, 379}, {395, 396}, {398, 398}, {401, 401}, {857, 860}, {899, 900}, {915, 916},
    {920, 921},
};
// 4.7: VMUL, VADD, VSUB, VDIV (VFP)
constexpr IdRange kVfpArithmetic[] = {
    {371, 371}, {373, 375}, {892, 892}, {895, 895}, {897, 898},
};
// 5.0: VFP multiply-accumulate forms and VNMUL
constexpr IdRange kVfpMultiplyAccumulate[] = {
    {367, 370}, {372, 372}, {887, 887}, {889, 891}, {893, 893},
};
// 5.1: VABS, VNEG, VSQRT (VFP)
constexpr IdRange kVfpUnary[] = {
    {380, 382}, {901, 903},
};
// 5.2: 64-bit result multiplies (UMAAL, UMULL, UMLAL, SMULL, SMLAL)
constexpr IdRange kLongMultiply[] = {
    {31, 31}, {33, 36}, {1307, 1307}, {1309, 1310}, {1314, 1315},
};
// 5.3: SMMUL, SMMLA, SMMLS
constexpr IdRange kMostSignificantMultiply[] = {
    {298, 300}, {1302, 1304},
};
// 5.4: halfword multiplies (SMLA<x><y>, SMLAW<y>, SMULW<y>, SMLAL<x><y>, SMUL<x><y>)
constexpr IdRange kHalfwordMultiply[] = {
    {55, 59}, {1294, 1295}, {1298, 1299}, {1311, 1311},
};
// 5.5: dual multiplies (SMUAD, SMLAD, SMUSD, SMLSD, SMLALD, SMLSLD)
constexpr IdRange kDualMultiply[] = {
    {292, 297}, {1296, 1297}, {1300, 1301}, {1312, 1313},
};
// 5.6: halfword by halfword (SMLA<x><y>, SMLAL<x><y>, SMUL<x><y>)
constexpr IdRange kHalfwordByHalfword[] = {
    {55, 55}, {58, 59}, {1294, 1295}, {1311, 1311},
};
// 5.7: multiplies without accumulation
constexpr IdRange kMultiplyNoAccumulate[] = {
    {29, 29}, {33, 33}, {35, 35}, {57, 57}, {59, 59}, {292, 292}, {294, 294}, {298, 298},
    {717, 717}, {1291, 1291}, {1295, 1295}, {1297, 1297}, {1299, 1299}, {1301, 1301}, {1303, 1303},
    {1307, 1307}, {1309, 1309},
};
// 6.0: halving parallel add and subtract
constexpr IdRange kHalvingParallel[] = {
    {218, 218}, {221, 223}, {244, 244}, {247, 249}, {1255, 1255}, {1258, 1260}, {1273, 1273},
    {1276, 1278},
};
// 6.1: parallel add and subtract that set the GE flags
constexpr IdRange kGeParallel[] = {
    {226, 226}, {229, 231}, {252, 252}, {255, 257}, {1243, 1243}, {1246, 1248}, {1261, 1261},
    {1264, 1266},
};
// 6.2: saturating scalar and parallel arithmetic
constexpr IdRange kSaturatingArith[] = {
    {49, 52}, {234, 239}, {260, 265}, {1249, 1254}, {1267, 1272}, {1279, 1282},
};
// 6.3: halving exchange forms (ASX, SAX)
constexpr IdRange kHalvingExchange[] = {
    {219, 220}, {245, 246}, {1256, 1257}, {1274, 1275},
};
// 6.4: GE-setting exchange forms (ASX, SAX)
constexpr IdRange kGeExchange[] = {
    {227, 228}, {253, 254}, {1244, 1245}, {1262, 1263},
};
// 6.5: USAD8, USADA8
constexpr IdRange kSumAbsoluteDifference[] = {
    {184, 185}, {1305, 1306},
};
// 6.6: SEL
constexpr IdRange kSelect[] = {
    {273, 273}, {1287, 1287},
};
// 6.7: TBB, TBH
constexpr IdRange kTableBranch[] = {
    {817, 818},
};
// 7.0: the register data-processing forms that instruction selection treats as one group (AND, EOR, SUB, RSB, ADD, ADC, RSC, TST, TEQ, ORR, ORN in their register forms)
constexpr IdRange kScalarGroup[] = {
    {74, 79}, {81, 83}, {694, 695}, {704, 705}, {709, 709}, {712, 712}, {716, 716}, {720, 722},
    {833, 834}, {836, 836}, {838, 838}, {840, 841}, {843, 843}, {845, 845}, {847, 847}, {849, 849},
};
// 7.1: Advanced SIMD add and subtract family (halving, saturating, absolute difference, pairwise, long, wide, narrow)
constexpr IdRange kSimdAddSub[] = {
    {436, 438}, {449, 450}, {463, 464}, {467, 468}, {481, 481}, {484, 487}, {540, 549}, {581, 581},
    {586, 586}, {894, 894}, {896, 896}, {924, 926}, {932, 933}, {942, 944}, {953, 953}, {981, 988},
    {1022, 1022}, {1025, 1026}, {1041, 1042}, {1046, 1046}, {1051, 1051},
};
// 7.2: Advanced SIMD moves (VMOV and VMVN immediate and register, VMOVL, VMOVN, VQMOVN, VQMOVUN)
constexpr IdRange kSimdMove[] = {
    {506, 512}, {534, 534}, {536, 536}, {585, 585}, {604, 606}, {930, 930}, {954, 958}, {961, 962},
    {979, 979}, {1050, 1050}, {1065, 1067},
};
// 7.3: Advanced SIMD floating-point
constexpr IdRange kSimdFloat[] = {
    {484, 490}, {493, 501}, {537, 537}, {608, 609}, {614, 614}, {886, 886}, {888, 888}, {894, 894},
    {896, 896}, {980, 980}, {1025, 1035}, {1038, 1038}, {1069, 1070}, {1073, 1073},
};
// 7.4: Advanced SIMD bitwise (VAND, VBIC, VORR, VORN, VEOR, VBSL, VBIT, VBIF, VTST, VORR and VBIC immediate)
constexpr IdRange kSimdBitwise[] = {
    {439, 446}, {469, 469}, {513, 516}, {927, 929}, {931, 931}, {945, 945}, {959, 960}, {963, 964},
    {1018, 1021},
};
// 7.5: element permutes (VDUP, VEXT, VTBL, VTBX, VREV, VSWP, VTRN, VUZP, VZIP)
constexpr IdRange kSimdPermute[] = {
    {399, 399}, {418, 418}, {421, 423}, {578, 580}, {600, 603}, {998, 998}, {1003, 1003},
    {1007, 1007}, {1043, 1045}, {1061, 1064}, {1074, 1075},
};
// 7.6: Advanced SIMD conversions
constexpr IdRange kSimdConvert[] = {
    {537, 537}, {608, 609}, {614, 614}, {980, 980}, {1069, 1070}, {1073, 1073},
};
// 7.7: estimates and one-operand operations (VRECPS, VRSQRTS, VCLS, VCLZ, VCNT, VQABS, VQNEG, VNEG, VABS, VRECPE, VRSQRTE)
constexpr IdRange kSimdUnary[] = {
    {502, 503}, {582, 584}, {587, 588}, {596, 597}, {612, 613}, {1036, 1037}, {1047, 1049},
    {1052, 1053}, {1059, 1060}, {1071, 1072},
};
// 8.0: Advanced SIMD compares, minimum and maximum
constexpr IdRange kSimdCompare[] = {
    {451, 452}, {461, 462}, {470, 470}, {477, 478}, {493, 501}, {591, 595}, {934, 935}, {940, 941},
    {950, 951}, {1023, 1023}, {1028, 1035}, {1038, 1038}, {1054, 1058},
};
// 8.1: Advanced SIMD shifts
constexpr IdRange kSimdShift[] = {
    {455, 458}, {519, 533}, {535, 535}, {607, 607}, {936, 939}, {965, 978}, {1039, 1040},
    {1068, 1068},
};
// 8.2: Advanced SIMD multiplies (including by scalar and long forms)
constexpr IdRange kSimdMultiply[] = {
    {471, 474}, {479, 480}, {488, 490}, {550, 556}, {559, 569}, {886, 886}, {888, 888}, {946, 949},
    {952, 952}, {989, 997}, {999, 1002}, {1004, 1006}, {1008, 1009}, {1024, 1024}, {1027, 1027},
};
// 8.3: Advanced SIMD element and structure loads and stores (VLD1-VLD4, VST1-VST4)
constexpr IdRange kSimdLoadStore[] = {
    {631, 645}, {648, 666}, {1155, 1188},
};
// 8.4: leaves for a service: SVC and the library-call pseudo ids with a guest return address; counts as writing all flags
constexpr IdRange kServiceExit[] = {
    {320, 320}, {672, 675},
};
// 8.5: 32-bit Thumb shifted-register data-processing (and TST immediate, SSAT, USAT)
constexpr IdRange kThumb2ShiftedRegister[] = {
    {833, 836}, {838, 853}, {1079, 1079}, {1106, 1106}, {1111, 1111},
};
// 8.6: EOR immediate and the 32-bit Thumb modified-immediate logical group
constexpr IdRange kModImmLogical[] = {
    {149, 149}, {1078, 1086},
};
// 8.7: among the rows with `DecodeInfo` attribute bit 23, the floating-point form is selected by instruction word bit 8 (bit 10 for the others); the translator's guest decoder tests it
constexpr IdRange kSimdFloatBit8[] = {
    {559, 560}, {565, 565}, {612, 613}, {996, 997}, {1004, 1004}, {1071, 1072},
};
// 9.0: 32-bit Thumb plain binary immediates (ADDW, SUBW, ADR, MOVW)
constexpr IdRange kThumb2PlainImmediate[] = {
    {1098, 1104},
};
// 9.1: MRS
constexpr IdRange kMrs[] = {
    {39, 40}, {1135, 1135},
};
// 9.2: direct calls (BL, BLX immediate)
constexpr IdRange kDirectCall[] = {
    {11, 11}, {317, 317}, {1138, 1139},
};
// 9.3: BLX immediate (changes instruction set)
constexpr IdRange kBlxImmediate[] = {
    {11, 11}, {1139, 1139},
};
// 9.4: direct branches B and B<c>
constexpr IdRange kDirectBranch[] = {
    {316, 316}, {780, 780}, {784, 784}, {1117, 1117}, {1137, 1137},
};
// 9.5: Thumb direct branches and calls
constexpr IdRange kThumbDirectBranch[] = {
    {780, 780}, {784, 784}, {1117, 1117}, {1137, 1139},
};

// Every property bit with its list, by property number.
struct PropertyList {
  u32 property;
  const IdRange* ranges;
  u32 count;
};
#define PROPERTY_LIST(name) {kProp##name, k##name, VM_ARRAY_SIZE(k##name)}
constexpr PropertyList kPropertyLists[] = {
    PROPERTY_LIST(SetsSaturation),
    PROPERTY_LIST(FlagsOnly),
    PROPERTY_LIST(InvertedOperand),
    PROPERTY_LIST(CompareAndBranch),
    PROPERTY_LIST(Mvn),
    PROPERTY_LIST(TestImmediate),
    PROPERTY_LIST(LogicalImmediate),
    PROPERTY_LIST(AddSubImmediate),
    PROPERTY_LIST(AddImmediate),
    PROPERTY_LIST(AddRegister),
    PROPERTY_LIST(SubImmediate),
    PROPERTY_LIST(SubRegister),
    PROPERTY_LIST(RsbImmediate),
    PROPERTY_LIST(RsbRegister),
    PROPERTY_LIST(CompareImmediate),
    PROPERTY_LIST(CompareRegister),
    PROPERTY_LIST(TestRegister),
    PROPERTY_LIST(LogicalRegister),
    PROPERTY_LIST(ThumbCompareTest),
    PROPERTY_LIST(AddSubRegister),
    PROPERTY_LIST(ShiftByRegister),
    PROPERTY_LIST(MoveImmediate),
    PROPERTY_LIST(MoveRegister),
    PROPERTY_LIST(Msr),
    PROPERTY_LIST(DualMultiplyAccumulate),
    PROPERTY_LIST(UnsignedExtend),
    PROPERTY_LIST(ByteExtend),
    PROPERTY_LIST(ExtendAdd),
    PROPERTY_LIST(DualExtend),
    PROPERTY_LIST(VfpLoadMultiple),
    PROPERTY_LIST(VfpStoreMultiple),
    PROPERTY_LIST(Vldr),
    PROPERTY_LIST(Vstr),
    PROPERTY_LIST(VmsrVmrs),
    PROPERTY_LIST(VfpConvert),
    PROPERTY_LIST(VfpCompare),
    PROPERTY_LIST(VfpMove),
    PROPERTY_LIST(VfpArithmetic),
    PROPERTY_LIST(VfpMultiplyAccumulate),
    PROPERTY_LIST(VfpUnary),
    PROPERTY_LIST(LongMultiply),
    PROPERTY_LIST(MostSignificantMultiply),
    PROPERTY_LIST(HalfwordMultiply),
    PROPERTY_LIST(DualMultiply),
    PROPERTY_LIST(HalfwordByHalfword),
    PROPERTY_LIST(MultiplyNoAccumulate),
    PROPERTY_LIST(HalvingParallel),
    PROPERTY_LIST(GeParallel),
    PROPERTY_LIST(HalvingExchange),
    PROPERTY_LIST(GeExchange),
    PROPERTY_LIST(SumAbsoluteDifference),
    PROPERTY_LIST(Select),
    PROPERTY_LIST(TableBranch),
    PROPERTY_LIST(SimdMove),
    PROPERTY_LIST(SimdPermute),
    PROPERTY_LIST(SimdConvert),
    PROPERTY_LIST(SimdUnary),
    PROPERTY_LIST(SimdLoadStore),
    PROPERTY_LIST(ServiceExit),
    PROPERTY_LIST(Thumb2ShiftedRegister),
    PROPERTY_LIST(ModImmLogical),
    PROPERTY_LIST(SimdFloatBit8),
    PROPERTY_LIST(Thumb2PlainImmediate),
    PROPERTY_LIST(Mrs),
    PROPERTY_LIST(DirectCall),
    PROPERTY_LIST(BlxImmediate),
    PROPERTY_LIST(DirectBranch),
    PROPERTY_LIST(ThumbDirectBranch),
    PROPERTY_LIST(ShifterCarry),
    PROPERTY_LIST(ShiftMove),
    PROPERTY_LIST(SaturatingArith),
    PROPERTY_LIST(ScalarGroup),
    PROPERTY_LIST(SimdAddSub),
    PROPERTY_LIST(SimdFloat),
    PROPERTY_LIST(SimdBitwise),
    PROPERTY_LIST(SimdCompare),
    PROPERTY_LIST(SimdShift),
    PROPERTY_LIST(SimdMultiply),
};
#undef PROPERTY_LIST

// Every row of the table, one per opcode id.
struct OpcodePropertyRows {
  OpcodeProperties rows[kOpcodeRowCount];
};
static_assert(sizeof(OpcodePropertyRows) == sizeof OpcodePropertyTable, "OpcodePropertyRows size");

constexpr OpcodePropertyRows buildOpcodePropertyRows() {
  OpcodePropertyRows t = {};
  for (const PropertyList& list : kPropertyLists)
    for (u32 i = 0; i < list.count; i++)
      for (u32 id = list.ranges[i].first; id <= list.ranges[i].last; id++)
        t.rows[id].bytes[list.property >> 3] |= (u8)(1u << (list.property & 7));
  return t;
}

constexpr OpcodePropertyRows kOpcodePropertyRows = buildOpcodePropertyRows();

}  // namespace

u32 isOpcodeInSaturating(u32 id) { return inRanges(id, kSetsSaturation); }
u32 isOpcodeInCompareTest(u32 id) { return inRanges(id, kFlagsOnly); }
u32 isOpcodeInShifterCarry(u32 id) { return inRanges(id, kShifterCarry); }
u32 isOpcodeInShiftMove(u32 id) { return inRanges(id, kShiftMove); }
u32 isOpcodeInSaturatingArith(u32 id) { return inRanges(id, kSaturatingArith); }
u32 isOpcodeInScalarGroup(u32 id) { return inRanges(id, kScalarGroup); }
u32 isOpcodeInSimdAddSub(u32 id) { return inRanges(id, kSimdAddSub); }
u32 isOpcodeInSimdFloat(u32 id) { return inRanges(id, kSimdFloat); }
u32 isOpcodeInSimdBitwise(u32 id) { return inRanges(id, kSimdBitwise); }
u32 isOpcodeInSimdCompare(u32 id) { return inRanges(id, kSimdCompare); }
u32 isOpcodeInSimdShift(u32 id) { return inRanges(id, kSimdShift); }
u32 isOpcodeInSimdMultiply(u32 id) { return inRanges(id, kSimdMultiply); }

void buildOpcodeProperties() { rtMemcpy(OpcodePropertyTable, kOpcodePropertyRows.rows, sizeof OpcodePropertyTable); }

void initDecoderTables() {
  buildOpcodeProperties();
  osLockInit(&TranslatorDecodeCacheLock);
}

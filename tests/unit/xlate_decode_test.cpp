// Guest decoding for translation. The opcode id, length and condition of
// every taken word equal the interpreter's decode of it, over words built
// from every decode row and random words, with the decode cache cold, warm
// and bypassed; a refusal has one of the documented reasons. Then the
// decoder's own rules as a table of assembled words (cross binutils), the
// kernel-helper page, the instruction-word buffer and the cache's ways.
#include <array>
#include <random>
#include <vector>

#include "interp/interp_step.h"
#include "runtime/pc_sets.h"
#include "tests/unit/decode_rows_gen.h"
#include "tests/unit/xlate_support.h"

namespace {

alignas(16) u32 guestCode[64];
u32 codeAddress() { return (u32)(uptr)&guestCode[8]; }

// Places an instruction in guest memory: an ARM word, or a Thumb
// instruction given as its first and second halfword.
void placeArm(u32 word) { guestCode[8] = word; }
void placeThumb(u32 first, u32 second) { guestCode[8] = first | (second << 16); }


// For each of the 16 flag combinations, whether the interpreter executes
// the word (decoded form, with its id).
u32 interpreterConditionPattern(u32 decoded, u32 thumb, u32 id) {
  u32 pattern = 0;
  for (u32 f = 0; f < 16; f++) {
    GuestCpuState st = {};
    st.isaState = thumb;
    st.n = (u8)((f >> 3) & 1);
    st.z = (u8)((f >> 2) & 1);
    st.c = (u8)((f >> 1) & 1);
    st.v = (u8)(f & 1);
    if (instructionConditionPassed(decoded, &st, id)) pattern |= 1u << f;
  }
  return pattern;
}

u32 translatorConditionPattern(u32 cond) {
  u32 pattern = 0;
  for (u32 f = 0; f < 16; f++)
    if (conditionHolds(cond, f)) pattern |= 1u << f;
  return pattern;
}

// Whether an immediate operand of the word is one that decoding must
// refuse: a replicated Thumb modified immediate with imm8 0, or an
// Advanced SIMD modified immediate the architecture rejects.
bool malformedImmediate(u32 id, u32 decoded, u32 thumb) {
  for (const OperandDescriptor& d : DecodeInfoTable[id].operands) {
    if (d.kind == kOpThumbModImm) {
      u32 imm12 = (((decoded >> 26) & 1) << 11) | (((decoded >> 12) & 7) << 8) | operandField(d, decoded);
      if ((imm12 >> 10) == 0 && ((imm12 >> 8) & 3) != 0 && (imm12 & 0xFF) == 0) return true;
    }
    if (d.kind == kOpSimdModImm) {
      u32 cmode = (decoded >> 8) & 0xF, op = (decoded >> 5) & 1;
      u32 imm8 = (((decoded >> (thumb ? 28 : 24)) & 1) << 7) | (((decoded >> 16) & 7) << 4) | (decoded & 0xF);
      if (cmode == 15 && op == 1) return true;
      bool zeroRejected = (cmode >= 2 && cmode <= 7) || cmode == 10 || cmode == 11 || cmode == 12 || cmode == 13;
      if (zeroRejected && imm8 == 0) return true;
    }
  }
  return false;
}

bool refusedById(u32 id, u32 decoded) {
  const u32 cp = (decoded >> 8) & 0xF, opc1 = (decoded >> 21) & 7, crn = (decoded >> 16) & 0xF;
  const u32 rt = (decoded >> 12) & 0xF, opc2 = (decoded >> 5) & 7, crm = decoded & 0xF;
  switch (id) {
    case 323: case 923:
      return !(cp == 15 && opc1 == 0 && crn == 13 && crm == 0 && opc2 == 3 && rt != 15);
    case 322: case 922:
      return !(cp == 15 && opc1 == 0 && crn == 7 && crm == 10 && opc2 == 5);
    case 328: case 882: case 628: case 1014: case 405: case 754: case 622: case 1129:
      return true;
    default:
      return false;
  }
}

struct Decoded {
  bool taken;
  std::array<u8, kGuestInsnDecodedBytes> bytes;
  u32 branchTarget;
};

class DecodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    s = testTranslatorState();
    resetUnit(s);
    allocGuestPcSets();
  }
  TranslatorThreadState* s;

  // Decodes the placed instruction at a new block of the unit.
  GuestInsn* fetchPlaced(u32 thumb) {
    if (s->blockCount >= 60 || s->thumb != thumb) resetUnit(s, thumb);
    s->insnWordCursor = s->insnWords;
    IrBlock* b = newBlockAtPc(codeAddress());
    GuestInsn* insn = nullptr;
    int r = runUnitStep([&] { insn = fetchGuestInsn(b, codeAddress()); });
    EXPECT_EQ(r, kStepReturned);
    return insn;
  }

  // The translator's decode of one word against the interpreter's.
  Decoded checkWord(u32 memoryWord, u32 thumb) {
    guestCode[8] = memoryWord;
    allocGuestPcSets();
    u32 interpId, length, decoded = memoryWord;
    if (thumb) {
      interpId = decodeThumb(&decoded, &length);
    } else {
      interpId = decodeArm(memoryWord);
      length = 4;
    }
    GuestInsn* insn = fetchPlaced(thumb);
    Decoded d = {};
    d.taken = insn != nullptr;
    if (!insn) {
      bool explained = interpId == 0 || DecodeInfoTable[interpId].decodeClass == kClassNotExecuted ||
                       DecodeInfoTable[interpId].decodeClass == kClassUnsupportedSystem ||
                       refusedById(interpId, decoded) || malformedImmediate(interpId, decoded, thumb);
      EXPECT_TRUE(explained) << (thumb ? "Thumb " : "ARM ") << std::hex << memoryWord << " id " << std::dec
                             << interpId << " " << kDecodeRowName[interpId];
      EXPECT_TRUE(isNoTranslatePc(codeAddress())) << std::hex << memoryWord;
      return d;
    }
    EXPECT_EQ(insnOpcodeId(insn), interpId) << std::hex << memoryWord;
    EXPECT_EQ(insnLength(insn), length) << std::hex << memoryWord;
    EXPECT_EQ(insn->word, decoded) << std::hex << memoryWord;
    EXPECT_EQ(translatorConditionPattern(insn->condition), interpreterConditionPattern(decoded, thumb, interpId))
        << std::hex << memoryWord << " condition " << std::dec << (u32)insn->condition;
    // The condition's flags are among those read.
    u32 condRead = translatorConditionPattern(insn->condition) == 0xFFFF ? 0 : 1;
    if (condRead) EXPECT_NE(insn->flagsRead & kGuestFlagNzcv, 0u) << std::hex << memoryWord;
    EXPECT_EQ(insnWordOffset(insn), 0u);
    EXPECT_EQ(memcmp(s->insnWords, &memoryWord, length), 0) << "insnWords holds the instruction's bytes";
    memcpy(d.bytes.data(), (u8*)insn + kGuestInsnDecodedOffset, kGuestInsnDecodedBytes);
    d.branchTarget = insn->branchTarget;
    return d;
  }
};

// Words of every row (random don't-care bits, then the row's should-be
// bits kept) and random words, in memory order.
std::vector<std::pair<u32, u32>> decodeCorpus() {
  std::vector<std::pair<u32, u32>> words;  // {memory word, thumb}
  std::mt19937 rng(4103);
  for (u32 id = 1; id < kThumb32ScanEnd; id++) {
    const DecodePattern& p = DecodePatternTable[id];
    u32 cls = DecodeInfoTable[id].decodeClass;
    if (!p.mask || cls == kClassDispatch || cls == kClassGroupHead || cls == kClassGroupEnd) continue;
    if (id >= 668 && id <= 679) continue;  // the translator's pseudo instructions
    for (int k = 0; k < 6; k++) {
      u32 w = (rng() & ~p.mask) | p.value;
      if (k & 1) w = (w & ~kDecodeRowShouldBe[id][1]) | kDecodeRowShouldBe[id][0];
      if (id < kArmScanEnd) {
        words.push_back({w, 0});
      } else if (id < kThumb16ScanEnd) {
        words.push_back({(w & 0xFFFF) | (rng() << 16), 1});
      } else {
        words.push_back({(w >> 16) | (w << 16), 1});
      }
    }
  }
  for (int k = 0; k < 3000; k++) {
    words.push_back({(u32)rng(), 0});
    words.push_back({(u32)rng(), 1});
  }
  return words;
}

TEST_F(DecodeTest, EqualsTheInterpreterCachedOrNot) {
  std::vector<std::pair<u32, u32>> corpus = decodeCorpus();
  memset(TranslatorDecodeCache, 0, sizeof TranslatorDecodeCache);
  std::vector<Decoded> cold;
  size_t taken = 0;
  for (auto& w : corpus) {
    cold.push_back(checkWord(w.first, w.second));
    taken += cold.back().taken;
    if (HasFailure()) return;
  }
  // Most row words decode; random words mostly too.
  EXPECT_GT(taken, corpus.size() * 3 / 5);
  // Warm: the same words again, now mostly from the cache.
  for (size_t i = 0; i < corpus.size(); i++) {
    Decoded d = checkWord(corpus[i].first, corpus[i].second);
    ASSERT_EQ(d.taken, cold[i].taken) << std::hex << corpus[i].first;
    if (d.taken) {
      EXPECT_EQ(d.bytes, cold[i].bytes) << std::hex << corpus[i].first;
      EXPECT_EQ(d.branchTarget, cold[i].branchTarget) << std::hex << corpus[i].first;
    }
  }
  // Bypassed: with the try-lock taken elsewhere the tables are scanned and
  // the cache is left alone.
  std::vector<u8> before((u8*)TranslatorDecodeCache, (u8*)TranslatorDecodeCache + sizeof TranslatorDecodeCache);
  ASSERT_TRUE(rtTryLock(&TranslatorDecodeCacheLock));
  for (size_t i = 0; i < corpus.size(); i += 3) {
    Decoded d = checkWord(corpus[i].first, corpus[i].second);
    ASSERT_EQ(d.taken, cold[i].taken) << std::hex << corpus[i].first;
    if (d.taken) EXPECT_EQ(d.bytes, cold[i].bytes) << std::hex << corpus[i].first;
  }
  rtUnlock(&TranslatorDecodeCacheLock);
  EXPECT_EQ(memcmp(before.data(), TranslatorDecodeCache, before.size()), 0);
}

// The decoder's rules on assembled instructions. Thumb words are {first
// halfword, second halfword}; a 16-bit one has second 0.
struct RuleCase {
  const char* what;
  u32 thumb;
  u32 first, second;  // ARM: the word in first
  u32 address;        // 0: anywhere
  bool taken;
  u32 id, length, condition, successor, written, read;
  u32 target;  // expected branch target (0: none)
  bool writesPc;
};

const u32 kAny = 0xFFFFFFFF;

const RuleCase kRules[] = {
    {"16-bit Thumb ends at first halfword 0xE7FF", 1, 0xE7FF, 0x0000, 0, true, kAny, 2, 14, kAny, kAny, kAny, kAny, false},
    {"a first halfword from 0xE800 up starts a 32-bit instruction", 1, 0xE890, 0x0006, 0, true, kAny, 4, 14, 1, 0, 0, 0,
     false},
    {"PLD: condition 1111 decodes and is stored as 14", 0, 0xF5D0F000, 0, 0, true, kAny, 4, 14, 1, 0, 0, 0, false},
    {"MCR p15, 0, r0, c7, c10, 5 (barrier) is taken", 0, 0xEE070FBA, 0, 0, true, 322, 4, 14, 1, 0, 0, 0, false},
    {"MCR p15, 0, r0, c7, c10, 4 is refused", 0, 0xEE070F9A, 0, 0, false, 0, 0, 0, 0, 0, 0, 0, false},
    {"MRC p15, 0, r0, c13, c0, 3 (thread id) is taken", 0, 0xEE1D0F70, 0, 0, true, 323, 4, 14, 1, 0, 0, 0, false},
    {"MRC p15, 0, r0, c13, c0, 2 is refused", 0, 0xEE1D0F50, 0, 0, false, 0, 0, 0, 0, 0, 0, 0, false},
    {"MRC to APSR_nzcv is refused", 0, 0xEE1DFF70, 0, 0, false, 0, 0, 0, 0, 0, 0, 0, false},
    {"MRRC is refused", 0, 0xEC510F02, 0, 0, false, 0, 0, 0, 0, 0, 0, 0, false},
    {"CLREX is refused", 0, 0xF57FF01F, 0, 0, false, 0, 0, 0, 0, 0, 0, 0, false},
    {"SETEND is refused", 0, 0xF1010200, 0, 0, false, 0, 0, 0, 0, 0, 0, 0, false},
    {"Thumb MRC p15, 0, r0, c13, c0, 3 is taken", 1, 0xEE1D, 0x0F70, 0, true, 923, 4, 14, 1, 0, 0, 0, false},
    {"Thumb MCR p15, 0, r0, c7, c10, 5 is taken", 1, 0xEE07, 0x0FBA, 0, true, 922, 4, 14, 1, 0, 0, 0, false},
    {"Thumb MCR p15, 0, r0, c7, c10, 4 is refused", 1, 0xEE07, 0x0F9A, 0, false, 0, 0, 0, 0, 0, 0, 0, false},
    {"Thumb MRC p15, 0, r0, c13, c0, 2 is refused", 1, 0xEE1D, 0x0F50, 0, false, 0, 0, 0, 0, 0, 0, 0, false},
    {"Thumb CLREX is refused", 1, 0xF3BF, 0x8F2F, 0, false, 0, 0, 0, 0, 0, 0, 0, false},
    {"MOVS r0, r1 writes N and Z, not C", 0, 0xE1B00001, 0, 0, true, kAny, 4, 14, 1, 0x5, 0, 0, false},
    {"MOVS r0, r1, LSL #1 writes C too", 0, 0xE1B00081, 0, 0, true, kAny, 4, 14, 1, 0x7, 0, 0, false},
    {"ANDS r0, r1, #255 (rotation 0) leaves C", 0, 0xE21100FF, 0, 0, true, kAny, 4, 14, 1, 0x5, 0, 0, false},
    {"ANDS r0, r1, #0xFF000000 (rotated) writes C", 0, 0xE21104FF, 0, 0, true, kAny, 4, 14, 1, 0x7, 0, 0, false},
    {"BL at 32,768 with offset field 16", 0, 0xEB000010, 0, 32768, true, kAny, 4, 14, 6, 0, 0, 32840, false},
    {"Thumb BLX (immediate) at 32,770", 1, 0xF000, 0xE880, 32770, true, 1139, 4, 14, 6, 0, 0, 0x8104, false},
    {"BX LR is a return without fall-through", 0, 0xE12FFF1E, 0, 0, true, 43, 4, 14, 8, 0, 0, 0, false},
    {"BX r3 is another indirect transfer", 0, 0xE12FFF13, 0, 0, true, 43, 4, 14, 12, 0, 0, 0, false},
    {"BLX r3 is an indirect call", 0, 0xE12FFF33, 0, 0, true, 46, 4, 14, 4, 0, 0, 0, false},
    {"Thumb BX LR", 1, 0x4770, 0, 0, true, kAny, 2, 14, 8, 0, 0, 0, false},
    {"Thumb BLX r3", 1, 0x4798, 0, 0, true, kAny, 2, 14, 4, 0, 0, 0, false},
    {"LDR pc, [sp], #4 writes the pc", 0, 0xE49DF004, 0, 0, true, kAny, 4, 14, 12, 0, 0, 0, true},
    {"POPNE {r4, pc}: writes the pc, may fall through", 0, 0x18BD8010, 0, 0, true, kAny, 4, 1, 13, 0, 1, 0, true},
    {"CBZ is conditional though its condition is always", 1, 0xB110, 0, 0x9000, true, 759, 2, 14, 3, 0, 0, 0x9008, false},
    {"Thumb BEQ takes its condition from the word", 1, 0xD002, 0, 0x9000, true, kAny, 2, 0, 3, 0, 1, 0x9008, false},
    {"VMRS APSR_nzcv writes the flags, not the pc", 0, 0xEEF1FA10, 0, 0, true, 400, 4, 14, 1, 0xF, 0x20, 0, false},
    {"VCMP writes the FPSCR flags", 0, 0xEEB40A60, 0, 0, true, kAny, 4, 14, 1, 0x20, 0, 0, false},
    {"MSR APSR_nzcvq writes all four flags", 0, 0xE128F000, 0, 0, true, 41, 4, 14, 1, 0xF, 0, 0, false},
    {"MSR APSR_g writes only GE", 0, 0xE124F000, 0, 0, true, 41, 4, 14, 1, 0x10, 0, 0, false},
    {"ADC reads the carry", 0, 0xE0A10002, 0, 0, true, kAny, 4, 14, 1, 0, 0x2, 0, false},
    {"RRX reads the carry", 0, 0xE1A00061, 0, 0, true, 91, 4, 14, 1, 0, 0x2, 0, false},
    {"MRS reads every flag and GE", 0, 0xE10F0000, 0, 0, true, kAny, 4, 14, 1, 0, 0x1F, 0, false},
    {"a conditional ADD reads its condition's flags", 0, 0x00810002, 0, 0, true, kAny, 4, 0, 1, 0, 0x1, 0, false},
};

TEST_F(DecodeTest, DecoderRules) {
  for (const RuleCase& c : kRules) {
    SCOPED_TRACE(c.what);
    resetUnit(s, c.thumb);
    allocGuestPcSets();
    // The instruction is fetched at an address with the same position in
    // its word as the case's address, so that the target rules align alike.
    u32 address = codeAddress() + (c.address & 3);
    u32 memoryWord = c.thumb ? (c.first | (c.second << 16)) : c.first;
    memcpy((void*)(uptr)address, &memoryWord, 4);
    IrBlock* b = newBlockAtPc(address);
    GuestInsn* insn = fetchGuestInsn(b, address);
    ASSERT_EQ(insn != nullptr, c.taken);
    EXPECT_EQ(isNoTranslatePc(address) != 0, !c.taken);
    if (!c.taken) {
      EXPECT_TRUE(blockNodesEmpty(b));
      continue;
    }
    if (c.id != kAny) EXPECT_EQ(insnOpcodeId(insn), c.id);
    EXPECT_EQ(insnLength(insn), c.length);
    EXPECT_EQ(insn->condition, c.condition);
    if (c.successor != kAny) EXPECT_EQ(insnSuccessorCode(insn), c.successor);
    if (c.written != kAny) EXPECT_EQ(insn->flagsWritten, c.written);
    if (c.read != kAny) EXPECT_EQ(insn->flagsRead, c.read);
    EXPECT_EQ((insn->opcode & kOpcodeWritesPc) != 0, c.writesPc);
    if (c.target != kAny) EXPECT_EQ(insn->branchTarget, c.target ? c.target - c.address + address : 0);
  }
}

TEST_F(DecodeTest, FetchCopiesTheBytesAndComputesTheTarget) {
  // A Thumb block: a 16-bit B<c>, then a 32-bit BL, read from memory.
  resetUnit(s, 1);
  u32 base = codeAddress();
  guestCode[8] = 0xD002 | (0xF000u << 16);  // BEQ .+8; BL (first halfword)
  guestCode[9] = 0xF802;                     // BL second halfword: offset 4
  IrBlock* b = newBlockAtPc(base);
  GuestInsn* beq = fetchGuestInsn(b, base);
  GuestInsn* bl = fetchGuestInsn(b, base + 2);
  ASSERT_NE(beq, nullptr);
  ASSERT_NE(bl, nullptr);
  EXPECT_EQ(beq->branchTarget, base + 8);
  EXPECT_EQ(insnOpcodeId(bl), 1138u);
  EXPECT_EQ(bl->branchTarget, base + 2 + 4 + 4);
  EXPECT_EQ(insnWordOffset(beq), 0u);
  EXPECT_EQ(insnWordOffset(bl), 2u);
  EXPECT_EQ(s->insnWordCursor - s->insnWords, 6);
  EXPECT_EQ(memcmp(s->insnWords, &guestCode[8], 6), 0);
  EXPECT_EQ(s->decodeFlags, beq->attributes | bl->attributes);
}

TEST_F(DecodeTest, KernelHelperAddresses) {
  struct Case {
    u32 address;
    bool casPseudo;
  };
  // Only the compare-and-swap entry has a pseudo instruction; the other
  // kernel-helper addresses end the block and stay out of the pc set.
  const Case cases[] = {{0xFFFF0FC0, true}, {0xFFFF0000, false}, {0xFFFF0FA0, false}, {0xFFFF0FE0, false}};
  for (const Case& c : cases) {
    resetUnit(s, 0);
    allocGuestPcSets();
    IrBlock* b = newBlockAtPc(c.address);
    GuestInsn* r = fetchGuestInsn(b, c.address);
    EXPECT_FALSE(isNoTranslatePc(c.address)) << std::hex << c.address;
    if (!c.casPseudo) {
      EXPECT_EQ(r, nullptr) << std::hex << c.address;
      EXPECT_TRUE(blockNodesEmpty(b)) << std::hex << c.address;
      continue;
    }
    ASSERT_NE(r, nullptr);
    GuestInsn* cas = firstInsn(b);
    EXPECT_EQ(lastInsn(b), r);
    EXPECT_EQ(insnOpcodeId(cas), 676u);
    EXPECT_EQ(cas->decodeClass, kClassPseudoKernelCas);
    EXPECT_EQ(cas->flagsWritten, 0xFu);
    EXPECT_EQ(insnLength(cas), 4u);
    EXPECT_EQ(insnSuccessorCode(cas), 1u);
    EXPECT_EQ(isNotPseudoInsn(cas), 0u);
    EXPECT_EQ(insnOpcodeId(r), 43u);  // BX LR
    EXPECT_EQ(insnSuccessorCode(r), 8u);
    EXPECT_EQ(guestInsnAddress(r), c.address + 4);
  }
}

TEST_F(DecodeTest, RefusalsAndFullBlocks) {
  // A block that would span 1,024 bytes ends without marking anything.
  resetUnit(s, 0);
  placeArm(0xE1A00000);
  IrBlock* b = newBlockAtPc(codeAddress() - 1024);
  EXPECT_EQ(fetchGuestInsn(b, codeAddress()), nullptr);
  EXPECT_FALSE(isNoTranslatePc(codeAddress()));
  // An instruction-word cursor beyond 1,008 bytes refuses the instruction.
  IrBlock* c = newBlockAtPc(codeAddress());
  s->insnWordCursor = s->insnWords + 1012;
  EXPECT_EQ(fetchGuestInsn(c, codeAddress()), nullptr);
  EXPECT_TRUE(isNoTranslatePc(codeAddress()));
  EXPECT_TRUE(blockNodesEmpty(c));
  // At 1,008 it is still taken.
  allocGuestPcSets();
  s->insnWordCursor = s->insnWords + 1008;
  EXPECT_NE(fetchGuestInsn(c, codeAddress()), nullptr);
  // An undefined word is refused and detached.
  allocGuestPcSets();
  placeArm(0xE7F000F0);
  IrBlock* d = newBlockAtPc(codeAddress());
  s->insnWordCursor = s->insnWords;
  EXPECT_EQ(fetchGuestInsn(d, codeAddress()), nullptr);
  EXPECT_TRUE(isNoTranslatePc(codeAddress()));
  EXPECT_TRUE(blockNodesEmpty(d));
}

TEST_F(DecodeTest, ReturnInstructionsNeedNoGuestMemory) {
  for (u32 thumb = 0; thumb < 2; thumb++) {
    resetUnit(s, thumb);
    IrBlock* b = newBlockAtPc(0x1000);
    GuestInsn* r = appendReturnInsn(b, 0x1008);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(insnLength(r), thumb ? 2u : 4u);
    EXPECT_EQ(insnSuccessorCode(r), 8u);
    EXPECT_EQ(s->insnWordCursor - s->insnWords, thumb ? 2 : 4);
    EXPECT_EQ(guestInsnAddress(r), 0x1008u);
  }
  // With no room in the instruction-word buffer the unit ends.
  resetUnit(s, 0);
  newBlockAtPc(0x1000);
  s->insnWordCursor = s->insnWords + 1012;
  EXPECT_EQ(runUnitStep([] { appendReturnInsn(irBlockById(0), 0x1000); }), kStepStackEscape);
}

TEST_F(DecodeTest, PseudoInstructionsKeepNoDecodedImmediates) {
  resetUnit(s, 0);
  placeArm(0xEB000010);  // BL
  IrBlock* b = newBlockAtPc(codeAddress());
  GuestInsn* i = fetchGuestInsn(b, codeAddress());
  ASSERT_NE(i, nullptr);
  i->kind0 = 5;
  setInsnOpcode(i, 670);
  EXPECT_EQ(insnOpcodeId(i), 670u);
  EXPECT_EQ(insnLength(i), 0u);
  EXPECT_EQ(i->decodeClass, kClassPseudoLibCall);
  EXPECT_EQ(i->imm0, 0u);
  EXPECT_EQ(i->kind0, 0u);
  EXPECT_EQ(isNotPseudoInsn(i), 0u);
  setInsnOpcode(i, 676);
  EXPECT_EQ(i->flagsWritten, 0xFu);
}

// The four ways of a set act as a most-recently-used order: a hit at way i
// moves to way i / 2, a new word enters way 0 and the fifth drops the
// oldest.
TEST_F(DecodeTest, CacheWaysMoveTowardsTheFront) {
  memset(TranslatorDecodeCache, 0, sizeof TranslatorDecodeCache);
  u32 set = translatorDecodeCacheSet(0xE3A00001);
  std::vector<u32> words;  // MOV r0..r15, #imm words of one set
  for (u32 i = 0; words.size() < 5 && i < 0x100000; i++) {
    u32 w = 0xE3A00000 | (i & 0xFFFFF);
    if (translatorDecodeCacheSet(w) == set) words.push_back(w);
  }
  ASSERT_EQ(words.size(), 5u);
  resetUnit(s, 0);
  IrBlock* b = newBlockAtPc(0x2000);
  auto decode = [&](u32 w) {
    GuestInsn* i = appendGuestInsnAt(b, 0x2000, &s->installRecord);
    ASSERT_NE(decodeGuestInsn(i, w, 0x2000, 0), nullptr);
  };
  auto ways = [&] {
    std::vector<u32> k;
    for (u32 i = 0; i < 4; i++) k.push_back(TranslatorDecodeCache[set][i].key);
    return k;
  };
  for (u32 i = 0; i < 4; i++) decode(words[i]);
  EXPECT_EQ(ways(), (std::vector<u32>{words[3], words[2], words[1], words[0]}));
  decode(words[0]);  // a hit in way 3 moves to way 1
  EXPECT_EQ(ways(), (std::vector<u32>{words[3], words[0], words[1], words[2]}));
  decode(words[4]);  // a miss enters way 0; way 3 drops out
  EXPECT_EQ(ways(), (std::vector<u32>{words[4], words[3], words[0], words[1]}));
  // The same word in the other instruction set is another entry: 0x0006E890
  // is LDMIA.W r0, {r1, r2} in Thumb and an AND in ARM.
  const u32 both = 0x0006E890;
  u32 bothSet = translatorDecodeCacheSet(both);
  decode(both);
  GuestInsn* t = appendGuestInsnAt(b, 0x2000, &s->installRecord);
  ASSERT_NE(decodeGuestInsn(t, both, 0x2000, 1), nullptr);
  EXPECT_EQ(TranslatorDecodeCache[bothSet][0].key, both);
  EXPECT_EQ(TranslatorDecodeCache[bothSet][0].thumb, 1u);
  EXPECT_EQ(TranslatorDecodeCache[bothSet][1].key, both);
  EXPECT_EQ(TranslatorDecodeCache[bothSet][1].thumb, 0u);
  GuestInsn* a = appendGuestInsnAt(b, 0x2000, &s->installRecord);
  ASSERT_NE(decodeGuestInsn(a, both, 0x2000, 0), nullptr);
  EXPECT_EQ(insnLength(t), 4u);
  EXPECT_NE(insnOpcodeId(a), insnOpcodeId(t));
}

}  // namespace

// Random inputs with fixed seeds. Random guest code (ARM and Thumb, with
// branches, calls, returns and IT blocks among random words) under random
// profiles is translated whole, as a worker does: every unit ends, passes
// the verifier after every pass, and any retry has one of the reasons a
// limit can give. Random control-flow graphs of random instructions run
// through the passes from block ordering on, with the verifier after each.
#include <chrono>
#include <random>

#include "backend/backend.h"
#include "runtime/bridge_hooks.h"
#include "tests/unit/front_support.h"
#include "xlate/isel/isel.h"

static u32 testTrampolineAt(u32 address, u32* index) {
  if ((address & 0xFFF) != 0x200) return 0;
  *index = address >> 12;
  return 0x12340000;
}
// The native bridge hook answers with it for the whole test program.
static const bool trampolineHookSet = (nativeBridgeHooks.trampolineAtGuestAddress = testTrampolineAt, true);

namespace {

bool validReason(u32 r) {
  switch (r) {
    case 0: case 1: case 4: case 5: case 6: case 7: case 16: case 17: case 18: case 19: case 20:
    case 21: case 23: case 26: case 27: case 28: case 29: case 33:
      return true;
    default:
      return false;
  }
}

u32 armWord(std::mt19937& rng, u32 at) {
  u32 cond = rng() % 4 ? 14 : rng() % 14;
  switch (rng() % 16) {
    case 0: case 1: {  // B or BL near the code
      s32 delta = (s32)(rng() % 64) - 24;
      u32 link = rng() % 4 == 0 ? 0x01000000 : 0;
      return (cond << 28) | 0x0A000000 | link | ((u32)(delta - 2) & 0xFFFFFF);
    }
    case 2: return (cond << 28) | 0x012FFF1E;  // bx lr
    case 3: return (cond << 28) | 0x012FFF30 | (rng() % 13);  // blx rN
    case 4: return (cond << 28) | 0x08BD8000 | (rng() & 0xFF);  // pop {..., pc}
    case 5: return (cond << 28) | 0x03500000 | (rng() & 0xFF);  // cmp
    case 6: return 0xEE300A00 | (rng() & 0x000F002F);  // vadd.f32
    case 7: return 0xF2000D40 | (rng() & 0x0000000F);  // vadd.f32 q
    case 8: return (cond << 28) | 0x0F000000;  // svc 0
    case 9: return (cond << 28) | 0x02800000 | (rng() & 0xFFFFF);  // add immediate
    default: return (cond << 28) | (rng() & 0x0FFFFFFF);
  }
}

u16 thumbHalf(std::mt19937& rng) {
  switch (rng() % 16) {
    case 0: return (u16)(0xD000 | ((rng() % 14) << 8) | (rng() & 0xFF));  // b<c>
    case 1: return (u16)(0xE000 | (rng() & 0x7FF));                        // b
    case 2: return 0x4770;                                                 // bx lr
    case 3: return (u16)(0xBF00 | (rng() & 0xF0) | (1 + rng() % 15));      // it
    case 4: return (u16)(0x2800 | (rng() & 0x7FF));                        // cmp
    case 5: return (u16)(0xBD00 | (rng() & 0xFF));                         // pop {.., pc}
    case 6: return (u16)(0x4780 | ((rng() % 13) << 3));                    // blx rN
    default: return (u16)rng();
  }
}

TEST(FrontRandom, RandomCodeTranslates) {
  std::mt19937 rng(4242);
  resetProfiles();
  guestArea();
  auto start = std::chrono::steady_clock::now();
  u32 units = 0, retries = 0, reached = 0;
  for (u32 round = 0; round < 4000; round++) {
    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(3)) break;
    resetProfiles();
    u32 thumb = rng() % 2;
    u32 size = 0x400;
    if (thumb) {
      u16* p = (u16*)(uptr)kGuestArea;
      for (u32 i = 0; i < size / 2; i++) p[i] = thumbHalf(rng);
    } else {
      u32* p = (u32*)(uptr)kGuestArea;
      for (u32 i = 0; i < size / 4; i++) p[i] = armWord(rng, kGuestArea + 4 * i);
    }
    for (u32 k = 0; k < 40; k++) {
      u32 pc = kGuestArea + (rng() % size & ~3u);
      switch (rng() % 4) {
        case 0: setHistory(pc, rng() & 0xFF); break;
        case 1: setVisits(pc, rng() % 45); break;
        case 2: setIndirectTarget(pc, (kGuestArea + (rng() % size & ~3u)) | (rng() % 3 ? thumb : 1 - thumb)); break;
        case 3: if (rng() % 8 == 0) bindRoutine("memcpy", pc, 16); break;
      }
    }
    u32 entry = kGuestArea + (rng() % (size / 2) & ~(thumb ? 1u : 3u));
    TranslationRun run = translateAt(entry, thumb);
    ASSERT_TRUE(run.completed) << "round " << round;
    for (u32 r : run.reasons) EXPECT_TRUE(validReason(r)) << "round " << round << " reason " << r;
    units++;
    retries += (u32)run.reasons.size();
    // A unit either gets through every pass, retried or not, and is
    // installed, or is given up (an entry that cannot be translated, or an
    // instruction that lowering leaves to the interpreter); with no block
    // made, the entry goes back to the interpreter with its hot counter
    // armed afresh, unless it can never be translated.
    if (run.block) EXPECT_TRUE(run.reachedEmission) << "round " << round;
    HotCounterEntry counter = HotCounterTable[hotCounterIndex(entry)];
    if (!run.block && !isNoTranslatePc(entry)) {
      EXPECT_EQ(counter.tag, hotCounterTag(entry)) << "round " << round;
      EXPECT_EQ((u32)counter.count, hotThreshold) << "round " << round;
    }
    reached += run.reachedEmission;
    if (::testing::Test::HasFailure()) {
      ADD_FAILURE() << "round " << round << " entry " << std::hex << entry << " word "
                    << (thumb ? *(u16*)(uptr)entry : *(u32*)(uptr)entry) << "\n" << unitText();
      break;
    }
  }
  EXPECT_GT(units, 200u);
  RecordProperty("units", (int)units);
  RecordProperty("retries", (int)retries);
  RecordProperty("reached", (int)reached);
}

// Random graphs of random instructions through every pass from ordering on.
TEST(FrontRandom, RandomGraphsPassEveryStage) {
  std::mt19937 rng(99);
  const u32 words[] = {0xE3500000, 0x12833001, 0xE2833001, 0xE1B00001, 0xB2833001, 0xE0B00001, 0x82833001,
                       0x02400001, 0x11A01002, 0xE5810000, 0xE1020051, 0xEE300A81};
  for (u32 round = 0; round < 300; round++) {
    resetProfiles();
    u32 n = 2 + rng() % 20;
    u32 failedPass = kPassCount;
    std::string faults;
    int step = runUnitStep([&] {
      beginHandUnit();
      TranslatorThreadState* s = currentTranslatorState();
      // Shaped as region selection makes them: a block with two out-edges
      // ends with a conditional branch to its jump edge's target.
      std::vector<u32> second(n, 0), jumpTo(n, 0);
      for (u32 i = 0; i + 1 < n; i++) {
        second[i] = rng() % 3;
        if (second[i] == 1 && i == 0) second[i] = 0;
        jumpTo[i] = second[i] == 1 ? 1 + rng() % i : second[i] == 2 ? i + 2 + rng() % (n - i - 1) : i + 1;
        if (jumpTo[i] >= n) second[i] = 0, jumpTo[i] = i + 1;
      }
      std::vector<IrBlock*> blocks;
      for (u32 i = 0; i < n; i++) {
        std::vector<u32> code;
        for (u32 k = 0, m = 1 + rng() % 5; k < m; k++) {
          u32 w = words[rng() % 12];
          if (rng() % 3 == 0) w = (w & 0x0FFFFFFF) | ((rng() % 14) << 28);
          code.push_back(w);
        }
        u32 at = kGuestArea + 0x80 * i + 4 * (u32)code.size();
        if (i + 1 < n && second[i])
          code.push_back(((rng() % 14) << 28) | 0x0A000000 | (((kGuestArea + 0x80 * jumpTo[i] - at - 8) >> 2) & 0xFFFFFF));
        blocks.push_back(handBlock(kGuestArea + 0x80 * i, code, 10 + rng() % 90));
      }
      for (u32 i = 0; i + 1 < n; i++) {
        handEdge(blocks[i], blocks[i + 1], second[i] ? 0 : kEdgeJump, second[i] ? 64 : 128);
        if (second[i]) handEdge(blocks[i], blocks[jumpTo[i]], kEdgeJump, 64);
      }
      s->guestInsnCount = 40;
      if (rng() % 4 == 0) s->unitFlags |= kUnitVectorRegs;
      auto check = [&](u32 pass) {
        std::string t = verifierText(pass);
        if (!t.empty() && failedPass == kPassCount) {
          failedPass = pass;
          faults = t + unitText();
        }
      };
      orderRegionBlocks(1, s);
      check(kPassOrder);
      simplifyRegionCfg();
      check(kPassSimplify);
      s->largeUnit = rng() % 2;
      insertPreheaders(s);
      check(kPassPreheaders);
      computeFlagLiveness(1);
      check(kPassLiveness);
      selectBlocks();
      check(kPassSelect);
      reconcileBlockRegisterMaps(s);
      check(kPassRegisterMap);
      runBackEnd();
      check(kPassBackEnd);
      insertAllBlockEndJumps();
      check(kPassBlockEnds);
    });
    ASSERT_EQ(failedPass, (u32)kPassCount) << "round " << round << "\n" << faults;
    if (step != kStepReturned) {
      TranslatorThreadState* s = currentTranslatorState();
      u32 reason = step == kStepStackEscape ? (u32)kAbandonStack : s->abandonReason;
      EXPECT_TRUE(validReason(reason)) << "round " << round << " reason " << reason;
    }
  }
}

}  // namespace

// Shared set-up of the translator front-end tests: a TranslatorThreadState
// lent to the calling thread as a translation would have it, a way to run
// a step that may leave the unit through a translator escape, and golden
// text files.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "codecache/arena_pool.h"
#include "runtime/runloop.h"
#include "tests/unit/test_support.h"
#include "xlate/front/ir_dump.h"
#include "x86enc/encoder_tables.h"
#include "xlate/front/opcode_props.h"
#include "xlate/front/translator_state.h"

// A unit as the driver starts it: empty arenas, cleared InstallRecord,
// empty lists, the register-state record, default options, the
// instruction-word cursor at its start.
inline TranslatorThreadState* testTranslatorState() {
  static TranslatorThreadState* state;
  static bool tablesReady;
  ThreadBlock* b = testAttachThread();
  if (!tablesReady) {
    // The tables that the translator's start-up builds: decoding's and
    // the x86 encoder's (units that reach emission encode).
    initDecoderTables();
    initEncoderOnce();
    initArenaChunkPool(4);
    tablesReady = true;
  }
  if (!state) {
    state = (TranslatorThreadState*)calloc(1, sizeof(TranslatorThreadState));
    initArena(&state->nodeArena);
    initArena(&state->scratchArena);
    initArena(&state->mapArena);
  }
  b->translatorState = state;
  return state;
}

inline void resetUnit(TranslatorThreadState* s, u32 thumb = 0) {
  emptyArena(&s->nodeArena);
  emptyArena(&s->scratchArena);
  emptyArena(&s->mapArena);
  memset(&s->installRecord, 0, sizeof s->installRecord);
  s->installRecord.pcMapCapacity = kPcMapCapacity;
  s->options0 = kOpt0Publish;
  s->options1 = kDefaultOptions1;
  s->failureOptions0 = s->failureOptions1 = s->abandonReason = 0xDEAD;
  s->thumb = thumb;
  s->guestInsnCount = 0;
  s->decodeFlags = 0;
  s->nodeGuestAddress = 0;
  s->insnWordCursor = s->insnWords;
  initUnitLists(s);
  newRegisterStateRecord(s);
}

// Runs step as a translation worker would: 0 when it returned, 1 when it
// left through the stack escape, 2 through the limit escape.
template <class Step>
int runUnitStep(Step step) {
  static GuardFrame frame;
  ThreadRecord* rec = currentThreadRecord();
  rec->isWorker = 1;
  rec->workerFrame = &frame;
  u32 r = guardSetjmp(&frame);
  if (r == 0) step();
  rec = currentThreadRecord();
  rec->isWorker = 0;
  rec->workerFrame = nullptr;
  return (int)r;
}

enum : int { kStepReturned = 0, kStepStackEscape = 1, kStepLimitEscape = 2 };

inline std::string dumpText(void (*fill)(IrText*, void*), void* arg) {
  static char buffer[1 << 16];
  IrText t;
  irTextInit(&t, buffer, sizeof buffer);
  fill(&t, arg);
  return std::string(buffer, t.length);
}

// Compares text with tests/unit/golden/<name>.txt; with VELMORA_UPDATE_GOLDEN
// set in the environment the file is written instead.
inline void expectGolden(const std::string& name, const std::string& text) {
  std::string path = std::string(VELMORA_SOURCE_DIR) + "/tests/unit/golden/" + name + ".txt";
  if (getenv("VELMORA_UPDATE_GOLDEN")) {
    std::ofstream(path) << text;
    return;
  }
  std::ifstream in(path);
  ASSERT_TRUE(in.good()) << "missing golden file " << path
                         << " (run the test with VELMORA_UPDATE_GOLDEN=1 to write it)";
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), text) << "golden file " << path;
}

// Whether an ARM condition code holds for the flags NZCV (bits 3..0): the
// plain oracle the decode and flag tests check the translator against.
inline bool conditionHolds(u32 cond, u32 nzcv) {
  bool n = nzcv & 8, z = nzcv & 4, c = nzcv & 2, v = nzcv & 1;
  switch (cond) {
    case 0: return z;
    case 1: return !z;
    case 2: return c;
    case 3: return !c;
    case 4: return n;
    case 5: return !n;
    case 6: return v;
    case 7: return !v;
    case 8: return c && !z;
    case 9: return !c || z;
    case 10: return n == v;
    case 11: return n != v;
    case 12: return !z && n == v;
    case 13: return z || n != v;
    default: return true;
  }
}

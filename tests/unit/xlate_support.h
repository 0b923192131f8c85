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
    initDecoderTables();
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

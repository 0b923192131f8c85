// velmora's entry (runner_entry.S calls runnerMain) and command line.
#include "compose/startup.h"
#include "runner/loader.h"
#include "runtime/host_features.h"
#include "runtime/log.h"
#include "runtime/rtlibc.h"
#include "runtime/runloop.h"
#include "runtime/thread_block.h"
#include "runtime/threads.h"

namespace {
LoaderRecord loaderRecord;
}  // namespace

extern "C" int runnerMain(int argc, char** argv, char** envp);

int runnerMain(int argc, char** argv, char** envp) {
  if (argc == 1) {
    logEchoDescriptor = 1;
    logPrintf("\n");
    logPrintf("Please don't use this program directly.\n");
    logPrintf("Use to check version only.\n");
    logPrintf("Usage: --version        output version information and exit.\n");
    logPrintf("\n");
    return 0;
  }
  if (rtStrcmp(argv[1], "--version") == 0) {
    logEchoDescriptor = 1;
    logPrintf("\n");
    logPrintf("Velmora %s\n", VELMORA_VERSION_TEXT);
    logPrintf("\n");
    return 0;
  }
  // Stop before anything runs on a processor without SSE2, SSE3 or SSSE3.
  requireHostSimdFeatures(hostCpuidFeatures(), 2);
  initRuntimeStandalone();
  attachHostThreadStandalone();
  u32 personality = 0;
  GuestCpuState* s = currentGuestState();
  if (!loadGuestProgram(argc, argv, envp, &loaderRecord, s->r[13], &personality)) return -1;
  s->r[13] = loaderRecord.initialStackPointer;
  s->r[15] = loaderRecord.entryAddress;
  runGuestStandalone();
  return -1;
}

/*
 * Prints a usage text when run without arguments and the version for --version, returning 0 for
 * both; another first argument prints nothing and returns -1.
 */
#include "runner/runner.h"

#include "runtime/log.h"
#include "runtime/rtlibc.h"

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
  // The whole argument must match, so "--versions" gives -1; later arguments are ignored.
  if (rtStrcmp(argv[1], "--version") == 0) {
    logEchoDescriptor = 1;
    logPrintf("\n");
    logPrintf("Velmora %s\n", VELMORA_VERSION_TEXT);
    logPrintf("\n");
    return 0;
  }
  // Loading and running a program come with the loader.
  return -1;
}

// The standalone runner: velmora's entry, command line and start-up.
#pragma once

#include "runtime/types.h"

extern "C" int runnerMain(int argc, char** argv, char** envp);

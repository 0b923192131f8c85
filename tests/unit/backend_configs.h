// The back-end configurations every translated-code test runs under: as
// built, and with each test switch of the back end.
#pragma once

#include "backend/backend.h"

struct BackEndConfig {
  const char* name;
  u32 switches;
};

const BackEndConfig kBackEndConfigs[] = {
    {"as built", 0},
    {"global allocator", kBackEndForceGlobal},
    {"no value tracking", kBackEndNoValueTracking},
    {"no clean-up", kBackEndNoCleanUp},
    {"global, neither", kBackEndForceGlobal | kBackEndNoValueTracking | kBackEndNoCleanUp},
};

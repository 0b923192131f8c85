// The translating test build of velmora: every hot pc is translated on the
// thread that finds it hot (as velmora's translation always is), every unit
// is verified after each pass of the front end, and at the guest's exit the
// units, retries per AbandonReason and installation codes are written to
// standard error. The installed blocks run translated: the program's output
// and status must not change.
#include "runtime/types.h"
#include "tests/variants/translation_report.h"

// Every unit verified after each pass.
u32 verifyTranslationUnits = 1;

void reportAtGuestExit() {
  writeTranslationReport("velmora-fronttest");
}

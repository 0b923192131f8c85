// velmora_hot1: velmora translating every pc at its second visit, so that
// code run only a few times (the instruction tests, start-up code) runs
// translated too. At the guest's exit the translation statistics go to
// standard error.
#include "runtime/types.h"
#include "tests/variants/translation_report.h"

u32 startHotThreshold = 1;

void reportAtGuestExit() {
  writeTranslationReport("velmora-hot1");
}

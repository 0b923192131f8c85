// The translating test build of velmora: every hot pc is translated on the
// thread that finds it hot (as velmora's translation always is), every unit
// is verified after each pass of the front end, and at the guest's exit the
// units, retries per AbandonReason and installation codes are written to
// standard error. The installed blocks run translated: the program's output
// and status must not change.
#include "codecache/install_record.h"
#include "runtime/rtlibc.h"
#include "runtime/syscall.h"
#include "xlate/front/translate_entry.h"
#include "xlate/front/translator_state.h"

// Every unit verified after each pass.
u32 verifyTranslationUnits = 1;
void onGuestProcessExit();

void onGuestProcessExitHook() {
  char text[1024];
  u32 n = (u32)rtSnprintf(text, sizeof text,
                          "velmora-fronttest: units %u installed %u given-up %u retries %u reasons",
                          unitsStarted, blocksInstalled, unitsGivenUp, retriesStarted);
  for (u32 r = 0; r < kAbandonReasonSlots && n < sizeof text - 32; r++)
    if (abandonReasonCounts[r]) n += (u32)rtSnprintf(text + n, sizeof text - n, " %u:%u", r, abandonReasonCounts[r]);
  n += (u32)rtSnprintf(text + n, sizeof text - n, " install-codes");
  for (u32 c = 0; c < kInstallCodeSlots && n < sizeof text - 32; c++)
    if (installCodeCounts[c]) n += (u32)rtSnprintf(text + n, sizeof text - n, " %u:%u", c, installCodeCounts[c]);
  n += (u32)rtSnprintf(text + n, sizeof text - n, "\n");
  sysWrite(2, text, n);
  onGuestProcessExit();
}

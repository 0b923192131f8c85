/*
 * Formats the translator's global counters into one line of text and writes it to file descriptor
 * 2 with a single call, leaving out reasons and codes whose count is zero.
 */
#include "tests/variants/translation_report.h"

#include "codecache/install_record.h"
#include "runtime/rtlibc.h"
#include "runtime/syscall.h"
#include "xlate/translate_entry.h"
#include "xlate/front/translator_state.h"

void writeTranslationReport(const char* program) {
  char text[1024];
  u32 n = (u32)rtSnprintf(text, sizeof text, "%s: units %u installed %u given-up %u retries %u reasons", program,
                          unitsStarted, blocksInstalled, unitsGivenUp, retriesStarted);
  // A pair takes at most 22 characters, so one begun with n below 992 fits the buffer.
  for (u32 r = 0; r < kAbandonReasonSlots && n < sizeof text - 32; r++)
    if (abandonReasonCounts[r]) n += (u32)rtSnprintf(text + n, sizeof text - n, " %u:%u", r, abandonReasonCounts[r]);
  n += (u32)rtSnprintf(text + n, sizeof text - n, " install-codes");
  for (u32 c = 0; c < kInstallCodeSlots && n < sizeof text - 32; c++)
    if (installCodeCounts[c]) n += (u32)rtSnprintf(text + n, sizeof text - n, " %u:%u", c, installCodeCounts[c]);
  n += (u32)rtSnprintf(text + n, sizeof text - n, "\n");
  sysWrite(2, text, n);
}

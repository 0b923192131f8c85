// libvelmora_report: the test library that writes its translation report
// (units started, blocks installed) to standard error when the process
// exits, so that a test can tell how much a run translated.
#include "tests/variants/translation_report.h"

__attribute__((destructor)) static void reportAtExit() { writeTranslationReport("libvelmora"); }

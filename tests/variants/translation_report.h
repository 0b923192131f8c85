// The statistics line the test builds of velmora write to standard error at
// the guest's exit: units started, blocks installed, units given up,
// retries, then the given-up units and retries per AbandonReason and the
// installations per code, as "reason:count" pairs.
#pragma once

void writeTranslationReport(const char* program);

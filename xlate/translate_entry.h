// The translation driver: the entry points through which the run loop's
// escapes reach the translator (a unit to translate now, the continuations
// of the limit and stack escapes), the retry chain of a unit, its
// completion, the hot-counter refresh after installation, the translator's
// start-up and the statistics of given-up and retried units.
#pragma once

#include "runtime/types.h"

struct CachedBlock;
struct TranslatorThreadState;
typedef void (*TranslationCompletion)(CachedBlock* block, u32 data);


// Translates the calling thread's current TranslationRequest with the
// TranslatorThreadState it holds, and never returns: the unit ends in its
// completion, which leaves through translator escape 47.
VM_NORETURN void translateUnit(u32 kind, u32 hotTableSelector);
VM_NORETURN void translateUnitWithOptions(u32 kind, u32 hotTableSelector, u32 options0, u32 options1,
                                          TranslationCompletion completion, u32 completionData);
// Restarts the current unit with new option words (the retry's second half).
VM_NORETURN void retranslateUnit(u32 options0, u32 options1);
// The continuations of escapes 36 and 37.
VM_NORETURN void handleLimitEscape();
VM_NORETURN void handleStackEscape();
// Derives the next attempt from the failure record, or ends the request
// without a block.
VM_NORETURN void retryUnit(TranslatorThreadState* state);
// The completion of translateUnit: gives the state back and leaves through
// escape 47.
VM_NORETURN void finishTranslationUnit(CachedBlock* block, u32 data);
// Re-arms the hot counters of the block's entries and credits the region's
// exits (under the block's lock).
void refreshHotCounters(CachedBlock* block, TranslatorThreadState* state);
// The translator's start-up step.
void initTranslatorGlobals();
// The worker's check before it installs: whether guest code the unit was
// made from may have changed since the counter read codeChangeAtStart (a
// page of the unit with copied lines lies in a range logged since, or the
// counter moved by more than 1,024).
bool unitSourceChanged(const TranslatorThreadState* state, u32 codeChangeAtStart);

// Statistics, raised with plain increments and read by nothing in the
// system: per AbandonReason at each retry, units given up, retries started.
extern u32 abandonReasonCounts[];
extern u32 unitsGivenUp;
extern u32 retriesStarted;
extern u32 unitsStarted;
extern u32 blocksInstalled;

// Non-zero: every unit is verified after each pass, and a fault stops the
// process with the unit's dump (the translating test build sets it).
extern u32 verifyTranslationUnits;
// Called with the pass after each pass of the front end when set (a
// developer's or a test's look at the unit between passes).
extern void (*translationPassObserver)(u32 pass);
// Called before each installation: 0 leaves the unit uninstalled and its
// entry pc to the interpreter for good (test builds only; velmora's is 1).
u32 translationInstallGate(TranslatorThreadState* s);

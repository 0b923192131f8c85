// velmora_interp: velmora that never translates (every translation request
// declined), the reference that translated runs are compared with bit for
// bit.
#include "runtime/types.h"

static u32 declineTranslation() { return 0; }
u32 (*requestTranslationHook)() = declineTranslation;

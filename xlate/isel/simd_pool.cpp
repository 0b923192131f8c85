// The pool entries of instruction selection: their rows are part of the one
// SimdConstantPool (simd/simd_pool.inc, in the helper segment), laid
// out as SimdConstantPool says.
#include "xlate/isel/simd_pool.h"

static_assert(sizeof(SimdConstantPool) % 16 == 0, "pool rows are 16 bytes");
static_assert(offsetof(SimdConstantPool, zero128) % 16 == 0, "128-bit entries are aligned");
static_assert(offsetof(SimdConstantPool, sat16Max) % 16 == 0, "saturation rows are aligned");
static_assert(offsetof(SimdConstantPool, parallelArithMaskWindows) % 8 == 0, "windows at 8-byte steps");
static_assert(sizeof(SimdConstantPool) == 896, "the rows that simd_pool.inc lays out");

u32 simdConstAddress(const void* entry) { return helperAddress((u32)(uptr)entry); }

// The constant pool's values.
#include "xlate/isel/simd_pool.h"

#include "runtime/rtlibc.h"

namespace {

constexpr u16 sat16MaxLane(u32 k) { return k >= 15 ? 0 : (u16)(0x7FFF & ~((1u << k) - 1)); }
constexpr u16 sat16MinLane(u32 k) { return k >= 15 ? 0 : (u16)(0x8000 + (1u << k)); }

#define SAT_ROW(f, k) {f(k), f(k), 0, 0, 0, 0, 0, 0}
#define SAT_ROWS(f)                                                                                   \
  {SAT_ROW(f, 0), SAT_ROW(f, 1), SAT_ROW(f, 2), SAT_ROW(f, 3), SAT_ROW(f, 4), SAT_ROW(f, 5),          \
   SAT_ROW(f, 6), SAT_ROW(f, 7), SAT_ROW(f, 8), SAT_ROW(f, 9), SAT_ROW(f, 10), SAT_ROW(f, 11),        \
   SAT_ROW(f, 12), SAT_ROW(f, 13), SAT_ROW(f, 14), SAT_ROW(f, 15)}

#define B16(v) {v, v, v, v, v, v, v, v, v, v, v, v, v, v, v, v}
#define W8(v) {v, v, v, v, v, v, v, v}

}  // namespace

const SimdConstantPool SimdPool = {
    {0x9fc0, 0, 0, 0},
    {0x80000000u, 0, 0, 0},
    {0x8000000000000000ull, 0},
    {0x7FFFFFFFu, 0, 0, 0},
    {0x7FFFFFFFFFFFFFFFull, 0},
    {0x4EFFFFFFu, 0, 0, 0},
    {0, 0},
    {0x41DFFFFFFFC00000ull, 0},
    {0x41E0000000000000ull, 0},
    {6, 8, 2, 3, 0x4000, 0x8100, 0, 0},
    B16(0),
    B16(1),
    W8(1),
    B16(0x80),
    W8(0x8000),
    {0x8000, 0x8000, 0, 0, 0, 0, 0, 0},
    W8(0x00FF),
    {0x0000FFFFu, 0x0000FFFFu, 0x0000FFFFu, 0x0000FFFFu},
    {0xFFFF0000u, 0xFFFF0000u, 0xFFFF0000u, 0xFFFF0000u},
    {1, 0, 0, 0},
    SAT_ROWS(sat16MaxLane),
    SAT_ROWS(sat16MinLane),
    {
        0x0000FFFFFFFFFFFFull,  // W0: 32-bit lanes {0xFFFFFFFF, 0x0000FFFF}
        0x000000001111FFFFull,  // W1: 16-bit lanes {0xFFFF, 0x1111, 0, 0}
        0x11111111FFFFFFFFull,  // W2: 32-bit lanes {0xFFFFFFFF, 0x11111111}
        0xFFFFFFFF0000FFFFull,  // W3: {0x0000FFFF, 0xFFFFFFFF}
        0x00000000FFFF1111ull,  // W4: 16-bit lanes {0x1111, 0xFFFF, 0, 0}
        0xFFFFFFFF11111111ull,  // W5: {0x11111111, 0xFFFFFFFF}
    },
};

static_assert(sizeof(SimdConstantPool) % 16 == 0, "pool rows are 16 bytes");
static_assert(offsetof(SimdConstantPool, zero128) % 16 == 0, "128-bit entries are aligned");
static_assert(offsetof(SimdConstantPool, sat16Max) % 16 == 0, "saturation rows are aligned");
static_assert(offsetof(SimdConstantPool, parallelArithMaskWindows) % 8 == 0, "windows at 8-byte steps");

u32 simdConstAddress(const void* entry) { return helperAddress((u32)(uptr)entry); }

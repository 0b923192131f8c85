/* Until the helper segment carries them: the SimdHelper routines and the
   SimdConstantPool in one read-only run of code of their own, in the order
   the segment will hold them (the routines, then the pool at the end). */
	.text
	.balign 64
#include "xlate/neon/simd_helpers_segment.inc"
	.balign 16
#include "xlate/neon/simd_pool.inc"

	.section .note.GNU-stack,"",@progbits

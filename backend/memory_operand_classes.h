// The classes by which of their sources may be an operand in memory, as the
// encoder takes them: the allocators count such a source as cheap to spill
// (its reload folds into the instruction), and the clean-up folds a reload
// into it. A read-modify-write class rewrites its first source in place.
#pragma once

#include "x86enc/x86_class.h"

// The first source, of a general register.
inline constexpr u16 kMemoryFirstGpr[] = {X86_BT,   X86_CMP,   X86_DIV,   X86_IDIV, X86_MOV,
                                          X86_MOVD, X86_MOVSX, X86_MOVZX, X86_MUL,  X86_TEST};
// The first source, of an XMM register.
inline constexpr u16 kMemoryFirstXmm[] = {X86_CVTSD2SI, X86_CVTSD2SS,  X86_CVTSI2SD,  X86_CVTSI2SS, X86_CVTSS2SD,
                                          X86_CVTSS2SI, X86_CVTTSD2SI, X86_CVTTSS2SI, X86_MOVD,     X86_MOVDQA,
                                          X86_MOVDQU,   X86_MOVQ,      X86_PABSB,     X86_PABSD,    X86_PABSW,
                                          X86_SQRTSD,   X86_SQRTSS};
// The second source, of a general register.
inline constexpr u16 kMemorySecondGpr[] = {X86_ADC, X86_ADD, X86_AND, X86_CMP, X86_OR, X86_SBB, X86_SUB, X86_XOR};
// The second source, of an XMM register.
inline constexpr u16 kMemorySecondXmm[] = {
    X86_ADDSD,     X86_ADDSS,    X86_CMPSD_XMM, X86_CMPSS,    X86_COMISD,   X86_COMISS,  X86_DIVSD,   X86_DIVSS,
    X86_MOVSD_XMM, X86_MULSD,    X86_MULSS,     X86_SUBSD,    X86_SUBSS,    X86_UCOMISD, X86_UCOMISS, X86_ADDPD,
    X86_ADDPS,     X86_ANDPD,    X86_ANDPS,     X86_DIVPD,    X86_DIVPS,    X86_MULPD,   X86_MULPS,   X86_ORPD,
    X86_ORPS,      X86_PACKSSDW, X86_PACKSSWB,  X86_PACKUSDW, X86_PACKUSWB, X86_PADDB,   X86_PADDD,   X86_PADDQ,
    X86_PADDSB,    X86_PADDSW,   X86_PADDUSB,   X86_PADDUSW,  X86_PADDW,    X86_PALIGNR, X86_PAND,    X86_PCMPEQB,
    X86_PCMPEQD,   X86_PCMPEQW,  X86_PCMPGTB,   X86_PCMPGTD,  X86_PCMPGTW,  X86_PINSRW,  X86_POR,     X86_PSADBW,
    X86_PSUBB,     X86_PSUBD,    X86_PSUBQ,     X86_PSUBSB,   X86_PSUBSW,   X86_PSUBUSB, X86_PSUBUSW, X86_PSUBW,
    X86_PXOR,      X86_SUBPD,    X86_SUBPS,     X86_XORPD,    X86_XORPS};
// The classes that write the result over their first source.
inline constexpr u16 kReadModifyWrite[] = {X86_ADC, X86_ADD, X86_AND, X86_NEG, X86_NOT, X86_OR,  X86_RCL, X86_RCR,
                                           X86_ROL, X86_ROR, X86_SAR, X86_SBB, X86_SHL, X86_SHR, X86_SUB, X86_XOR};

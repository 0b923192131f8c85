@ An R_ARM_REL32 against an undefined weak symbol: the place has no
@ meaning, so the library is refused.
        .weak   undefinedWeak
        .data
        .word   undefinedWeak           @ made an R_ARM_REL32 by the build

@ A library whose data words carry every relocation type the loader
@ applies, against libdepa.so (its dependency), against itself and against
@ undefined weak symbols. Java_Reloc_table returns the table's address; the
@ stand-in reads the words. The static linker makes neither R_ARM_REL32
@ against another library nor R_ARM_COPY in a shared object: the build
@ turns two R_ARM_ABS32 entries into them.
        .syntax unified
        .arm
        .weak   undefinedWeak
        .data
        .align  3
        .global relocTable
relocTable:
        .word   depaValue               @ 0: R_ARM_ABS32
        .word   depaValue + 8           @ 1: R_ARM_ABS32 with an addend
        .word   depaValue               @ 2: R_ARM_REL32 (made from this ABS32)
        .word   localWord               @ 3: R_ARM_RELATIVE
        .word   undefinedWeak           @ 4: R_ARM_ABS32, undefined weak: 0
        .word   undefinedWeak + 4       @ 5: the same with an addend: 4
copiedWords:
        .word   depaTable               @ 6, 7: an R_ARM_COPY of depaTable's 8
        .word   0                       @   bytes (made from this ABS32)
localWord:
        .word   0x12345678

        .text
        .global Java_Reloc_table
        .type   Java_Reloc_table, %function
Java_Reloc_table:
        ldr     r0, 1f
2:      add     r0, pc, r0
        bx      lr
1:      .word   relocTable - (2b + 8)

        @ Through the GOT (R_ARM_GLOB_DAT) and the PLT (R_ARM_JUMP_SLOT).
        .global Java_Reloc_viaGot
        .type   Java_Reloc_viaGot, %function
Java_Reloc_viaGot:
        push    {r4, lr}
        ldr     r4, 1f
2:      add     r4, pc, r4
        ldr     r0, 3f
        ldr     r0, [r4, r0]            @ &depaValue from the GOT
        ldr     r0, [r0]
        mov     r1, #1
        bl      depaAdd(PLT)            @ depaAdd(depaValue, 1)
        pop     {r4, pc}
1:      .word   _GLOBAL_OFFSET_TABLE_ - (2b + 8)
3:      .word   depaValue(GOT)

@ runCase(context): loads D0-D31, FPSCR, the APSR flags and r0-r12 from the
@ context, calls the case's code (its address, with the Thumb bit, at
@ offset 316) with sp pointing at the context, and stores the same state
@ back. The cases use neither sp nor lr; a signal in the case runs on the
@ alternate stack.
        .syntax unified
        .arch armv7-a
        .fpu neon
        .arm
        .text
        .global runCase, resetFpscr
        .type runCase, %function
        .balign 4
runCase:
        push {r4-r11, lr}
        ldr r1, =savedSp
        str sp, [r1]
        mov ip, r0
        vldmia ip, {d0-d15}
        add r1, ip, #128
        vldmia r1, {d16-d31}
        ldr r1, [ip, #256]
        vmsr fpscr, r1
        ldr r1, [ip, #312]
        msr APSR_nzcvq, r1
        ldr lr, [ip, #316]
        mov sp, ip
        add r0, ip, #260
        ldm r0, {r0-r12}
        blx lr
        add sp, sp, #260
        stm sp, {r0-r12}
        sub sp, sp, #260
        mrs r0, APSR
        str r0, [sp, #312]
        vmrs r0, fpscr
        str r0, [sp, #256]
        vstmia sp, {d0-d15}
        add r0, sp, #128
        vstmia r0, {d16-d31}
        ldr r0, =savedSp
        ldr sp, [r0]
        bl resetFpscr
        pop {r4-r11, pc}

        .type resetFpscr, %function
resetFpscr:
        mov r0, #0
        vmsr fpscr, r0
        bx lr

        .ltorg
        .data
        .balign 4
savedSp:
        .word 0
        .section .note.GNU-stack, "", %progbits

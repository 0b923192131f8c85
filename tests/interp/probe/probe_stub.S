@ Entry and return stubs of the snippet probe. The block from
@ probe_block_start to probe_block_end is copied to the fixed stub address
@ of the code page; it is position independent.
        .syntax unified
        .fpu vfpv3
        .arm
        .text
        .global probe_block_start, probe_block_end, probe_run_case, probe_resume
        .global probe_block_cont, probe_block_entry, probe_block_save
        .global probe_block_fpscr, probe_block_vfp

        .balign 16
probe_block_start:
        ldr pc, probe_block_entry          @ stub + 0: jump to the snippet
        .word 0, 0, 0
probe_return_stub:                         @ stub + 0x10: the snippet's lr
        str r0, probe_block_save
        adr r0, probe_block_save + 4
        stmia r0, {r1-r14}
        mrs r1, APSR
        str r1, probe_block_save + 60
        vmrs r1, fpscr
        str r1, probe_block_fpscr
        adr r0, probe_block_vfp
        vstmia r0!, {d0-d15}
        vstmia r0, {d16-d31}
        ldr pc, probe_block_cont
probe_block_cont:
        .word 0
probe_block_entry:
        .word 0
probe_block_save:
        .space 64
probe_block_fpscr:
        .word 0
probe_block_vfp:
        .space 256
probe_block_end:

@ probe_run_case(init): init holds r0..r14, the APSR, the FPSCR and
@ D0..D31.
        .balign 4
probe_run_case:
        push {r4-r11, lr}
        ldr r1, =probe_saved_sp
        str sp, [r1]
        add r2, r0, #68
        vldmia r2!, {d0-d15}
        vldmia r2, {d16-d31}
        ldr r1, [r0, #64]
        vmsr fpscr, r1
        ldr r1, [r0, #60]
        msr APSR_nzcvqg, r1
        ldm r0, {r0-r14}
        ldr pc, =0x3000F000

probe_resume:
        ldr r0, =probe_saved_sp
        ldr sp, [r0]
        pop {r4-r11, pc}

        .ltorg
        .data
        .balign 4
probe_saved_sp:
        .word 0

// Edge cases with hand-written expectations: behaviour that qemu-arm does
// not share (ARM Linux's alignment fix-up, SIGTRAP for BKPT, CP15 rules) or
// that needs settings the probe cannot make. '@set' gives alignCheck,
// alignStrict or be (big-endian data); '@want' gives expected values (sig,
// pc, isa, be, apsr, rN, memOFF as a word of the data area; 'code+N' and
// '@N' are code and data addresses).
== bkpt_arm_sigtrap arm
    mov r0, #3
    bkpt #0
@want sig=5 pc=code+4 r0=3
== bkpt_thumb_sigtrap thumb
    movs r0, #3
    bkpt #1
@want sig=5 pc=code+2 r0=3
== thumb_sdiv_sigill thumb
    movs r0, #1
    .inst.w 0xfb91f0f2
@want sig=4 pc=code+2
== thumb_udiv_sigill thumb
    .inst.w 0xfbb0f0f0
@want sig=4 pc=code
== thumb32_breakpoint_sigtrap thumb
    .inst.w 0xf7f0a000
@want sig=5 pc=code
== cps_sigill arm
    cpsid i
@want sig=4 pc=code
== mrc_midr_sigill arm
    mrc p15, 0, r0, c0, c0, 0
@want sig=4 pc=code
== mrc_tls arm r0=0
    mrc p15, 0, r0, c13, c0, 3
@want sig=0 r0=0x7e57711
== mrc_pmu_reads_zero arm r0=5
    mrc p15, 0, r0, c9, c13, 0
@want r0=0
== mrc_tls_to_flags arm apsr=0xf0000000
    mrc p15, 0, r15, c13, c0, 3
@want apsr=0
== mcr_barrier_and_icache arm r0=0
    mcr p15, 0, r0, c7, c10, 5
    mov r1, #1
    mcr p15, 0, r0, c7, c5, 0
@want sig=4 pc=code+8 r1=1
== mrrc_sigill arm
    mrrc p15, 0, r0, r1, c2
@want sig=4 pc=code
== clrex_drops_reservation arm r0=@0x600 r3=5
    ldrex r1, [r0]
    clrex
    strex r2, r3, [r0]
@want r2=1 mem600=0x7a55300b
== clrex_thumb thumb r0=@0x600 r3=5
    ldrex r1, [r0]
    clrex
    strex r2, r3, [r0]
@want r2=1
== kernel_tls_word arm r1=0xffff0ff0 r2=0xffff0ffc
    ldr r0, [r1]
    ldr r3, [r2]
@want r0=0x7e57711 r3=5
== ldm_misaligned_fixup arm r0=@0x102
    ldm r0, {r1, r2}
    stmdb r0, {r1, r2}
@want sig=0 r1=0xc49f7a55 r2=0x58330ee9 memfc=0x0ee9c49f
== ldrd_strd_misaligned_fixup arm r0=@0x202 r6=0x11223344 r7=0x55667788
    ldrd r2, r3, [r0]
    strd r6, r7, [r0, #8]
@want sig=0 r2=0xc49f7a55 r3=0x58330ee9 mem20a=0x11223344
== pop_misaligned_fixup thumb r0=@0x302
    mov sp, r0
    pop {r1, r2}
    mov r3, sp
@want r3=@0x30a r1=0xc49f7a55
== ldrd_aligned_to_four arm r0=@0x204
    ldrd r2, r3, [r0]
@want sig=0 r2=0x0ee9c49f r3=0xa27d5833
== setend_big_endian arm r1=@0x40 r2=0x11223344
    setend be
    ldr r3, [r1]
    ldrh r4, [r1]
    ldrsh r5, [r1, #2]
    ldrb r6, [r1]
    str r2, [r1, #8]
    mrs r7, apsr
    setend le
@want be=0 r3=0x4b7095ba r4=0x4b70 r5=0xffff95ba r6=0x4b mem48=0x44332211 r7=0x210
== thumb_setend_mrs thumb
    setend be
    mrs r0, apsr
@want be=1 r0=0x210
== ldr_pc_misaligned_sigill arm r1=@0x102
    ldr pc, [r1]
@want sig=4 pc=code
== bx_bit1_sigill arm r0=0x30000002
    mov r1, #1
    bx r0
@want sig=4 pc=code+4 r1=1
== blx_bit1_keeps_lr arm r0=0x30000002
    blx r0
@want sig=4 r14=code+4
== mov_pc_bit1_sigill arm r0=0x30000006
    mov pc, r0
@want sig=4 pc=code
== ubfx_too_wide_sigill arm r1=5
    .inst 0xe7e70e51
@want sig=4 pc=code
== thumb_modimm_zero_sigill thumb
    .inst.w 0xf1101000
@want sig=4 pc=code
== sxtb_pc_sigill arm
    .inst 0xe6aff070
@want sig=4 pc=code
== push_sp_single_sigill arm
    .inst 0xe52dd004
@want sig=4 pc=code
== pop_list_with_sp_sigill arm
    .inst 0xe8bd2001
@want sig=4 pc=code
== thumb_pop_sp_under_failing_it thumb r0=1
    cmp r0, #0
    it eq
    .inst.w 0xe8bd2001
@want sig=4
== ldm_pc_base_empty_sigill arm
    .inst 0xe89f0000
@want sig=4 pc=code
== ldrd_into_lr_keeps_pc arm r2=@0x400
    mov r9, lr
    .inst 0xe1c2e0d0
    mov r8, lr
    mov lr, r9
@want sig=0 r8=0x7a55300b
== ldmib_base_loaded arm r0=@0x200
    mov r5, r0
    .inst 0xe9b00003
@want r0=0x0ee9c49f r1=0xa27d5833
== strb_pc_stores_fall_through arm r0=@0x700
    .inst 0xe5c0f000
@want mem700=0x7a553004
== movs_pc_lr_no_flags arm apsr=0x50000000
    mov r9, lr
    adr lr, 1f
    movs pc, lr
    mov r0, #1
1:  mov r1, #2
    mov lr, r9
@want apsr=0x50000000 r1=2
== msr_leaves_endianness arm r0=0x200
    msr CPSR_fsxc, r0
@want be=0 apsr=0
== swp_swpb arm r1=@0x800 r2=0xaabbccdd r3=@0x901 r4=0x99
    .inst 0xe1010092
    .inst 0xe1435094
@want r0=0x7a55300b r5=0x30 mem800=0xaabbccdd mem900=0x7a55990b
== swp_rotates_misaligned arm r1=@0x802 r2=0x12345678
    .inst 0xe1010092
@want r0=0x7a55c49f mem800=0x5678300b

// Hand-written instruction snippets: '== name isa [rN=value] [apsr=value]'
// starts a case ('@' before a number is an offset into the data area);
// record.py appends 'bx lr' to each.
== adds_overflow arm r1=0x7fffffff r2=1
    adds r0, r1, r2
== subs_equal arm r1=5
    subs r0, r1, r1
== adcs_carry_in arm r1=0xffffffff r2=0 apsr=0x20000000
    adcs r0, r1, r2
== sbcs_borrow arm r1=5 r2=5
    sbcs r0, r1, r2
== movs_lsl_carry arm r1=0x80000001
    movs r0, r1, lsl #1
== shift_by_register_edges arm r1=0x80000001 r2=32 r3=33 r4=40 r5=0x80000000
    movs r6, r1, lsl r2
    movs r7, r1, lsr r3
    movs r8, r5, ror r2
    movs r9, r5, asr r4
== mov_pc_interworks arm
    adr r0, 1f + 1
    mov pc, r0
    .thumb
1:  movs r1, #7
    adr r2, 2f
    bx r2
    .balign 4
    .arm
2:  mov r3, #9
== thumb_mov_pc_stays_thumb thumb
    adr r0, 1f
    adds r0, #1
    mov pc, r0
    movs r1, #1
    .balign 4
1:  movs r2, #2
== ldr_writeback_keeps_loaded arm r0=@0x100
    ldr r0, [r0, #4]!
== ldmib_no_writeback arm r0=@0x200
    ldmib r0, {r1, r2}
== thumb_ldm_writeback thumb r0=@0x200 r3=@0x300
    ldm r0!, {r1, r2}
    ldm r3, {r3, r4}
== stmdb_pc arm
    stmdb sp!, {r0, pc}
    str pc, [sp, #-4]
== ldr_unaligned arm r1=@0x101
    ldr r0, [r1]
    ldrh r2, [r1]
    ldrsh r3, [r1, #2]
== ldrd_strd arm r2=@0x400 r6=0x11111111 r7=0x22222222
    ldrd r4, r5, [r2, #8]
    strd r6, r7, [r2, #-8]!
== pop_pc_to_arm thumb r1=@0x500
    adr r0, 1f
    str r0, [sp, #-4]!
    pop {pc}
    movs r3, #1
    .balign 4
    .arm
1:  mov r4, #5
== umull_edges arm r2=0xffffffff r3=0xffffffff
    umull r0, r1, r2, r3
    umulls r4, r5, r2, r5
    umaal r2, r3, r2, r3
== smlabb_saturates arm r1=1 r2=1 r3=0x7fffffff
    smlabb r0, r1, r2, r3
    smulbb r4, r1, r2
== smmul_round arm r1=0x40000000 r2=3
    smmul r0, r1, r2
    smmulr r3, r1, r2
== smuad_q arm r1=0x80008000 r2=0x80008000
    smuad r0, r1, r2
    mrs r3, apsr
    msr APSR_nzcvq, r4
    smusd r5, r1, r2
== sadd16_ge_sel arm r1=0x80000001 r2=0xffff0001 r3=0x7fff0000 r4=0x00010000 r5=0x11223344 r6=0x55667788
    sadd16 r0, r1, r2
    sel r7, r5, r6
    sadd16 r8, r3, r4
    mrs r9, apsr
== uadd8_ge arm r1=0xff01ff01 r2=0x01010101
    uadd8 r0, r1, r2
    mrs r3, apsr
== qdadd_saturates arm r1=0 r2=0x40000000
    qdadd r0, r1, r2
== bitfields arm r1=0xf0f0f0f0 r2=0x12345678
    ubfx r0, r1, #4, #8
    sbfx r3, r1, #4, #8
    bfi r2, r1, #8, #12
    bfc r1, #0, #4
== saturate arm r1=200 r2=-5
    ssat r0, #8, r1
    usat r3, #8, r2
== clz arm r1=0 r2=0x8000
    clz r0, r1
    clz r3, r2
== thumb_adr_aligned thumb
    nop
    adr r0, 1f
    .balign 4
1:  nop
== it_mask_one thumb r0=1 r1=0
    cmp r0, r1
    it eq
    moveq r2, #5
    movs r3, #6
== it_block_skips thumb r0=1 r1=1
    cmp r0, r1
    itet eq
    addeq r2, r0, #1
    addne r3, r0, #1
    beq 1f
    movs r4, #1
1:  movs r5, #9
== msr_fields arm r1=0xf8000000 r2=0x000a0000 r3=0
    msr APSR_nzcvq, r1
    mrs r4, apsr
    msr APSR_g, r2
    mrs r5, apsr
    msr APSR_nzcvq, r3
    mrs r6, apsr
== ldrex_strex arm r0=@0x600 r3=77
    ldrex r1, [r0]
    strex r2, r3, [r0]
    strex r4, r3, [r0]
== ldrexd_strexd arm r0=@0x608 r6=1 r7=2
    ldrexd r2, r3, [r0]
    strexd r4, r6, r7, [r0]
== tbb_tbh thumb r0=1 r1=3
    tbb [pc, r0]
1:  .byte 0, (2f-1b)/2, 0, 0
2:  tbh [pc, r1, lsl #1]
3:  .hword 0, 0, 0, (4f-3b)/2
4:  movs r2, #3
== bl_blx_thumb thumb
    push {lr}
    bl 1f
    pop {pc}
1:  mov r5, lr
    bx lr
== cbz_cbnz thumb r0=0 r1=1
    cbz r0, 1f
    movs r2, #1
1:  cbnz r1, 2f
    movs r3, #1
2:  movs r4, #4
== udf_sigill arm
    movs r0, #1
    .word 0xe7f000f0
== breakpoint_sigtrap arm
    .word 0xe7f001f0
== thumb_breakpoint thumb
    .hword 0xde01
== thumb_udf_sigill thumb
    .hword 0xde02

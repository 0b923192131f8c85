// Instruction-selection snippets: each shows one lowering rule in the
// golden IR text (tests/unit/golden/isel_isel.txt) and is recorded here
// under qemu-arm, so that the translated code can be compared with the
// recorded state once units are emitted.
== lazy_cmp_beq arm r0=5 r1=5
    cmp r0, r1
    beq 1f
    cmp r2, #1
1:  cmp r3, #2
== lazy_adds_bcs arm r1=0xffffffff r2=1
    adds r0, r1, r2
    bcs 1f
    mov r3, #1
1:  mov r4, #2
== lazy_ands_carry_adc arm r1=0x80000001 r2=3 r3=4
    ands r0, r1, r1, lsl #1
    adc r4, r2, r3
== adds_adc_flags_live arm r0=0xffffffff r1=1 r2=1 r3=2
    adds r4, r0, r2
    adc r5, r1, r3
== adds_adc_carry_only arm r0=0xffffffff r1=1 r2=1 r3=2
    adds r4, r0, r2
    adc r5, r1, r3
    cmp r5, #4
== adds_adc_no_carry arm r0=0x7ffffffe r1=1 r2=1 r3=2
    adds r4, r0, r2
    adc r5, r1, r3
    cmp r5, #4
== lazy_vs_after_adds arm r1=0x7fffffff r2=1
    adds r0, r1, r2
    movvs r3, #1
    movvc r3, #2
== lazy_ge_after_subs arm r1=3 r2=5
    subs r0, r1, r2
    movge r3, #1
    movlt r3, #2
== lazy_two_predecessors arm r0=1 r1=2
    cmp r0, r1
    beq 1f
    adds r2, r0, r1
    b 2f
1:  subs r2, r0, r1
2:  movmi r3, #1
== lazy_dead_flags_join arm r0=1 r1=2
    cmp r0, r1
    beq 1f
    mov r2, #1
1:  cmp r2, #0
== add_imm_forms arm r1=0x100
    add r0, r1, #4
    add r2, r1, #0
    sub r3, r1, #4
    add r4, pc, #8
== add_reg_forms arm r1=0x100 r2=3
    add r0, r1, r2, lsl #2
    add r3, r1, r2, lsl #4
    add r4, r1, r2
== add_reg_flags_in_eflags arm r0=1 r1=2 r5=7 r6=9
    cmp r0, r1
    add r2, r5, r6
    movne r3, #1
== rsb_forms arm r1=7
    rsb r0, r1, #0
    rsbs r2, r1, #5
== adcs_captured_carry arm r1=0xffffffff r2=0 apsr=0x20000000
    adcs r0, r1, r2
    mov r3, #0
== lsl_by_register_edges arm r1=0x80000001 r2=32 r3=33 r4=255 r5=0
    lsl r6, r1, r2
    lsl r7, r1, r3
    lsl r8, r1, r4
    lsls r9, r1, r2
    lsls r10, r1, r3
    lsls r11, r1, r5
    movcs r12, #1
== asr_by_register arm r1=0x80000000 r2=40
    asr r0, r1, r2
    asrs r3, r1, r2
== ror_by_register_carry arm r1=0x80000001 r2=33
    rors r0, r1, r2
    movcs r3, #1
== movs_rotated_immediate_carry arm r0=0
    movs r0, #0x80000000
    movcs r1, #1
    movs r2, #1
    movcs r3, #1
== conditional_moves arm r0=1 r1=2 r2=3
    cmp r0, r1
    movne r0, r1
    movne r13, r13
    moveq r2, #9
== mvns_asr arm r1=0x80000010
    mvns r0, r1, asr #3
    movcs r2, #1
== rrx_shift arm r1=3 apsr=0x20000000
    movs r0, r1, rrx
    mov r2, r1, rrx
== tst_teq_forms arm r0=0xf0 r1=0x0f
    tst r0, r1
    moveq r2, #1
    teq r0, #0xf0
    moveq r3, #1
    cmn r0, r1
    movcc r4, #1
== logical_forms arm r1=0xff00ff00 r2=0x0ff00ff0
    and r0, r1, r2
    bics r3, r1, r2
    orr r4, r1, #0xff
    eor r5, r1, r2, ror #8
    movmi r6, #1
== thumb_mov_pc_or_bit thumb
    adr r0, 1f
    adds r0, #1
    mov pc, r0
    movs r1, #1
    .balign 4
1:  movs r2, #2
== cbnz_forms thumb r3=1 r4=0
    cbnz r3, 1f
    movs r0, #1
1:  cbz r4, 2f
    movs r1, #1
2:  movs r2, #2
== tbh_table thumb r1=1
    tbh [pc, r1, lsl #1]
1:  .hword (2f - 1b) / 2, (3f - 1b) / 2
2:  movs r0, #1
    b 4f
3:  movs r0, #2
4:  movs r2, #3
== blx_lr_copy arm
    adr r0, 1f
    push {lr}
    mov lr, r0
    blx lr
    pop {pc}
1:  mov r1, #5
    bx lr
== loop_counts arm r0=5
1:  subs r0, r0, #1
    add r1, r1, #2
    bne 1b
== conditional_add_block arm r0=1 r1=2
    cmp r0, r1
    addne r2, r0, r1
    addeq r2, r0, #7
    mov r3, #1
== ldr_writeback_forms arm r0=@0x100 r1=@0x200 r2=4
    ldr r0, [r0], #4
    ldr r3, [r1, -r2]
    ldr r4, [r1, r2, lsl #4]
    ldrb r5, [r1, r2, lsl #3]
== ldr_subtract_flags_live arm r1=@0x200 r2=4 r5=1 r6=2
    cmp r5, r6
    ldr r3, [r1, -r2]
    movne r7, #1
== str_pc_forms arm r0=@0x100
    str pc, [r0]
== thumb_literal_unaligned thumb
    nop
    ldr r0, [pc, #4]
    b 1f
    .balign 4
    .word 0x11111111
    .word 0x22222222
1:  movs r1, #1
== ldrd_base_overlap arm r0=@0x100
    ldrd r0, r1, [r0, #8]
== ldrsh_preindex_writeback arm r0=@0x100
    ldrsh r0, [r0, #2]!
== ldr_sp_index arm r1=8
    ldr r0, [r1, sp]
== ldm_forms arm r1=@0x200 r3=@0x300
    ldmia r1, {r0-r2}
    ldmda r3, {r4, r5}
== stm_forms arm r0=@0x100
    stmdb sp!, {r4, lr}
    stmia r0, {r0, pc}
    ldmia sp!, {r4, lr}
== thumb_push_pop thumb r0=@0x100
    push {r4, r5, lr}
    pop {r4, r5}
    pop {r1}
== pop_single_arm arm
    push {r4}
    pop {r4}
== umaal_largest arm r0=0xffffffff r1=0xffffffff r2=0xffffffff r3=0xffffffff
    umaal r0, r1, r2, r3
== umulls_flags arm r2=0x10000 r3=0x10000 r4=0x80000000 r5=2
    umulls r0, r1, r2, r3
    moveq r6, #1
    umulls r7, r8, r4, r5
    movmi r9, #1
== mul_forms thumb r0=0 r1=5 r2=3 r3=7
    muls r0, r1
    it eq
    moveq r4, #1
    mla r5, r1, r2, r3
    mls r6, r1, r2, r3
== smlabb_sets_q arm r1=0x8000 r2=0x8000 r3=0x7fffffff r5=2 r6=3
    smlabb r0, r1, r2, r3
    smlabb r4, r5, r6, r5
    mrs r7, apsr
== compare_moves_past_multiplies arm r1=0x8000 r2=0x8000 r3=0x7fffffff r4=5 r5=0x12345678 r6=0x9abcdef0
    cmp r4, #5
    smulbb r7, r1, r2
    smlabb r8, r1, r2, r3
    smull r9, r10, r5, r6
    smuad r11, r5, r6
    moveq r12, #1
    movne r12, #2
    mrs r0, apsr
== compare_moves_past_multiplies_loop thumb r1=3 r2=0xfffffff9 r3=0x7fff0000 r4=0 r6=0x7ffffff0
1:  adds r4, #1
    cmp r4, #10
    smulbb r5, r1, r2
    smlatt r6, r3, r3, r6
    smlabb r0, r5, r2, r0
    bne 1b
    mrs r7, apsr
== smlal_forms arm r0=1 r1=2 r2=0xfffffffe r3=5
    smlal r0, r1, r2, r3
    smlaltb r4, r5, r2, r3
    smulwt r6, r2, r3
== smlawb_overflow arm r1=0x7fffffff r2=0x7fff r3=0x7fffffff
    smlawb r0, r1, r2, r3
    mrs r4, apsr
== smmul_rounding arm r1=0x40000000 r2=2 r3=1 r4=0
    smmul r0, r1, r2
    smmulr r5, r1, r2
    smmls r6, r3, r3, r4
    smmla r7, r1, r2, r3
== dual_multiplies arm r1=0x80008000 r2=0x80008000 r3=0xffffffff r4=0x00028000 r5=0x00010001
    smuad r0, r1, r2
    mrs r6, apsr
    smlad r7, r1, r2, r3
    smusd r8, r5, r4
    smlaldx r9, r10, r4, r5
    smlsld r11, r12, r4, r5
== extend_forms arm r1=0x80ff7f01 r2=0x0001ffff r3=0x00010001
    sxtb r0, r1, ror #8
    uxth r4, r1, ror #24
    uxtb16 r5, r1
    sxtb16 r6, r1
    uxtb16 r7, r1, ror #8
    uxtab16 r8, r2, r3
    sxtah r9, r2, r1
== ssat_forms arm r1=200 r2=-129 r3=5 r4=0x80000000
    ssat r0, #8, r1
    ssat r5, #8, r2
    ssat r6, #8, r3
    ssat r7, #32, r3, lsl #1
    usat r8, #0, r1
    usat r9, #31, r4
    mrs r10, apsr
== ssat16_forms arm r1=0xff000100 r2=0x8000ffff
    ssat16 r0, #8, r1
    ssat16 r3, #16, r1
    usat16 r4, #15, r2
    usat16 r5, #0, r1
    mrs r6, apsr
== adr_thumb_forms thumb
    nop
    adr r0, 1f
    sub r1, pc, #8
    .balign 4
1:  nop
== bitfield_forms arm r1=0xf0000000 r2=0x12345678 r3=0xabcdef01 r4=0xffffffff
    ubfx r0, r1, #28, #4
    sbfx r5, r2, #2, #3
    ubfx r6, r2, #16, #16
    sbfx r7, r3, #0, #8
    bfi r3, r3, #8, #4
    bfc r4, #4, #1
    ubfx r8, r2, #8, #16
== reverse_forms arm r1=1 r2=0x11223344 r3=0x000080ff
    rbit r0, r1
    rev16 r4, r2
    revsh r5, r3
    rev r6, r2
== clz_forms arm r1=0 r2=1 r3=0x80000000 r4=0x7fffffff
    clz r0, r1
    clz r5, r2
    clz r6, r3
    clz r4, r4
== movt_pkh arm r1=0x1234 r2=0xaaaabbbb r3=0xccccdddd
    movt r1, #0x5678
    pkhbt r0, r2, r3, lsl #16
    pkhtb r3, r2, r3, asr #16
== mrs_after_compare arm r0=5 r1=5
    cmp r0, r1
    mrs r2, apsr
== msr_forms arm r1=0xf8000000 r2=0x00050000
    msr apsr_nzcvq, r1
    mrs r3, apsr
    msr apsr_g, r2
    mrs r4, apsr
    msr apsr_nzcvq, #0x20000000
    mrs r5, apsr
== vfp_block_transfers arm r0=@0x100 d8=0x1111222233334444 d9=0x5555666677778888 d1=0x0123456789abcdef
    vpush {d8-d9}
    vpop {d10-d11}
    vldmia r0!, {s0-s2}
    vstr d1, [r0, #-8]
== vldr_thumb_literal thumb
    nop
    vldr d0, [pc, #8]
    b 1f
    .balign 4
    .word 0x11111111, 0x22222222, 0x33333333, 0x44444444, 0x55555555
1:  nop
== loop_header_edge_capture arm r0=3 r1=0
    subs r0, r0, #0
1:  movne r1, #1
    subs r0, r0, #1
    bne 1b
== cond_add_sub_imm arm r0=5 r1=7 r2=0x80000000 r3=1 r4=10 r5=20
    cmp r0, r1
    addlo r4, r4, #1
    addhs r5, r5, #1
    subls r6, r4, #3
    addhi r7, r5, #0x100
    addge r8, r4, #2
    sublt r9, r5, #2
    cmp r2, r3
    addvs r10, r4, #4
    addvc r11, r5, #4
    addgt r12, r0, #1
    addle r0, r0, #0xff000000
    addmi r1, r1, #8
    addpl r2, r2, #8
== cond_add_imm_loop arm r0=0 r1=0 r2=0 r3=16
1:  eor r4, r3, r3, lsr #1
    tst r4, #1
    addne r0, r0, #1
    addeq r1, r1, #1
    subs r3, r3, #1
    addcs r2, r2, #3
    bne 1b
== cond_add_imm_thumb_it thumb r0=3 r1=3 r2=1 r3=2
    cmp r0, r1
    ite eq
    addeq r2, #5
    subne r3, #5
    cmp r2, r3
    itt gt
    addgt.w r2, r2, #0x400
    subgt r3, r2, #1
== shift_imm_carry_arm arm r1=0x80000001 r2=0x40000000 r3=0 apsr=0x30000000
    movs r4, r1, lsr #1
    adc r5, r3, r3
    movs r6, r1, lsl #1
    movhi r7, #1
    movls r7, #2
    movs r8, r1, asr #32
    addcs r9, r3, #4
    movvs r10, #1
    movs r11, r2, lsr #32
    adc r12, r3, #0
    movs r0, r2, lsl #2
    movls r3, #7
== shift_imm_carry_thumb thumb r1=0x80000001 r2=0x40000000 r3=0 apsr=0x10000000
    lsrs r4, r1, #1
    it cs
    movcs r5, #1
    lsls r6, r1, #1
    ite hi
    movhi r7, #1
    movls r7, #2
    asrs r0, r1, #32
    adc r3, r3, #0
    asrs.w r8, r2, #30
    it cc
    movcc r9, #3
    lsrs.w r10, r2, #32
    ite eq
    moveq r11, #1
    movne r11, #2
    lsls r0, r2, #2
    it vs
    movvs r12, #1
== shift_imm_carry_kept_by_logical thumb r0=3 r1=6 r2=0 apsr=0x00000000
    lsrs r3, r0, #1
    ands r4, r1, #0xf
    it cs
    addcs r2, r2, #1
    tst r1, r1
    adc r2, r2, #0
    lsrs r3, r1, #1
    ands r4, r1, #1
    adc r2, r2, #16
== shift_imm_carry_join thumb r0=5 r1=0 r2=0
    lsrs r3, r0, #1
    bcc 1f
    adds r1, r1, #0
    lsls r3, r0, #31
1:  adc r2, r2, #0
    it cs
    movcs r1, #9
== shift_imm_carry_crc_loop thumb r0=0x1234 r1=0xa001 r2=16
1:  lsrs r0, r0, #1
    it cs
    eorcs r0, r0, r1
    subs r2, #1
    bne 1b
== shift_imm_carry_crc_loop_arm arm r0=0xbeef r1=0xa001 r2=16
1:  movs r0, r0, lsr #1
    eorcs r0, r0, r1
    subs r2, r2, #1
    bne 1b
== shift_reg_carry_edges thumb r1=0x80000001 r2=0 r3=32 r4=33 r5=256 r6=1 r7=0 apsr=0x20000000
    lsrs.w r8, r1, r2
    adc r7, r7, #0
    lsls.w r8, r1, r3
    adc r7, r7, r7
    lsrs.w r8, r1, r4
    adc r7, r7, r7
    asrs.w r8, r1, r4
    adc r7, r7, r7
    rors.w r8, r1, r5
    adc r7, r7, r7
    rors.w r8, r1, r3
    adc r7, r7, r7
    lsrs r1, r6
    adc r7, r7, r7
== shift_reg_carry_edges_arm arm r1=0x80000001 r2=0 r3=32 r4=33 r5=256 r6=1 r7=0 apsr=0x20000000
    movs r8, r1, lsr r2
    adc r7, r7, #0
    movs r8, r1, lsl r3
    adc r7, r7, r7
    movs r8, r1, lsr r4
    adc r7, r7, r7
    movs r8, r1, asr r4
    adc r7, r7, r7
    movs r8, r1, ror r5
    adc r7, r7, r7
    movs r8, r1, ror r3
    adc r7, r7, r7
    movs r8, r1, ror #4
    adc r7, r7, r7
    movs r8, r1, rrx
    adc r7, r7, r7
    movs r8, r6, ror r6
    adc r7, r7, r7
== rrx_operand_keeps_carry arm r0=1 r1=2 r2=3 apsr=0x20000000
    tst r0, r0
    add r3, r1, r2, rrx
    adc r4, r1, #0
    movcs r5, #1
== rrx_operand_keeps_carry_thumb thumb r0=1 r1=2 r2=3 apsr=0x20000000
    tst r0, r0
    add.w r3, r1, r2, rrx
    adc r4, r1, #0
    it cs
    movcs r5, #1
== cond_logical arm r0=5 r1=7 r2=0xf0f0 r3=0x80000000 r4=0x1234 r5=0xff00 r6=0x11 r7=0x2200 r8=0x330000 r9=0xffff r10=0x5aa5 r11=0x77
    cmp r0, r1
    eorlo r4, r4, r5
    cmp r0, r1
    orrhs r6, r7, r8
    cmp r0, r1
    andls r9, r2, r9
    cmp r0, r1
    bicgt r10, r10, #0xff
    cmp r0, r1
    eorle r11, r11, #0x80000001
    cmp r3, r0
    orrmi r12, r4, r5
    cmp r3, r0
    andpl r0, r0, #3
    cmp r3, r0
    biclt r1, r1, r2
    cmp r3, r0
    eorge r2, r2, r2
    cmp r3, r0
== cond_logical_flags_live arm r0=3 r1=9 r4=0x100 r5=0x11 r6=0x22 r7=0x44 r8=1
    cmp r0, r1
    eorcc r4, r4, r5
    orrcs r6, r6, r7
    andcc r7, r7, r5
    addcc r8, r8, #1
    movcs r9, #7
== cond_logical_loop arm r0=8 r3=0xb5 r6=0xa001 r1=0x13
1:  movs r3, r3, lsr #1
    eorcs r3, r3, r6
    tst r3, #4
    orrne r1, r2, r3
    cmp r1, r3
    biceq r1, r1, #0x100
    subs r0, r0, #1
    bne 1b
== cond_extend arm r0=2 r1=0 r2=0 r3=0x1ff80 r4=0x12345678 r5=0 r6=0xabcd8001 r8=0xfedc9876
    cmp r0, #1
    uxthne r1, r8
    cmp r0, #1
    sxtbeq r2, r3
    cmp r0, #1
    uxtbgt r4, r4
    cmp r0, #1
    sxthle r5, r6
    cmp r0, #1
    sxthgt r7, r6
    cmp r0, #1
    uxtbne r8, r3
    cmp r0, #1
== cond_extend_loop arm r0=0x5a r1=0xffff r3=0x6b r12=0x4002 r7=8
1:  eor r2, r3, r1
    lsr r1, r1, #1
    eor r8, r1, r12
    tst r2, #1
    lsr r3, r3, #1
    uxthne r1, r8
    subs r7, r7, #1
    bne 1b
== cond_logical_thumb_it thumb r0=4 r1=4 r2=0x0f r3=0xf0 r4=0x0f r5=0x0ff0 r6=0x3c r7=0x5555
    cmp r0, r1
    it eq
    eoreq r2, r3
    cmp r0, r1
    it ne
    bicne r4, r5
    cmp r0, r1
    it eq
    orreq.w r6, r6, r7
    cmp r0, r1
    it eq
    andeq.w r3, r3, #0xff00
    cmp r2, r4
    it hi
    ornhi r5, r6, r7
    cmp r2, r4
    ittt hi
    uxthhi r7, r4
    sxtbhi r1, r2
    bichi r0, r0, #4
    cmp r2, r4
    it ls
    eorls r0, r0, #0x1000
    cmp r0, r4
== cond_logical_lr_source thumb r0=6 r3=0xb5 r4=0x70
    mov r12, lr
    movw lr, #0xa001
1:  lsrs r3, r3, #1
    it cs
    eorcs.w r3, r3, lr
    cmp r3, r4
    ite hi
    andhi.w r5, lr, r3
    uxthls r5, lr
    subs r0, r0, #1
    bne 1b
    mov lr, r12

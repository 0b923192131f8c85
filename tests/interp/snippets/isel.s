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

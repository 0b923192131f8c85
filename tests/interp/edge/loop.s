// Snippets that the interpreter-loop tests (interp_loop_test) run with their
// own checks.
== hot_loop arm r0=50
1:  subs r0, r0, #1
    bne 1b
== syscall_svc arm
    mov r7, #4
    svc #0
    mov r1, #1
@want r1=1 r7=4
== trap_svc thumb
    svc #0x0e
    movs r1, #1
@want r1=1
== kernel_helper_call arm
    push {lr}
    movw r0, #0x0fe0
    movt r0, #0xffff
    blx r0
    mov r1, #1
    pop {pc}
@want r1=1
== kernel_helper_unknown arm
    movw r0, #0x0f00
    movt r0, #0xffff
    bx r0
== sub_pc_to_cmpxchg arm r3=0xffff0fff
    sub pc, r3, #63
== branches_then_trap arm
    b 1f
    nop
1:  b 2f
    nop
2:  svc #10
== condition_history arm r0=0
    cmp r0, #0
    moveq r1, #1
    movne r2, #1
@want r1=1
== bxj_not_executed arm
    .inst 0xe12fff20
== ldr_align_check arm r1=@0x101
@set alignCheck=1
    ldrb r2, [r1]
    ldr r0, [r1]
== ldrd_misaligned_align_check arm r1=@0x102
@set alignCheck=1
    ldrd r2, r3, [r1]
== ldm_misaligned_align_check arm r1=@0x102
@set alignCheck=1
    ldm r1, {r2, r3}
== ldrd_misaligned_no_alignment_bytes arm r1=@0x102
@set alignStrict=0
    ldrd r2, r3, [r1]
== ldm_rounded_down_no_alignment_bytes arm r1=@0x102
@set alignStrict=0
    ldm r1, {r2, r3}
@want r2=0x7a55300b r3=0x0ee9c49f
== thumb_mcr_unsupported thumb
    mcr p15, 0, r0, c13, c0, 2
== cps_reported arm
    cpsie i
@want sig=4
== mrc_midr_reported arm
    mrc p15, 0, r0, c0, c0, 0
@want sig=4
== exclusive_counter arm r0=@0x800 r3=20000
1:  ldrex r1, [r0]
    add r1, r1, #1
    strex r2, r1, [r0]
    cmp r2, #0
    bne 1b
    subs r3, r3, #1
    bne 1b
== exclusive_counter_thumb thumb r0=@0x800 r3=20000
1:  ldrex r1, [r0]
    adds r1, #1
    strex r2, r1, [r0]
    cmp r2, #0
    bne 1b
    subs r3, #1
    bne 1b

// Instruction-selection cases that leave the unit, call host code or need
// a unit setting, for the golden IR text only (tests/unit/golden/
// isel_edge_isel_unit.txt); they are not run. '@set' gives the unit
// setting (fixedmxcsr, fpused) or turns the first branch into a recognised
// library call (libcall=SLOT) or the call of a resolved trampoline
// (trampoline=ADDRESS index=N).
== bl_outside_unit arm
    bl .+0x100000
    bl .+0x101000
== blx_immediate_outside arm
    blx .+0x100000
== thumb_blx_outside thumb
    blx .+0x100000
== exit_under_fixed_mxcsr arm
    mov r0, #1
@set fixedmxcsr=1
== bx_lr_lookup thumb
    bx lr
== ldm_writeback_base_in_list arm
    ldmia r0!, {r0, r1}
== svc_linux_call arm r7=4
    adds r0, r1, r2
    svc #0
    mov r1, #1
== svc_immediate_two thumb
    svc #2
    movs r1, #1
== svc_library_trap_unresolved thumb
    svc #0x0e
== svc_xa_call arm
    svc #0x19
== trampoline_call_arm arm
    bl .+0x100000
    mov r1, r0
@set trampoline=0x50000000 index=7
== trampoline_call_thumb thumb
    bl .+0x100000
    movs r1, r0
@set trampoline=0x50000000 index=7
== trampoline_tail_thumb thumb
    b.w .+0x100000
@set trampoline=0x50000000 index=3
== trampoline_call_with_vector_state arm
    bl .+0x100000
@set trampoline=0x50000000 index=7 fpused=1
== ldrex_sp_base arm
    ldrex r0, [sp]
== ldrex_into_sp arm
    ldrex sp, [r0]
== strexd_pair arm
    strexd r4, r2, r3, [r0]
== ldrex_thumb_offset thumb
    cmp r2, r3
    ldrex r0, [r1]
    strex r4, r0, [r1, #4]
    it ne
    movne r5, #1
== strexb_after_flags arm
    cmp r2, r3
    strexb r4, r5, [r6]
    movne r7, #1
== swp_forms arm
    swp r0, r1, [r2]
    swpb r3, r3, [r4]
== mrc_tls_and_barrier arm
    mrc p15, 0, r0, c13, c0, 3
    mcr p15, 0, r0, c7, c10, 5
    dmb ish
== mrc_to_apsr arm
    mrc p15, 0, APSR_nzcv, c13, c0, 3
    moveq r1, #1
== kuser_cmpxchg arm
    nop
    moveq r3, #1
@set pseudo=676
== memory_compare_branch arm
    nop
    mov r1, #1
    mov r2, #2
@set pseudo=678 kind0=0x30100000 kind1=5
== libcall_uidiv_thumb thumb
    bl .+0x100000
    movs r2, r0
@set libcall=12
== libcall_uidiv_tail thumb
    b.w .+0x100000
@set libcall=12
== libcall_uidivmod arm
    bl .+0x100000
    mov r2, r0
@set libcall=13
== libcall_idiv arm
    bl .+0x100000
@set libcall=14
== libcall_idivmod arm
    bl .+0x100000
    add r2, r0, r1
@set libcall=15
== libcall_aeabi_memset arm
    bl .+0x100000
@set libcall=9
== libcall_memcpy_with_vector_state arm
    bl .+0x100000
@set libcall=0 fpused=1
== libcall_read_tp arm
    bl .+0x100000
@set libcall=11
== libcall_fadd arm
    bl .+0x100000
@set libcall=16
== libcall_drsub arm
    bl .+0x100000
@set libcall=24
== libcall_d2f arm
    bl .+0x100000
@set libcall=27
== libcall_dmul_chain arm
    bl .+0x100000
    mov r2, r4
    mov r3, r5
    bl .+0x100000
    mov r2, r0
    mov r3, r1
    bl .+0x100000
    mov r0, r6
    bl .+0x100000
@set libcall=25
== libcall_cfcmple arm
    bl .+0x100000
    moveq r2, #1
@set libcall=36
== libcall_fcmpge arm
    bl .+0x100000
@set libcall=47
== libcall_llsl arm
    bl .+0x100000
@set libcall=50
== libcall_sqrt arm
    bl .+0x100000
@set libcall=53
== libcall_sin arm
    bl .+0x100000
    mov r2, r0
@set libcall=58
== libcall_atomic_cmpxchg arm
    cmp r4, r5
    bl .+0x100000
    movne r6, #1
@set libcall=54
== libcall_atomic_inc arm
    bl .+0x100000
@set libcall=56
== libcall_atomic_swap arm
    bl .+0x100000
@set libcall=57
== too_many_exits arm
    bl .+0x100000
    bl .+0x100010
    bl .+0x100020
    bl .+0x100030
    bl .+0x100040
    bl .+0x100050
    bl .+0x100060
    bl .+0x100070
    bl .+0x100080
    bl .+0x100090
    bl .+0x1000a0
    bl .+0x1000b0
    bl .+0x1000c0
    bl .+0x1000d0
    bl .+0x1000e0
    bl .+0x1000f0
    bl .+0x100100
    bl .+0x100110
    bl .+0x100120
    bl .+0x100130
    bl .+0x100140
    bl .+0x100150
    bl .+0x100160
== libcall_fadd_at_routine arm
    nop
@set pseudo=670 kind0=0x70000010

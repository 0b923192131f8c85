// Instruction-selection cases that leave the unit, call host code or need
// a unit setting, for the golden IR text only (tests/unit/golden/
// isel_edge_isel_unit.txt); they are not run. '@set' gives the unit
// setting (fixedmxcsr) or turns the first branch into a recognised
// library call (libcall=SLOT) or the call of a resolved trampoline
// (trampoline=ADDRESS index=N).
== bl_outside_unit arm
    bl 0x40000000
    bl 0x40001000
== blx_immediate_outside arm
    blx 0x40000000
== thumb_blx_outside thumb
    blx 0x40000000
== exit_under_fixed_mxcsr arm
    mov r0, #1
@set fixedmxcsr=1
== bx_lr_lookup thumb
    bx lr
== ldm_writeback_base_in_list arm
    ldmia r0!, {r0, r1}

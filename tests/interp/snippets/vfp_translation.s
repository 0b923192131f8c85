// VFP cases where inline SSE code and the ARM rules part: the snippets that
// translated VFP code must finish exactly as the interpreter does (results,
// FPSCR cumulative flags included).
//
// NaN results: the default NaN under DN and for invalid operations, else
// the first signalling NaN quieted, else the first quiet one, in the
// instruction's operand order (also where the destination is an operand).
== nan_first_signalling_quieted arm s1=0x7fc00001 s2=0x7f800002
    vadd.f32 s0, s1, s2
    vmul.f32 s3, s1, s2
== nan_order_with_dest_as_operand arm s0=0x7f800003 s1=0x7fc00004 d2=0x7ff8000000000005 d3=0x7ff0000000000006
    vadd.f32 s0, s1, s0
    vmul.f64 d3, d2, d3
== nan_invalid_gives_default arm s1=0x7f800000 s2=0xff800000 d2=0xbff0000000000000
    vadd.f32 s0, s1, s2
    vsqrt.f64 d3, d2
// The destination as an operand that gives a NaN, infinite or default-NaN
// result (the slow path reads the operand, not the result).
== special_operand_is_dest arm s0=0x7f800001 s1=0x3f800000 d1=0x7ff0000000000000 s4=0xbf800000 s5=0x40000000 s6=0x00000000 d4=0x7ff8000000000007 d5=0x3ff0000000000000
    vmla.f32 s0, s0, s1
    vsub.f64 d1, d1, d1
    vsqrt.f32 s4, s4
    vdiv.f32 s5, s5, s6
    vnmls.f64 d5, d4, d5
== nan_default_under_dn thumb fpscr=0x02000000 s1=0x7fc00001 s2=0x3f800000 s4=0x7f800001
    vsub.f32 s0, s2, s1
    vmla.f32 s3, s4, s2
//
// Denormal inputs: IDC only for an input flushed under FZ; nothing without
// FZ; a result flushed under FZ raises UFC without IXC.
== denormal_input_no_fz arm s1=0x00000010 s2=0x3f800000
    vadd.f32 s0, s1, s2
    vcmp.f32 s1, s2
== denormal_input_flushed_fz arm fpscr=0x01000000 s1=0x00000010 s2=0x3f800000 d2=0x0000000000000001
    vadd.f32 s0, s1, s2
    vcvt.f64.f32 d0, s1
    vcmp.f64 d2, #0
== flushed_result_ufc_only thumb fpscr=0x01000000 s1=0x00800001 s2=0x3f000000
    vmul.f32 s0, s1, s2
// Denormal operands without FZ whose results are normal numbers: computed
// inline (SSE raises DE there, which is no IDC), so VMRS must read no IDC.
== denormal_operands_normal_results_no_idc arm s1=0x00000010 s2=0x71800000 s3=0x0d800000 s4=0x3f800000 d2=0x0000000000000001 d3=0x7e70000000000000
    vmul.f32 s0, s1, s2
    vdiv.f32 s5, s1, s3
    vsqrt.f32 s6, s1
    vmla.f32 s4, s1, s2
    vmul.f64 d4, d2, d3
    vnmul.f64 d5, d3, d2
    vmrs r0, fpscr
// Multiply-accumulate products without FZ: a zero or denormal product is
// an ordinary addend; one that rounds up to the smallest normal was tiny
// before rounding (UFC).
== mac_product_zero_denormal_or_rounded_to_min_normal arm s0=0x3f800000 s1=0x00000010 s2=0x3f000000 s3=0x00000000 s4=0x3f800000 s5=0x007fffff s6=0x3f800001 s7=0x40000000
    vmla.f32 s4, s3, s2
    vmrs r0, fpscr
    vmls.f32 s0, s1, s2
    vmrs r1, fpscr
    vnmla.f32 s7, s5, s6
    vmrs r2, fpscr
== mac_product_f64_rounded_to_min_normal thumb d0=0x3ff0000000000000 d1=0x000fffffffffffff d2=0x3ff0000000000001 d3=0x4000000000000000
    vmla.f64 d3, d0, d0
    vmrs r0, fpscr
    vnmls.f64 d0, d1, d2
    vmrs r1, fpscr
// Zero results stay inline where they are ARM's, flags included: x + -x,
// x - x (-0 rounding towards minus infinity), products and quotients of a
// zero, multiply-accumulates that cancel, the zeros in every sign
// combination, with FZ off and on. Under FZ a sum, product or quotient
// that is flushed to zero raises UFC without IXC; a product flushed inside
// a multiply-accumulate does so too, though the sum is normal.
== zero_results_exact_each_mode arm fpscr=0x00800000 s1=0x3fc00000 s2=0xbfc00000 s3=0x40100000 s4=0x00000000 s5=0x80000000 d8=0x3ff8000000000000 d9=0x4002000000000000 d10=0x8000000000000000
    vadd.f32 s6, s1, s2
    vsub.f32 s7, s1, s1
    vmul.f32 s8, s5, s1
    vdiv.f32 s9, s4, s2
    vmls.f32 s3, s1, s1
    vnmul.f32 s10, s4, s4
    vsub.f64 d13, d8, d8
    vnmls.f64 d9, d8, d8
    vmla.f64 d10, d10, d8
    vsqrt.f64 d14, d10
    vmrs r0, fpscr
== zero_results_exact_under_fz thumb fpscr=0x01800000 s1=0x3fc00000 s2=0xbfc00000 s3=0x40100000 s4=0x00000000 s5=0x80000000 d8=0x3ff8000000000000 d9=0x4002000000000000 d10=0x8000000000000000
    vadd.f32 s6, s1, s2
    vsub.f32 s7, s1, s1
    vmul.f32 s8, s5, s1
    vdiv.f32 s9, s4, s2
    vmls.f32 s3, s1, s1
    vnmul.f32 s10, s4, s4
    vsub.f64 d13, d8, d8
    vnmls.f64 d9, d8, d8
    vmla.f64 d10, d10, d8
    vsqrt.f64 d14, d10
    vmrs r0, fpscr
== zero_results_flushed_under_fz arm fpscr=0x01000000 r7=0x01000000 s1=0x00c00000 s2=0x00800000 s3=0x0d800000 s4=0x3fc00000 s5=0x80800000 d8=0x0018000000000000 d9=0x0010000000000000 d10=0x3ff8000000000000
    vsub.f32 s6, s1, s2
    vmrs r0, fpscr
    vmsr fpscr, r7
    vadd.f32 s7, s1, s5
    vmrs r1, fpscr
    vmsr fpscr, r7
    vmla.f32 s4, s3, s3
    vmrs r2, fpscr
    vmsr fpscr, r7
    vdiv.f32 s8, s2, s4
    vmrs r3, fpscr
    vmsr fpscr, r7
    vsub.f64 d13, d8, d9
    vmrs r4, fpscr
    vmsr fpscr, r7
    vnmls.f64 d10, d9, d9
    vmrs r5, fpscr
// Conversions between the precisions: a zero converts inline and exactly
// (no flag), under FZ too; a double that narrows to zero under FZ is
// flushed (UFC without IXC).
== zero_conversions_exact_or_flushed arm fpscr=0x01000000 s0=0x80000000 d1=0x0000000000000000 d2=0x8000000000000000 d3=0x36a0000000000000
    vcvt.f64.f32 d8, s0
    vcvt.f32.f64 s18, d1
    vcvt.f32.f64 s19, d2
    vmrs r0, fpscr
    vcvt.f32.f64 s20, d3
    vmrs r1, fpscr
// IDC raised under FZ stays set across a write that clears FZ and keeps
// it, reads back as written without FZ, and is not raised again by a
// denormal operand once a write has cleared it.
== idc_kept_across_fz_writes thumb fpscr=0x01000000 s1=0x00000010 s2=0x3f800000 s3=0x71800000
    vadd.f32 s0, s1, s2
    vmrs r0, fpscr
    bic r1, r0, #0x01000000
    vmsr fpscr, r1
    vmul.f32 s4, s1, s3
    vmrs r2, fpscr
    movs r3, #0x80
    vmsr fpscr, r3
    vmrs r4, fpscr
    movs r3, #0
    vmsr fpscr, r3
    vmul.f32 s5, s1, s3
    vmrs r5, fpscr
//
// Compares: a VCMP whose result nothing reads still raises IOC for a
// signalling NaN, VCMPE for any NaN.
== vcmp_dead_result_raises_ioc arm s0=0x7f800001 s1=0x3f800000
    vcmp.f32 s0, s1
== vcmpe_quiet_nan_raises_ioc arm s0=0x7fc00000 s1=0x3f800000
    vcmpe.f32 s0, s1
    vmrs APSR_nzcv, fpscr
//
// Integer conversions: an unsigned one of a value that rounds below 0 gives
// 0 with IOC only; VCVTR.U32.F64 rounds ties to even above 2^31.
== vcvt_unsigned_below_zero arm s1=0xbf333333 s2=0xbe99999a d2=0xbff0000000000000
    vcvtr.u32.f32 s0, s1
    vcvtr.u32.f32 s3, s2
    vcvt.u32.f64 s4, d2
== vcvtr_u32_f64_ties_to_even arm d1=0x41e0000000100000 d2=0x41e0000000300000 d3=0x41efffffffffffff
    vcvtr.u32.f64 s0, d1
    vcvtr.u32.f64 s1, d2
    vcvtr.u32.f64 s2, d3
// Truncating unsigned conversions of values just below 2^31 give 2^31 - 1
// (in translated code the part above 2^31 - 1 went through the subtraction
// of 2^31, whose truncation toward zero rounds up).
== vcvt_u32_just_below_two_pow_31 thumb d1=0x41dfffffffe00000 d2=0x41dffffffff00000 s6=0x4f000000 d4=0x41e0000000000000
    vcvt.u32.f64 s0, d1
    vcvt.u32.f64 s1, d2
    vcvt.u32.f32 s2, s6
    vcvt.u32.f64 s3, d4
== vcvt_s32_limits thumb s1=0x4f32d05e s2=0xcf32d05e s3=0x7fc00000 d2=0x41dfffffffc00000
    vcvt.s32.f32 s0, s1
    vcvt.s32.f32 s4, s2
    vcvt.s32.f32 s5, s3
    vcvt.s32.f64 s6, d2
//
// VMSR keeps every exception masked: enabling them raises no trap, and
// VMRS reads the enables as 0.
== vmsr_enables_ignored arm r0=0x00009f00 s1=0x3f800000 s2=0x00000000
    vmsr fpscr, r0
    vdiv.f32 s0, s1, s2
    vmrs r1, fpscr
//
// A block whose VFP instruction splits it and which ends in a call of a
// routine that already has a translation: the unit leaves for the routine
// (the split's continuation took the call to the next instruction, so the
// routine did not run). With a hot threshold of 1 the routine is
// translated at its second call (a unit too long to be taken into the
// caller's) and the loop body at its second pass.
== call_after_split_to_translated_routine thumb r0=0 r1=0 r12=3 s0=0x3f800000
    bl 5f
    bl 5f
3:  vcvt.f64.f32 d7, s0
    bl 5f
    subs r12, r12, #1
    bne 3b
    b 9f
5:  adds r0, r0, #1
    .rept 26
    add r1, r1, r0
    .endr
    bx lr
9:  movw lr, #0xf010
    movt lr, #0x3000

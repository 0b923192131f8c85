// VFP snippets with their floating-point state: 'fpscr=', 'dN=' and 'sN='
// set it before the case, and the FPSCR and D0-D31 are compared after it.
//
// Fixed point to floating point rounds to nearest whatever FPSCR.RMode
// says; to fixed point rounds toward zero. Integer to floating point
// follows FPSCR.RMode.
== vcvt_fixed_s32_to_f32_rz arm fpscr=0x00c00000 s0=0x7fffffff s1=0x7fffffff s2=0x00ffffff
    vcvt.f32.s32 s0, s0, #1
    vcvt.f32.s32 s1, s1, #31
    vcvt.f32.s32 s2, s2, #32
== vcvt_fixed_u32_to_f32_rp arm fpscr=0x00400000 s0=0xffffffff s1=0x80000001
    vcvt.f32.u32 s0, s0, #8
    vcvt.f32.u32 s1, s1, #3
== vcvt_fixed_s16_u16_to_f32_rm thumb fpscr=0x00800000 s0=0x00008001 s1=0xffff7fff s2=0x0000ffff
    vcvt.f32.s16 s0, s0, #15
    vcvt.f32.s16 s1, s1, #1
    vcvt.f32.u16 s2, s2, #16
== vcvt_fixed_to_f64_rz arm fpscr=0x00c00000 d0=0xffffffff d1=0x7fffffff d2=0x8001
    vcvt.f64.u32 d0, d0, #7
    vcvt.f64.s32 d1, d1, #32
    vcvt.f64.s16 d2, d2, #1
== vcvt_f32_to_fixed_rounds_toward_zero arm fpscr=0x00400000 s0=0x3fc00000 s1=0xbfc00000 s2=0x4f800000 s3=0x3f7fffff
    vcvt.s32.f32 s0, s0, #1
    vcvt.s16.f32 s1, s1, #2
    vcvt.u16.f32 s2, s2, #4
    vcvt.u32.f32 s3, s3, #1
== vcvt_integer_to_f32_follows_rmode arm fpscr=0x00c00000 s0=0x7fffffff s1=0xffffffff
    vcvt.f32.s32 s0, s0
    vcvt.f32.u32 s1, s1
//
// A result flushed to zero under FZ raises UFC and never IXC, whether UFC
// was set before or not.
== vcvt_f32_f64_tiny_flushed arm fpscr=0x01000000 d1=0x37a16c262777579c
    vcvt.f32.f64 s0, d1
== vcvt_f32_f64_tiny_flushed_ufc_set arm fpscr=0x01000008 d1=0x37a16c262777579c
    vcvt.f32.f64 s0, d1
== vmul_f32_tiny_flushed thumb fpscr=0x01000008 s1=0x00ffffff s2=0x3e800000
    vmul.f32 s0, s1, s2
== vdiv_f64_tiny_flushed arm fpscr=0x01c00000 d1=0x0010000000000001 d2=0x4000000000000000
    vdiv.f64 d0, d1, d2
//
// Underflow is detected before rounding: a result below the smallest normal
// that rounds to it raises UFC with IXC, and is flushed under FZ.
== vcvt_f32_f64_rounds_to_min_normal arm d1=0x380ffffff8000000
    vcvt.f32.f64 s0, d1
== vcvt_f32_f64_rounds_to_min_normal_fz arm fpscr=0x01000000 d1=0x380ffffff8000000
    vcvt.f32.f64 s0, d1
== vmul_f32_rounds_to_min_normal arm s1=0x3f7ffffe s2=0x00800001 s5=0xbf7ffffe
    vmul.f32 s0, s1, s2
    vnmul.f32 s4, s5, s2
== vmul_f32_rounds_to_min_normal_fz thumb fpscr=0x01000000 s1=0x3f7ffffe s2=0x00800001
    vmul.f32 s0, s1, s2
== vmul_f64_rounds_to_min_normal arm d1=0x3feffffffffffffe d2=0x0010000000000001
    vmul.f64 d0, d1, d2
== vdiv_f32_rounds_to_min_normal_rp arm fpscr=0x00400000 s1=0x00ffffff s2=0x40000000
    vdiv.f32 s0, s1, s2
== vmla_product_rounds_to_min_normal arm s0=0 s1=0x3f7ffffe s2=0x00800001
    vmla.f32 s0, s1, s2
== min_normal_exact_raises_nothing arm s1=0x3f800000 s2=0x00800000 s3=0x00800000 s4=0x00000001
    vmul.f32 s0, s1, s2
    vsub.f32 s5, s3, s4
//
// Short vectors: LEN and STRIDE from the FPSCR, banks of eight singles or
// four doubles, a second operand in the first bank used as a scalar.
== short_vector_f32_len4 arm fpscr=0x00030000 s16=0x3f800000 s17=0x40000000 s18=0x40400000 s19=0x40800000 s24=0x3f800000 s25=0x3f800000 s26=0x3f800000 s27=0x3f800000 s0=0x41200000
    vadd.f32 s8, s16, s24
    vmul.f32 s12, s16, s0
    vadd.f32 s4, s16, s24
== short_vector_f64_stride2 arm fpscr=0x00310000 d4=0x3ff0000000000000 d6=0x4000000000000000 d8=0x4008000000000000 d10=0x4010000000000000
    vmul.f64 d6, d6, d6
    vadd.f64 d10, d8, d4
== short_vector_one_source_wraps thumb fpscr=0x00070000 s8=0xbf800000 s9=0xc0000000 s10=0xc0400000 s11=0xc0800000 s12=0xc0a00000 s13=0xc0c00000 s14=0xc0e00000 s15=0xc1000000
    vabs.f32 s13, s9
    vneg.f32 s0, s8

// The ARM opcode id of every Thumb Advanced SIMD id: one decode row of
// each instruction set per instruction, and the lowering routines tell
// instructions apart by the ARM id (simdArmId). Pairs {Thumb, ARM}, from
// the "twin" rows of interp/decode/decode_rows.txt (a test compares them).
#pragma once

#include "runtime/types.h"

struct SimdTwinRow {
  u16 thumb;
  u16 arm;
};

constexpr SimdTwinRow kSimdTwinRows[] = {
    {886, 488},  // VMLA (floating-point)
    {888, 489},  // VMLS (floating-point)
    {894, 484},  // VADD (floating-point)
    {896, 485},  // VSUB (floating-point)
    {924, 436},  // VHADD
    {925, 437},  // VQADD
    {926, 438},  // VRHADD
    {927, 439},  // VAND (register)
    {928, 440},  // VBIC (register)
    {929, 441},  // VORR (register)
    {930, 534},  // VMOV (register)
    {931, 442},  // VORN (register)
    {932, 449},  // VHSUB
    {933, 450},  // VQSUB
    {934, 451},  // VCGT (register)
    {935, 452},  // VCGE (register)
    {936, 455},  // VSHL (register)
    {937, 456},  // VQSHL (register)
    {938, 457},  // VRSHL
    {939, 458},  // VQRSHL
    {940, 461},  // VMAX (integer)
    {941, 462},  // VMIN (integer)
    {942, 463},  // VABD (integer)
    {943, 464},  // VABA
    {944, 467},  // VADD (integer)
    {945, 469},  // VTST
    {946, 471},  // VMLA (integer)
    {947, 472},  // VMLS (integer)
    {948, 473},  // VMUL (integer)
    {949, 474},  // VMUL (polynomial)
    {950, 477},  // VPMAX (integer)
    {951, 478},  // VPMIN (integer)
    {952, 479},  // VQDMULH
    {953, 481},  // VPADD (integer)
    {954, 509},  // VMOV (immediate, cmode 0xx0)
    {955, 510},  // VMOV (immediate, cmode 10x0)
    {956, 508},  // VMVN (immediate, cmode 110x)
    {957, 512},  // VMOV (immediate, 64-bit elements)
    {958, 511},  // VMOV (immediate, cmode 11xx)
    {959, 513},  // VORR (immediate, cmode 0xx1)
    {960, 514},  // VORR (immediate, cmode 10x1)
    {961, 506},  // VMVN (immediate, cmode 0xx0)
    {962, 507},  // VMVN (immediate, cmode 10x0)
    {963, 515},  // VBIC (immediate, cmode 0xx1)
    {964, 516},  // VBIC (immediate, cmode 10x1)
    {965, 519},  // VSHR
    {966, 520},  // VSRA
    {967, 521},  // VRSHR
    {968, 522},  // VRSRA
    {969, 524},  // VSHL (immediate)
    {970, 526},  // VQSHLU
    {971, 527},  // VQSHL (immediate)
    {972, 528},  // VSHRN
    {973, 529},  // VRSHRN
    {974, 530},  // VQSHRUN
    {975, 531},  // VQRSHRUN
    {976, 532},  // VQSHRN
    {977, 533},  // VQRSHRN
    {978, 535},  // VSHLL
    {979, 536},  // VMOVL
    {980, 537},  // VCVT (floating-point and fixed-point)
    {981, 540},  // VADDL
    {982, 541},  // VADDW
    {983, 542},  // VSUBL
    {984, 543},  // VSUBW
    {985, 544},  // VADDHN
    {986, 546},  // VABAL
    {987, 547},  // VSUBHN
    {988, 549},  // VABDL
    {989, 550},  // VMLAL
    {990, 551},  // VMLSL
    {991, 552},  // VQDMLAL
    {992, 553},  // VQDMLSL
    {993, 554},  // VMULL (integer)
    {994, 555},  // VQDMULL
    {995, 556},  // VMULL (polynomial)
    {996, 559},  // VMLA (scalar)
    {997, 560},  // VMLS (scalar)
    {998, 418},  // VEXT
    {999, 561},  // VMLAL (scalar)
    {1000, 562},  // VMLSL (scalar)
    {1001, 563},  // VQDMLAL (scalar)
    {1002, 564},  // VQDMLSL (scalar)
    {1003, 422},  // VTBX
    {1004, 565},  // VMUL (scalar)
    {1005, 566},  // VMULL (scalar)
    {1006, 567},  // VQDMULL (scalar)
    {1007, 423},  // VDUP (scalar)
    {1008, 568},  // VQDMULH (scalar)
    {1009, 569},  // VQRDMULH (scalar)
    {1018, 443},  // VEOR
    {1019, 444},  // VBSL
    {1020, 445},  // VBIT
    {1021, 446},  // VBIF
    {1022, 468},  // VSUB (integer)
    {1023, 470},  // VCEQ (register)
    {1024, 480},  // VQRDMULH
    {1025, 486},  // VPADD (floating-point)
    {1026, 487},  // VABD (floating-point)
    {1027, 490},  // VMUL (floating-point)
    {1028, 493},  // VCEQ (floating-point)
    {1029, 494},  // VCGE (floating-point)
    {1030, 495},  // VCGT (floating-point)
    {1031, 496},  // VACGE
    {1032, 497},  // VACGT
    {1033, 498},  // VMAX (floating-point)
    {1034, 499},  // VMIN (floating-point)
    {1035, 500},  // VPMAX (floating-point)
    {1036, 502},  // VRECPS
    {1037, 503},  // VRSQRTS
    {1038, 501},  // VPMIN (floating-point)
    {1039, 523},  // VSRI
    {1040, 525},  // VSLI
    {1041, 545},  // VRADDHN
    {1042, 548},  // VRSUBHN
    {1043, 578},  // VREV64
    {1044, 579},  // VREV32
    {1045, 580},  // VREV16
    {1046, 581},  // VPADDL
    {1047, 582},  // VCLS
    {1048, 583},  // VCLZ
    {1049, 584},  // VCNT
    {1050, 585},  // VMVN (register)
    {1051, 586},  // VPADAL
    {1052, 587},  // VQABS
    {1053, 588},  // VQNEG
    {1054, 591},  // VCGT (with zero)
    {1055, 592},  // VCGE (with zero)
    {1056, 593},  // VCEQ (with zero)
    {1057, 594},  // VCLE (with zero)
    {1058, 595},  // VCLT (with zero)
    {1059, 597},  // VABS
    {1060, 596},  // VNEG
    {1061, 600},  // VSWP
    {1062, 601},  // VTRN
    {1063, 602},  // VUZP
    {1064, 603},  // VZIP
    {1065, 604},  // VMOVN
    {1066, 605},  // VQMOVUN
    {1067, 606},  // VQMOVN
    {1068, 607},  // VSHLL (maximum shift)
    {1069, 608},  // VCVT (single to half)
    {1070, 609},  // VCVT (half to single)
    {1071, 612},  // VRECPE
    {1072, 613},  // VRSQRTE
    {1073, 614},  // VCVT (floating-point and integer)
    {1074, 421},  // VTBL
    {1075, 399},  // VDUP (core register)
    {1155, 631},  // VST1 (four registers)
    {1156, 632},  // VST1 (one or three registers)
    {1157, 633},  // VST1 (two registers)
    {1158, 634},  // VST2 (four registers)
    {1159, 635},  // VST2 (two registers)
    {1160, 636},  // VST3 (multiple structures)
    {1161, 637},  // VST4 (multiple structures)
    {1162, 638},  // VST1 (one lane, 8/16-bit)
    {1163, 639},  // VST1 (one lane, 32-bit)
    {1164, 640},  // VST2 (one lane, 8/16-bit)
    {1165, 641},  // VST2 (one lane, 32-bit)
    {1166, 642},  // VST3 (one lane, 8/16-bit)
    {1167, 643},  // VST3 (one lane, 32-bit)
    {1168, 644},  // VST4 (one lane, 8/16-bit)
    {1169, 645},  // VST4 (one lane, 32-bit)
    {1170, 648},  // VLD1 (four registers)
    {1171, 649},  // VLD1 (one or three registers)
    {1172, 650},  // VLD1 (two registers)
    {1173, 651},  // VLD2 (four registers)
    {1174, 652},  // VLD2 (two registers)
    {1175, 653},  // VLD3 (multiple structures)
    {1176, 654},  // VLD4 (multiple structures)
    {1177, 655},  // VLD1 (one lane, 8/16-bit)
    {1178, 656},  // VLD1 (one lane, 32-bit)
    {1179, 657},  // VLD1 (all lanes)
    {1180, 658},  // VLD2 (one lane, 8/16-bit)
    {1181, 659},  // VLD2 (one lane, 32-bit)
    {1182, 660},  // VLD2 (all lanes)
    {1183, 661},  // VLD3 (one lane, 8/16-bit)
    {1184, 662},  // VLD3 (one lane, 32-bit)
    {1185, 663},  // VLD3 (all lanes)
    {1186, 664},  // VLD4 (one lane, 8/16-bit)
    {1187, 665},  // VLD4 (one lane, 32-bit)
    {1188, 666},  // VLD4 (all lanes)
};

enum : u32 {
  kSimdThumbFirst = 886,
  kSimdThumbLast = 1188,
};

// The ARM id of an Advanced SIMD opcode id (itself for an ARM id).
u32 simdArmId(u32 id);

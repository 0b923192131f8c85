// neonExecute: the condition test, the dispatch of an Advanced SIMD opcode
// id to its handler (the handlers that run SSE float operations inside the
// flush-to-zero bracket; the integer ones and the float compares, estimates
// and half-precision conversions, which work on bit patterns, outside it),
// the cases executed here (bitwise register operations, VSWP, VMVN
// register, VDUP from a core register, the modified-immediate moves) and
// the rules that every handler shares: the undefined-instruction rule and
// the alignment fault of the element and structure transfers.
#include "interp/interp_step.h"
#include "interp/neon_ops.h"
#include "runtime/runloop.h"

namespace {

// Flush-to-zero, denormals-are-zero and rounding as the run has them (the
// guest's image), whatever bracket was open when an encoding was refused.
void restoreRunModes(const GuestCpuState* s) {
  // Only the flush, denormal and rounding bits come from mxcsrImage. The mask keeps the other live
  // bits, so exception flags already raised in the host register survive the reload.
  u32 modes = kNeonFlushMode | kMxRcMask;
  loadHostMxcsr((readHostMxcsr() & ~modes) | (s->mxcsrImage & modes));
}

}  // namespace

// Expects r15 to be already past the instruction, so subtracting length gives the instruction's
// own address: r15 = 0x8004 with length 4 gives 0x8000. The opcode is read again from guest memory
// to choose between SIGTRAP and SIGILL. Control does not come back to the caller, which is why
// handlers call this in the middle of their decoding without a return after it.
void neonUndefinedInstruction(GuestCpuState* s, u32 length) {
  u32 address = s->r[15] - length;
  bool breakpoint;
  if (s->isaState != kIsaThumb) {
    // The mask drops the condition field, so the breakpoint word matches under each condition:
    // 0xE7F001F0 becomes 0x07F001F0.
    breakpoint = (*(const volatile u32*)(uptr)address & 0x0FFFFFFF) == 0x07F001F0;
  } else {
    // Thumb code is read in halfwords because a 32-bit Thumb instruction may start at an address
    // that is only 2-byte aligned. The second halfword is read only when length is not 2.
    const volatile u16* h = (const volatile u16*)(uptr)address;
    breakpoint = length == 2 ? h[0] == 0xDE01 : (h[0] == 0xF7F0 && h[1] == 0xA000);
  }
  // This stores the address after the instruction, so it has to come before the next line moves
  // r15 back.
  currentRuntimeArea()->currentInsnAddr = s->r[15];
  s->r[15] = address;
  packFlags(s);
  // A refusal inside a float handler never gets back to the end of floatCase, so the modes that
  // bracket changed are put back here. For a handler outside the bracket this reloads the run's
  // own modes.
  restoreRunModes(s);
  // The SIGTRAP raise does not return, so the SIGILL below is reached only when the opcode is not
  // a breakpoint.
  if (breakpoint) raiseGuestSigtrap(address);
  raiseGuestSigill(address);
}

// r15 goes back to the transfer instruction, while SIGBUS is given the address passed by the
// caller. There is no mode restore as in neonUndefinedInstruction, because neonExecute dispatches
// the element and structure transfers outside the float bracket.
void neonAlignmentFault(GuestCpuState* s, u32 length, u32 address) {
  s->r[15] -= length;
  packFlags(s);
  raiseGuestSigbus(address);
}

namespace {

VM_INLINE void floatCase(NeonHandler* h, u32 id, const DecodeInfo* row, u32 w, const u32* frame, u32 length,
                         GuestCpuState* s) {
  // The return value is the MXCSR from before the switch. It is kept so that the last line can
  // rebuild the old modes and flags from it.
  u32 saved = setSimdFpMode(kNeonFlushMode);
  // If the handler refuses the encoding, control does not return here, and
  // neonUndefinedInstruction restores the modes instead.
  h(id, row, w, frame, length, s);
  // The handler left the instruction's own exception flags in MXCSR
  // (neonSetFloatFlags); the guest's flags from before it come back beside
  // them, and so do its flush-to-zero and denormals-are-zero modes.
  loadHostMxcsr(saved | (readHostMxcsr() & kMxFlagBits));
}

// VAND, VBIC, VORR, VORN, VEOR (register).
void bitwiseRegister(u32 id, u32 w, u32 length, GuestCpuState* s) {
  // A Q register is a pair of D registers starting at an even number, so with Q set an odd D
  // number in one of the three fields is undefined. The test precedes the register accesses, so a
  // refused encoding changes no register.
  if (neonQOdd(w, kNeonRegD | kNeonRegN | kNeonRegM)) neonUndefinedInstruction(s, length);
  u32 count = neonQ(w) + 1;
  u64 n[2], m[2];
  // Both sources are copied in full before the result is written, so the destination may be one of
  // them, as in VAND q0, q0, q1.
  neonReadRegs(s, fieldDn(w), count, n);
  neonReadRegs(s, fieldDm(w), count, m);
  u64 r[2];
  for (u32 i = 0; i < count; i++) {
    // Two ids select each operation. These work on whole 64-bit registers because bitwise results
    // do not depend on element size. With n = 0xC and m = 0xA, VBIC gives 0x4, and VORN gives 0xD
    // in the low four bits with all higher bits set.
    switch (id) {
      case 439: case 927: r[i] = n[i] & m[i]; break;
      case 440: case 928: r[i] = n[i] & ~m[i]; break;
      case 441: case 929: r[i] = n[i] | m[i]; break;
      case 442: case 931: r[i] = n[i] | ~m[i]; break;
      case 443: case 1018: r[i] = n[i] ^ m[i]; break;
      // neonExecute sends just the ten ids listed above, so an id added to its case list must be
      // added here too, or it ends in this fatal error.
      default: fatalInternalError();
    }
  }
  neonWriteRegs(s, fieldDd(w), count, r);
}

void swapRegisters(u32 w, u32 length, GuestCpuState* s) {
  // Besides the even-register rule, the size field must be zero, since the swap has no element
  // size.
  if (neonQOdd(w, kNeonRegD | kNeonRegM) || neonMiscSize(w) != 0) neonUndefinedInstruction(s, length);
  u32 count = neonQ(w) + 1;
  // Both operands are held in locals before either is written. Writing Dd first without the copy
  // would lose its old value. When Dd and Dm are the same register, the contents stay as they
  // were.
  u64 d[2], m[2];
  neonReadRegs(s, fieldDd(w), count, d);
  neonReadRegs(s, fieldDm(w), count, m);
  neonWriteRegs(s, fieldDd(w), count, m);
  neonWriteRegs(s, fieldDm(w), count, d);
}

void notRegister(u32 w, u32 length, GuestCpuState* s) {
  if (neonQOdd(w, kNeonRegD | kNeonRegM) || neonMiscSize(w) != 0) neonUndefinedInstruction(s, length);
  u32 count = neonQ(w) + 1;
  u64 m[2];
  neonReadRegs(s, fieldDm(w), count, m);
  // The complement needs no element size, so it runs once per D register: a source of 0 gives
  // 0xFFFFFFFFFFFFFFFF.
  for (u32 j = 0; j < count; j++) writeD(s, fieldDd(w) + j, ~m[j]);
}

// VDUP (core register): Q is bit 21, the D register bit 7 : bits 19-16
// (where the Vn field of other forms stands).
void duplicateCore(u32 w, const u32* frame, u32 length, GuestCpuState* s) {
  u32 q = bit(w, 21);
  u32 d = fieldDn(w);
  // The two bits form the index of the element size: 0 is 32 bits, 1 is 16, 2 is 8, and 3 is
  // undefined.
  u32 be = (bit(w, 22) << 1) | bit(w, 5);
  // The value 3 must be refused before the lookup, because kSize has only three entries.
  if ((q && (d & 1)) || be == 3) neonUndefinedInstruction(s, length);
  static const u8 kSize[3] = {32, 16, 8};
  // frame[2] holds the core register's value, of which only the low element is used. For
  // 0x12345678 with be = 1, each D register receives 0x5678567856785678.
  u64 v = neonReplicate(frame[2], kSize[be]);
  writeD(s, d, v);
  if (q) writeD(s, d + 1, v);
}

// The modified-immediate moves: VMOV, VMVN, VORR, VBIC (immediate).
enum ImmediateOp : u32 { kImmMove, kImmNot, kImmOr, kImmClear };

// Expands the immediate once to 64 bits, then applies it to one or two D registers. The caller
// derives op from the id, so the ids in one dispatch group differ only in their encoding, which is
// decoded here.
void modifiedImmediate(u32 id, u32 w, u32 op, u32 length, GuestCpuState* s) {
  u32 i = neonU(id, w);  // the immediate's top bit stands where U does
  // The eight bits are scattered over three fields. With i = 1, bits 18-16 = 2 and bits 3-0 = 5,
  // the result is 0x80 | 0x20 | 0x05 = 0xA5.
  u32 imm8 = (i << 7) | (((w >> 16) & 7) << 4) | (w & 0xF);
  u32 cmode = (w >> 8) & 0xF;
  // Only VMOV passes bit 5 to the expansion. The other three use the logical expansion and do
  // their inversion, OR or clear in the loop below, so the value they get here is not yet
  // inverted.
  u64 value = op == kImmMove ? expandSimdImmediate(bit(w, 5), cmode, imm8, length, s)
                             : expandSimdImmediateLogical(cmode, imm8, length, s);
  // No register has been written at this point, so a refusal still leaves the destination
  // untouched.
  if (neonQOdd(w, kNeonRegD)) neonUndefinedInstruction(s, length);
  u32 d = fieldDd(w);
  // The bound is inclusive: Q = 0 gives one pass and Q = 1 gives two.
  for (u32 j = 0; j <= neonQ(w); j++) {
    // The old contents matter only to VORR and VBIC; the two moves overwrite them.
    u64 old = readD(s, d + j);
    u64 r;
    switch (op) {
      case kImmMove: r = value; break;
      case kImmNot: r = ~value; break;
      case kImmOr: r = old | value; break;
      // This is kImmClear: old = 0xFFFF with value = 0x00F0 leaves 0xFF0F.
      default: r = old & ~value; break;
    }
    writeD(s, d + j, r);
  }
}

}  // namespace

// A failed condition returns before the dispatch, so no handler runs and even an undefined
// encoding is skipped without a signal.
u32 neonExecute(u32 id, const DecodeInfo* row, u32 w, const u32* frame, u32 length, GuestCpuState* s) {
  if (s->isaState != kIsaThumb) {
    u32 cond = w >> 28;
    // Condition 14 means always, and 15 marks the unconditional space that holds most ARM Advanced
    // SIMD encodings. Neither is tested: a word starting with 0xF runs directly, while one
    // starting with 0x0 runs only when Z is set.
    if (cond < 14 && !neonConditionPassed(cond, s)) return 0;
  } else if (s->itState != 0) {
    // Thumb words carry no condition field, so 14 is passed and the IT state decides. Outside an
    // IT block the call is skipped and the instruction always runs.
    if (!neonConditionPassed(14, s)) return 0;
  }
#define NEON_CALL(h) h(id, row, w, frame, length, s)
// floatCase takes the handler as a function pointer. Both macros thus need handlers with the same
// parameter list, and moving a handler in or out of the bracket only changes the macro name.
#define NEON_FLOAT(h) floatCase(h, id, row, w, frame, length, s)
  switch (id) {
    case 399: case 1075: duplicateCore(w, frame, length, s); break;
    case 418: case 998: NEON_CALL(neonExtract); break;
    case 421: case 422: case 1074: case 1003: NEON_CALL(neonTableLookup); break;
    case 423: case 1007: NEON_CALL(neonDuplicateScalar); break;
    case 436: case 438: case 449: case 924: case 926: case 932: NEON_CALL(neonHalvingAddSub); break;
    case 437: case 450: case 925: case 933: NEON_CALL(neonSaturatingAddSub); break;
    case 439: case 440: case 441: case 442: case 443:
    case 927: case 928: case 929: case 931: case 1018: bitwiseRegister(id, w, length, s); break;
    case 444: case 445: case 446: case 1019: case 1020: case 1021: NEON_CALL(neonBitwiseSelect); break;
    case 451: case 452: case 494: case 495:
    case 934: case 935: case 1029: case 1030: NEON_CALL(neonCompareGreater); break;
    case 455: case 936: NEON_CALL(neonShiftRegister); break;
    case 456: case 458: case 937: case 939: NEON_CALL(neonSaturatingShiftRegister); break;
    case 457: case 938: NEON_CALL(neonRoundingShiftRegister); break;
    case 461: case 462: case 940: case 941: NEON_CALL(neonMinMax); break;
    case 463: case 464: case 942: case 943: NEON_CALL(neonAbsoluteDifference); break;
    case 467: case 944: NEON_CALL(neonAdd); break;
    case 468: case 1022: NEON_CALL(neonSubtract); break;
    case 469: case 945: NEON_CALL(neonTestBits); break;
    case 470: case 493: case 1023: case 1028: NEON_CALL(neonCompareEqual); break;
    case 471: case 472: case 946: case 947: NEON_CALL(neonMultiplyAccumulate); break;
    case 473: case 474: case 948: case 949: NEON_CALL(neonMultiply); break;
    case 477: case 478: case 950: case 951: NEON_CALL(neonPairwiseMinMax); break;
    case 479: case 480: case 952: case 1024: NEON_CALL(neonSaturatingDoublingMultiplyHigh); break;
    case 481: case 953: NEON_CALL(neonPairwiseAdd); break;
    // Ids 894 and 896 lie among the VFP ids, but kVfpIdRows in vfp.cpp leaves them out. The same
    // holds for 886 and 888 two cases below.
    case 484: case 485: case 487: case 894: case 896: case 1026: NEON_FLOAT(neonFloatAddSub); break;
    case 486: case 1025: NEON_FLOAT(neonFloatPairwiseAdd); break;
    case 488: case 489: case 490: case 886: case 888: case 1027: NEON_FLOAT(neonFloatMultiplyAccumulate); break;
    case 496: case 497: case 1031: case 1032: NEON_CALL(neonAbsoluteCompare); break;
    case 498: case 499: case 1033: case 1034: NEON_FLOAT(neonFloatMinMax); break;
    case 500: case 501: case 1035: case 1038: NEON_FLOAT(neonFloatPairwiseMinMax); break;
    case 502: case 1036: NEON_FLOAT(neonReciprocalStep); break;
    case 503: case 1037: NEON_FLOAT(neonReciprocalSqrtStep); break;
    // The next four groups share one function and differ only in the operation they pass, so an id
    // in the wrong group would decode properly but combine with the register wrongly.
    case 506: case 507: case 508: case 961: case 962: case 956: modifiedImmediate(id, w, kImmNot, length, s); break;
    case 509: case 510: case 511: case 512:
    case 954: case 955: case 957: case 958: modifiedImmediate(id, w, kImmMove, length, s); break;
    case 513: case 514: case 959: case 960: modifiedImmediate(id, w, kImmOr, length, s); break;
    case 515: case 516: case 963: case 964: modifiedImmediate(id, w, kImmClear, length, s); break;
    case 519: case 524: case 528: case 965: case 969: case 972: NEON_CALL(neonShiftImmediate); break;
    case 520: case 966: NEON_CALL(neonShiftRightAccumulate); break;
    case 521: case 522: case 967: case 968: NEON_CALL(neonRoundingShiftRight); break;
    case 523: case 525: case 1039: case 1040: NEON_CALL(neonShiftInsert); break;
    case 526: case 527: case 970: case 971: NEON_CALL(neonSaturatingShiftLeftImmediate); break;
    case 529: case 973: NEON_CALL(neonRoundingShiftRightNarrow); break;
    case 530: case 531: case 532: case 533:
    case 974: case 975: case 976: case 977: NEON_CALL(neonSaturatingShiftRightNarrow); break;
    case 535: case 607: case 978: case 1068: NEON_CALL(neonShiftLeftLong); break;
    case 536: case 979: NEON_CALL(neonMoveLong); break;
    case 537: case 980: NEON_FLOAT(neonConvertFixed); break;
    case 540: case 541: case 981: case 982: NEON_CALL(neonAddLongWide); break;
    case 542: case 543: case 983: case 984: NEON_CALL(neonSubtractLongWide); break;
    case 544: case 547: case 985: case 987: NEON_CALL(neonAddSubHigh); break;
    case 545: case 548: case 1041: case 1042: NEON_CALL(neonRoundingAddSubHigh); break;
    case 546: case 549: case 986: case 988: NEON_CALL(neonAbsoluteDifferenceLong); break;
    case 550: case 551: case 989: case 990: NEON_CALL(neonMultiplyAccumulateLong); break;
    case 552: case 553: case 563: case 564:
    case 991: case 992: case 1001: case 1002: NEON_CALL(neonSaturatingDoublingMultiplyAccumulateLong); break;
    case 554: case 556: case 993: case 995: NEON_CALL(neonMultiplyLong); break;
    case 555: case 567: case 994: case 1006: NEON_CALL(neonSaturatingDoublingMultiplyLong); break;
    case 559: case 560: case 565: case 996: case 997: case 1004: NEON_FLOAT(neonMultiplyScalar); break;
    case 561: case 562: case 566: case 999: case 1000: case 1005: NEON_CALL(neonMultiplyLongScalar); break;
    case 568: case 569: case 1008: case 1009: NEON_CALL(neonSaturatingDoublingMultiplyHighScalar); break;
    case 578: case 579: case 580: case 1043: case 1044: case 1045: NEON_CALL(neonReverse); break;
    case 581: case 586: case 1046: case 1051: NEON_CALL(neonPairwiseAddLong); break;
    case 582: case 583: case 1047: case 1048: NEON_CALL(neonCountLeading); break;
    case 584: case 1049: NEON_CALL(neonCountBits); break;
    case 585: case 1050: notRegister(w, length, s); break;
    case 587: case 1052: NEON_CALL(neonSaturatingAbsolute); break;
    case 588: case 1053: NEON_CALL(neonSaturatingNegate); break;
    case 591: case 592: case 594: case 595:
    case 1054: case 1055: case 1057: case 1058: NEON_CALL(neonCompareZero); break;
    case 593: case 1056: NEON_CALL(neonCompareEqualZero); break;
    case 596: case 1060: NEON_CALL(neonNegate); break;
    case 597: case 1059: NEON_CALL(neonAbsolute); break;
    case 600: case 1061: swapRegisters(w, length, s); break;
    case 601: case 1062: NEON_CALL(neonTranspose); break;
    case 602: case 603: case 1063: case 1064: NEON_CALL(neonUnzipZip); break;
    case 604: case 1065: NEON_CALL(neonNarrow); break;
    case 605: case 606: case 1066: case 1067: NEON_CALL(neonSaturatingNarrow); break;
    case 608: case 609: case 1069: case 1070: NEON_CALL(neonConvertHalf); break;
    case 612: case 1071: NEON_CALL(neonReciprocalEstimate); break;
    case 613: case 1072: NEON_CALL(neonReciprocalSqrtEstimate); break;
    case 614: case 1073: NEON_FLOAT(neonConvertFloatInt); break;
    case 631: case 632: case 633: case 634: case 635: case 636: case 637:
    case 648: case 649: case 650: case 651: case 652: case 653: case 654:
    case 1155: case 1156: case 1157: case 1158: case 1159: case 1160: case 1161:
    case 1170: case 1171: case 1172: case 1173: case 1174: case 1175: case 1176:
      NEON_CALL(neonLoadStoreMultiple);
      break;
    case 638: case 639: case 640: case 641: case 642: case 643: case 644: case 645:
    // The gaps in this run are deliberate: 657, 660, 663 and 666, and likewise 1179, 1182, 1185
    // and 1188, go to neonLoadAllLanes below.
    case 655: case 656: case 658: case 659: case 661: case 662: case 664: case 665:
    case 1162: case 1163: case 1164: case 1165: case 1166: case 1167: case 1168: case 1169:
    case 1177: case 1178: case 1180: case 1181: case 1183: case 1184: case 1186: case 1187:
      NEON_CALL(neonLoadStoreLane);
      break;
    case 657: case 660: case 663: case 666: case 1179: case 1182: case 1185: case 1188:
      NEON_CALL(neonLoadAllLanes);
      break;
    default:
      // Ids the table does not list, among them 534 and 930 (rows that
      // repeat the VORR register patterns and that the scan never yields).
      neonUndefinedInstruction(s, length);
  }
#undef NEON_CALL
#undef NEON_FLOAT
  // Reached only after a handler has returned normally, since a refused or misaligned instruction
  // leaves through its signal.
  return 1;
}

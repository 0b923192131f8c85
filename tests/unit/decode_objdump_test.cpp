// Differential check of the decode tables against the cross binutils: words
// built from every row's pattern (random don't-care bits, single flipped
// decision bits) and random words of every encoding group are disassembled
// by arm-linux-gnueabihf-objdump, and the opcode id that the scan yields
// must belong to the instruction family objdump names, or be 0 exactly when
// objdump calls the word undefined. The few known differences are listed
// below, each with its reason.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "interp/decode/decode_tables.h"
#include "tests/unit/decode_rows_gen.h"

namespace {

enum Isa { kArm, kT16, kT32 };
const char* const kIsaName[] = {"ARM", "Thumb16", "Thumb32"};

const char* const kObjdump = "arm-linux-gnueabihf-objdump";

// A difference between the tables and objdump that is understood: the
// words of `id` (-1 any id) that objdump shows with a mnemonic beginning
// with `objdump` ("?" for a word objdump calls undefined).
struct KnownDifference {
  Isa isa;
  int id;
  const char* objdump;
  const char* reason;
  bool (*applies)(u32 word);  // null: every word
};

// ARM bits 27-23 00010 with bit 20 clear: the miscellaneous and halfword
// multiply space, which objdump shows as TST/TEQ/CMP/CMN without S when
// it does not decode the word.
bool armMiscSpace(u32 w) { return (w & 0x0F900000) == 0x01000000; }
// Size bits 21-20 of an Advanced SIMD word are 11 (VEXT, VTBL, VDUP).
bool simdSize11(u32 w) { return ((w >> 20) & 3) == 3; }
// A 32-bit Thumb single load or store (register-offset space, bit 11 of
// the second halfword clear) whose bits 11-6 are not 000000.
bool thumbRegisterOffsetReserved(u32 w) { return (w >> 25) == 0x7C && (w & 0x800) == 0 && (w & 0xFC0) != 0; }
// A 32-bit Thumb data-processing word whose destination is r15.
bool thumbRdPc(u32 w) { return ((w >> 8) & 0xF) == 0xF; }
// The Q bit of an Advanced SIMD data-processing word.
bool simdQ(u32 w) { return (w >> 6) & 1; }
// An Advanced SIMD element or structure load or store (ARM 0xF4, 32-bit
// Thumb 0xF9 in the top byte).
bool simdElementTransfer(u32 w) { return (w >> 24) == 0xF4 || (w >> 24) == 0xF9; }
// A one-register-and-modified-immediate word whose 8-bit immediate
// (i, imm3, imm4; i is bit 24 in ARM words and bit 28 in Thumb words) is 0.
bool simdZeroImmediate(u32 w) {
  u32 i = (w >> 24) == 0xF2 || (w >> 24) == 0xF3 ? 1u << 24 : 1u << 28;
  return (w & (i | 0x0007000Fu)) == 0;
}

const KnownDifference kKnown[] = {
    // Instructions of later architecture versions that objdump decodes and
    // that the guest processor (ARMv7-A with VFPv3 and NEON, no divide, no
    // fused multiply-add, no virtualization) does not have: undefined here.
    {kArm, 0, "sdiv", "integer divide is not part of the guest processor: undefined"},
    {kArm, 0, "udiv", "integer divide is not part of the guest processor: undefined"},
    {kT32, 0, "udiv", "integer divide is not part of the guest processor: undefined"},
    {kT32, 1308, "sdiv", "SDIV has an id of its own that the interpreter treats as undefined"},
    {kArm, 0, "vfm", "fused multiply-add (VFPv4) is not part of the guest FPU"},
    {kArm, 0, "vfnm", "fused multiply-add (VFPv4) is not part of the guest FPU"},
    {kT32, 0, "vfm", "fused multiply-add (VFPv4) is not part of the guest FPU"},
    {kT32, 0, "vfnm", "fused multiply-add (VFPv4) is not part of the guest FPU"},
    {kArm, 0, "hvc", "virtualization extension"},
    {kArm, 0, "eret", "virtualization extension"},
    {kT32, 0, "hvc", "virtualization extension"},
    {kT32, 0, "smc", "security extension: the 32-bit Thumb SMC has no row"},
    {kArm, 0, "crc32", "ARMv8"},
    {kT32, 0, "crc32", "ARMv8"},
    {kArm, 0, "sevl", "ARMv8 hint"},
    {kT16, 0, "sevl", "ARMv8 hint"},
    {kT32, 0, "sevl", "ARMv8 hint"},
    {kArm, 0, "hlt", "ARMv8"},
    {kT16, 0, "hlt", "ARMv8"},
    {kArm, 0, "lda", "ARMv8 load-acquire"},
    {kArm, 0, "stl", "ARMv8 store-release"},
    {kT32, 0, "lda", "ARMv8 load-acquire"},
    {kT32, 0, "stl", "ARMv8 store-release"},
    {kArm, 0, "dcps", "ARMv8"},
    {kT32, 0, "dcps", "ARMv8"},
    {kArm, 0, "vsel", "ARMv8 FP"},
    {kT32, 0, "vsel", "ARMv8 FP"},
    {kArm, 0, "vmaxnm", "ARMv8 FP"},
    {kArm, 0, "vminnm", "ARMv8 FP"},
    {kT32, 0, "vmaxnm", "ARMv8 FP"},
    {kT32, 0, "vminnm", "ARMv8 FP"},
    {kArm, 0, "vrint", "ARMv8 FP"},
    {kT32, 0, "vrint", "ARMv8 FP"},
    {kArm, 0, "vcvta", "ARMv8 FP"},
    {kArm, 0, "vcvtn", "ARMv8 FP"},
    {kArm, 0, "vcvtp", "ARMv8 FP"},
    {kArm, 0, "vcvtm", "ARMv8 FP"},
    {kT32, 0, "vcvta", "ARMv8 FP"},
    {kT32, 0, "vcvtn", "ARMv8 FP"},
    {kT32, 0, "vcvtp", "ARMv8 FP"},
    {kT32, 0, "vcvtm", "ARMv8 FP"},
    {kArm, 0, "aes", "ARMv8 crypto"},
    {kArm, 0, "sha", "ARMv8 crypto"},
    {kT32, 0, "aes", "ARMv8 crypto"},
    {kT32, 0, "sha", "ARMv8 crypto"},
    {kArm, 0, "vmull", "ARMv8 64-bit polynomial VMULL.P64"},
    {kT32, 0, "vmull", "ARMv8 64-bit polynomial VMULL.P64"},
    {kArm, 0, "vqrdml", "ARMv8.1 VQRDMLAH/VQRDMLSH"},
    {kT32, 0, "vqrdml", "ARMv8.1 VQRDMLAH/VQRDMLSH"},
    {kArm, 0, "setpan", "ARMv8.1"},
    {kT16, 0, "setpan", "ARMv8.1"},
    {kArm, 0, "esb", "ARMv8.2 hint"},
    {kT32, 0, "esb", "ARMv8.2 hint"},
    {kArm, 0, "csdb", "ARMv8 hint"},
    {kT32, 0, "csdb", "ARMv8 hint"},
    {kArm, 0, "vcadd", "ARMv8.3"},
    {kArm, 0, "vcmla", "ARMv8.3"},
    {kT32, 0, "vcadd", "ARMv8.3"},
    {kT32, 0, "vcmla", "ARMv8.3"},
    {kArm, 0, "vsdot", "ARMv8.2"},
    {kArm, 0, "vudot", "ARMv8.2"},
    {kT32, 0, "vsdot", "ARMv8.2"},
    {kT32, 0, "vudot", "ARMv8.2"},
    {kArm, 0, "vjcvt", "ARMv8.3"},
    {kT32, 0, "vjcvt", "ARMv8.3"},
    {kArm, 0, "vins", "ARMv8.2 half precision"},
    {kArm, 0, "vmovx", "ARMv8.2 half precision"},
    {kT32, 0, "vins", "ARMv8.2 half precision"},
    {kT32, 0, "vmovx", "ARMv8.2 half precision"},
    {kArm, 0, "vmov", "ARMv8.2 half-precision VMOV (coprocessor 9)"},
    {kArm, 0, "vcvt", "ARMv8: VCVT between double and half precision"},
    {kT32, 0, "vcvt", "ARMv8: VCVT between double and half precision"},
    {kArm, 0, "sb", "ARMv8 speculation barrier"},
    {kT32, 0, "sb", "ARMv8 speculation barrier"},
    {kArm, 0, "mrs", "banked-register MRS (virtualization extension)"},
    {kArm, 0, "msr", "banked-register MSR (virtualization extension)"},
    {kT32, 0, "mrs", "banked-register MRS (virtualization extension)"},
    {kT32, 0, "msr", "banked-register MSR (virtualization extension)"},
    // Coprocessor space: the unconditional ARM coprocessor forms (LDC2,
    // STC2, MCRR2, CDP2, MCR2, MRC2) are taken by the Advanced SIMD
    // dispatch row of their encoding space, whose group knows only MRRC2;
    // they and the coprocessor-10/11 encodings that no VFP row describes
    // are undefined in this system.
    {kArm, 0, "ldc2", "unconditional coprocessor forms are undefined"},
    {kArm, 0, "stc2", "unconditional coprocessor forms are undefined"},
    {kArm, 0, "mcrr2", "unconditional coprocessor forms are undefined"},
    {kArm, 0, "cdp2", "unconditional coprocessor forms are undefined"},
    {kArm, 0, "mcr2", "unconditional coprocessor forms are undefined"},
    {kArm, 0, "mrc2", "unconditional coprocessor forms are undefined"},
    {kArm, 0, "ldc", "coprocessor 10/11 load/store forms that no VFP row describes"},
    {kArm, 0, "stc", "coprocessor 10/11 load/store forms that no VFP row describes"},
    {kArm, 0, "mcrr", "coprocessor 10/11 transfers that no VFP row describes"},
    {kArm, 0, "mrrc", "coprocessor 10/11 transfers that no VFP row describes"},
    {kArm, 0, "cdp", "coprocessor 10/11 data operations that no VFP row describes"},
    {kArm, 0, "mcr", "coprocessor 10/11 transfers that no VFP row describes"},
    {kArm, 0, "mrc", "coprocessor 10/11 transfers that no VFP row describes"},
    {kArm, 0, "vmrs", "only the FPSCR of the VFP system registers is reachable"},
    {kArm, 0, "vmsr", "only the FPSCR of the VFP system registers is reachable"},
    {kT32, 0, "vmrs", "only the FPSCR of the VFP system registers is reachable"},
    {kT32, 0, "vmsr", "only the FPSCR of the VFP system registers is reachable"},
    {kT32, 0, "cdp", "coprocessor 10/11 data operations that no VFP row describes"},
    {kT32, 0, "mcr", "coprocessor 10/11 transfers that no VFP row describes"},
    {kT32, 0, "mrc", "coprocessor 10/11 transfers that no VFP row describes"},
    {kT32, 0, "mcrr", "coprocessor 10/11 transfers that no VFP row describes"},
    {kT32, 919, "vmrs", "a coprocessor-10 transfer row that is not emulated"},
    {kT32, 919, "vmsr", "a coprocessor-10 transfer row that is not emulated"},
    {kT32, 919, "mrc", "a coprocessor-10 transfer row that is not emulated"},
    // Unallocated hints: in ARM they fall into the MSR (immediate) row of
    // no field, which has no effect; the 16-bit and 32-bit Thumb tables
    // have rows for the five allocated hints only.
    {kArm, 173, "nop", "unallocated hint: MSR of no field, no effect"},
    {kArm, 173, "sevl", "ARMv8 hint: MSR of no field, no effect"},
    {kArm, 173, "esb", "ARMv8.2 hint: MSR of no field, no effect"},
    {kArm, 173, "csdb", "ARMv8 hint: MSR of no field, no effect"},
    {kArm, 173, "tsb", "ARMv8.4 hint: MSR of no field, no effect"},
    {kArm, 173, "msr", "MSR of no field"},
    {kT16, 0, "nop", "unallocated 16-bit hint without a row"},
    {kT32, 0, "nop", "unallocated 32-bit hint without a row"},
    {kT32, 0, "tsb", "ARMv8.4 hint"},
    // Reserved field values that the rows pass and the VFP handler rejects
    // (SIGILL).
    {kArm, 398, "?", "VMOV to a scalar with the reserved opc combination: rejected by the VFP handler"},
    {kArm, 401, "?", "VMOV from a scalar with the reserved opc combination: rejected by the VFP handler"},
    {kArm, 398, "mcr", "VMOV to a scalar with the reserved opc combination: objdump shows MCR, the VFP handler rejects it"},
    {kArm, 401, "mrc", "VMOV from a scalar with the reserved opc combination: objdump shows MRC, the VFP handler rejects it"},
    {kT32, 920, "mcr", "VMOV to a scalar with the reserved opc combination: objdump shows MCR, the VFP handler rejects it"},
    {kT32, 921, "mrc", "VMOV from a scalar with the reserved opc combination: objdump shows MRC, the VFP handler rejects it"},
    {kT32, 920, "?", "VMOV to a scalar with the reserved opc combination: rejected by the VFP handler"},
    {kT32, 921, "?", "VMOV from a scalar with the reserved opc combination: rejected by the VFP handler"},
    // Advanced SIMD encodings that objdump shows and that the decode step
    // refuses as undefined forms of their rows (the guest gets SIGILL).
    {kArm, 0, "vld", "reserved alignment, list past D31 or base register pc of an element or structure load",
     simdElementTransfer},
    {kArm, 0, "vst", "reserved alignment, list past D31 or base register pc of an element or structure store",
     simdElementTransfer},
    {kT32, 0, "vld", "reserved alignment, list past D31 or base register pc of an element or structure load",
     simdElementTransfer},
    {kT32, 0, "vst", "reserved alignment, list past D31 or base register pc of an element or structure store",
     simdElementTransfer},
    {kArm, 0, "vmov", "a zero modified immediate of a cmode whose encoding is UNPREDICTABLE", simdZeroImmediate},
    {kArm, 0, "vmvn", "a zero modified immediate of a cmode whose encoding is UNPREDICTABLE", simdZeroImmediate},
    {kArm, 0, "vorr", "a zero modified immediate of a cmode whose encoding is UNPREDICTABLE", simdZeroImmediate},
    {kArm, 0, "vbic", "a zero modified immediate of a cmode whose encoding is UNPREDICTABLE", simdZeroImmediate},
    {kT32, 0, "vmov", "a zero modified immediate of a cmode whose encoding is UNPREDICTABLE", simdZeroImmediate},
    {kT32, 0, "vmvn", "a zero modified immediate of a cmode whose encoding is UNPREDICTABLE", simdZeroImmediate},
    {kT32, 0, "vorr", "a zero modified immediate of a cmode whose encoding is UNPREDICTABLE", simdZeroImmediate},
    {kT32, 0, "vbic", "a zero modified immediate of a cmode whose encoding is UNPREDICTABLE", simdZeroImmediate},
    {kArm, 0, ".f16", "half-precision Advanced SIMD arithmetic (ARMv8.2): sz = 1 is undefined"},
    {kT32, 0, ".f16", "half-precision Advanced SIMD arithmetic (ARMv8.2): sz = 1 is undefined"},
    {kArm, 0, ".f8", "the floating-point form of a two-register operation needs 32-bit elements"},
    {kT32, 0, ".f8", "the floating-point form of a two-register operation needs 32-bit elements"},
    {kArm, 0, "vrev16.16", "VREV16 reverses bytes only"},
    {kArm, 0, "vrev16.32", "VREV16 reverses bytes only"},
    {kArm, 0, "vrev32.32", "VREV32 has no 32-bit elements"},
    {kT32, 0, "vrev16.16", "VREV16 reverses bytes only"},
    {kT32, 0, "vrev16.32", "VREV16 reverses bytes only"},
    {kT32, 0, "vrev32.32", "VREV32 has no 32-bit elements"},
    {kArm, 0, "vuzp.32", "VUZP of 32-bit elements in D registers is undefined"},
    {kArm, 0, "vzip.32", "VZIP of 32-bit elements in D registers is undefined"},
    {kT32, 0, "vuzp.32", "VUZP of 32-bit elements in D registers is undefined"},
    {kT32, 0, "vzip.32", "VZIP of 32-bit elements in D registers is undefined"},
    // Rows that the table defines this way.
    {kT32, 919, "?", "the coprocessor-10 transfer row that is not emulated takes these words"},
    {kT32, 820, "?", "LDRD (immediate) excludes Rn = 1111 for the literal form and so takes the unallocated P = W = 0 words"},
    {kT32, 821, "?", "LDRD (literal) takes the unallocated P = W = 0 and write-back forms"},
    // objdump's own decoding.
    {kArm, 0, "cmn", "objdump shows unallocated miscellaneous words as CMN without S", armMiscSpace},
    {kArm, 0, "cmp", "objdump shows unallocated miscellaneous words as CMP without S", armMiscSpace},
    {kArm, 0, "tst", "objdump shows unallocated miscellaneous words as TST without S", armMiscSpace},
    {kArm, 0, "teq", "objdump shows unallocated miscellaneous words as TEQ without S", armMiscSpace},
    {kArm, 418, "v", "objdump decodes VEXT (size bits 11) as a long operation of illegal width", simdSize11},
    {kT32, 998, "v", "objdump decodes VEXT (size bits 11) as a long operation of illegal width", simdSize11},
    {kT32, 0, "ldr", "objdump ignores bits 7-6 of the register-offset loads", thumbRegisterOffsetReserved},
    {kT32, 0, "str", "objdump ignores bits 7-6 of the register-offset stores", thumbRegisterOffsetReserved},
    {kT32, 0, "pl", "objdump ignores bits 7-6 of the register-offset preloads", thumbRegisterOffsetReserved},
    {kT32, 0, "sub", "SUB (immediate) into pc other than from sp has no row (UNPREDICTABLE)", thumbRdPc},
    {kT32, 1302, "bxaut", "M-profile pointer authentication"},
    {kArm, 423, "vqdmulh", "objdump decodes VDUP (scalar) (size bits 11) as an illegal VQDMULH"},
    {kT32, 1007, "vqdmulh", "objdump decodes VDUP (scalar) (size bits 11) as an illegal VQDMULH"},
    {kArm, 423, "vmull", "objdump decodes VDUP (scalar) (size bits 11) as an illegal VMULL"},
    {kT32, 1007, "vmull", "objdump decodes VDUP (scalar) (size bits 11) as an illegal VMULL"},
    {kArm, 0, "vmul.p16", "VMUL (polynomial) exists for 8-bit elements only"},
    {kArm, 0, "vmul.p32", "VMUL (polynomial) exists for 8-bit elements only"},
    {kT32, 0, "vmul.p16", "VMUL (polynomial) exists for 8-bit elements only"},
    {kT32, 0, "vmul.p32", "VMUL (polynomial) exists for 8-bit elements only"},
    {kArm, 0, "vpadd", "pairwise operations have no Q form", simdQ},
    {kArm, 0, "vpmax", "pairwise operations have no Q form", simdQ},
    {kArm, 0, "vpmin", "pairwise operations have no Q form", simdQ},
    {kT32, 0, "vpadd", "pairwise operations have no Q form", simdQ},
    {kT32, 0, "vpmax", "pairwise operations have no Q form", simdQ},
    {kT32, 0, "vpmin", "pairwise operations have no Q form", simdQ},
    {kArm, 0, "vrecpe.f16", "ARMv8.2 half precision"},
    {kArm, 0, "vrsqrte.f16", "ARMv8.2 half precision"},
    {kArm, 0, "vrecpe.u16", "VRECPE exists for 32-bit elements only"},
    {kArm, 0, "vrsqrte.u16", "VRSQRTE exists for 32-bit elements only"},
    {kT32, 0, "vrecpe.f16", "ARMv8.2 half precision"},
    {kT32, 0, "vrsqrte.f16", "ARMv8.2 half precision"},
    {kT32, 0, "vrecpe.u16", "VRECPE exists for 32-bit elements only"},
    {kT32, 0, "vrsqrte.u16", "VRSQRTE exists for 32-bit elements only"},
    {kArm, 0, "pld", "unallocated memory hints and register-shifted preload forms (undefined here)"},
    {kArm, 0, "pli", "unallocated memory hints and register-shifted preload forms (undefined here)"},
    {kArm, 423, "?", "VDUP (scalar) with imm4 x000 (reserved), or an encoding objdump takes as an illegal multiply"},
    {kT32, 1007, "?", "VDUP (scalar) with imm4 x000 (reserved), or an encoding objdump takes as an illegal multiply"},
    {kT32, 820, "lda", "ARMv8 load-acquire in the unallocated P = W = 0 words that LDRD (immediate) takes"},
    {kT32, 821, "lda", "ARMv8 load-acquire in the unallocated P = W = 0 words that LDRD (literal) takes"},
    {kT32, 1120, "?", "CPS forms that objdump rejects; the row is not executed"},
    {kT32, 1210, "pld", "LDRH (literal) into r15 is an unallocated memory hint that the row loads"},
    {kT32, 1224, "ldrt", "Rn = 1111 makes the literal form; objdump shows LDRT"},
    {kT32, 1303, "bxaut", "M-profile pointer authentication"},
    {kT32, 1200, "ldrbt", "Rn = 1111 makes the literal form; objdump shows LDRBT"},
    {kT32, 1205, "ldrsbt", "Rn = 1111 makes the literal form; objdump shows LDRSBT"},
    {kT32, 1210, "ldrht", "Rn = 1111 makes the literal form; objdump shows LDRHT"},
    {kT32, 1215, "ldrsht", "Rn = 1111 makes the literal form; objdump shows LDRSHT"},
    {kT32, 1202, "pld", "byte load into r15 with write-back (UNPREDICTABLE); objdump shows a preload"},
    {kT32, 1207, "pli", "byte load into r15 with write-back (UNPREDICTABLE); objdump shows a preload"},
    {kT32, 1212, "pldw", "halfword load into r15 (UNPREDICTABLE); objdump shows a preload"},
    {kT32, 1213, "pldw", "halfword load into r15 with write-back (UNPREDICTABLE); objdump shows a preload"},
    {kT32, 1217, "pli", "halfword load into r15 with write-back (UNPREDICTABLE); objdump shows a preload"},
    {kT32, 1220, "pld", "load into r15 (UNPREDICTABLE); objdump shows a preload"},
    // M-profile instructions that objdump knows in the same encoding space.
    {kT16, 725, "bxns", "M-profile security extension"},
    {kT16, 726, "blxns", "M-profile security extension"},
    {kT32, 0, "bf", "M-profile branch future"},
    {kT32, 0, "wls", "M-profile low-overhead loop"},
    {kT32, 0, "dls", "M-profile low-overhead loop"},
    {kT32, 0, "le", "M-profile low-overhead loop"},
    {kT32, 0, "lctp", "M-profile low-overhead loop"},
    {kT32, 0, "cs", "M-profile conditional select"},
    {kT32, 0, "sg", "M-profile security extension"},
    {kT32, 0, "tt", "M-profile security extension"},
    {kT32, 824, "clrm", "M-profile CLRM in the LDM space with Rn = 1111"},
    {kT32, 871, "vscclrm", "M-profile VSCCLRM in the VLDM space"},
    {kT32, 872, "vscclrm", "M-profile VSCCLRM in the VLDM space"},
    {kT32, 1302, "autg", "M-profile pointer authentication"},
    {kT32, 1303, "autg", "M-profile pointer authentication"},
    {kT32, 1304, "pacg", "M-profile pointer authentication"},
};

// Condition suffixes that objdump appends.
const char* const kConds[] = {"eq", "ne", "cs", "hs", "cc", "lo", "mi", "pl", "vs",
                              "vc", "hi", "ls", "ge", "lt", "gt", "le", "al"};

// The mnemonic without datatype, width and condition suffixes.
std::vector<std::string> baseForms(const std::string& mnemonic) {
  std::string m = mnemonic.substr(0, mnemonic.find('.'));
  std::vector<std::string> forms = {m};
  for (const char* c : kConds) {
    size_t n = strlen(c);
    if (m.size() > n && m.compare(m.size() - n, n, c) == 0) forms.push_back(m.substr(0, m.size() - n));
  }
  size_t count = forms.size();
  for (size_t i = 0; i < count; i++) {
    const std::string& f = forms[i];
    if (f.size() > 1 && f.back() == 's') forms.push_back(f.substr(0, f.size() - 1));
  }
  return forms;
}

bool inFamily(u32 id, const std::string& mnemonic) {
  std::istringstream family(kDecodeRowFamily[id]);
  std::vector<std::string> forms = baseForms(mnemonic);
  std::string member;
  while (family >> member) {
    for (const std::string& f : forms)
      if (f == member) return true;
  }
  return false;
}

const KnownDifference* knownDifference(Isa isa, u32 id, u32 word, const std::string& mnemonic) {
  for (const KnownDifference& k : kKnown) {
    if (k.isa != isa || (k.id >= 0 && (u32)k.id != id)) continue;
    if (k.applies && !k.applies(word)) continue;
    size_t n = strlen(k.objdump);
    // ".xx" names a datatype suffix, anything else a mnemonic prefix.
    if (k.objdump[0] == '.' ? mnemonic.size() >= n && mnemonic.compare(mnemonic.size() - n, n, k.objdump) == 0
                            : mnemonic.compare(0, n, k.objdump) == 0)
      return &k;
  }
  return nullptr;
}

// One disassembled word: mnemonic, or "?" for undefined.
struct Disassembly {
  std::string mnemonic;
  std::string text;
  bool unpredictable = false;  // objdump marks the word UNPREDICTABLE
};

// Runs objdump on the bytes and returns its lines by byte offset.
std::map<u32, Disassembly> disassemble(const std::vector<u8>& bytes, bool thumb) {
  std::map<u32, Disassembly> out;
  char path[] = "/tmp/velmora_decode_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return out;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += n;
  }
  close(fd);
  std::string cmd = std::string(kObjdump) + " -b binary -m arm -D" + (thumb ? " -M force-thumb " : " ") + path;
  FILE* p = popen(cmd.c_str(), "r");
  if (p) {
    char line[512];
    while (fgets(line, sizeof line, p)) {
      // "   1c:\te12fff1e \tbx\tlr" or "   4:\te800 f7f0 \t\t\t@ <UNDEFINED> ..."
      char* colon = strchr(line, ':');
      if (!colon || colon[1] != '\t') continue;
      char* end = nullptr;
      unsigned long offset = strtoul(line, &end, 16);
      if (end != colon) continue;
      char* hex = colon + 2;
      char* rest = strchr(hex, '\t');
      if (!rest) continue;
      rest++;
      Disassembly d;
      d.text = std::string(hex, strcspn(hex, "\n"));
      while (*rest == '\t' || *rest == ' ') rest++;
      // UNPREDICTABLE forms and reserved operands (objdump's "<illegal ...>":
      // odd Q registers, reserved sizes; "<bad align ...>", "<overflow reg
      // ...>") may decode as the instruction, whose handler rejects them, or
      // as undefined.
      d.unpredictable = strstr(rest, "<UNPREDICTABLE>") != nullptr || strstr(rest, "<illegal") != nullptr ||
                        strstr(rest, "<undefined>") != nullptr || strstr(rest, "??") != nullptr ||
                        strstr(rest, "<bad align") != nullptr || strstr(rest, "<overflow") != nullptr;
      if (strstr(rest, "<UNDEFINED>") || strncmp(rest, "udf", 3) == 0 || strncmp(rest, "undefined", 9) == 0) {
        d.mnemonic = "?";
      } else {
        d.mnemonic = std::string(rest, strcspn(rest, " \t\n"));
      }
      out[(u32)offset] = d;
    }
    pclose(p);
  }
  unlink(path);
  return out;
}

// Coprocessor instructions (LDC, STC, MCRR, MRRC, CDP, MCR, MRC and their
// unconditional forms) of a coprocessor other than 10 and 11, ARM words or
// swapped 32-bit Thumb words alike.
bool inCoprocessorSpace(u32 w) {
  u32 cp = (w >> 8) & 0xF;
  if (cp == 10 || cp == 11) return false;
  if ((w >> 29) != 7 && (w >> 28) == 0xF) return false;  // ARM unconditional, not 111x
  return ((w >> 25) & 7) == 6 || ((w >> 24) & 0xF) == 0xE;
}

bool isGenericCoprocessorId(u32 id) {
  static const u32 kIds[] = {0, 12, 13, 14, 15, 16, 17, 18, 322, 323, 324, 325, 326, 327, 328, 329, 628,
                             881, 882, 883, 884, 885, 914, 922, 923, 1010, 1011, 1012, 1013, 1014, 1015,
                             1016, 1017};
  for (u32 k : kIds)
    if (k == id) return true;
  return false;
}

u32 scanFor(Isa isa, u32 w) {
  return isa == kArm ? scanArm(w) : isa == kT16 ? scanThumb16(w) : scanThumb32(w);
}

bool matchesRow(u32 id, u32 w) {
  const DecodePattern& p = DecodePatternTable[id];
  return (w & p.mask) == p.value && (w & p.exclusionMask) != p.exclusionValue;
}

// Words to test for one instruction set: from every row's pattern, with
// flipped decision bits, and random words of every dispatch row.
std::vector<u32> testWords(Isa isa, u32 first, u32 end, std::mt19937& rng) {
  std::vector<u32> words;
  u32 width = isa == kT16 ? 0xFFFF : 0xFFFFFFFF;
  auto keep = [&](u32 w) {
    w &= width;
    if (isa == kT16 && w >= 0xE800) return;   // the first half of a 32-bit pair
    if (isa == kT32 && (w >> 16) < 0xE800) return;
    words.push_back(w);
  };
  for (u32 id = first; id < end; id++) {
    const DecodePattern& p = DecodePatternTable[id];
    if (p.mask == 0) continue;
    bool dispatch = DecodeInfoTable[id].decodeClass == kClassDispatch;
    u32 samples = dispatch ? 1500 : 40;
    for (u32 k = 0; k < samples; k++) {
      u32 w = 0;
      for (u32 tries = 0; tries < 16; tries++) {
        w = p.value | (rng() & ~p.mask & width);
        if (matchesRow(id, w)) break;
      }
      keep(w);
    }
    if (dispatch) continue;
    u32 w = p.value | (rng() & ~p.mask & width);
    for (u32 bit = 0; bit < 32; bit++)
      if (p.mask & (1u << bit)) keep(w ^ (1u << bit));
  }
  for (u32 k = 0; k < 30000; k++) {
    u32 w = rng();
    if (isa == kT32) w |= 0xE8000000;
    keep(w);
  }
  return words;
}

u32 knownCount(const std::map<const KnownDifference*, u32>& used) {
  u32 n = 0;
  for (auto& [k, c] : used) n += c;
  return n;
}

struct Mismatch {
  u32 count = 0;
  u32 example = 0;
  std::string objdump;
};

void compareIsa(Isa isa, u32 first, u32 end) {
  std::mt19937 rng(2024 + isa);
  std::vector<u32> words = testWords(isa, first, end, rng);
  std::vector<u8> bytes;
  std::vector<std::pair<u32, u32>> offsets;  // byte offset, word index
  for (u32 i = 0; i < words.size(); i++) {
    u32 w = words[i];
    if (isa == kT16) {
      offsets.push_back({(u32)bytes.size(), i});
      bytes.push_back(w & 0xFF);
      bytes.push_back(w >> 8);
      if ((w & 0xFF00) == 0xBF00 && (w & 0xF) != 0) {
        // IT: the next four instructions are conditional in objdump's view;
        // give it ordinary fillers that are not checked.
        for (int f = 0; f < 4; f++) {
          bytes.push_back(0x00);
          bytes.push_back(0x46);
        }
      }
    } else if (isa == kT32) {
      offsets.push_back({(u32)bytes.size(), i});
      u32 hw1 = w >> 16, hw2 = w & 0xFFFF;
      bytes.push_back(hw1 & 0xFF);
      bytes.push_back(hw1 >> 8);
      bytes.push_back(hw2 & 0xFF);
      bytes.push_back(hw2 >> 8);
    } else {
      offsets.push_back({(u32)bytes.size(), i});
      for (int b = 0; b < 4; b++) bytes.push_back((w >> (8 * b)) & 0xFF);
    }
  }
  std::map<u32, Disassembly> dis = disassemble(bytes, isa != kArm);
  ASSERT_FALSE(dis.empty()) << kObjdump << " gave no output";

  std::map<std::string, Mismatch> mismatches;  // by "id objdump"
  std::map<const KnownDifference*, u32> used;
  u32 checked = 0, unpredictable = 0, coprocessor = 0;
  for (auto [offset, index] : offsets) {
    auto it = dis.find(offset);
    ASSERT_TRUE(it != dis.end()) << "no disassembly at " << offset;
    u32 w = words[index];
    u32 id = scanFor(isa, w);
    const std::string& m = it->second.mnemonic;
    checked++;
    bool agree = (m == "?") ? id == 0 : (id != 0 && inFamily(id, m));
    // An UNPREDICTABLE or reserved form may decode as its instruction or as
    // undefined.
    if (it->second.unpredictable && (id == 0 || inFamily(id, m))) agree = true;
    if (agree) continue;
    // A should-be-zero or should-be-one field that differs: UNPREDICTABLE,
    // which the row decodes as its instruction and objdump may not.
    if (id != 0 && (w & kDecodeRowShouldBe[id][1]) != kDecodeRowShouldBe[id][0]) {
      unpredictable++;
      continue;
    }
    // objdump decodes vendor coprocessor instruction sets (FPA, Maverick,
    // iWMMXt) and later extensions in the generic coprocessor space; the
    // tables only need to give such words a generic coprocessor id or 0.
    if (isa != kT16 && inCoprocessorSpace(w) && isGenericCoprocessorId(id)) {
      coprocessor++;
      continue;
    }
    const KnownDifference* k = knownDifference(isa, id, w, m);
    if (k) {
      used[k]++;
      continue;
    }
    std::string key = std::to_string(id) + " " + kDecodeRowName[id] + " / " + m;
    Mismatch& mm = mismatches[key];
    if (mm.count++ == 0) {
      mm.example = w;
      mm.objdump = it->second.text;
    }
  }
  std::ostringstream report;
  for (auto& [key, mm] : mismatches) {
    char buf[64];
    snprintf(buf, sizeof buf, "0x%08X", mm.example);
    report << "  " << key << " x" << mm.count << "  e.g. " << buf << "  (" << mm.objdump << ")\n";
  }
  EXPECT_TRUE(mismatches.empty()) << kIsaName[isa] << ": " << mismatches.size()
                                  << " unexplained differences from objdump in " << checked
                                  << " words:\n"
                                  << report.str();
  EXPECT_GT(checked, 40000u);
  printf("%s: %u words, %u unpredictable forms, %u generic coprocessor words, %u known differences\n",
         kIsaName[isa], checked, unpredictable, coprocessor, knownCount(used));
  for (auto& [k, n] : used) printf("  known: %s id %d %s x%u (%s)\n", kIsaName[k->isa], k->id, k->objdump, n, k->reason);
}

bool haveObjdump() {
  std::string cmd = std::string(kObjdump) + " --version >/dev/null 2>&1";
  return system(cmd.c_str()) == 0;
}

TEST(DecodeObjdump, ArmAgreesWithBinutils) {
  ASSERT_TRUE(haveObjdump()) << kObjdump << " is needed";
  compareIsa(kArm, kArmScanFirst, kArmScanEnd);
}

TEST(DecodeObjdump, Thumb16AgreesWithBinutils) {
  ASSERT_TRUE(haveObjdump()) << kObjdump << " is needed";
  compareIsa(kT16, kThumb16ScanFirst, kThumb16ScanEnd);
}

TEST(DecodeObjdump, Thumb32AgreesWithBinutils) {
  ASSERT_TRUE(haveObjdump()) << kObjdump << " is needed";
  compareIsa(kT32, kThumb32ScanFirst, kThumb32ScanEnd);
}

}  // namespace

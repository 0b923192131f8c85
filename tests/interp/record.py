#!/usr/bin/env python3
"""Records the expected results of the interpreter's snippet tests.

Every case is a short ARM or Thumb-2 snippet with its initial registers and
flags. The snippets come from the hand-written files under snippets/ and
from generators of random sequences with fixed seeds: data processing,
multiply, DSP and load/store, and VFP (every data-processing, conversion,
compare, transfer and FPSCR access, from random floating-point state,
mixed with integer code and inside IT blocks). Each case is assembled with the cross
assembler, run under qemu-arm inside a small static probe program (probe/)
that dumps the registers, flags, signal and changed data bytes, and written
to expected/<group>.txt, which the unit test interp_snippet_test reads.

  record.py            re-record every expectation file
  record.py --check    record into a temporary directory and compare with
                       the checked-in files (exit 1 on a difference, 77 when
                       the cross tools or qemu-arm are missing)
  record.py GROUP...   re-record (or with --check, compare) only the groups named
"""
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CROSS = "arm-linux-gnueabihf-"
DATA_BASE = 0x30100000
STACK_TOP = DATA_BASE + 0x8000
RANDOM_GROUPS = {
    # group name: (isa, seed, case count)
    "random_arm": ("arm", 1001, 800),
    "random_thumb": ("thumb", 2002, 800),
    "random_vfp_arm": ("arm", 3003, 600),
    "random_vfp_thumb": ("thumb", 4004, 600),
    # the same instructions in loops, diamonds and loops with early exits
    "random_shapes_arm": ("arm", 5005, 150),
    "random_shapes_thumb": ("thumb", 6006, 150),
    "random_vfp_shapes_arm": ("arm", 7007, 120),
    "random_vfp_shapes_thumb": ("thumb", 8008, 120),
}


def default_register(i):
    return (0x9E3779B9 * (i + 1) ^ (0x01000193 * i * i)) & 0xFFFFFFFF


# ---------------------------------------------------------------------------
# Hand-written snippets.

def parse_value(text):
    if text.startswith("@"):
        return DATA_BASE + int(text[1:], 0)
    return int(text, 0) & 0xFFFFFFFF


CODE_BASE = 0x30000000


def want_value(text):
    """A hand-written expected value: a number, '@off' (data address) or
    'code+off' (code address)."""
    if text.startswith("code+"):
        return CODE_BASE + int(text[5:], 0)
    if text == "code":
        return CODE_BASE
    return parse_value(text)


def parse_snippet_file(path):
    """'== name isa [rN=value ...] [apsr=value]' starts a case; the lines
    after it are its body. '@' before a number means an offset into the data
    area."""
    cases = []
    current = None
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("=="):
                parts = line[2:].split()
                regs = [default_register(i) for i in range(13)]
                apsr = 0
                vfp = None
                for p in parts[2:]:
                    k, v = p.split("=")
                    if k == "apsr":
                        apsr = parse_value(v)
                    elif k == "fpscr" or k[0] in "ds":
                        # The floating-point state: fpscr=, dN= (64 bits), sN= (32 bits).
                        if vfp is None:
                            vfp = {"fpscr": 0, "d": [0] * 32}
                        if k == "fpscr":
                            vfp["fpscr"] = int(v, 0)
                        elif k[0] == "d":
                            vfp["d"][int(k[1:])] = int(v, 0) & (2 ** 64 - 1)
                        else:
                            n = int(k[1:])
                            shift = 32 * (n & 1)
                            old = vfp["d"][n >> 1] & ~(0xFFFFFFFF << shift)
                            vfp["d"][n >> 1] = old | ((int(v, 0) & 0xFFFFFFFF) << shift)
                    else:
                        regs[int(k[1:])] = parse_value(v)
                current = {"name": parts[0], "isa": parts[1], "regs": regs, "apsr": apsr, "body": []}
                if vfp is not None:
                    current["vfp"] = vfp
                cases.append(current)
            elif current is not None and line.strip().startswith("@want "):
                for item in line.strip()[6:].split():
                    k, v = item.split("=")
                    current.setdefault("wants", []).append((k, want_value(v)))
            elif current is not None and line.strip().startswith("@set "):
                for item in line.strip()[5:].split():
                    k, v = item.split("=")
                    current.setdefault("settings", []).append((k, int(v, 0)))
            elif current is not None and line.strip() and not line.strip().startswith("//"):
                current["body"].append(line.strip())
    return cases


# ---------------------------------------------------------------------------
# The 16-bit Thumb data-processing encodings whose flag setting depends on
# the IT state: each one outside an IT block (it sets the flags), inside one
# whose condition passes (it writes its register but no flag) and inside one
# whose condition fails, on two sets of registers and flags. The encodings
# are given as numbers, so that the assembler cannot choose another form.

IT_FLAG_ROWS = [
    # name, halfword (Rd r6, Rn/Rm r4, second register r5)
    ("movs_reg", 0x0026),  # MOVS r6, r4 (LSL #0)
    ("lsls_imm", 0x0066),  # LSLS r6, r4, #1
    ("lsrs_imm", 0x0866),  # LSRS r6, r4, #1
    ("asrs_imm", 0x1066),  # ASRS r6, r4, #1
    ("adds_reg", 0x1966),  # ADDS r6, r4, r5
    ("subs_reg", 0x1B66),  # SUBS r6, r4, r5
    ("adds_imm3", 0x1CE6),  # ADDS r6, r4, #3
    ("subs_imm3", 0x1EE6),  # SUBS r6, r4, #3
    ("movs_imm8", 0x2600),  # MOVS r6, #0
    ("adds_imm8", 0x36C8),  # ADDS r6, #200
    ("subs_imm8", 0x3E01),  # SUBS r6, #1
    ("ands", 0x4026),  # ANDS r6, r4
    ("eors", 0x4066),  # EORS r6, r4
    ("lsls_reg", 0x40AE),  # LSLS r6, r5
    ("lsrs_reg", 0x40EE),  # LSRS r6, r5
    ("asrs_reg", 0x412E),  # ASRS r6, r5
    ("adcs", 0x4166),  # ADCS r6, r4
    ("sbcs", 0x41A6),  # SBCS r6, r4
    ("rors_reg", 0x41EE),  # RORS r6, r5
    ("negs", 0x4266),  # RSBS r6, r4, #0
    ("orrs", 0x4326),  # ORRS r6, r4
    ("muls", 0x4366),  # MULS r6, r4, r6
    ("bics", 0x43A6),  # BICS r6, r4
    ("mvns", 0x43E6),  # MVNS r6, r4
]
# (r4, r5, r6, apsr): every result differs in some flag from the flags before.
IT_FLAG_STATES = [
    (0xFFFFFFFF, 33, 0x80000001, 0x00000000),
    (0x00000001, 4, 0x00000000, 0xF0000000),
]
# IT with condition PL (passes with N clear) or MI (fails with N clear), and
# the reverse with N set; an ITT block puts the instruction second.
IT_PASS = {0: 0xBF58, 1: 0xBF48}   # it pl / it mi, by the N bit of apsr
IT_FAIL = {0: 0xBF48, 1: 0xBF58}
ITT_PASS = {0: 0xBF5C, 1: 0xBF44}  # itt pl / itt mi


def it_flag_cases():
    cases = []
    for name, hw in IT_FLAG_ROWS:
        for k, (r4, r5, r6, apsr) in enumerate(IT_FLAG_STATES):
            n = apsr >> 31
            variants = [
                ("outside", []),
                ("it_pass", [IT_PASS[n]]),
                ("it_fail", [IT_FAIL[n]]),
                ("itt_second", [ITT_PASS[n], 0xBF00]),  # nop first
            ]
            for variant, prefix in variants:
                regs = [default_register(i) for i in range(13)]
                regs[4], regs[5], regs[6] = r4, r5, r6
                body = [".inst.n 0x%04x" % h for h in prefix + [hw]]
                cases.append({"name": "%s_%s_%d" % (name, variant, k), "isa": "thumb", "regs": regs,
                              "apsr": apsr, "body": body})
    return cases


# ---------------------------------------------------------------------------
# Random sequences.

CONDS = ["eq", "ne", "cs", "cc", "mi", "pl", "vs", "vc", "hi", "ls", "ge", "lt", "gt", "le"]
INVERSE = {"eq": "ne", "ne": "eq", "cs": "cc", "cc": "cs", "mi": "pl", "pl": "mi", "vs": "vc", "vc": "vs",
           "hi": "ls", "ls": "hi", "ge": "lt", "lt": "ge", "gt": "le", "le": "gt"}
SPECIAL = [0, 1, 2, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFF, 0x8000, 0x7FFF, 0x80008000, 0x7FFF7FFF,
           0xFF00FF00, 0x00FF00FF, 0x80808080, 0x7F7F7F7F, 31, 32, 33, 0x1F, 0xFF]


class Gen:
    def __init__(self, isa, rng):
        self.isa = isa
        self.r = rng
        self.thumb = isa == "thumb"

    def reg(self):
        return "r%d" % self.r.randrange(10)

    def pick(self, seq):
        return self.r.choice(seq)

    def arm_imm(self):
        v = self.r.randrange(256)
        rot = 2 * self.r.randrange(16)
        return ((v >> rot) | (v << (32 - rot))) & 0xFFFFFFFF if rot else v

    def thumb_imm(self):
        kind = self.r.randrange(5)
        b = self.r.randrange(1, 256)
        if kind == 0:
            return b
        if kind == 1:
            return b | (b << 16)
        if kind == 2:
            return (b << 8) | (b << 24)
        if kind == 3:
            return b * 0x01010101
        v = 0x80 | self.r.randrange(128)
        rot = self.r.randrange(8, 32)
        return ((v >> rot) | (v << (32 - rot))) & 0xFFFFFFFF

    def imm(self):
        return "#%d" % (self.thumb_imm() if self.thumb else self.arm_imm())

    def shifted(self, allow_reg_shift=True):
        m = self.reg()
        k = self.r.randrange(8)
        if k < 3:
            return m
        if k == 7 and allow_reg_shift and not self.thumb:
            return "%s, %s %s" % (m, self.pick(["lsl", "lsr", "asr", "ror"]), self.reg())
        t = self.pick(["lsl", "lsr", "asr", "ror", "rrx"])
        if t == "rrx":
            return "%s, rrx" % m
        n = {"lsl": self.r.randrange(0, 32), "lsr": self.r.randrange(1, 33), "asr": self.r.randrange(1, 33),
             "ror": self.r.randrange(1, 32)}[t]
        return "%s, %s #%d" % (m, t, n)

    def operand2(self):
        return self.imm() if self.r.randrange(3) == 0 else self.shifted()

    def s(self):
        return "s" if self.r.randrange(2) else ""

    def dataproc(self):
        k = self.r.randrange(5)
        if k <= 1:
            ops = ["and", "eor", "sub", "rsb", "add", "adc", "sbc", "orr", "bic"] + (["orn"] if self.thumb else ["rsc"])
            op = self.pick(ops)
            if self.thumb and op == "rsb" and self.r.randrange(2) == 0:
                return "%s%s %s, %s, %s" % (op, self.s(), self.reg(), self.reg(), self.imm())
            return "%s%s %s, %s, %s" % (op, self.s(), self.reg(), self.reg(), self.operand2())
        if k == 2:
            op = self.pick(["mov", "mvn"])
            return "%s%s %s, %s" % (op, self.s(), self.reg(), self.operand2())
        if k == 3:
            op = self.pick(["tst", "teq", "cmp", "cmn"])
            return "%s %s, %s" % (op, self.reg(), self.operand2())
        op = self.pick(["lsl", "lsr", "asr", "ror"])
        if self.r.randrange(2):
            return "%s%s %s, %s, %s" % (op, self.s(), self.reg(), self.reg(), self.reg())
        n = self.r.randrange(1, 32)
        return "%s%s %s, %s, #%d" % (op, self.s(), self.reg(), self.reg(), n)

    def distinct(self, count):
        return ["r%d" % x for x in self.r.sample(range(10), count)]

    def multiply(self):
        r = self.r
        k = r.randrange(8)
        s = "" if self.thumb else self.s()
        if k == 0:
            return self.pick(["mul%s %s, %s, %s" % (s, self.reg(), self.reg(), self.reg()),
                              "mla%s %s, %s, %s, %s" % (s, self.reg(), self.reg(), self.reg(), self.reg()),
                              "mls %s, %s, %s, %s" % (self.reg(), self.reg(), self.reg(), self.reg())])
        if k == 1:
            lo, hi = self.distinct(2)
            op = self.pick(["umull", "umlal", "smull", "smlal"])
            return "%s%s %s, %s, %s, %s" % (op, s, lo, hi, self.reg(), self.reg())
        if k == 2:
            lo, hi = self.distinct(2)
            return "umaal %s, %s, %s, %s" % (lo, hi, self.reg(), self.reg())
        xy = self.pick(["bb", "bt", "tb", "tt"])
        y = self.pick(["b", "t"])
        if k == 3:
            return self.pick(["smul%s %s, %s, %s" % (xy, self.reg(), self.reg(), self.reg()),
                              "smla%s %s, %s, %s, %s" % (xy, self.reg(), self.reg(), self.reg(), self.reg())])
        if k == 4:
            return self.pick(["smulw%s %s, %s, %s" % (y, self.reg(), self.reg(), self.reg()),
                              "smlaw%s %s, %s, %s, %s" % (y, self.reg(), self.reg(), self.reg(), self.reg())])
        if k == 5:
            lo, hi = self.distinct(2)
            return "smlal%s %s, %s, %s, %s" % (xy, lo, hi, self.reg(), self.reg())
        if k == 6:
            rr = self.pick(["", "r"])
            return self.pick(["smmul%s %s, %s, %s" % (rr, self.reg(), self.reg(), self.reg()),
                              "smmla%s %s, %s, %s, %s" % (rr, self.reg(), self.reg(), self.reg(), self.reg()),
                              "smmls%s %s, %s, %s, %s" % (rr, self.reg(), self.reg(), self.reg(), self.reg())])
        x = self.pick(["", "x"])
        if r.randrange(2):
            op = self.pick(["smuad", "smusd"])
            return "%s%s %s, %s, %s" % (op, x, self.reg(), self.reg(), self.reg())
        if r.randrange(2):
            op = self.pick(["smlad", "smlsd"])
            return "%s%s %s, %s, %s, %s" % (op, x, self.reg(), self.reg(), self.reg(), self.reg())
        lo, hi = self.distinct(2)
        op = self.pick(["smlald", "smlsld"])
        return "%s%s %s, %s, %s, %s" % (op, x, lo, hi, self.reg(), self.reg())

    def dsp(self):
        r = self.r
        k = r.randrange(12)
        d, n, m = self.reg(), self.reg(), self.reg()
        if k == 0:
            return "%s %s, %s, %s" % (self.pick(["qadd", "qsub", "qdadd", "qdsub"]), d, m, n)
        if k <= 3:
            fam = self.pick(["s", "q", "sh", "u", "uq", "uh"])
            op = self.pick(["add16", "asx", "sax", "sub16", "add8", "sub8"])
            return "%s%s %s, %s, %s" % (fam, op, d, n, m)
        if k == 4:
            return self.pick(["sel %s, %s, %s" % (d, n, m), "usad8 %s, %s, %s" % (d, n, m),
                              "usada8 %s, %s, %s, %s" % (d, n, m, self.reg())])
        if k == 5:
            sh = ""
            if r.randrange(2):
                sh = self.pick([", lsl #%d" % r.randrange(1, 32), ", asr #%d" % r.randrange(1, 32 if self.thumb else 33)])
            if r.randrange(3) == 0:
                return self.pick(["ssat16 %s, #%d, %s" % (d, r.randrange(1, 17), n),
                                  "usat16 %s, #%d, %s" % (d, r.randrange(0, 16), n)])
            return self.pick(["ssat %s, #%d, %s%s" % (d, r.randrange(1, 33), n, sh),
                              "usat %s, #%d, %s%s" % (d, r.randrange(0, 32), n, sh)])
        if k == 6:
            rot = self.pick(["", ", ror #8", ", ror #16", ", ror #24"])
            if r.randrange(2):
                return "%s %s, %s%s" % (self.pick(["sxtb", "sxth", "uxtb", "uxth", "sxtb16", "uxtb16"]), d, m, rot)
            return "%s %s, %s, %s%s" % (self.pick(["sxtab", "sxtah", "uxtab", "uxtah", "sxtab16", "uxtab16"]),
                                        d, n, m, rot)
        if k == 7:
            return "%s %s, %s" % (self.pick(["rev", "rev16", "revsh", "rbit", "clz"]), d, m)
        if k == 8:
            lsb = r.randrange(32)
            width = r.randrange(1, 33 - lsb)
            return self.pick(["bfi %s, %s, #%d, #%d" % (d, n, lsb, width), "bfc %s, #%d, #%d" % (d, lsb, width),
                              "ubfx %s, %s, #%d, #%d" % (d, n, lsb, width),
                              "sbfx %s, %s, #%d, #%d" % (d, n, lsb, width)])
        if k == 9:
            if r.randrange(2):
                sh = ", lsl #%d" % r.randrange(1, 32) if r.randrange(2) else ""
                return "pkhbt %s, %s, %s%s" % (d, n, m, sh)
            return "pkhtb %s, %s, %s, asr #%d" % (d, n, m, r.randrange(1, 33 if not self.thumb else 32))
        if k == 10:
            return self.pick(["movw %s, #%d" % (d, r.randrange(65536)), "movt %s, #%d" % (d, r.randrange(65536))])
        return self.pick(["mrs %s, apsr" % d, "msr APSR_nzcvq, %s" % n, "msr APSR_g, %s" % n,
                          "msr APSR_nzcvqg, %s" % n])

    def loadstore(self):
        r = self.r
        base = self.pick(["r10", "r11"])
        k = r.randrange(10)
        d = self.reg()
        if k <= 4:
            op, width = self.pick([("ldr", 4), ("str", 4), ("ldrb", 1), ("strb", 1), ("ldrh", 2), ("strh", 2),
                                   ("ldrsb", 1), ("ldrsh", 2)])
            mode = r.randrange(6)
            step = 4 * r.randrange(-15, 16)
            if mode == 0:
                # No write-back: the offset may be misaligned.
                return "%s %s, [%s, #%d]" % (op, d, base, r.randrange(-60, 61))
            if mode == 1:
                return "%s %s, [%s, #%d]!" % (op, d, base, step)
            if mode == 2:
                return "%s %s, [%s], #%d" % (op, d, base, step)
            if mode == 3:
                return "%s %s, [%s, r12]" % (op, d, base)
            if mode == 4 and not self.thumb:
                return "%s %s, [%s, -r12]" % (op, d, base)
            if width == 4 or self.thumb:
                return "%s %s, [%s, r12, lsl #%d]" % (op, d, base, r.randrange(4))
            return "%s %s, [%s, r12]" % (op, d, base)
        if k == 5:
            op = self.pick(["ldrd", "strd"])
            first = r.randrange(0, 9, 2) if not self.thumb else r.randrange(10)
            second = first + 1 if not self.thumb else r.randrange(10)
            if op == "ldrd" and second == first:
                second = (first + 1) % 10
            step = 8 * r.randrange(-7, 8)
            form = self.pick(["[%s, #%d]" % (base, step), "[%s, #%d]!" % (base, step), "[%s], #%d" % (base, step)])
            return "%s r%d, r%d, %s" % (op, first, second, form)
        if k == 6:
            regs = sorted(r.sample(range(10), r.randrange(1, 6)))
            lst = "{%s}" % ", ".join("r%d" % x for x in regs)
            modes = ["ia", "db"] if self.thumb else ["ia", "ib", "da", "db"]
            return "%s%s %s%s, %s" % (self.pick(["ldm", "stm"]), self.pick(modes), base,
                                      self.pick(["", "!"]), lst)
        if k == 7:
            regs = sorted(r.sample(range(10), r.randrange(1, 5)))
            lst = "{%s}" % ", ".join("r%d" % x for x in regs)
            return "%s %s" % (self.pick(["push", "pop"]), lst)
        status, value = self.distinct(2)
        op = self.pick(["ldrex", "ldrexb", "ldrexh"])
        return "%s %s, [%s]\n%s %s, %s, [%s]" % (op, d, base, op.replace("ld", "st"), status, value, base)

    def one(self):
        k = self.r.randrange(10)
        if k <= 3:
            return self.dataproc()
        if k <= 5:
            return self.multiply()
        if k <= 7:
            return self.dsp()
        return self.loadstore()

    def with_condition(self, line, cond):
        # Put the condition after the mnemonic (before a flag-setting s of the
        # old syntax is not needed with unified syntax: adds<cond>).
        first, _, rest = line.partition(" ")
        return "%s%s %s" % (first, cond, rest)

    def sequence(self, length):
        out = []
        while len(out) < length:
            if self.thumb and self.r.randrange(4) == 0:
                count = self.r.randrange(1, 5)
                cond = self.pick(CONDS)
                pattern = "".join(self.pick("te") for _ in range(count - 1))
                out.append("it%s %s" % (pattern, cond))
                conds = [cond] + [cond if p == "t" else INVERSE[cond] for p in pattern]
                for c in conds:
                    line = self.one().split("\n")[0]
                    if line.startswith("ldrex") or line.startswith("strex"):
                        line = self.dataproc()
                    out.append(self.with_condition(line, c))
                continue
            for line in self.one().split("\n"):
                if not self.thumb and self.r.randrange(4) == 0:
                    line = self.with_condition(line, self.pick(CONDS))
                out.append(line)
        return out

    def registers(self):
        regs = []
        for i in range(10):
            regs.append(self.pick(SPECIAL) if self.r.randrange(3) == 0 else self.r.getrandbits(32))
        regs.append(DATA_BASE + 0x4000)  # r10: load/store base
        regs.append(DATA_BASE + 0xC000)  # r11: load/store base
        regs.append(4 * self.r.randrange(16))  # r12: index
        return regs

    def apsr(self):
        v = self.r.getrandbits(5) << 27
        return v | (self.r.getrandbits(4) << 16)


# Floating-point operands: zeros, ones, halves, infinities, quiet and
# signalling NaNs with payloads, the smallest normals and denormals, values
# next to them (underflow before rounding), integer limits, half-precision
# limits.
F32_SPECIAL = [
    0x00000000, 0x80000000, 0x3F800000, 0xBF800000, 0x3F000000, 0x3FC00000, 0x40200000, 0xC0200000, 0x40400000,
    0x7F800000, 0xFF800000, 0x7FC00000, 0x7FC12345, 0xFFC00001, 0x7F800001, 0x7FA00000, 0xFF900000, 0x00800000,
    0x80800000, 0x007FFFFF, 0x00000001, 0x80000001, 0x00800001, 0x7F7FFFFF, 0xFF7FFFFF, 0x4F000000, 0x4F800000,
    0xCF000000, 0xCF000001, 0x477FF000, 0x477FE000, 0x3EAAAAAB, 0x3F7FFFFF, 0x3F7FFFFE, 0x3F800001, 0x42C80000,
    0x5F000000, 0x46FFFE00, 0xC7000000, 0x00FFFFFF, 0x3E800000, 0x33800000, 0x38800000, 0x3F000001, 0x4B000001,
]
F64_SPECIAL = [
    0x0000000000000000, 0x8000000000000000, 0x3FF0000000000000, 0xBFF0000000000000, 0x3FE0000000000000,
    0x3FF8000000000000, 0x4004000000000000, 0xC004000000000000, 0x7FF0000000000000, 0xFFF0000000000000,
    0x7FF8000000000000, 0x7FF8000012345678, 0xFFF8000000000001, 0x7FF0000000000001, 0x7FF4000000000000,
    0x0010000000000000, 0x8010000000000000, 0x000FFFFFFFFFFFFF, 0x0000000000000001, 0x0010000000000001,
    0x7FEFFFFFFFFFFFFF, 0x41E0000000000000, 0x41F0000000000000, 0xC1E0000000000000, 0xC1E0000000100000,
    0x41E65A0BC0000000, 0x41F2A05F20000000, 0x37A16C262777579C, 0x380FFFFFF8000000, 0x380FFFFFC0000000,
    0x3810000000000000, 0x36A0000000000000, 0x3690000000000000, 0x40EFFE0000000000, 0x3FD5555555555555,
    0x3FEFFFFFFFFFFFFE, 0x3FF0000000000001, 0x7E37E43C8800759C, 0x47EFFFFFE0000000, 0x3FE0000000000001,
]
INT_SPECIAL = [0, 1, 0xFFFFFFFF, 0x7FFFFFFF, 0x80000000, 0x80000001, 0x00012345, 0x8001, 0x7FFF, 0xFFFF8000,
               0x00010000, 3, 0xFFFFFFFD]
VMOV_IMMEDIATES = ["1.0", "-1.0", "0.5", "2.5", "-31.0", "0.125", "17.0", "1.9375", "-0.1875", "4.0"]


class VfpGen(Gen):
    """Random VFP sequences: data processing, compares, every conversion
    (integer, fixed point of every size, half precision), loads, stores and
    transfers, VMRS and VMSR, mixed with integer data processing; in Thumb
    placed in IT blocks as well."""

    def sreg(self):
        return "s%d" % self.r.randrange(32)

    def dreg(self):
        return "d%d" % self.r.randrange(32)

    def fpscr(self):
        r = self.r
        v = r.getrandbits(4) << 28  # NZCV
        v |= r.getrandbits(1) << 27  # QC
        v |= r.getrandbits(1) << 26  # AHP
        v |= r.getrandbits(1) << 25  # DN
        v |= r.getrandbits(1) << 24  # FZ
        v |= r.getrandbits(2) << 22  # RMode
        for b in (0, 1, 2, 3, 4, 7):  # cumulative flags
            if r.randrange(3) == 0:
                v |= 1 << b
        return v

    def vfp_state(self):
        d = []
        for _ in range(32):
            k = self.r.randrange(4)
            if k == 0:
                d.append(self.pick(F64_SPECIAL))
            elif k == 1:
                d.append(self.pick(F32_SPECIAL) | (self.pick(F32_SPECIAL) << 32))
            elif k == 2:
                d.append(self.pick(INT_SPECIAL) | (self.pick(F32_SPECIAL) << 32))
            else:
                d.append(self.r.getrandbits(64))
        return {"fpscr": self.fpscr(), "d": d}

    def vfp(self):
        r = self.r
        k = r.randrange(20)
        size = self.pick(["f32", "f64"])
        reg = self.sreg if size == "f32" else self.dreg
        if k <= 3:
            op = self.pick(["vadd", "vsub", "vmul", "vnmul", "vdiv", "vmla", "vmls", "vnmla", "vnmls"])
            return "%s.%s %s, %s, %s" % (op, size, reg(), reg(), reg())
        if k == 4:
            op = self.pick(["vabs", "vneg", "vsqrt", "vmov"])
            return "%s.%s %s, %s" % (op, size, reg(), reg())
        if k == 5:
            return "vmov.%s %s, #%s" % (size, reg(), self.pick(VMOV_IMMEDIATES))
        if k == 6:
            op = self.pick(["vcmp", "vcmpe"])
            other = "#0" if r.randrange(3) == 0 else reg()
            return "%s.%s %s, %s\nvmrs APSR_nzcv, fpscr" % (op, size, reg(), other)
        if k == 7:
            if r.randrange(2):
                return "vcvt.f64.f32 %s, %s" % (self.dreg(), self.sreg())
            return "vcvt.f32.f64 %s, %s" % (self.sreg(), self.dreg())
        if k == 8:
            op = self.pick(["vcvt", "vcvtr"])
            return "%s.%s.%s %s, %s" % (op, self.pick(["s32", "u32"]), size, self.sreg(), reg())
        if k == 9:
            return "vcvt.%s.%s %s, %s" % (size, self.pick(["s32", "u32"]), reg(), self.sreg())
        if k <= 11:
            fixed = self.pick(["s16", "u16", "s32", "u32"])
            fbits = r.randrange(1, 17 if fixed.endswith("16") else 33)
            x = reg()
            if r.randrange(2):
                return "vcvt.%s.%s %s, %s, #%d" % (fixed, size, x, x, fbits)
            return "vcvt.%s.%s %s, %s, #%d" % (size, fixed, x, x, fbits)
        if k == 12:
            op = self.pick(["vcvtb", "vcvtt"])
            if r.randrange(2):
                return "%s.f16.f32 %s, %s" % (op, self.sreg(), self.sreg())
            return "%s.f32.f16 %s, %s" % (op, self.sreg(), self.sreg())
        if k == 13:
            base = self.pick(["r10", "r11"])
            op = self.pick(["vldr", "vstr"])
            return "%s %s, [%s, #%d]" % (op, reg(), base, 4 * r.randrange(-64, 65))
        if k == 14:
            base = self.pick(["r10", "r11"])
            op = self.pick(["vldmia", "vstmia", "vldmdb", "vstmdb"])
            wb = "!" if op.endswith("db") or r.randrange(2) else ""
            if size == "f64":
                first = r.randrange(32)
                last = min(31, first + r.randrange(4))
                lst = "{d%d-d%d}" % (first, last) if last > first else "{d%d}" % first
            else:
                first = r.randrange(32)
                last = min(31, first + r.randrange(6))
                lst = "{s%d-s%d}" % (first, last) if last > first else "{s%d}" % first
            return "%s %s%s, %s" % (op, base, wb, lst)
        if k == 15:
            first = r.randrange(31)
            lst = "{d%d-d%d}" % (first, first + 1)
            return "vpush %s\nvpop %s" % (lst, "{d%d-d%d}" % ((first + 3) % 31, (first + 3) % 31 + 1))
        if k == 16:
            a, b = self.distinct(2)
            return self.pick(["vmov %s, %s" % (self.sreg(), a), "vmov %s, %s" % (a, self.sreg()),
                              "vmov %s, %s, %s" % (self.dreg(), a, b), "vmov %s, %s, %s" % (a, b, self.dreg()),
                              "vmov s%d, s%d, %s, %s" % ((lambda n: (n, n + 1))(r.randrange(31)) + (a, b)),
                              "vmov %s, %s, s%d, s%d" % ((a, b) + (lambda n: (n, n + 1))(r.randrange(31)))])
        if k == 17:
            a = self.reg()
            form = self.pick([("32", 2), ("u16", 4), ("s16", 4), ("16", 4), ("u8", 8), ("s8", 8), ("8", 8)])
            index = r.randrange(form[1])
            if form[0] in ("32", "16", "8") and r.randrange(2):
                return "vmov.%s %s[%d], %s" % (form[0], self.dreg(), index, a)
            kind = form[0] if form[0] != "16" and form[0] != "8" else "u" + form[0]
            if kind == "32":
                return "vmov.32 %s, %s[%d]" % (a, self.dreg(), index)
            return "vmov.%s %s, %s[%d]" % (kind, a, self.dreg(), index)
        if k == 18:
            return "vmrs %s, fpscr" % self.reg()
        # r12 holds an FPSCR value (no short vectors) whatever halves of it
        # conditional MOVW and MOVT changed.
        if self.r.randrange(2):
            return "vmsr fpscr, r12"
        v = self.fpscr()
        return "movw r12, #%d\nmovt r12, #%d\nvmsr fpscr, r12" % (v & 0xFFFF, v >> 16)

    def registers(self):
        regs = Gen.registers(self)
        regs[12] = self.fpscr()
        return regs

    def one(self):
        if self.r.randrange(4) == 0:
            return self.dataproc()
        return self.vfp()

    def sequence(self, length):
        # Multi-line pieces (a compare and its VMRS, an FPSCR value and its
        # VMSR) take one IT slot per line; a piece cut at the end of a block
        # keeps its first lines.
        out = []
        while len(out) < length:
            if self.thumb and self.r.randrange(3) == 0:
                count = self.r.randrange(1, 5)
                cond = self.pick(CONDS)
                pattern = "".join(self.pick("te") for _ in range(count - 1))
                conds = [cond] + [cond if p == "t" else INVERSE[cond] for p in pattern]
                lines = []
                while len(lines) < count:
                    lines += self.one().split("\n")[:count - len(lines)]
                out.append("it%s %s" % (pattern, cond))
                out += [self.with_condition(l, c) for l, c in zip(lines, conds)]
                continue
            for line in self.one().split("\n"):
                if not self.thumb and self.r.randrange(4) == 0:
                    line = self.with_condition(line, self.pick(CONDS))
                out.append(line)
        return out

    def with_condition(self, line, cond):
        first, _, rest = line.partition(" ")
        if first.startswith("v"):
            mnemonic, dot, types = first.partition(".")
            return "%s%s%s%s %s" % (mnemonic, cond, dot, types, rest)
        return Gen.with_condition(self, line, cond)


def shaped_body(g, rng):
    """Random straight pieces joined into control flow: a counted loop
    (counter in lr, which the pieces never name; the loop gives lr back the
    probe's return address, 0x3000f010), a diamond on a register compare, or
    a loop that several compares may leave early."""
    piece = lambda: g.sequence(rng.randrange(2, 6))
    test = lambda: "cmp %s, %s" % (g.reg(), g.reg())
    count = "mov lr, #%d" % rng.randrange(2, 6)
    loop_end = ["subs lr, lr, #1", "bne 1b"]
    lr_back = ["movw lr, #0xf010", "movt lr, #0x3000"]
    kind = rng.randrange(3 if isinstance(g, VfpGen) else 4)
    if kind == 3:
        # Nested loops, the inner counter in r12 (which only the VFP pieces
        # write).
        inner = ["mov r12, #%d" % rng.randrange(2, 5), "2:"] + piece() + ["subs r12, r12, #1", "bne 2b"]
        return [count, "1:"] + piece() + inner + piece() + loop_end + lr_back + piece()
    if kind == 0:
        return [count, "1:"] + piece() + loop_end + lr_back + piece()
    if kind == 1:
        return ([test(), "b%s 1f" % g.pick(CONDS)] + piece() + ["b 2f", "1:"] + piece() + ["2:"] + piece())
    body = [count, "1:"]
    for _ in range(rng.randrange(2, 5)):
        body += piece() + [test(), "b%s 9f" % g.pick(CONDS)]
    return body + loop_end + ["9:"] + lr_back + piece()


def random_cases(group):
    isa, seed, count = RANDOM_GROUPS[group]
    rng = random.Random(seed)
    vfp = group.startswith("random_vfp")
    shapes = "shapes" in group
    cases = []
    for i in range(count):
        g = VfpGen(isa, rng) if vfp else Gen(isa, rng)
        case = {"name": "%s_%03d" % (group, i), "isa": isa, "regs": g.registers(), "apsr": g.apsr(),
                "body": shaped_body(g, rng) if shapes else g.sequence(rng.randrange(6, 16))}
        if vfp:
            case["vfp"] = g.vfp_state()
        cases.append(case)
    return cases


# ---------------------------------------------------------------------------
# Assembly, probe and recording.

def assemble(cases, work):
    """Assembles every case (its body and a final bx lr) and returns the code
    bytes of each; lines the assembler refuses are dropped from the random
    cases and are an error in the hand-written ones."""
    while True:
        src = os.path.join(work, "cases.s")
        lines = [".syntax unified", ".arch armv7-a", ".fpu neon", ".text"]
        line_of = {}
        for i, c in enumerate(cases):
            lines.append(".balign 4")
            lines.append(".thumb" if c["isa"] == "thumb" else ".arm")
            lines.append("case_%d_start:" % i)
            for j, b in enumerate(c["body"]):
                for part in b.split("\n"):
                    lines.append(part)
                    line_of[len(lines)] = (i, j)
            lines.append("bx lr")
            lines.append("case_%d_end:" % i)
        with open(src, "w") as f:
            f.write("\n".join(lines) + "\n")
        obj = os.path.join(work, "cases.o")
        p = subprocess.run([CROSS + "as", "-o", obj, src], capture_output=True, text=True)
        bad = set()
        for m in re.finditer(r"cases\.s:(\d+): Error", p.stderr):
            n = int(m.group(1))
            if n in line_of:
                bad.add(line_of[n])
        if p.returncode == 0 and not bad:
            break
        if not bad:
            sys.exit("assembler failed:\n" + p.stderr)
        for i, j in sorted(bad, reverse=True):
            if not cases[i]["name"].startswith("random_"):
                sys.exit("cannot assemble %s: %s\n%s" % (cases[i]["name"], cases[i]["body"][j], p.stderr))
            del cases[i]["body"][j]
    binary = os.path.join(work, "cases.bin")
    subprocess.run([CROSS + "objcopy", "-O", "binary", "-j", ".text", obj, binary], check=True)
    symbols = {}
    out = subprocess.run([CROSS + "nm", obj], capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3:
            symbols[parts[2]] = int(parts[0], 16)
    image = open(binary, "rb").read()
    for i, c in enumerate(cases):
        c["code"] = image[symbols["case_%d_start" % i]:symbols["case_%d_end" % i]]


def build_probe(work):
    probe = os.path.join(work, "probe.elf")
    subprocess.run([CROSS + "gcc", "-static", "-O1", "-marm", "-mfpu=vfpv3", "-o", probe,
                    os.path.join(HERE, "probe", "probe.c"), os.path.join(HERE, "probe", "probe_stub.S")],
                   check=True, capture_output=True)
    return probe


def run_probe(probe, cases):
    lines = []
    for c in cases:
        if "vfp" in c:
            lines.append("V %x %s" % (c["vfp"]["fpscr"], " ".join("%x" % d for d in c["vfp"]["d"])))
        lines.append("C %x %s %s %x" % (1 if c["isa"] == "thumb" else 0, c["code"].hex(),
                                        " ".join("%x" % v for v in c["regs"]), c["apsr"]))
    p = subprocess.run(["qemu-arm", "-cpu", "cortex-a9", probe], input="\n".join(lines) + "\n", capture_output=True, text=True,
                       timeout=600)
    results = [l for l in p.stdout.splitlines() if l.startswith("R ")]
    if len(results) != len(cases):
        sys.exit("probe gave %d results for %d cases\n%s" % (len(results), len(cases), p.stderr))
    for c, r in zip(cases, results):
        c["result"] = r[2:]


def write_expectations(path, cases):
    with open(path, "w") as f:
        f.write("# Recorded by tests/interp/record.py from qemu-arm; do not edit.\n")
        for c in cases:
            f.write("case %s %s\n" % (c["name"], c["isa"]))
            for b in c["body"]:
                for part in b.split("\n"):
                    f.write("# %s\n" % part)
            f.write("code %s\n" % c["code"].hex())
            f.write("init %s %x\n" % (" ".join("%x" % v for v in c["regs"]), c["apsr"]))
            if "vfp" in c:
                f.write("vinit %x %s\n" % (c["vfp"]["fpscr"], " ".join("%x" % d for d in c["vfp"]["d"])))
            for k, v in c.get("settings", []):
                f.write("set %s %x\n" % (k, v))
            if "result" in c:
                f.write("expect %s\n" % c["result"])
            for k, v in c.get("wants", []):
                f.write("want %s %x\n" % (k, v))


def groups():
    out = {}
    # snippets/: compared with qemu-arm; edge/: hand-written expectations
    # only (behaviour that qemu-arm does not share or cannot show).
    for sub, prefix in (("snippets", ""), ("edge", "edge_")):
        d = os.path.join(HERE, sub)
        for name in sorted(os.listdir(d)):
            if name.endswith(".s"):
                out[prefix + name[:-2]] = (lambda n=name, d=d: parse_snippet_file(os.path.join(d, n)), sub == "snippets")
    out["thumb_it_flags"] = (it_flag_cases, True)
    for g in RANDOM_GROUPS:
        out[g] = (lambda g=g: random_cases(g), True)
    return out


def main():
    check = "--check" in sys.argv
    only = [a for a in sys.argv[1:] if not a.startswith("--")]
    for tool in (CROSS + "as", CROSS + "gcc", "qemu-arm"):
        if not shutil.which(tool):
            print("missing %s" % tool)
            sys.exit(77 if check else 1)
    work = tempfile.mkdtemp(prefix="interp-record-")
    try:
        probe = build_probe(work)
        out_dir = os.path.join(work, "expected") if check else os.path.join(HERE, "expected")
        os.makedirs(out_dir, exist_ok=True)
        differ = []
        for name, (make, with_qemu) in groups().items():
            if only and name not in only:
                continue
            cases = make()
            assemble(cases, work)
            if with_qemu:
                run_probe(probe, cases)
            path = os.path.join(out_dir, name + ".txt")
            write_expectations(path, cases)
            if check:
                kept = os.path.join(HERE, "expected", name + ".txt")
                if not os.path.exists(kept) or open(kept).read() != open(path).read():
                    differ.append(name)
            print("%s: %d cases" % (name, len(cases)))
        if differ:
            print("out of date: %s (run tests/interp/record.py)" % ", ".join(differ))
            sys.exit(1)
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()

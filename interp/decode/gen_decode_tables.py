#!/usr/bin/env python3
"""Builds the guest decode tables from the readable row list.

Input: decode_rows.txt (same directory), one opcode id per line.
Output (checked in, never edited by hand):
  interp/decode/decode_tables_gen.cpp   DecodePatternTable and DecodeInfoTable
  tests/unit/decode_rows_gen.h           per-id name and objdump mnemonic family

  gen_decode_tables.py           write the outputs
  gen_decode_tables.py --check   exit 1 when an output differs from the rows

Row syntax (fields separated by '|'):
  id | name | pattern | exclusion | class | flags | attributes | operands | family [| sb:V/M] [| undef:RULES]
  id | end                      group end (class 42)
  id | head                     group head (class 41)
  id | spare                    all-zero row
  id | dispatch | V/M | -> head [| exclusion]
  id | pseudo | class | flags | attributes

pattern     0xVALUE/0xMASK, or twin:ID (a 32-bit Thumb row made from the ARM
            row ID: Advanced SIMD data processing moves U from bit 24 to bit
            28, element loads and stores move 0xF4 to 0xF9, VFP rows get
            1110 in place of the condition; class, flags, attributes,
            operands and family are those of the ARM row unless given).
exclusion   '.' the default (ARM rows outside the unconditional space: the
            condition must not be 1111; other rows: none), '-' none, a named
            shorthand from EXCLUSIONS or 0xVALUE/0xMASK.
flags       '-' none, nzcv/nzc/nz optionally @BIT (written only when word bit
            BIT is 1), qc, or a raw 0x value.
attributes  space-separated names from ATTRIBUTES, '-' none.
operands    up to six space-separated descriptors, '-' for an empty slot:
            KIND:LO-HI[/X[/Y]] where X and Y are a second field (LO-HI) or
            bit numbers, by kind (see KINDS); fix/N is a fixed register.
family      objdump mnemonics that the id's words disassemble to (tests).
sb:V/M      should-be bits: a word whose bits under M differ from V is
            UNPREDICTABLE; the row decodes it as the instruction (tests do
            not ask objdump to agree on such words).
undef:RULES words of the row that are undefined instructions: the scan
            that matches the row yields 0 for them, so the interpreter and
            the translator's decoder both see an undefined instruction.
            Space-separated rules, each a set of {value, mask} patterns:
            0xV/0xM; q:REGS (the Q bit 6 set with an odd D register field:
            d bit 12, n bit 16, m bit 0), q24:REGS (the same with the Q bit
            of the by-scalar forms, bit 24), odd:REGS (an odd field without
            a Q condition), size:A,B (bits 21-20 equal to one of the
            values), msize:A,B (bits 19-18), imm0:C,D (a zero modified
            immediate with one of the cmode values), rn15 (base register
            r15 of an element or structure transfer), or a named rule of
            COMPUTED (register lists past D31, reserved alignments). A twin
            takes the rules of its ARM row, bit 24 moved to bit 28.
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, '..', '..'))
ROWS = os.path.join(HERE, 'decode_rows.txt')
OUT_CPP = os.path.join(HERE, 'decode_tables_gen.cpp')
OUT_TEST = os.path.join(ROOT, 'tests', 'unit', 'decode_rows_gen.h')

ROW_COUNT = 1318

CLASS_DISPATCH, CLASS_HEAD, CLASS_END = 40, 41, 42

ATTRIBUTES = {
    'pcrel': 0x00000080, 'imm': 0x00000100, 'rsr': 0x00000400,
    'reg': 0x00000800, 'wge': 0x00001000, 'rge': 0x00002000,
    'vec': 0x00004000, 'P': 0x00010000, 'U': 0x00020000, 'W': 0x00040000,
    'puw': 0x00070000, 'su': 0x00080000, 'link': 0x00100000,
    'direct': 0x00200000, 'indirect': 0x00400000, 'sfp': 0x00800000,
    'zext': 0x01000000, 'rcarry': 0x02000000, 'logic': 0x04000000,
    'roff': 0x08000000, 'byte': 0x10000000, 'half': 0x20000000,
    'dword': 0x30000000, 'sign': 0x40000000,
}

# name: (value, mask) of the exclusion test.
EXCLUSIONS = {
    'cond': (0xF0000000, 0xF0000000),   # condition 1111
    'p0w1': (0x00200000, 0x01200000),   # P = 0 with W = 1 (unprivileged form)
    'puw0': (0x00000000, 0x01A00000),   # P = U = W = 0 (coprocessor transfers)
    'pw0': (0x00000000, 0x01200000),    # P = W = 0 (32-bit Thumb exclusives)
    'rn15': (0x000F0000, 0x000F0000),   # Rn (bits 19-16) = 1111
    'rn15s0': (0x000F0000, 0x001F0000),  # Rn = 1111 with S = 0 (ADR)
    'rnsp': (0x000D0000, 0x000D0000),   # Rn = 1101 or 1111 (ADDW, SUBW)
    'rd15s': (0x00100F00, 0x00100F00),  # Rd (bits 11-8) = 1111 with S = 1
    'rd15': (0x00000F00, 0x00000F00),   # Rd (bits 11-8) = 1111
    'ra15': (0x0000F000, 0x0000F000),   # Ra (bits 15-12) = 1111
    'sz11': (0x00300000, 0x00300000),   # size (bits 21-20) = 11
    'sz00': (0x00000000, 0x00300000),   # size (bits 21-20) = 00
    'msz11': (0x000C0000, 0x000C0000),  # size (bits 19-18) = 11
    'cp1011': (0x00000A00, 0x00000E00),  # coprocessor 10 or 11
    'sat16': (0x00200000, 0x002070C0),  # sh = 1 with shift 0 (SSAT16/USAT16)
    'shift0': (0x00000000, 0x000070C0),  # imm3:imm2 = 0 (RRX)
    'it0': (0x00000000, 0x0000000F),    # IT mask 0000 (the hints)
    'bcc14': (0x00000E00, 0x00000E00),  # 16-bit B<c> condition 111x
    'b32cc14': (0x03800000, 0x03800000),  # 32-bit B<c> condition 111x
    'cps0': (0x00000000, 0x00000700),   # 32-bit hint space (op1 = 000)
    'vcvt001': (0x00010000, 0x00070000),  # VCVT opc2 001
}

# kind name: (number, layout). Layouts: 'f' primary field only; 'ff' a
# second field in extraLow..extraHigh; 'fb' one extra bit or shift in
# extraLow; 'fbb' extraLow and extraHigh numbers; 'x' fixed register.
KINDS = {
    'r': (1, 'f'), 'rw': (2, 'f'), 'rs': (3, 'ff'), 'list': (4, 'f'),
    'listx': (5, 'fbb'), 'pop': (6, 'f'), 'hr': (7, 'fb'), 'fix': (8, 'x'),
    'u': (9, 'f'), 'u2': (10, 'ff'), 'is': (11, 'ff'), 'ts': (12, 'ff'),
    'am': (13, 'f'), 'tm': (14, 'f'), 'sc': (15, 'fb'), 'br': (16, 'fb'),
    'vi': (17, 'ff'), 'rot': (20, 'ff'), 'cond': (21, 'f'), 's': (22, 'fb'),
    'd': (23, 'fb'), 'sd': (24, 'fbb'), 'q': (25, 'fb'), 'dq': (26, 'fbb'),
    'simm': (27, 'simm'),
}


class RowError(Exception):
    pass


# ---------------------------------------------------------------- undefined
# Rules of the undef: field that are not single patterns: a predicate over
# some word bits, expanded into the patterns of the bit combinations for
# which it holds. The element and structure loads and stores name their
# first D register D:Vd (bits 22, 15-12) and refuse a list that runs past
# D31; the encodings that the architecture reserves are refused with them.

def fieldBits(w, hi, lo):
    return (w >> lo) & ((1 << (hi - lo + 1)) - 1)


def firstD(w):
    return (fieldBits(w, 22, 22) << 4) | fieldBits(w, 15, 12)


LDST_BITS = [22, 15, 14, 13, 12]

# Multiple structures, by type (bits 11-8): (registers of the list, with
# their spacing, from the first D register) and the reserved alignments.
MULTIPLE_TYPES = {
    0b0111: ('vld1', [0], lambda align: align & 2),
    0b1010: ('vld1', [0, 1], lambda align: align == 3),
    0b0110: ('vld1', [0, 1, 2], lambda align: align & 2),
    0b0010: ('vld1', [0, 1, 2, 3], lambda align: False),
    0b1000: ('vld2', [0, 1], lambda align: align == 3),
    0b1001: ('vld2', [0, 2], lambda align: align == 3),
    0b0011: ('vld2', [0, 1, 2, 3], lambda align: False),
    0b0100: ('vld3', [0, 1, 2], lambda align: False),
    0b0101: ('vld3', [0, 2, 4], lambda align: False),
    0b0000: ('vld4', [0, 1, 2, 3], lambda align: False),
    0b0001: ('vld4', [0, 2, 4, 6], lambda align: False),
}


def multipleUndefined(w):
    t, size, align = fieldBits(w, 11, 8), fieldBits(w, 7, 6), fieldBits(w, 5, 4)
    if t not in MULTIPLE_TYPES:
        return False  # the rows do not take these types
    kind, regs, badAlign = MULTIPLE_TYPES[t]
    if kind in ('vld2', 'vld4') and size == 3:
        return True
    if kind == 'vld3' and (size == 3 or align & 2):
        return True
    if badAlign(align):
        return True
    return firstD(w) + regs[-1] > 31


def laneUndefined(n, w):
    size, ia = fieldBits(w, 11, 10), fieldBits(w, 7, 4)
    if size == 0:
        bad, inc = {1: ia & 1, 2: False, 3: ia & 1, 4: False}[n], 1
    elif size == 1:
        bad = {1: ia & 2, 2: False, 3: ia & 1, 4: False}[n]
        inc = 2 if (n > 1 and ia & 2) else 1
    elif size == 2:
        low = ia & 3
        bad = {1: (ia & 4) or low in (1, 2), 2: ia & 2, 3: low != 0, 4: low == 3}[n]
        inc = 2 if (n > 1 and ia & 4) else 1
    else:
        return False  # the all-lanes rows
    if bad:
        return True
    return firstD(w) + (n - 1) * inc > 31


def allLanesUndefined(n, w):
    size, t, a = fieldBits(w, 7, 6), fieldBits(w, 5, 5), fieldBits(w, 4, 4)
    if n == 1:
        bad = size == 3 or (size == 0 and a)
        last = 1 if t else 0
    elif n == 2:
        bad, last = size == 3, 2 if t else 1
    elif n == 3:
        bad, last = size == 3 or a, 4 if t else 2
    else:
        bad, last = size == 3 and not a, 6 if t else 3
    return bool(bad) or firstD(w) + last > 31


def tableUndefined(w):
    n = (fieldBits(w, 7, 7) << 4) | fieldBits(w, 19, 16)
    return n + fieldBits(w, 9, 8) + 1 > 32


# name: (word bits the predicate reads, predicate)
COMPUTED = {
    'multiple': (LDST_BITS + [11, 10, 9, 8, 7, 6, 5, 4], multipleUndefined),
    'lane1': (LDST_BITS + [11, 10, 7, 6, 5, 4], lambda w: laneUndefined(1, w)),
    'lane2': (LDST_BITS + [11, 10, 7, 6, 5, 4], lambda w: laneUndefined(2, w)),
    'lane3': (LDST_BITS + [11, 10, 7, 6, 5, 4], lambda w: laneUndefined(3, w)),
    'lane4': (LDST_BITS + [11, 10, 7, 6, 5, 4], lambda w: laneUndefined(4, w)),
    'all1': (LDST_BITS + [7, 6, 5, 4], lambda w: allLanesUndefined(1, w)),
    'all2': (LDST_BITS + [7, 6, 5, 4], lambda w: allLanesUndefined(2, w)),
    'all3': (LDST_BITS + [7, 6, 5, 4], lambda w: allLanesUndefined(3, w)),
    'all4': (LDST_BITS + [7, 6, 5, 4], lambda w: allLanesUndefined(4, w)),
    'tbl': ([7, 19, 18, 17, 16, 9, 8], tableUndefined),
}

REG_BITS = {'d': 12, 'n': 16, 'm': 0}


def mergePatterns(patterns):
    """Joins patterns that differ in one decided bit, then drops those that
    another pattern covers."""
    current = set(patterns)
    while True:
        merged, used = set(), set()
        items = sorted(current)
        for i, (v1, m1) in enumerate(items):
            for v2, m2 in items[i + 1:]:
                if m1 != m2:
                    continue
                diff = v1 ^ v2
                if diff and diff & (diff - 1) == 0:
                    merged.add((v1 & ~diff, m1 & ~diff))
                    used.add((v1, m1))
                    used.add((v2, m2))
        if not merged:
            break
        current = (current - used) | merged
    result = []
    for v, m in sorted(current, key=lambda p: (bin(p[1]).count('1'), p)):
        if any((v & m2) == v2 and (m & m2) == m2 for v2, m2 in result):
            continue
        result.append((v, m))
    return sorted(result, key=lambda p: (p[1], p[0]))


def computedPatterns(name, rowValue, rowMask):
    bits, predicate = COMPUTED[name]
    free = [b for b in bits if not (rowMask >> b) & 1]
    fixed = [b for b in bits if (rowMask >> b) & 1]
    mask = 0
    for b in bits:
        mask |= 1 << b
    found = []
    for combo in range(1 << len(free)):
        w = rowValue
        for i, b in enumerate(free):
            if (combo >> i) & 1:
                w |= 1 << b
        if predicate(w):
            found.append((w & mask & ~sum(1 << b for b in fixed), mask & ~sum(1 << b for b in fixed)))
    return mergePatterns(found)


def sizePatterns(text, low):
    out = []
    for v in text.split(','):
        out.append((int(v) << low, 3 << low))
    return out


def parseUndefined(text, row):
    """The {value, mask} patterns of an undef: field."""
    patterns = []
    for rule in text.split():
        name, _, arg = rule.partition(':')
        if rule.startswith('0x'):
            patterns.append(parsePair(rule))
        elif name in ('q', 'q24', 'odd'):
            qbit = {'q': 1 << 6, 'q24': 1 << 24, 'odd': 0}[name]
            if not arg or any(r not in REG_BITS for r in arg):
                raise RowError('bad register list in ' + rule)
            for r in arg:
                bitMask = (1 << REG_BITS[r]) | qbit
                patterns.append((bitMask, bitMask))
        elif name == 'size':
            patterns += sizePatterns(arg, 20)
        elif name == 'msize':
            patterns += sizePatterns(arg, 18)
        elif name == 'imm0':
            imm = (1 << 24) | (7 << 16) | 0xF
            for c in arg.split(','):
                patterns.append((int(c, 2) << 8, imm | (0xF << 8)))
        elif rule == 'rn15':
            patterns.append((0x000F0000, 0x000F0000))
        elif name in COMPUTED:
            patterns += computedPatterns(name, row.value, row.mask)
        else:
            raise RowError('bad undef rule ' + rule)
    for v, m in patterns:
        # A pattern that contradicts the row's decided bits never applies.
        if (v ^ row.value) & m & row.mask:
            raise RowError('undef pattern 0x%08X/0x%08X contradicts the row' % (v, m))
    return patterns


def twinUndefined(patterns, armValue):
    """The patterns of a 32-bit Thumb twin: in the Advanced SIMD
    data-processing space the U and by-scalar Q bit 24 is bit 28."""
    if (armValue >> 24) not in (0xF2, 0xF3):
        return list(patterns)
    out = []
    for v, m in patterns:
        move = lambda x: (x & ~(1 << 24)) | (((x >> 24) & 1) << 28)
        out.append((move(v), move(m)))
    return out


def parseRange(text):
    if '-' in text:
        lo, hi = text.split('-')
        lo, hi = int(lo), int(hi)
    else:
        lo = hi = int(text)
    if not (0 <= lo <= hi <= 31):
        raise RowError('bad bit range ' + text)
    return lo, hi


def parseOperand(text):
    if text == '-':
        return (0, 0, 0, 0, 0)
    if text.startswith('fix/'):
        return (0, 0, int(text[4:]), 0, 8)
    if text == 'simm':
        return (0, 3, 16, 18, 27)
    name, _, rest = text.partition(':')
    if name not in KINDS or not rest:
        raise RowError('bad operand ' + text)
    kind, layout = KINDS[name]
    parts = rest.split('/')
    lo, hi = parseRange(parts[0])
    xl = xh = 0
    if layout == 'f':
        if len(parts) != 1:
            raise RowError('operand takes one field: ' + text)
    elif layout == 'ff':
        if len(parts) != 2:
            raise RowError('operand takes two fields: ' + text)
        xl, xh = parseRange(parts[1])
    elif layout == 'fb':
        if len(parts) != 2:
            raise RowError('operand takes a field and a number: ' + text)
        xl = int(parts[1])
    elif layout == 'fbb':
        if len(parts) != 3:
            raise RowError('operand takes a field and two numbers: ' + text)
        xl, xh = int(parts[1]), int(parts[2])
    return (lo, hi, xl, xh, kind)


def parseFlags(text):
    if text == '-':
        return 0
    if text == 'qc':
        return 0x0010
    if text.startswith('0x'):
        return int(text, 16)
    base, _, pos = text.partition('@')
    bits = {'nzcv': 0xF, 'nzc': 0x7, 'nz': 0x5}.get(base)
    if bits is None:
        raise RowError('bad flags ' + text)
    return bits | ((int(pos) << 4) if pos else 0)


def parseAttributes(text):
    value = 0
    if text == '-':
        return value
    for name in text.split():
        if name not in ATTRIBUTES:
            raise RowError('bad attribute ' + name)
        value |= ATTRIBUTES[name]
    return value


def parsePair(text):
    v, m = text.split('/')
    return int(v, 16), int(m, 16)


def isaOf(rid):
    if rid < 679:
        return 'arm'
    if rid < 795:
        return 't16'
    return 't32'


def emptyExclusion(rid):
    return (0x0000FFFF if isaOf(rid) == 't16' else 0xFFFFFFFF, 0)


def parseExclusion(text, rid, value):
    if text == '.':
        unconditional = (value & 0xF0000000) == 0xF0000000
        if isaOf(rid) == 'arm' and not unconditional:
            return EXCLUSIONS['cond']
        return emptyExclusion(rid)
    if text == '-':
        return emptyExclusion(rid)
    if text in EXCLUSIONS:
        return EXCLUSIONS[text]
    return parsePair(text)


def twinPattern(value, mask):
    """The 32-bit Thumb pattern of an ARM Advanced SIMD or VFP pattern."""
    top = value >> 24
    if top in (0xF2, 0xF3):
        u = (value >> 24) & 1
        um = (mask >> 24) & 1
        return ((value & 0x00FFFFFF) | 0xEF000000 | (u << 28),
                (mask & 0x00FFFFFF) | 0xEF000000 | (um << 28))
    if top == 0xF4:
        return (value & 0x00FFFFFF) | 0xF9000000, mask | 0xFF000000
    if (value >> 28) != 0xF:
        return (value & 0x0FFFFFFF) | 0xE0000000, mask | 0xF0000000
    raise RowError('no Thumb twin for 0x%08X' % value)


def twinOperand(op):
    """Operand positions of a twin: the Advanced SIMD U/Q bit 24 is 28."""
    lo, hi, xl, xh, kind = op
    if kind in (24, 26) and xh == 24:
        xh = 28
    if kind in (22, 23, 25) and xl == 24:
        xl = 28
    if kind == 1 and lo == hi == 24:
        lo = hi = 28
    return (lo, hi, xl, xh, kind)


class Row:
    def __init__(self, rid):
        self.id = rid
        self.name = ''
        self.hasName = False
        self.value = 0
        self.mask = 0
        self.exclValue, self.exclMask = emptyExclusion(rid)
        self.decodeClass = 0
        self.flags = 0
        self.attributes = 0
        self.operands = [(0, 0, 0, 0, 0)] * 6
        self.family = ''
        self.kind = 'spare'
        self.shouldBe = (0, 0)
        self.undefined = []


def parseRows(path):
    rows = {}
    pending = []
    with open(path) as f:
        for lineNo, raw in enumerate(f, 1):
            line = raw.split('#', 1)[0].strip()
            if not line:
                continue
            fields = [x.strip() for x in line.split('|')]
            try:
                rid = int(fields[0])
                if rid in rows:
                    raise RowError('duplicate id %d' % rid)
                if not 0 <= rid < ROW_COUNT:
                    raise RowError('id out of range')
                row = Row(rid)
                what = fields[1]
                if what == 'end':
                    row.kind, row.decodeClass = 'end', CLASS_END
                elif what == 'head':
                    row.kind, row.decodeClass = 'head', CLASS_HEAD
                elif what == 'spare':
                    row.kind = 'spare'
                    row.exclValue = 0
                elif what == 'dispatch':
                    row.kind, row.decodeClass = 'dispatch', CLASS_DISPATCH
                    row.value, row.mask = parsePair(fields[2])
                    head = fields[3]
                    if not head.startswith('->'):
                        raise RowError('dispatch needs -> head')
                    row.flags = int(head[2:])
                    excl = fields[4] if len(fields) > 4 else '.'
                    row.exclValue, row.exclMask = parseExclusion(excl, rid, row.value)
                elif what == 'pseudo':
                    row.kind = 'pseudo'
                    row.exclValue = 0
                    row.hasName = True
                    row.decodeClass = int(fields[2])
                    row.flags = parseFlags(fields[3])
                    row.attributes = parseAttributes(fields[4])
                else:
                    if len(fields) < 9 or len(fields) > 11:
                        raise RowError('instruction row needs 9 to 11 fields')
                    undefText = None
                    for extra in fields[9:]:
                        if extra.startswith('sb:'):
                            row.shouldBe = parsePair(extra[3:])
                        elif extra.startswith('undef:'):
                            undefText = extra[6:].strip()
                        else:
                            raise RowError('fields after the family are sb:V/M and undef:RULES')
                    row.kind = 'insn'
                    row.hasName = True
                    row.name = what
                    pattern = fields[2]
                    if pattern.startswith('twin:'):
                        if undefText is not None:
                            raise RowError('a twin takes the undef: rules of its ARM row')
                        pending.append((row, int(pattern[5:]), fields))
                    else:
                        row.value, row.mask = parsePair(pattern)
                        fillInsn(row, fields)
                        if undefText is not None:
                            row.undefined = parseUndefined(undefText, row)
                rows[rid] = row
            except (RowError, ValueError, IndexError) as e:
                raise SystemExit('%s:%d: %s' % (path, lineNo, e))
    for row, twin, fields in pending:
        base = rows.get(twin)
        if base is None or base.kind != 'insn' or isaOf(twin) != 'arm':
            raise SystemExit('row %d: twin %d is not an ARM row' % (row.id, twin))
        row.value, row.mask = twinPattern(base.value, base.mask)
        f = list(fields)
        f[4] = f[4] if f[4] != '=' else str(base.decodeClass)
        for i, key in ((5, 'flags'), (6, 'attributes')):
            if f[i] == '=':
                f[i] = None
        row.decodeClass = int(f[4])
        row.flags = base.flags if f[5] is None else parseFlags(f[5])
        row.attributes = base.attributes if f[6] is None else parseAttributes(f[6])
        if f[7] == '=':
            row.operands = [twinOperand(op) for op in base.operands]
        else:
            row.operands = parseOperands(f[7])
        row.family = base.family if f[8] == '=' else f[8]
        if len(f) < 10:
            row.shouldBe = base.shouldBe
        row.undefined = twinUndefined(base.undefined, base.value)
        if f[3] == '=':
            if base.exclMask == EXCLUSIONS['cond'][1] and base.exclValue == EXCLUSIONS['cond'][0]:
                row.exclValue, row.exclMask = emptyExclusion(row.id)
            else:
                row.exclValue, row.exclMask = base.exclValue, base.exclMask
        else:
            row.exclValue, row.exclMask = parseExclusion(f[3], row.id, row.value)
    for rid in range(ROW_COUNT):
        if rid not in rows:
            raise SystemExit('%s: id %d has no row' % (path, rid))
    return [rows[i] for i in range(ROW_COUNT)]


def parseOperands(text):
    ops = [] if text == '-' else [parseOperand(t) for t in text.split()]
    if len(ops) > 6:
        raise RowError('more than six operands')
    return ops + [(0, 0, 0, 0, 0)] * (6 - len(ops))


def fillInsn(row, fields):
    row.exclValue, row.exclMask = parseExclusion(fields[3], row.id, row.value)
    row.decodeClass = int(fields[4])
    row.flags = parseFlags(fields[5])
    row.attributes = parseAttributes(fields[6])
    row.operands = parseOperands(fields[7])
    row.family = fields[8]


def check(rows):
    for r in rows:
        if r.value & ~r.mask & 0xFFFFFFFF:
            raise SystemExit('row %d: value has bits outside the mask' % r.id)
        if r.exclValue & ~r.exclMask & 0xFFFFFFFF and r.exclMask:
            raise SystemExit('row %d: exclusion value outside its mask' % r.id)
        if isaOf(r.id) == 't16' and r.mask > 0xFFFF:
            raise SystemExit('row %d: 16-bit row with a 32-bit mask' % r.id)
        if r.kind == 'insn' and r.mask == 0:
            raise SystemExit('row %d: instruction row with mask 0' % r.id)
        if r.kind == 'dispatch':
            head = rows[r.flags]
            if head.kind != 'head':
                raise SystemExit('row %d: dispatch target %d is no group head' % (r.id, r.flags))
        if r.kind == 'head' and r.id + 1 < ROW_COUNT and rows[r.id].mask:
            raise SystemExit('row %d: head with a mask' % r.id)


def cString(text):
    return '"' + text.replace('\\', '\\\\').replace('"', '\\"') + '"'


def renderCpp(rows):
    out = []
    out.append('// Generated by interp/decode/gen_decode_tables.py from decode_rows.txt.')
    out.append('// Do not edit: change the rows and run the generator.')
    out.append('#include "interp/decode/decode_tables.h"')
    out.append('')
    out.append('const DecodePattern DecodePatternTable[kOpcodeRowCount] = {')
    for r in rows:
        out.append('    {0x%08X, 0x%08X, 0x%08X, 0x%08X},  // %d %s' % (
            r.value, r.mask, r.exclValue, r.exclMask, r.id, describe(r)))
    out.append('};')
    out.append('')
    out.append('const DecodeInfo DecodeInfoTable[kOpcodeRowCount] = {')
    for r in rows:
        ops = ', '.join('{%d, %d, %d, %d, %d}' % op for op in r.operands)
        name = '""' if r.hasName else 'nullptr'
        out.append('    {0x%04X, %d, 0, 0x%08X, %s, {%s}},  // %d %s' % (
            r.flags, r.decodeClass, r.attributes, name, ops, r.id, describe(r)))
    out.append('};')
    out.append('')
    out.append('// Undefined forms: the patterns of each id, one id after another.')
    spans = []
    patterns = []
    for r in rows:
        spans.append((len(patterns), len(r.undefined)))
        for v, m in r.undefined:
            patterns.append((v, m, r.id, describe(r)))
    out.append('const DecodeUndefinedForm DecodeUndefinedTable[%d] = {' % max(1, len(patterns)))
    for v, m, rid, what in patterns:
        out.append('    {0x%08X, 0x%08X},  // %d %s' % (v, m, rid, what))
    if not patterns:
        out.append('    {0, 0},')
    out.append('};')
    out.append('')
    out.append('const DecodeUndefinedSpan DecodeUndefinedSpanTable[kOpcodeRowCount] = {')
    for r, (first, count) in zip(rows, spans):
        out.append('    {%d, %d},  // %d %s' % (first, count, r.id, describe(r)))
    out.append('};')
    out.append('')
    return '\n'.join(out)


def describe(r):
    if r.kind == 'insn':
        return r.name
    if r.kind == 'dispatch':
        return 'dispatch -> %d' % r.flags
    return r.kind


def renderTest(rows):
    out = []
    out.append('// Generated by interp/decode/gen_decode_tables.py from decode_rows.txt.')
    out.append('// Do not edit. Per opcode id: the row name and the objdump mnemonics of')
    out.append('// its words (space-separated), for the decode table tests.')
    out.append('#pragma once')
    out.append('')
    out.append('static const char* const kDecodeRowName[1318] = {')
    for r in rows:
        out.append('    %s,  // %d' % (cString(describe(r)), r.id))
    out.append('};')
    out.append('')
    out.append('static const char* const kDecodeRowFamily[1318] = {')
    for r in rows:
        out.append('    %s,  // %d' % (cString(r.family), r.id))
    out.append('};')
    out.append('')
    out.append('// Should-be bits {value, mask}: words that differ under the mask are')
    out.append('// UNPREDICTABLE forms that the row still decodes.')
    out.append('static const unsigned kDecodeRowShouldBe[1318][2] = {')
    for r in rows:
        out.append('    {0x%08X, 0x%08X},  // %d' % (r.shouldBe[0], r.shouldBe[1], r.id))
    out.append('};')
    out.append('')
    return '\n'.join(out)


def main(argv):
    rows = parseRows(ROWS)
    check(rows)
    outputs = {OUT_CPP: renderCpp(rows), OUT_TEST: renderTest(rows)}
    if '--check' in argv:
        stale = []
        for path, text in outputs.items():
            try:
                with open(path) as f:
                    if f.read() != text:
                        stale.append(path)
            except OSError:
                stale.append(path)
        if stale:
            sys.stderr.write('out of date (run gen_decode_tables.py): %s\n' % ' '.join(stale))
            return 1
        return 0
    for path, text in outputs.items():
        with open(path, 'w') as f:
            f.write(text)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))

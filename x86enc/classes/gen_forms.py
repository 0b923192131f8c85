#!/usr/bin/env python3
"""Writes the per-class form tables of the general x86 encoder.

The families below list each class's encoding forms in the order its bind
tries them, one form per row:

    (form, operands, conditions, settings, parts, opcode, modrm)

form        the number recorded as the chosen form
operands    the operands in operand-order order; each kind names its check:
              imm (IMM0), imm1 (IMM1), rel (branch target), far (far-pointer
              offset), addr (LEA's address computation), m:W (MEM0 of width
              code W), registers (REG0, REG1, ... in turn):
              r8>rm r8>reg ros>rm ros>reg r16>rm r32>rm r32>reg r64>rm r64>reg
              rw>reg rw>rm (64-bit at a 64-bit operand size, else 32-bit)
              xmm>reg xmm>rm xmm>vvvv ymm>reg ymm>rm ymm>vvvv mm>reg mm>rm
              st>rm sreg>reg sregw>reg (a writable segment register: not CS)
              cr>reg dr>reg al cl dx eax ecx st0 acc (accumulator of the
              operand size) accio (AX/EAX) es cs ss ds fs gs
conditions  not64 only64 only32 abs (MEM0 without base and index) os16 os32
            os64 notos16 norep rep notreal notnopxchg
settings    mod3 osp0 osp1 lock repok clearrm mp0 mp2 mp3 w0 w1
            vex (a VEX form of the 0F 38 map with the implied 66) l0 l1
parts       mem imm8 simm8 imm16 immos immfull imm2 br8 br32 bros moffs
            def64 force64 modewidth noseg segovr strseg
opcode      the opcode bytes (from 0F on; the prefixes come from settings)
modrm       '' none, '/r' reg field from ModRM.reg, '/N' digit N (mod 3 when
            the form sets mod3, else the request's ModRM.mod), '+r' the
            register in the last opcode byte from ModRM.rm, '+reg' from
            ModRM.reg; bytes after it are written last, after the
            displacement and immediates ('/r 9E')

Run without arguments to rewrite the generated files, with --check to fail
when one of them is out of date.
"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def hx(*bytes_):
    return ' '.join('%02X' % b for b in bytes_)


# --- Two-operand arithmetic, logic and test -----------------------------------

def alu(base, digit, lock, imm8_forms, cmp=False):
    def imm(form):
        return 'imm8' if form in imm8_forms else 'simm8'
    lk = 'lock' if lock else ''
    rows = [
        (1, 'al imm', '', '', imm(1), hx(base + 4), ''),
        (2, 'acc imm', '', '', 'immos', hx(base + 5), ''),
        (3, 'r8>rm r8>reg', '', 'mod3', '', hx(base), '/r'),
        (4, 'ros>rm ros>reg', '', 'mod3', '', hx(base + 1), '/r'),
        (7, 'r8>rm imm', '', 'mod3', imm(7), '80', '/%d' % digit),
        (8, 'ros>rm imm', '', 'mod3', 'immos', '81', '/%d' % digit),
        (10, 'ros>rm imm', '', 'mod3', 'simm8', '83', '/%d' % digit),
    ]
    if cmp:
        rows += [
            (11, 'm:6 r8>reg', '', '', 'mem', hx(base), '/r'),
            (12, 'm:49 ros>reg', '', '', 'mem', hx(base + 1), '/r'),
            (13, 'r8>reg m:6', '', '', 'mem', hx(base + 2), '/r'),
            (14, 'ros>reg m:49', '', '', 'mem', hx(base + 3), '/r'),
        ]
    else:
        rows += [
            (11, 'r8>reg m:6', '', '', 'mem', hx(base + 2), '/r'),
            (12, 'ros>reg m:49', '', '', 'mem', hx(base + 3), '/r'),
            (13, 'm:6 r8>reg', '', lk, 'mem', hx(base), '/r'),
            (14, 'm:49 ros>reg', '', lk, 'mem', hx(base + 1), '/r'),
        ]
    rows += [
        (15, 'm:6 imm', '', lk, 'mem ' + imm(15), '80', '/%d' % digit),
        (16, 'm:49 imm', '', lk, 'mem immos', '81', '/%d' % digit),
        (18, 'm:49 imm', '', lk, 'mem simm8', '83', '/%d' % digit),
    ]
    return rows


TEST = [
    (1, 'al imm', '', '', 'simm8', 'A8', ''),
    (2, 'acc imm', '', '', 'immos', 'A9', ''),
    (3, 'r8>rm r8>reg', '', 'mod3', '', '84', '/r'),
    (4, 'ros>rm ros>reg', '', 'mod3', '', '85', '/r'),
    (5, 'r8>rm imm', '', 'mod3', 'simm8', 'F6', '/0'),
    (7, 'ros>rm imm', '', 'mod3', 'immos', 'F7', '/0'),
    (9, 'm:6 r8>reg', '', '', 'mem', '84', '/r'),
    (10, 'm:49 ros>reg', '', '', 'mem', '85', '/r'),
    (11, 'm:6 imm', '', '', 'mem simm8', 'F6', '/0'),
    (13, 'm:49 imm', '', '', 'mem immos', 'F7', '/0'),
]

ALU = [
    # class  base  digit  LOCK on memory destinations  forms taking bindImm8
    ('ADC', alu(0x10, 2, True, ())),
    ('ADD', alu(0x00, 0, True, ())),
    ('AND', alu(0x20, 4, True, (7, 15))),
    ('CMP', alu(0x38, 7, False, (), cmp=True)),
    ('OR', alu(0x08, 1, True, (1,))),
    ('SBB', alu(0x18, 3, True, ())),
    ('SUB', alu(0x28, 5, True, ())),
    ('TEST', TEST),
    ('XOR', alu(0x30, 6, True, (1, 7, 15))),
]

# --- One-operand arithmetic, multiply and divide --------------------------------

def unary(digit, lock):
    lk = 'lock' if lock else ''
    return [
        (1, 'r8>rm', '', 'mod3', '', 'F6', '/%d' % digit),
        (2, 'ros>rm', '', 'mod3', '', 'F7', '/%d' % digit),
        (3, 'm:6', '', lk, 'mem', 'F6', '/%d' % digit),
        (4, 'm:49', '', lk, 'mem', 'F7', '/%d' % digit),
    ]


def incdec(plus, digit):
    return [
        (1, 'ros>reg', 'not64', '', '', hx(plus), '+reg'),
        (2, 'r8>rm', '', 'mod3', '', 'FE', '/%d' % digit),
        (3, 'ros>rm', '', 'mod3', '', 'FF', '/%d' % digit),
        (4, 'm:6', '', 'lock', 'mem', 'FE', '/%d' % digit),
        (5, 'm:49', '', 'lock', 'mem', 'FF', '/%d' % digit),
    ]


UNARY = [
    ('DEC', incdec(0x48, 1)),
    ('DIV', unary(6, False)),
    ('IDIV', unary(7, False)),
    ('IMUL', unary(5, False) + [
        (5, 'ros>reg ros>rm imm', '', 'mod3', 'immos', '69', '/r'),
        (6, 'ros>reg ros>rm imm', '', 'mod3', 'simm8', '6B', '/r'),
        (8, 'ros>reg m:49 imm', '', '', 'mem immos', '69', '/r'),
        (9, 'ros>reg m:49 imm', '', '', 'mem simm8', '6B', '/r'),
        (7, 'ros>reg ros>rm', '', 'mod3', '', '0F AF', '/r'),
        (10, 'ros>reg m:49', '', '', 'mem', '0F AF', '/r'),
    ]),
    ('INC', incdec(0x40, 0)),
    ('MUL', unary(4, False)),
    ('NEG', unary(3, True)),
    ('NOT', unary(2, True)),
]

# --- Bit test and bit scan ---------------------------------------------------------

BITS = [
    ('BSR', [
        (1, 'ros>reg ros>rm', '', 'mod3', '', '0F BD', '/r'),
        (2, 'ros>reg m:49', '', '', 'mem', '0F BD', '/r'),
    ]),
    ('BT', [
        (1, 'ros>rm ros>reg', '', 'mod3', '', '0F A3', '/r'),
        (2, 'ros>rm imm', '', 'mod3', 'imm8', '0F BA', '/4'),
        (3, 'm:49 ros>reg', '', '', 'mem', '0F A3', '/r'),
        (4, 'm:49 imm', '', '', 'mem imm8', '0F BA', '/4'),
    ]),
    ('LZCNT', [
        (1, 'ros>reg ros>rm', '', 'mod3 mp3', '', '0F BD', '/r'),
        (3, 'ros>reg m:49', '', 'mp3', 'mem', '0F BD', '/r'),
    ]),
]

# --- String moves --------------------------------------------------------------------

def string_move(size, opcode):
    return [
        (1, '', (size + ' norep').strip(), '', 'strseg', opcode, ''),
        (2, '', (size + ' rep').strip(), 'repok', 'strseg', opcode, ''),
    ]


STRINGS = [
    ('MOVSB', string_move('', 'A4')),
    ('MOVSD', string_move('os32', 'A5')),
    ('MOVSQ', string_move('os64', 'A5')),
    ('MOVSW', string_move('os16', 'A5')),
]

# --- Data movement ----------------------------------------------------------------------

def extend(byte_form, word_form):
    return [
        (1, 'ros>reg r8>rm', '', 'mod3', '', byte_form, '/r'),
        (2, 'ros>reg r16>rm', '', 'mod3', '', word_form, '/r'),
        (3, 'ros>reg m:6', '', '', 'mem', byte_form, '/r'),
        (4, 'ros>reg m:51', '', '', 'mem', word_form, '/r'),
    ]


def exchange_add(byte_form, full_form):
    return [
        (1, 'r8>rm r8>reg', '', 'mod3', '', byte_form, '/r'),
        (2, 'ros>rm ros>reg', '', 'mod3', '', full_form, '/r'),
        (3, 'm:6 r8>reg', '', 'lock', 'mem', byte_form, '/r'),
        (4, 'm:49 ros>reg', '', 'lock', 'mem', full_form, '/r'),
    ]


def special_move(reg, rule, load, store):
    return [
        (1, 'r32>rm %s>reg' % reg, 'not64', '', rule, load, '/r'),
        (2, 'r64>rm %s>reg' % reg, 'only64', '', rule, load, '/r'),
        (3, '%s>reg r32>rm' % reg, 'not64', '', rule, store, '/r'),
        (4, '%s>reg r64>rm' % reg, 'only64', '', rule, store, '/r'),
    ]


MOVES = [
    ('BSWAP', [
        # The result of a 16-bit BSWAP is undefined.
        (1, 'ros>rm', 'notos16', '', '', '0F C8', '+r'),
    ]),
    ('CMPXCHG', exchange_add('0F B0', '0F B1')),
    ('LEA', [
        (1, 'ros>reg addr', '', '', 'mem noseg', '8D', '/r'),
    ]),
    ('MOV', [
        (1, 'al m:6', 'abs', '', 'moffs segovr', 'A0', ''),
        (2, 'acc m:49', 'abs', '', 'moffs segovr', 'A1', ''),
        (3, 'm:6 al', 'abs', '', 'moffs segovr', 'A2', ''),
        (4, 'm:49 acc', 'abs', '', 'moffs segovr', 'A3', ''),
        (5, 'r8>rm imm', '', '', 'imm8', 'B0', '+r'),
        (6, 'ros>rm imm', '', '', 'immfull', 'B8', '+r'),
        (7, 'r8>rm r8>reg', '', 'mod3', '', '88', '/r'),
        (8, 'ros>rm ros>reg', '', 'mod3', '', '89', '/r'),
        (11, 'ros>rm sreg>reg', '', 'mod3', '', '8C', '/r'),
        (12, 'sregw>reg r16>rm', '', 'mod3', '', '8E', '/r'),
        (14, 'ros>rm imm', '', 'mod3', 'immos', 'C7', '/0'),
        (15, 'm:6 r8>reg', '', '', 'mem', '88', '/r'),
        (16, 'm:49 ros>reg', '', '', 'mem', '89', '/r'),
        (17, 'r8>reg m:6', '', '', 'mem', '8A', '/r'),
        (18, 'ros>reg m:49', '', '', 'mem', '8B', '/r'),
        (19, 'm:51 sreg>reg', '', '', 'mem', '8C', '/r'),
        (20, 'sregw>reg m:51', '', '', 'mem', '8E', '/r'),
        (21, 'm:6 imm', '', '', 'mem imm8', 'C6', '/0'),
        (22, 'm:49 imm', '', '', 'mem immos', 'C7', '/0'),
    ]),
    ('MOVSX', extend('0F BE', '0F BF')),
    ('MOVZX', extend('0F B6', '0F B7')),
    ('MOV_CR', special_move('cr', 'modewidth', '0F 20', '0F 22')),
    ('MOV_DR', special_move('dr', 'def64', '0F 21', '0F 23')),
    ('XADD', exchange_add('0F C0', '0F C1')),
    ('XCHG', [
        (1, 'ros>rm acc', 'notnopxchg', '', '', '90', '+r'),
        (2, 'r8>rm r8>reg', '', 'mod3', '', '86', '/r'),
        (3, 'ros>rm ros>reg', '', 'mod3', '', '87', '/r'),
        (5, 'm:6 r8>reg', '', 'lock', 'mem', '86', '/r'),
        (6, 'm:49 ros>reg', '', 'lock', 'mem', '87', '/r'),
    ]),
]

# --- Shifts and rotates ---------------------------------------------------------------------

def shift(digit, numbers):
    shapes = [
        ('r8>rm cl', 'mod3', '', 'D2'),
        ('ros>rm cl', 'mod3', '', 'D3'),
        ('r8>rm imm', 'mod3', 'imm8', 'C0'),
        ('ros>rm imm', 'mod3', 'imm8', 'C1'),
        ('m:6 cl', '', 'mem', 'D2'),
        ('m:49 cl', '', 'mem', 'D3'),
        ('m:6 imm', '', 'mem imm8', 'C0'),
        ('m:49 imm', '', 'mem imm8', 'C1'),
    ]
    return [(n, ops, '', st, parts, op, '/%d' % digit)
            for n, (ops, st, parts, op) in zip(numbers, shapes)]


PLAIN_NUMBERS = (1, 2, 3, 4, 7, 8, 9, 10)
SHIFTS = [
    ('RCL', shift(2, PLAIN_NUMBERS)),
    ('RCR', shift(3, PLAIN_NUMBERS)),
    ('ROL', shift(0, PLAIN_NUMBERS)),
    ('ROR', shift(1, PLAIN_NUMBERS)),
    ('SAR', shift(7, PLAIN_NUMBERS)),
    ('SHL', shift(4, (1, 3, 5, 7, 13, 15, 17, 19))),
    ('SHR', shift(5, PLAIN_NUMBERS)),
]

# --- Stack ------------------------------------------------------------------------------------

STACK = [
    ('POP', [
        (1, 'es', 'not64', '', '', '07', ''),
        (2, 'ss', 'not64', '', '', '17', ''),
        (3, 'ds', 'not64', '', '', '1F', ''),
        (4, 'ros>rm', '', '', 'def64', '58', '+r'),
        (5, 'fs', '', '', 'def64', '0F A1', ''),
        (6, 'gs', '', '', 'def64', '0F A9', ''),
        (8, 'm:49', '', '', 'def64 mem', '8F', '/0'),
    ]),
    ('POPFQ', [
        (1, '', 'os64 only64', '', 'def64', '9D', ''),
    ]),
    ('PUSH', [
        (1, 'es', 'not64', '', '', '06', ''),
        (2, 'cs', 'not64', '', '', '0E', ''),
        (3, 'ss', 'not64', '', '', '16', ''),
        (4, 'ds', 'not64', '', '', '1E', ''),
        (5, 'ros>rm', '', '', 'def64', '50', '+r'),
        (6, 'imm', '', '', 'def64 immos', '68', ''),
        (7, 'imm', '', '', 'def64 simm8', '6A', ''),
        (8, 'fs', '', '', 'def64', '0F A0', ''),
        (9, 'gs', '', '', 'def64', '0F A8', ''),
        (11, 'm:49', '', '', 'def64 mem', 'FF', '/6'),
    ]),
    ('PUSHFQ', [
        (1, '', 'os64 only64', '', 'def64', '9C', ''),
    ]),
]

# --- Jumps, calls, returns and loops ----------------------------------------------------------

BRANCHES = [
    ('CALL_FAR', [
        (1, 'far imm', 'not64', '', 'bros imm16', '9A', ''),
        (2, 'm:39', '', '', 'mem', 'FF', '/3'),
    ]),
    ('CALL_NEAR', [
        (1, 'rel', 'not64', '', 'bros', 'E8', ''),
        (2, 'rel', 'only64', '', 'force64 br32', 'E8', ''),
        (3, 'ros>rm', '', 'mod3', 'def64', 'FF', '/2'),
        (4, 'm:49', '', '', 'def64 mem', 'FF', '/2'),
    ]),
    ('JMP', [
        (1, 'rel', 'not64', '', 'bros', 'E9', ''),
        (2, 'rel', 'only64', '', 'force64 br32', 'E9', ''),
        (3, 'rel', '', '', 'def64 br8', 'EB', ''),
        (4, 'ros>rm', '', 'mod3', 'def64', 'FF', '/4'),
        (5, 'm:49', '', '', 'def64 mem', 'FF', '/4'),
    ]),
    ('JMP_FAR', [
        (1, 'far imm', 'not64', '', 'bros imm16', 'EA', ''),
        (2, 'm:38', '', '', 'mem', 'FF', '/5'),
    ]),
    ('JRCXZ', [
        (1, 'rel', '', '', 'br8', 'E3', ''),
    ]),
    ('LOOP', [
        (1, 'rel', '', '', 'def64 br8', 'E2', ''),
    ]),
    ('LOOPE', [
        (3, 'rel', '', '', 'def64 br8', 'E1', ''),
    ]),
    ('LOOPNE', [
        (3, 'rel', '', '', 'def64 br8', 'E0', ''),
    ]),
    ('RET_FAR', [
        (1, '', '', '', '', 'CB', ''),
        (2, 'imm', '', '', 'imm16', 'CA', ''),
    ]),
    ('RET_NEAR', [
        (1, '', '', '', 'def64', 'C3', ''),
        (2, 'imm', '', '', 'def64 imm16', 'C2', ''),
    ]),
]

# --- Condition codes: conditional moves, sets and jumps -----------------------------------------

CONDITIONS = ['O', 'NO', 'B', 'NB', 'Z', 'NZ', 'BE', 'NBE', 'S', 'NS', 'P', 'NP', 'L', 'NL', 'LE', 'NLE']

CMOV_SET = sorted(
    [('CMOV' + c, [
        (1, 'ros>reg ros>rm', '', 'mod3', '', hx(0x0F, 0x40 + cc), '/r'),
        (2, 'ros>reg m:49', '', '', 'mem', hx(0x0F, 0x40 + cc), '/r'),
    ]) for cc, c in enumerate(CONDITIONS)] +
    [('SET' + c, [
        (1, 'r8>rm', '', 'mod3', '', hx(0x0F, 0x90 + cc), '/r'),
        (2, 'm:6', '', '', 'mem', hx(0x0F, 0x90 + cc), '/r'),
    ]) for cc, c in enumerate(CONDITIONS)])

JCC = sorted([('J' + c, [
    (1, 'rel', 'not64', '', 'br8', hx(0x70 + cc), ''),
    (2, 'rel', 'only64', '', 'force64 br8', hx(0x70 + cc), ''),
    (3, 'rel', 'not64', '', 'bros', hx(0x0F, 0x80 + cc), ''),
    (4, 'rel', 'only64', '', 'force64 br32', hx(0x0F, 0x80 + cc), ''),
]) for cc, c in enumerate(CONDITIONS)])

# --- Flags, interrupts, ports, fences, MXCSR, system calls, prefetches ---------------------------

def plain(opcode, conditions='', settings=''):
    return [(1, '', conditions, settings, '', opcode, '')]


def prefetch(digit):
    return [(1, 'm:37', '', '', 'mem', '0F 0D', '/%d' % digit)]


SYSTEM = [
    ('CMC', plain('F5')),
    ('EMMS', plain('0F 77', settings='osp0 mp0')),
    ('FEMMS', plain('0F 0E')),
    ('IN', [
        (1, 'al dx', '', '', '', 'EC', ''),
        (2, 'accio dx', '', '', '', 'ED', ''),
        (3, 'al imm', '', '', 'imm8', 'E4', ''),
        (4, 'accio imm', '', '', 'imm8', 'E5', ''),
    ]),
    ('INT', [(1, 'imm', '', '', 'imm8', 'CD', '')]),
    ('INT1', plain('F1')),
    ('INT3', plain('CC')),
    ('INTO', plain('CE', conditions='not64')),
    ('LAHF', plain('9F')),
    ('LDMXCSR', [(1, 'm:7', '', 'osp0 mp0', 'mem', '0F AE', '/2')]),
    ('MFENCE', [(1, '', '', 'mod3 osp0 mp0', '', '0F AE', '/6')]),
    ('OUT', [
        (1, 'dx al', '', '', '', 'EE', ''),
        (2, 'dx accio', '', '', '', 'EF', ''),
        (3, 'imm al', '', '', 'imm8', 'E6', ''),
        (4, 'imm accio', '', '', 'imm8', 'E7', ''),
    ]),
    ('PREFETCH_EXCLUSIVE', prefetch(0)),
    ('PREFETCH_MODIFIED', prefetch(1)),
    ('PREFETCH_RESERVED', prefetch(2)),
    ('SAHF', plain('9E')),
    ('STMXCSR', [(1, 'm:7', '', 'osp0 mp0', 'mem', '0F AE', '/3')]),
    # SYSCALL runs in every mode (in 64-bit mode on every processor);
    # SYSRET faults in real mode.
    ('SYSCALL_AMD', plain('0F 05')),
    ('SYSRET_AMD', plain('0F 07', conditions='notreal')),
]

# --- No-operations ------------------------------------------------------------------------------

NOPS = [
    ('NOP', [
        (1, '', '', 'clearrm', '', '90', ''),
        # Form 2 has form 1's checks and is never chosen; it writes the same byte.
        (2, '', '', 'clearrm', '', '90', ''),
        (3, 'ros>rm ros>reg', '', 'mod3', '', '0F 18', '/0'),
        (18, 'm:49 ros>reg', '', '', 'mem', '0F 18', '/4'),
    ]),
    ('NOP2', plain('66 90')),
    ('NOP3', plain('0F 1F 00')),
    ('NOP4', plain('0F 1F 40 00')),
    ('NOP5', plain('0F 1F 44 00 00')),
    ('NOP6', plain('66 0F 1F 44 00 00')),
    ('NOP7', plain('0F 1F 80 00 00 00 00')),
    ('NOP8', plain('0F 1F 84 00 00 00 00 00')),
    ('NOP9', plain('66 0F 1F 84 00 00 00 00 00')),
]

# --- SSE prefixes ------------------------------------------------------------------------------

# The settings that give an SSE form its prefix: 66, none, F2 or F3. The F2
# and F3 forms leave the operand-size prefix flag as it is.
SSE_PREFIX = {'66': 'osp1 mp0', '': 'osp0 mp0', 'F2': 'mp2', 'F3': 'mp3'}


def xmm_pair(prefix, opcode, width):
    """XMM destination, XMM or memory source."""
    p = SSE_PREFIX[prefix]
    return [
        (1, 'xmm>reg xmm>rm', '', 'mod3 ' + p, '', opcode, '/r'),
        (2, 'xmm>reg m:%d' % width, '', p, 'mem', opcode, '/r'),
    ]


def mmx_xmm(opcode, mmx_width):
    """MMX register, MMX memory, XMM register, XMM memory."""
    return [
        (1, 'mm>reg mm>rm', '', 'mod3 osp0 mp0', '', opcode, '/r'),
        (2, 'mm>reg m:%d' % mmx_width, '', 'osp0 mp0', 'mem', opcode, '/r'),
        (3, 'xmm>reg xmm>rm', '', 'mod3 osp1 mp0', '', opcode, '/r'),
        (4, 'xmm>reg m:8', '', 'osp1 mp0', 'mem', opcode, '/r'),
    ]


def with_imm8(forms):
    """The same forms with an 8-bit immediate after the operands."""
    return [(n, operands + ' imm', conditions, settings, (parts + ' imm8').strip(), opcode, field)
            for n, operands, conditions, settings, parts, opcode, field in forms]

# --- SSE floating-point arithmetic and logic ------------------------------------------------------

SSE_ARITH = [
    # class    prefix  opcode   memory width code
    ('ADDPD', xmm_pair('66', '0F 58', 40)),
    ('ADDPS', xmm_pair('', '0F 58', 41)),
    ('ADDSD', xmm_pair('F2', '0F 58', 46)),
    ('ADDSS', xmm_pair('F3', '0F 58', 48)),
    ('ANDPD', xmm_pair('66', '0F 54', 40)),
    ('ANDPS', xmm_pair('', '0F 54', 41)),
    ('DIVPD', xmm_pair('66', '0F 5E', 40)),
    ('DIVPS', xmm_pair('', '0F 5E', 41)),
    ('DIVSD', xmm_pair('F2', '0F 5E', 46)),
    ('DIVSS', xmm_pair('F3', '0F 5E', 48)),
    ('HADDPS', xmm_pair('F2', '0F 7C', 41)),
    ('MAXPS', xmm_pair('', '0F 5F', 41)),
    ('MINPS', xmm_pair('', '0F 5D', 41)),
    ('MULPD', xmm_pair('66', '0F 59', 40)),
    ('MULPS', xmm_pair('', '0F 59', 41)),
    ('MULSD', xmm_pair('F2', '0F 59', 46)),
    ('MULSS', xmm_pair('F3', '0F 59', 48)),
    ('ORPD', xmm_pair('66', '0F 56', 40)),
    ('ORPS', xmm_pair('', '0F 56', 41)),
    ('SQRTSD', xmm_pair('F2', '0F 51', 46)),
    ('SQRTSS', xmm_pair('F3', '0F 51', 48)),
    ('SUBPD', xmm_pair('66', '0F 5C', 40)),
    ('SUBPS', xmm_pair('', '0F 5C', 41)),
    ('SUBSD', xmm_pair('F2', '0F 5C', 46)),
    ('SUBSS', xmm_pair('F3', '0F 5C', 48)),
    ('XORPD', xmm_pair('66', '0F 57', 40)),
    ('XORPS', xmm_pair('', '0F 57', 41)),
]

# --- SSE floating-point compares ------------------------------------------------------------------

def predicate_compare(prefix, width):
    return with_imm8(xmm_pair(prefix, '0F C2', width))


SSE_COMPARE = [
    ('CMPPD', predicate_compare('66', 40)),
    ('CMPPS', predicate_compare('', 41)),
    ('CMPSD_XMM', predicate_compare('F2', 46)),
    ('CMPSS', predicate_compare('F3', 48)),
    ('COMISD', xmm_pair('66', '0F 2F', 46)),
    ('COMISS', xmm_pair('', '0F 2F', 48)),
    ('UCOMISD', xmm_pair('66', '0F 2E', 46)),
    ('UCOMISS', xmm_pair('', '0F 2E', 48)),
]

# --- Virtualisation -------------------------------------------------------------------------------

def svm(operands, opcode):
    # One ModRM-shaped opcode of the 0F 01 group: mod 3, reg 3, the class's rm.
    return [(1, operands, '', 'mod3', '', opcode, '')]


def invalidate(opcode):
    return [
        (1, 'r64>reg m:8', 'only64', 'osp1 mp0', 'mem modewidth', opcode, '/r'),
        (2, 'r32>reg m:8', 'only32', 'osp1 mp0', 'mem modewidth', opcode, '/r'),
    ]


VIRTUALISATION = [
    ('CLGI', svm('', '0F 01 DD')),
    ('INVEPT', invalidate('0F 38 80')),
    ('INVLPGA', svm('acc ecx', '0F 01 DF')),
    ('INVVPID', invalidate('0F 38 81')),
    ('SKINIT', svm('eax', '0F 01 DE')),
    ('STGI', svm('', '0F 01 DC')),
    ('VMLOAD', svm('acc', '0F 01 DA')),
    ('VMMCALL', svm('', '0F 01 D9')),
    ('VMRUN', svm('acc', '0F 01 D8')),
    ('VMSAVE', svm('', '0F 01 DB')),
]

# --- Vector and MMX moves -------------------------------------------------------------------------

VECTOR_MOVES = [
    ('MOVD', [
        # 6E moves into the MMX or XMM register, 7E out of it; each shape has
        # a form outside 64-bit mode and one in it that clears REX.W.
        (1, 'mm>reg r32>rm', 'not64', 'mod3 osp0 mp0', '', '0F 6E', '/r'),
        (2, 'r32>rm mm>reg', 'not64', 'mod3 osp0 mp0', '', '0F 7E', '/r'),
        (3, 'xmm>reg r32>rm', 'not64', 'mod3 osp1 mp0', '', '0F 6E', '/r'),
        (4, 'r32>rm xmm>reg', 'not64', 'mod3 osp1 mp0', '', '0F 7E', '/r'),
        (5, 'mm>reg r32>rm', 'only64', 'mod3 osp0 mp0 w0', '', '0F 6E', '/r'),
        (6, 'mm>reg m:7', 'not64', 'osp0 mp0', 'mem', '0F 6E', '/r'),
        (7, 'r32>rm mm>reg', 'only64', 'mod3 osp0 mp0 w0', '', '0F 7E', '/r'),
        (8, 'm:7 mm>reg', 'not64', 'osp0 mp0', 'mem', '0F 7E', '/r'),
        (9, 'xmm>reg r32>rm', 'only64', 'mod3 osp1 mp0 w0', '', '0F 6E', '/r'),
        (10, 'xmm>reg m:7', 'not64', 'osp1 mp0', 'mem', '0F 6E', '/r'),
        (11, 'r32>rm xmm>reg', 'only64', 'mod3 osp1 mp0 w0', '', '0F 7E', '/r'),
        (12, 'm:7 xmm>reg', 'not64', 'osp1 mp0', 'mem', '0F 7E', '/r'),
        (13, 'mm>reg m:7', 'only64', 'osp0 mp0 w0', 'mem', '0F 6E', '/r'),
        (14, 'm:7 mm>reg', 'only64', 'osp0 mp0 w0', 'mem', '0F 7E', '/r'),
        (15, 'xmm>reg m:7', 'only64', 'osp1 mp0 w0', 'mem', '0F 6E', '/r'),
        (16, 'm:7 xmm>reg', 'only64', 'osp1 mp0 w0', 'mem', '0F 7E', '/r'),
    ]),
    ('MOVDDUP', [
        (1, 'xmm>reg xmm>rm', '', 'mod3 mp2', '', '0F 12', '/r'),
        (2, 'xmm>reg m:43', '', 'mp2', 'mem', '0F 12', '/r'),
    ]),
    ('MOVDQA', [
        # Register to register with the store opcode: the destination in rm.
        (1, 'xmm>rm xmm>reg', '', 'mod3 osp1 mp0', '', '0F 7F', '/r'),
        (3, 'm:8 xmm>reg', '', 'osp1 mp0', 'mem', '0F 7F', '/r'),
        (4, 'xmm>reg m:8', '', 'osp1 mp0', 'mem', '0F 6F', '/r'),
    ]),
    ('MOVDQU', [
        (1, 'xmm>reg xmm>rm', '', 'mod3 mp3', '', '0F 6F', '/r'),
        (3, 'xmm>reg m:8', '', 'mp3', 'mem', '0F 6F', '/r'),
        (4, 'm:8 xmm>reg', '', 'mp3', 'mem', '0F 7F', '/r'),
    ]),
    ('MOVHLPS', [(1, 'xmm>reg xmm>rm', '', 'mod3 osp0 mp0', '', '0F 12', '/r')]),
    ('MOVLHPS', [(1, 'xmm>reg xmm>rm', '', 'mod3 osp0 mp0', '', '0F 16', '/r')]),
    ('MOVNTSD', [(1, 'm:43 xmm>reg', '', 'mp2', 'mem', '0F 2B', '/r')]),
    ('MOVNTSS', [(1, 'm:7 xmm>reg', '', 'mp3', 'mem', '0F 2B', '/r')]),
    ('MOVQ', [
        # Between XMM registers and XMM loads F3 0F 7E, XMM stores 66 0F D6;
        # REX.W 6E/7E only with a 64-bit general register.
        (1, 'xmm>reg xmm>rm', '', 'mod3 mp3', '', '0F 7E', '/r'),
        (2, 'mm>reg mm>rm', '', 'mod3 osp0 mp0', '', '0F 6F', '/r'),
        (5, 'xmm>reg m:43', '', 'mp3', 'mem', '0F 7E', '/r'),
        (6, 'mm>reg r64>rm', 'only64', 'mod3 osp0 mp0 w1', '', '0F 6E', '/r'),
        (7, 'r64>rm mm>reg', 'only64', 'mod3 osp0 mp0 w1', '', '0F 7E', '/r'),
        (8, 'mm>reg m:43', '', 'osp0 mp0', 'mem', '0F 6F', '/r'),
        (9, 'm:43 mm>reg', '', 'osp0 mp0', 'mem', '0F 7F', '/r'),
        (10, 'xmm>reg r64>rm', 'only64', 'mod3 osp1 mp0 w1', '', '0F 6E', '/r'),
        (11, 'r64>rm xmm>reg', 'only64', 'mod3 osp1 mp0 w1', '', '0F 7E', '/r'),
        (12, 'm:43 xmm>reg', '', 'osp1 mp0', 'mem', '0F D6', '/r'),
    ]),
    ('MOVSD_XMM', [
        (1, 'xmm>reg xmm>rm', '', 'mod3 mp2', '', '0F 10', '/r'),
        (3, 'xmm>reg m:46', '', 'mp2', 'mem', '0F 10', '/r'),
        (4, 'm:46 xmm>reg', '', 'mp2', 'mem', '0F 11', '/r'),
    ]),
    ('MOVSS', [
        (1, 'xmm>reg xmm>rm', '', 'mod3 mp3', '', '0F 10', '/r'),
        (3, 'xmm>reg m:48', '', 'mp3', 'mem', '0F 10', '/r'),
        (4, 'm:48 xmm>reg', '', 'mp3', 'mem', '0F 11', '/r'),
    ]),
    ('PMOVMSKB', [
        (1, 'r32>reg mm>rm', '', 'mod3 osp0 mp0', '', '0F D7', '/r'),
        (2, 'r32>reg xmm>rm', '', 'mod3 osp1 mp0', '', '0F D7', '/r'),
    ]),
]

# --- SSE conversions ------------------------------------------------------------------------------

def int_to_xmm(prefix, opcode):
    """General register or memory to XMM: the integer width chooses REX.W."""
    p = SSE_PREFIX[prefix]
    return [
        (1, 'xmm>reg r32>rm', '', 'mod3 w0 ' + p, '', opcode, '/r'),
        (2, 'xmm>reg r64>rm', '', 'mod3 w1 ' + p, '', opcode, '/r'),
        (3, 'xmm>reg m:7', '', 'w0 ' + p, 'mem', opcode, '/r'),
        (4, 'xmm>reg m:43', '', 'w1 ' + p, 'mem', opcode, '/r'),
    ]


def xmm_to_int(prefix, opcode, width):
    """XMM or memory to a general register: the destination chooses REX.W."""
    p = SSE_PREFIX[prefix]
    return [
        (1, 'r32>reg xmm>rm', '', 'mod3 w0 ' + p, '', opcode, '/r'),
        (2, 'r64>reg xmm>rm', '', 'mod3 w1 ' + p, '', opcode, '/r'),
        (3, 'r32>reg m:%d' % width, '', 'w0 ' + p, 'mem', opcode, '/r'),
        (4, 'r64>reg m:%d' % width, '', 'w1 ' + p, 'mem', opcode, '/r'),
    ]


SSE_CONVERT = [
    ('CVTDQ2PD', xmm_pair('F3', '0F E6', 43)),
    ('CVTDQ2PS', xmm_pair('', '0F 5B', 8)),
    ('CVTPD2DQ', xmm_pair('F2', '0F E6', 40)),
    ('CVTPD2PS', xmm_pair('66', '0F 5A', 40)),
    ('CVTPS2DQ', xmm_pair('66', '0F 5B', 41)),
    ('CVTPS2PD', xmm_pair('', '0F 5A', 43)),
    ('CVTSD2SI', xmm_to_int('F2', '0F 2D', 46)),
    ('CVTSD2SS', xmm_pair('F2', '0F 5A', 46)),
    ('CVTSI2SD', int_to_xmm('F2', '0F 2A')),
    ('CVTSI2SS', int_to_xmm('F3', '0F 2A')),
    ('CVTSS2SD', xmm_pair('F3', '0F 5A', 48)),
    ('CVTSS2SI', xmm_to_int('F3', '0F 2D', 48)),
    ('CVTTPD2DQ', xmm_pair('66', '0F E6', 40)),
    ('CVTTPS2DQ', xmm_pair('F3', '0F 5B', 41)),
    ('CVTTSD2SI', xmm_to_int('F2', '0F 2C', 46)),
    ('CVTTSS2SI', xmm_to_int('F3', '0F 2C', 48)),
]

# --- Shuffles, word extract and insert ------------------------------------------------------------

def shuffle(prefix):
    return with_imm8(xmm_pair(prefix, '0F 70', 8))


SHUFFLES = [
    ('PEXTRW', [
        # A general-register destination always takes 0F C5; only a memory
        # destination takes 0F 3A 15.
        (1, 'rw>reg mm>rm imm', '', 'mod3 osp0 mp0', 'imm8', '0F C5', '/r'),
        (2, 'rw>reg xmm>rm imm', '', 'mod3 osp1 mp0', 'imm8', '0F C5', '/r'),
        (4, 'm:51 xmm>reg imm', '', 'osp1 mp0', 'mem imm8', '0F 3A 15', '/r'),
    ]),
    ('PINSRW', [
        (1, 'mm>reg rw>rm imm', '', 'mod3 osp0 mp0', 'imm8', '0F C4', '/r'),
        (2, 'mm>reg m:51 imm', '', 'osp0 mp0', 'mem imm8', '0F C4', '/r'),
        (3, 'xmm>reg rw>rm imm', '', 'mod3 osp1 mp0', 'imm8', '0F C4', '/r'),
        (4, 'xmm>reg m:51 imm', '', 'osp1 mp0', 'mem imm8', '0F C4', '/r'),
    ]),
    ('PSHUFD', shuffle('66')),
    ('PSHUFHW', shuffle('F3')),
    ('PSHUFLW', shuffle('F2')),
]

# --- x87 ------------------------------------------------------------------------------------------

def x87_memory(first, operands, encodings):
    """Memory forms told apart by the memory width: (width code, opcode, digit)."""
    return [(first + i, operands % w, '', '', 'mem', op, '/%d' % d)
            for i, (w, op, d) in enumerate(encodings)]


X87 = [
    ('FCOS', [(1, 'st0', '', 'mod3', '', 'D9 FF', '')]),
    ('FILD', x87_memory(1, 'st0 m:%d', [(29, 'DB', 0), (27, 'DF', 0), (22, 'DF', 5)])),
    ('FISTP', x87_memory(1, 'm:%d st0', [(29, 'DB', 3), (27, 'DF', 3), (22, 'DF', 7)])),
    ('FLD', [(1, 'st0 st>rm', '', 'mod3', '', 'D9', '/0')] +
     x87_memory(2, 'st0 m:%d', [(30, 'D9', 0), (32, 'DB', 5), (23, 'DD', 0)])),
    ('FLDCW', [(1, 'm:26', '', '', 'mem', 'D9', '/5')]),
    ('FNINIT', [(1, '', '', 'mod3', '', 'DB E3', '')]),
    ('FNSTCW', [(1, 'm:26', '', '', 'mem', 'D9', '/7')]),
    ('FSIN', [(1, 'st0', '', 'mod3', '', 'D9 FE', '')]),
    ('FSTP', [(1, 'st>rm st0', '', 'mod3', '', 'DD', '/3')] +
     x87_memory(4, 'm:%d st0', [(30, 'D9', 3), (32, 'DB', 7), (23, 'DD', 3)])),
]

# --- Packed integer arithmetic, logic, compare, pack and unpack -----------------------------------

def packed(opcode, mmx_width=43):
    return mmx_xmm(opcode, mmx_width)


def xmm_only(opcode):
    return xmm_pair('66', opcode, 8)


PACKED = [
    ('PACKSSDW', packed('0F 6B')),
    ('PACKSSWB', packed('0F 63')),
    ('PACKUSWB', packed('0F 67')),
    ('PADDB', packed('0F FC')),
    ('PADDD', packed('0F FE')),
    ('PADDQ', packed('0F D4')),
    ('PADDSB', packed('0F EC')),
    ('PADDSW', packed('0F ED')),
    ('PADDUSB', packed('0F DC')),
    ('PADDUSW', packed('0F DD')),
    ('PADDW', packed('0F FD')),
    ('PAND', packed('0F DB')),
    ('PANDN', packed('0F DF')),
    ('PAVGB', packed('0F E0')),
    ('PAVGW', packed('0F E3')),
    ('PCMPEQB', packed('0F 74')),
    ('PCMPEQD', packed('0F 76')),
    ('PCMPEQW', packed('0F 75')),
    ('PCMPGTB', packed('0F 64')),
    ('PCMPGTD', packed('0F 66')),
    ('PCMPGTW', packed('0F 65')),
    ('PMADDWD', packed('0F F5')),
    ('PMAXSW', packed('0F EE')),
    ('PMAXUB', packed('0F DE')),
    ('PMINSW', packed('0F EA')),
    ('PMINUB', packed('0F DA')),
    ('PMULHUW', packed('0F E4')),
    ('PMULHW', packed('0F E5')),
    ('PMULLW', packed('0F D5')),
    ('PMULUDQ', packed('0F F4')),
    ('POR', packed('0F EB')),
    ('PSADBW', packed('0F F6')),
    ('PSUBB', packed('0F F8')),
    ('PSUBD', packed('0F FA')),
    ('PSUBQ', packed('0F FB')),
    ('PSUBSB', packed('0F E8')),
    ('PSUBSW', packed('0F E9')),
    ('PSUBUSB', packed('0F D8')),
    ('PSUBUSW', packed('0F D9')),
    ('PSUBW', packed('0F F9')),
    ('PUNPCKHBW', packed('0F 68')),
    ('PUNPCKHDQ', packed('0F 6A')),
    ('PUNPCKHQDQ', xmm_only('0F 6D')),
    ('PUNPCKHWD', packed('0F 69')),
    # The low unpacks of MMX registers read only 32 bits of memory.
    ('PUNPCKLBW', packed('0F 60', 7)),
    ('PUNPCKLDQ', packed('0F 62', 7)),
    ('PUNPCKLQDQ', xmm_only('0F 6C')),
    ('PUNPCKLWD', packed('0F 61', 7)),
    ('PXOR', packed('0F EF')),
]

# --- Packed shifts --------------------------------------------------------------------------------

def element_shift(count_opcode, imm_opcode, digit):
    d = '/%d' % digit
    return [
        (1, 'mm>reg mm>rm', '', 'mod3 osp0 mp0', '', count_opcode, '/r'),
        (2, 'mm>rm imm', '', 'mod3 osp0 mp0', 'imm8', imm_opcode, d),
        (3, 'mm>reg m:43', '', 'osp0 mp0', 'mem', count_opcode, '/r'),
        (4, 'xmm>reg xmm>rm', '', 'mod3 osp1 mp0', '', count_opcode, '/r'),
        (5, 'xmm>rm imm', '', 'mod3 osp1 mp0', 'imm8', imm_opcode, d),
        (6, 'xmm>reg m:8', '', 'osp1 mp0', 'mem', count_opcode, '/r'),
    ]


def byte_shift(digit):
    return [(1, 'xmm>rm imm', '', 'mod3 osp1 mp0', 'imm8', '0F 73', '/%d' % digit)]


PACKED_SHIFTS = [
    ('PSLLD', element_shift('0F F2', '0F 72', 6)),
    ('PSLLDQ', byte_shift(7)),
    ('PSLLQ', element_shift('0F F3', '0F 73', 6)),
    ('PSLLW', element_shift('0F F1', '0F 71', 6)),
    ('PSRAD', element_shift('0F E2', '0F 72', 4)),
    ('PSRAW', element_shift('0F E1', '0F 71', 4)),
    ('PSRLD', element_shift('0F D2', '0F 72', 2)),
    ('PSRLDQ', byte_shift(3)),
    ('PSRLQ', element_shift('0F D3', '0F 73', 2)),
    ('PSRLW', element_shift('0F D1', '0F 71', 2)),
]

# --- SSSE3 ----------------------------------------------------------------------------------------

def ssse3(op):
    return mmx_xmm('0F 38 ' + op, 43)


SSSE3 = [
    ('PABSB', ssse3('1C')),
    ('PABSD', ssse3('1E')),
    ('PABSW', ssse3('1D')),
    ('PALIGNR', with_imm8(mmx_xmm('0F 3A 0F', 43))),
    ('PHADDD', ssse3('02')),
    ('PHADDW', ssse3('01')),
    ('PHSUBW', ssse3('05')),
    ('PMADDUBSW', ssse3('04')),
    ('PMULHRSW', ssse3('0B')),
    ('PSHUFB', ssse3('00')),
    ('PSIGNB', ssse3('08')),
    ('PSIGND', ssse3('0A')),
    ('PSIGNW', ssse3('09')),
]

# --- SSE4.1 ---------------------------------------------------------------------------------------

def sse41(op, width=8):
    return xmm_pair('66', '0F 38 ' + op, width)


def extract(op, width, w):
    # The general register goes to ModRM.rm, the XMM register to ModRM.reg.
    return [
        (1, 'r32>rm xmm>reg imm', '', ('mod3 osp1 mp0 ' + w).strip(), 'imm8', '0F 3A ' + op, '/r'),
        (2, 'm:%d xmm>reg imm' % width, '', ('osp1 mp0 ' + w).strip(), 'mem imm8', '0F 3A ' + op, '/r'),
    ]


def insert(op, width, w):
    return [
        (1, 'xmm>reg r32>rm imm', '', ('mod3 osp1 mp0 ' + w).strip(), 'imm8', '0F 3A ' + op, '/r'),
        (2, 'xmm>reg m:%d imm' % width, '', ('osp1 mp0 ' + w).strip(), 'mem imm8', '0F 3A ' + op, '/r'),
    ]


SSE41 = [
    ('PACKUSDW', sse41('2B')),
    ('PCMPEQQ', sse41('29')),
    ('PEXTRB', extract('14', 6, '')),
    ('PEXTRD', extract('16', 7, 'w0')),
    ('PINSRB', insert('20', 6, '')),
    ('PINSRD', insert('22', 7, 'w0')),
    ('PMAXSB', sse41('3C')),
    ('PMAXSD', sse41('3D')),
    ('PMAXUD', sse41('3F')),
    ('PMAXUW', sse41('3E')),
    ('PMINSB', sse41('38')),
    ('PMINSD', sse41('39')),
    ('PMINUD', sse41('3B')),
    ('PMINUW', sse41('3A')),
    # The extensions read only the 64 bits that they widen.
    ('PMOVSXBW', sse41('20', 43)),
    ('PMOVSXDQ', sse41('25', 43)),
    ('PMOVSXWD', sse41('23', 43)),
    ('PMOVZXBW', sse41('30', 43)),
    ('PMOVZXDQ', sse41('35', 43)),
    ('PMOVZXWD', sse41('33', 43)),
    ('PMULDQ', sse41('28')),
    ('PMULLD', sse41('40')),
]

# --- SSE4a ----------------------------------------------------------------------------------------

SSE4A = [
    ('EXTRQ', [
        (1, 'xmm>reg xmm>rm', '', 'mod3 osp1 mp0', '', '0F 79', '/r'),
        (3, 'xmm>rm imm imm1', '', 'mod3 osp1 mp0', 'imm8 imm2', '0F 78', '/0'),
    ]),
    ('INSERTQ', [
        (1, 'xmm>reg xmm>rm', '', 'mod3 mp2', '', '0F 79', '/r'),
        (3, 'xmm>reg xmm>rm imm imm1', '', 'mod3 mp2', 'imm8 imm2', '0F 78', '/r'),
    ]),
]

# --- 3DNow! ---------------------------------------------------------------------------------------

def amd3dnow(suffix):
    # 0F 0F, ModRM (and SIB and displacement), then the operation byte.
    return [
        (1, 'mm>reg mm>rm', '', 'mod3', '', '0F 0F', '/r ' + suffix),
        (2, 'mm>reg m:43', '', '', 'mem', '0F 0F', '/r ' + suffix),
    ]


AMD3DNOW = [
    ('PAVGUSB', amd3dnow('BF')),
    ('PF2ID', amd3dnow('1D')),
    ('PF2IW', amd3dnow('1C')),
    ('PFACC', amd3dnow('AE')),
    ('PFADD', amd3dnow('9E')),
    ('PFCMPEQ', amd3dnow('B0')),
    ('PFCMPGE', amd3dnow('90')),
    ('PFCMPGT', amd3dnow('A0')),
    ('PFCPIT1', amd3dnow('A6')),   # PFRCPIT1
    ('PFMAX', amd3dnow('A4')),
    ('PFMIN', amd3dnow('94')),
    ('PFMUL', amd3dnow('B4')),
    ('PFNACC', amd3dnow('8A')),
    ('PFPNACC', amd3dnow('8E')),
    ('PFRCP', amd3dnow('96')),
    ('PFRCPIT2', amd3dnow('B6')),
    ('PFRSQIT1', amd3dnow('A7')),
    ('PFSQRT', amd3dnow('97')),    # PFRSQRT
    ('PFSUB', amd3dnow('9A')),
    ('PFSUBR', amd3dnow('AA')),
    ('PI2FD', amd3dnow('0D')),
    ('PI2FW', amd3dnow('0C')),
    ('PMULHRW', amd3dnow('B7')),
    ('PSWAPD', amd3dnow('BB')),
]

# --- Fused multiply-add ---------------------------------------------------------------------------

# The destination (also a source) in ModRM.reg, the second source in
# VEX.vvvv, the third in ModRM.rm or memory; the driver writes the VEX prefix
# from the fields that the settings and binders fill.
def fma_packed(opcode, w):
    return [
        (1, 'xmm>reg xmm>vvvv xmm>rm', '', 'mod3 vex l0 ' + w, '', opcode, '/r'),
        (2, 'ymm>reg ymm>vvvv ymm>rm', '', 'mod3 vex l1 ' + w, '', opcode, '/r'),
        (3, 'xmm>reg xmm>vvvv m:8', '', 'vex l0 ' + w, 'mem', opcode, '/r'),
        (4, 'ymm>reg ymm>vvvv m:66', '', 'vex l1 ' + w, 'mem', opcode, '/r'),
    ]


def fma_scalar(opcode, w, width):
    return [
        (1, 'xmm>reg xmm>vvvv xmm>rm', '', 'mod3 vex l0 ' + w, '', opcode, '/r'),
        (2, 'xmm>reg xmm>vvvv m:%d' % width, '', 'vex l0 ' + w, 'mem', opcode, '/r'),
    ]


# PD and SD members have W 1, PS and SS members W 0. The 132 order has the
# operation's base opcode (the scalar one is one more), 213 adds 10, 231 adds 20.
FMA = [
    ('VFMADD132PD', fma_packed('98', 'w1')),
    ('VFMADD132PS', fma_packed('98', 'w0')),
    ('VFMADD132SD', fma_scalar('99', 'w1', 43)),
    ('VFMADD132SS', fma_scalar('99', 'w0', 7)),
    ('VFMADD213PD', fma_packed('A8', 'w1')),
    ('VFMADD213PS', fma_packed('A8', 'w0')),
    ('VFMADD213SD', fma_scalar('A9', 'w1', 43)),
    ('VFMADD213SS', fma_scalar('A9', 'w0', 7)),
    ('VFMADD231PD', fma_packed('B8', 'w1')),
    ('VFMADD231PS', fma_packed('B8', 'w0')),
    ('VFMADD231SD', fma_scalar('B9', 'w1', 43)),
    ('VFMADD231SS', fma_scalar('B9', 'w0', 7)),
    ('VFMADDSUB132PD', fma_packed('96', 'w1')),
    ('VFMADDSUB132PS', fma_packed('96', 'w0')),
    ('VFMADDSUB213PD', fma_packed('A6', 'w1')),
    ('VFMADDSUB213PS', fma_packed('A6', 'w0')),
    ('VFMADDSUB231PD', fma_packed('B6', 'w1')),
    ('VFMADDSUB231PS', fma_packed('B6', 'w0')),
    ('VFMSUB132PD', fma_packed('9A', 'w1')),
    ('VFMSUB132PS', fma_packed('9A', 'w0')),
    ('VFMSUB132SD', fma_scalar('9B', 'w1', 43)),
    ('VFMSUB132SS', fma_scalar('9B', 'w0', 7)),
    ('VFMSUB213PD', fma_packed('AA', 'w1')),
    ('VFMSUB213PS', fma_packed('AA', 'w0')),
    ('VFMSUB213SD', fma_scalar('AB', 'w1', 43)),
    ('VFMSUB213SS', fma_scalar('AB', 'w0', 7)),
    ('VFMSUB231PD', fma_packed('BA', 'w1')),
    ('VFMSUB231PS', fma_packed('BA', 'w0')),
    ('VFMSUB231SD', fma_scalar('BB', 'w1', 43)),
    ('VFMSUB231SS', fma_scalar('BB', 'w0', 7)),
    ('VFMSUBADD132PD', fma_packed('97', 'w1')),
    ('VFMSUBADD132PS', fma_packed('97', 'w0')),
    ('VFMSUBADD213PD', fma_packed('A7', 'w1')),
    ('VFMSUBADD213PS', fma_packed('A7', 'w0')),
    ('VFMSUBADD231PD', fma_packed('B7', 'w1')),
    ('VFMSUBADD231PS', fma_packed('B7', 'w0')),
    ('VFNMADD132PD', fma_packed('9C', 'w1')),
    ('VFNMADD132PS', fma_packed('9C', 'w0')),
    ('VFNMADD132SD', fma_scalar('9D', 'w1', 43)),
    ('VFNMADD132SS', fma_scalar('9D', 'w0', 7)),
    ('VFNMADD213PD', fma_packed('AC', 'w1')),
    ('VFNMADD213PS', fma_packed('AC', 'w0')),
    ('VFNMADD213SD', fma_scalar('AD', 'w1', 43)),
    ('VFNMADD213SS', fma_scalar('AD', 'w0', 7)),
    ('VFNMADD231PD', fma_packed('BC', 'w1')),
    ('VFNMADD231PS', fma_packed('BC', 'w0')),
    ('VFNMADD231SD', fma_scalar('BD', 'w1', 43)),
    ('VFNMADD231SS', fma_scalar('BD', 'w0', 7)),
    ('VFNMSUB132PD', fma_packed('9E', 'w1')),
    ('VFNMSUB132PS', fma_packed('9E', 'w0')),
    ('VFNMSUB132SD', fma_scalar('9F', 'w1', 43)),
    ('VFNMSUB132SS', fma_scalar('9F', 'w0', 7)),
    ('VFNMSUB213PD', fma_packed('AE', 'w1')),
    ('VFNMSUB213PS', fma_packed('AE', 'w0')),
    ('VFNMSUB213SD', fma_scalar('AF', 'w1', 43)),
    ('VFNMSUB213SS', fma_scalar('AF', 'w0', 7)),
    ('VFNMSUB231PD', fma_packed('BE', 'w1')),
    ('VFNMSUB231PS', fma_packed('BE', 'w0')),
    ('VFNMSUB231SD', fma_scalar('BF', 'w1', 43)),
    ('VFNMSUB231SS', fma_scalar('BF', 'w0', 7)),
]

# (file stem, registration list name, what the family encodes, classes)
FAMILIES = [
    ('alu', 'Alu', 'two-operand arithmetic, logic and test', ALU),
    ('unary', 'Unary', 'one-operand arithmetic, multiply and divide', UNARY),
    ('bits', 'Bits', 'bit test and bit scan', BITS),
    ('strings', 'Strings', 'string moves', STRINGS),
    ('moves', 'Moves', 'data movement', MOVES),
    ('shifts', 'Shifts', 'shifts and rotates', SHIFTS),
    ('stack', 'Stack', 'stack', STACK),
    ('branches', 'Branches', 'jumps, calls, returns and loops', BRANCHES),
    ('conditions', 'Conditions', 'conditional moves and conditional sets', CMOV_SET),
    ('jcc', 'Jcc', 'conditional jumps', JCC),
    ('system', 'System', 'flags, interrupts, port I/O, fences, MXCSR, system calls and prefetches', SYSTEM),
    ('nops', 'Nops', 'no-operations', NOPS),
    ('sse_arith', 'SseArith', 'SSE floating-point arithmetic and logic', SSE_ARITH),
    ('sse_compare', 'SseCompare', 'SSE floating-point compare', SSE_COMPARE),
    ('virtualisation', 'Virtualisation', 'virtualisation', VIRTUALISATION),
    ('vector_moves', 'VectorMoves', 'vector and MMX move', VECTOR_MOVES),
    ('sse_convert', 'SseConvert', 'SSE conversion', SSE_CONVERT),
    ('shuffles', 'Shuffles', 'shuffle, word extract and word insert', SHUFFLES),
    ('x87', 'X87', 'x87', X87),
    ('packed', 'Packed', 'packed integer arithmetic, logic, compare, pack and unpack', PACKED),
    ('packed_shifts', 'PackedShifts', 'packed shift', PACKED_SHIFTS),
    ('ssse3', 'Ssse3', 'SSSE3 integer', SSSE3),
    ('sse41', 'Sse41', 'SSE4.1 integer', SSE41),
    ('sse4a', 'Sse4a', 'SSE4a bit-field extract and insert', SSE4A),
    ('amd3dnow', 'Amd3dnow', '3DNow!', AMD3DNOW),
    ('fma', 'Fma', 'fused multiply-add', FMA),
]

# --- Output ---------------------------------------------------------------------------------------

ORDER_PATTERNS = {
    ('REG0', 'MEM0'): 'kOrderRegMem',
    ('REG0', 'REG1'): 'kOrderRegReg',
    ('BRANCH',): 'kOrderBranch',
    ('MEM0',): 'kOrderMem',
    ('REG0',): 'kOrderReg',
    ('REG0', 'REG1', 'MEM0'): 'kOrderRegRegMem',
    ('REG0', 'REG1', 'REG2'): 'kOrderRegRegReg',
    ('MEM0', 'IMM0'): 'kOrderMemImm',
    ('REG0', 'IMM0'): 'kOrderRegImm',
    ('MEM0', 'REG0'): 'kOrderMemReg',
    (): 'kOrderEmpty',
    ('REG0', 'REG1', 'IMM0', 'IMM1'): 'kOrderRegRegImmImm',
    ('IMM0',): 'kOrderImm',
    ('REG0', 'IMM0', 'IMM1'): 'kOrderRegImmImm',
    ('REG0', 'MEM0', 'IMM0'): 'kOrderRegMemImm',
    ('REG0', 'REG1', 'IMM0'): 'kOrderRegRegImm',
    ('IMM0', 'REG0'): 'kOrderImmReg',
    ('FAR', 'IMM0'): 'kOrderFarImm',
    ('MEM0', 'REG0', 'IMM0'): 'kOrderMemRegImm',
    ('REG0', 'ADDRESS'): 'kOrderRegAddress',
}

NON_REGISTER = {'imm': ('IMM0', 'kOpImm'), 'imm1': ('IMM1', 'kOpImm1'), 'rel': ('BRANCH', 'kOpBranch'),
                'far': ('FAR', 'kOpFar'), 'addr': ('ADDRESS', 'kOpAddress')}
REGISTER = {
    'r8>rm': 'kOpGpr8Rm', 'r8>reg': 'kOpGpr8Reg', 'ros>rm': 'kOpGprRm', 'ros>reg': 'kOpGprReg',
    'r16>rm': 'kOpGpr16Rm', 'r32>rm': 'kOpGpr32Rm', 'r64>rm': 'kOpGpr64Rm',
    'sreg>reg': 'kOpSegReg', 'sregw>reg': 'kOpSegDestReg', 'cr>reg': 'kOpControlReg',
    'dr>reg': 'kOpDebugReg', 'al': 'kOpAl', 'cl': 'kOpCl', 'dx': 'kOpDx', 'acc': 'kOpAcc',
    'accio': 'kOpAccInOut', 'es': 'kOpEs', 'cs': 'kOpCs', 'ss': 'kOpSs', 'ds': 'kOpDs',
    'fs': 'kOpFs', 'gs': 'kOpGs',
    'xmm>reg': 'kOpXmmReg', 'xmm>rm': 'kOpXmmRm', 'xmm>vvvv': 'kOpXmmVvvv',
    'ymm>reg': 'kOpYmmReg', 'ymm>rm': 'kOpYmmRm', 'ymm>vvvv': 'kOpYmmVvvv',
    'mm>reg': 'kOpMmxReg', 'mm>rm': 'kOpMmxRm', 'r32>reg': 'kOpGpr32Reg', 'r64>reg': 'kOpGpr64Reg',
    'rw>reg': 'kOpGprWideReg', 'rw>rm': 'kOpGprWideRm', 'st>rm': 'kOpX87Rm', 'st0': 'kOpSt0',
    'eax': 'kOpEax', 'ecx': 'kOpEcx',
}
CONDITION_BITS = {
    'not64': 'kCondNot64', 'only64': 'kCondOnly64', 'abs': 'kCondAbsolute',
    'os16': 'kCondSize16', 'os32': 'kCondSize32', 'os64': 'kCondSize64',
    'notos16': 'kCondNotSize16', 'norep': 'kCondNoRep', 'rep': 'kCondRep',
    'notreal': 'kCondNotReal', 'notnopxchg': 'kCondNotNopXchg', 'only32': 'kCondOnly32',
}
SETTING_BITS = {
    'mod3': 'kSetMod3', 'osp0': 'kSetOpSizePrefix0', 'osp1': 'kSetOpSizePrefix1',
    'lock': 'kSetLock', 'repok': 'kSetRepAccepted', 'clearrm': 'kSetClearRm',
    'mp0': 'kSetMandatoryNone', 'mp2': 'kSetMandatoryF2', 'mp3': 'kSetMandatoryF3',
    'w0': 'kSetRexW0', 'w1': 'kSetRexW1', 'vex': 'kSetVex0F38', 'l0': 'kSetVexL0', 'l1': 'kSetVexL1',
}
PARTS = {
    'mem': 'kPartMem', 'imm8': 'kPartImm8', 'simm8': 'kPartSimm8', 'imm16': 'kPartImm16',
    'immos': 'kPartImmOpSize', 'immfull': 'kPartImmFull', 'imm2': 'kPartSecondImm8',
    'br8': 'kPartBranch8', 'br32': 'kPartBranch32', 'bros': 'kPartBranchOpSize',
    'moffs': 'kPartMoffs', 'def64': 'kPartDefault64', 'force64': 'kPartForce64',
    'modewidth': 'kPartModeWidth', 'noseg': 'kPartNoSegment', 'segovr': 'kPartSegmentOverride',
    'strseg': 'kPartStringSegment',
}


def bits(words, table):
    names = [table[w] for w in words.split()]
    return '|'.join(names) if names else '0'


def form_row(cls, row):
    form, operands, conditions, settings, parts, opcode, modrm = row
    names, checks, width, reg = [], [], 'kNoWidth', 0
    for kind in operands.split():
        if kind in NON_REGISTER:
            name, check = NON_REGISTER[kind]
        elif kind.startswith('m:'):
            name, check, width = 'MEM0', 'kOpMem', kind[2:]
        elif kind in REGISTER:
            name, check = 'REG%d' % reg, REGISTER[kind]
            reg += 1
        else:
            raise SystemExit('%s form %d: unknown operand kind %r' % (cls, form, kind))
        names.append(name)
        checks.append(check)
    order = ORDER_PATTERNS.get(tuple(names))
    if order is None:
        raise SystemExit('%s form %d: no operand-order pattern %s' % (cls, form, names))
    opcode_bytes = opcode.split()
    mod3 = 'mod3' in settings.split()
    modrm, trailing = (modrm.split() or [''])[0], modrm.split()[1:]
    opcode_bytes += trailing
    if len(opcode_bytes) > 9:
        raise SystemExit('%s form %d: more than nine opcode bytes' % (cls, form))
    if modrm == '':
        layout, reg_field = 'kLayoutNone', '0'
    elif modrm == '+r':
        layout, reg_field = 'kLayoutPlusRm', '0'
    elif modrm == '+reg':
        layout, reg_field = 'kLayoutPlusReg', '0'
    else:
        layout = 'kLayoutRegMod3' if mod3 else 'kLayoutModrm'
        reg_field = 'kRegFieldRequest' if modrm == '/r' else modrm[1:]
    part_list = [PARTS[p] for p in parts.split()]
    if len(part_list) > 3 or len(checks) > 4:
        raise SystemExit('%s form %d: too many parts or operands' % (cls, form))
    return ['{%2d,' % form, order + ',', '{%s},' % ', '.join(checks), width + ',',
            bits(conditions, CONDITION_BITS) + ',', bits(settings, SETTING_BITS) + ',',
            '{%s},' % ', '.join(part_list), '%d,' % len(opcode_bytes),
            '{%s},' % ', '.join('0x' + b for b in opcode_bytes), '%d,' % len(trailing),
            layout + ',', reg_field + '},']


def aligned(rows):
    """Pads the columns of a family's rows to one width each."""
    widths = [max(len(r[i]) for r in rows) for i in range(len(rows[0]))]
    return [' '.join(c.ljust(w) for c, w in zip(r, widths)).rstrip() for r in rows]


HEADER = '// Generated by x86enc/classes/gen_forms.py from its family tables; do not edit.\n'


def family_source(stem, list_name, what, classes):
    out = [HEADER, '// The %s encoders.\n' % what,
           '#include "x86enc/classes/class_encoders.h"\n',
           '#include "x86enc/classes/form_engine.h"\n', '\n', 'namespace {\n', '\n',
           '// {form, order, operand checks, width code, conditions, settings, parts,\n'
           '//  opcode length, opcode, trailing opcode bytes, layout, reg field}\n']
    lines = aligned([form_row(cls, row) for cls, rows in classes for row in rows])
    for cls, rows in classes:
        out.append('const EncoderForm Forms%s[] = {\n' % cls)
        for _ in rows:
            out.append('    ' + lines.pop(0) + '\n')
        out.append('};\n\n')
    out.append('}  // namespace\n\n')
    for cls, _ in classes:
        out.append('int bind%s(EncoderRequest* r) { return bindForms(r, Forms%s, VM_ARRAY_SIZE(Forms%s)); }\n'
                   % (cls, cls, cls))
        out.append('int emit%s(EncoderRequest* r) { return emitForms(r, Forms%s, VM_ARRAY_SIZE(Forms%s)); }\n'
                   % (cls, cls, cls))
    out.append('\nconst ClassEncoderRegistration %sClassEncoders[] = {\n' % list_name)
    for cls, _ in classes:
        out.append('    {X86_%s, bind%s, emit%s},\n' % (cls, cls, cls))
    out.append('};\nconst u32 %sClassEncoderCount = VM_ARRAY_SIZE(%sClassEncoders);\n'
               % (list_name, list_name))
    return ''.join(out)


def header_source():
    out = [HEADER, '// The per-class bind and emit operations of the general encoder, by family.\n',
           '#pragma once\n\n', '#include "x86enc/encoder.h"\n', '#include "x86enc/encoder_tables.h"\n\n']
    for stem, list_name, what, classes in FAMILIES:
        out.append('// %s (%s_forms.cpp)\n' % (what[0].upper() + what[1:], stem))
        for cls, _ in classes:
            out.append('int bind%s(EncoderRequest* r);\nint emit%s(EncoderRequest* r);\n' % (cls, cls))
        out.append('extern const ClassEncoderRegistration %sClassEncoders[];\n' % list_name)
        out.append('extern const u32 %sClassEncoderCount;\n\n' % list_name)
    out.append('struct ClassEncoderFamily {\n  const ClassEncoderRegistration* entries;\n'
               '  const u32* count;\n};\n')
    out.append('extern const ClassEncoderFamily ClassEncoderFamilies[];\n')
    out.append('extern const u32 ClassEncoderFamilyCount;\n')
    return ''.join(out)


def families_source():
    out = [HEADER, '// The families whose operations fill the ClassEncoderTable.\n',
           '#include "x86enc/classes/class_encoders.h"\n\n',
           'const ClassEncoderFamily ClassEncoderFamilies[] = {\n']
    for stem, list_name, what, classes in FAMILIES:
        out.append('    {%sClassEncoders, &%sClassEncoderCount},\n' % (list_name, list_name))
    out.append('};\nconst u32 ClassEncoderFamilyCount = VM_ARRAY_SIZE(ClassEncoderFamilies);\n')
    return ''.join(out)


def outputs():
    files = {'class_encoders.h': header_source(), 'class_families.cpp': families_source()}
    seen = set()
    for stem, list_name, what, classes in FAMILIES:
        for cls, _ in classes:
            if cls in seen:
                raise SystemExit('class %s listed twice' % cls)
            seen.add(cls)
        files['%s_forms.cpp' % stem] = family_source(stem, list_name, what, classes)
    return files


def main():
    check = '--check' in sys.argv[1:]
    stale = []
    for name, text in sorted(outputs().items()):
        path = os.path.join(HERE, name)
        old = open(path).read() if os.path.exists(path) else None
        if old == text:
            continue
        if check:
            stale.append(name)
        else:
            with open(path, 'w') as f:
                f.write(text)
    if stale:
        print('out of date: ' + ', '.join(stale) + ' (run x86enc/classes/gen_forms.py)')
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())

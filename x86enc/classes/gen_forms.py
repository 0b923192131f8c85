#!/usr/bin/env python3
"""Writes the per-class form tables of the general x86 encoder.

The families below list each class's encoding forms in the order its bind
tries them, one form per row:

    (form, operands, conditions, settings, parts, opcode, modrm)

form        the number recorded as the chosen form
operands    the operands in operand-order order; each kind names its check:
              imm (IMM0), rel (branch target), far (far-pointer offset),
              addr (LEA's address computation), m:W (MEM0 of width code W),
              registers (REG0, REG1, ... in turn):
              r8>rm r8>reg ros>rm ros>reg r16>rm r32>rm r64>rm sreg>reg
              sregw>reg (a writable segment register: not CS) cr>reg dr>reg
              al cl dx acc (accumulator of the operand size) accio (AX/EAX)
              es cs ss ds fs gs
conditions  not64 only64 abs (MEM0 without base and index) os16 os32 os64
            notos16 norep rep notreal notnopxchg
settings    mod3 osp0 osp1 lock repok clearrm mp0 mp2 mp3
parts       mem imm8 simm8 imm16 immos immfull imm2 br8 br32 bros moffs
            def64 force64 modewidth noseg segovr strseg
opcode      the opcode bytes
modrm       '' none, '/r' reg field from ModRM.reg, '/N' digit N (mod 3 when
            the form sets mod3, else the request's ModRM.mod), '+r' the
            register in the last opcode byte from ModRM.rm, '+reg' from
            ModRM.reg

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

NON_REGISTER = {'imm': ('IMM0', 'kOpImm'), 'rel': ('BRANCH', 'kOpBranch'),
                'far': ('FAR', 'kOpFar'), 'addr': ('ADDRESS', 'kOpAddress')}
REGISTER = {
    'r8>rm': 'kOpGpr8Rm', 'r8>reg': 'kOpGpr8Reg', 'ros>rm': 'kOpGprRm', 'ros>reg': 'kOpGprReg',
    'r16>rm': 'kOpGpr16Rm', 'r32>rm': 'kOpGpr32Rm', 'r64>rm': 'kOpGpr64Rm',
    'sreg>reg': 'kOpSegReg', 'sregw>reg': 'kOpSegDestReg', 'cr>reg': 'kOpControlReg',
    'dr>reg': 'kOpDebugReg', 'al': 'kOpAl', 'cl': 'kOpCl', 'dx': 'kOpDx', 'acc': 'kOpAcc',
    'accio': 'kOpAccInOut', 'es': 'kOpEs', 'cs': 'kOpCs', 'ss': 'kOpSs', 'ds': 'kOpDs',
    'fs': 'kOpFs', 'gs': 'kOpGs',
}
CONDITION_BITS = {
    'not64': 'kCondNot64', 'only64': 'kCondOnly64', 'abs': 'kCondAbsolute',
    'os16': 'kCondSize16', 'os32': 'kCondSize32', 'os64': 'kCondSize64',
    'notos16': 'kCondNotSize16', 'norep': 'kCondNoRep', 'rep': 'kCondRep',
    'notreal': 'kCondNotReal', 'notnopxchg': 'kCondNotNopXchg',
}
SETTING_BITS = {
    'mod3': 'kSetMod3', 'osp0': 'kSetOpSizePrefix0', 'osp1': 'kSetOpSizePrefix1',
    'lock': 'kSetLock', 'repok': 'kSetRepAccepted', 'clearrm': 'kSetClearRm',
    'mp0': 'kSetMandatoryNone', 'mp2': 'kSetMandatoryF2', 'mp3': 'kSetMandatoryF3',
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
            '{%s},' % ', '.join('0x' + b for b in opcode_bytes), layout + ',', reg_field + '},']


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
           '//  opcode length, opcode, layout, reg field}\n']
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

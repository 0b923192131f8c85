#!/usr/bin/env python3
"""Builds the case table of the NEON differential driver.

Input: encodings.txt (same directory). Output: a C header with, for every
case, its text, group, operand mode, number of operand sets and the machine
code of the case in ARM and in Thumb state, assembled with the cross
assembler (the build runs this; the header is not checked in).

  gen_cases.py OUT.h [--as ASSEMBLER] [--objcopy OBJCOPY] [--nm NM]

Row syntax (one or more cases per line; a line starting with '#' is a
comment, and so is the rest of a line after '//'):
  GROUP | ASSEMBLY [; OPTION ...]
ASSEMBLY is one instruction, or several separated by '/', assembled in ARM
and in Thumb state. <a|b|c> alternatives and <N..M> ranges expand into one
case per combination (braces are the assembler's register lists). A line whose assembly starts with "arm:" or
"thumb:" is assembled in that state only. "word 0xW" is an ARM
Advanced SIMD word given as a number (a Thumb twin is derived: U from bit
24 to bit 28, 0xF4 loads and stores to 0xF9, 0xE VFP-space words to 0xE in
both); "sweep 0xW BITS" enumerates every value of the listed word bits
(comma-separated bit numbers) of that word, but the words that match one
of the optional skip=0xV/0xM,... patterns.
Options: runs=N (operand sets per case and state, default 6), lattice
(single-precision lattice operands), lattice-u32 (32-bit unsigned lattice
operands), bytes (D8-D15 hold one byte value in every byte, run r giving
r for runs 0-255, then bytes 8(r - 256) + 0..7: every shift byte uniform and
per lane, every index and count byte), halves (D8-D11 hold the halfwords
16r + 0..15: every half-precision value in 4,096 runs), tiny (every lane
just below 1 or at the bottom of the normal range, either sign: products
tiny before rounding and normal after, sums that cancel into the tiny
range).
"""
import itertools
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
MODES = {'random': 0, 'lattice': 1, 'lattice-u32': 2, 'bytes': 3, 'halves': 4, 'tiny': 5}


def expand(text):
    m = re.search(r'<([^<>]*)>', text)
    if not m:
        return [text]
    inner = m.group(1)
    r = re.fullmatch(r'(-?\d+)\.\.(-?\d+)', inner)
    choices = [str(v) for v in range(int(r.group(1)), int(r.group(2)) + 1)] if r else inner.split('|')
    out = []
    for c in choices:
        out += expand(text[:m.start()] + c + text[m.end():])
    return out


def thumbTwin(w):
    top = w >> 24
    if top in (0xF2, 0xF3):
        return (w & 0x00FFFFFF) | 0xEF000000 | (((w >> 24) & 1) << 28)
    if top == 0xF4:
        return (w & 0x00FFFFFF) | 0xF9000000
    return (w & 0x0FFFFFFF) | 0xE0000000


def parse(path):
    cases = []
    groups = []
    with open(path) as f:
        for lineNo, raw in enumerate(f, 1):
            line = raw.split('//', 1)[0].strip()
            if not line or line.startswith('#'):
                continue
            try:
                group, rest = [x.strip() for x in line.split('|', 1)]
            except ValueError:
                sys.exit('%s:%d: GROUP | ASSEMBLY expected' % (path, lineNo))
            if group not in groups:
                groups.append(group)
            body, _, opts = rest.partition(';')
            runs, mode = 6, 'random'
            for o in opts.split():
                if o.startswith('runs='):
                    runs = int(o[5:])
                elif o in MODES:
                    mode = o
                else:
                    sys.exit('%s:%d: bad option %s' % (path, lineNo, o))
            body = body.strip()
            states = ('arm', 'thumb')
            for prefix in ('arm:', 'thumb:'):
                if body.startswith(prefix):
                    states = (prefix[:-1],)
                    body = body[len(prefix):].strip()
            if body.startswith('sweep '):
                parts = body.split()
                base = int(parts[1], 16)
                bits = [int(b) for b in parts[2].split(',')]
                skip = []
                for p in parts[3:]:
                    if not p.startswith('skip='):
                        sys.exit('%s:%d: bad sweep field %s' % (path, lineNo, p))
                    skip += [tuple(int(x, 16) for x in pat.split('/')) for pat in p[5:].split(',')]
                for combo in range(1 << len(bits)):
                    w = base
                    for i, b in enumerate(bits):
                        if (combo >> i) & 1:
                            w |= 1 << b
                    if any((w & m) == v for v, m in skip):
                        continue
                    cases.append(rawCase(group, w, runs, mode, states))
                continue
            for text in expand(body):
                if text.startswith('word '):
                    cases.append(rawCase(group, int(text[5:], 16), runs, mode, states))
                else:
                    insns = [t.strip() for t in text.split('/')]
                    cases.append({'group': group, 'text': '; '.join(insns), 'runs': runs, 'mode': mode,
                                  'arm': insns if 'arm' in states else None,
                                  'thumb': insns if 'thumb' in states else None})
    return groups, cases


def rawCase(group, w, runs, mode, states):
    return {'group': group, 'text': 'word 0x%08X' % w, 'runs': runs, 'mode': mode,
            'arm': ['.inst 0x%08x' % w] if 'arm' in states else None,
            'thumb': ['.inst.w 0x%08x' % thumbTwin(w)] if 'thumb' in states else None}


def assemble(cases, tools):
    work = tempfile.mkdtemp(prefix='neon-cases-')
    src = os.path.join(work, 'cases.s')
    lines = ['.syntax unified', '.arch armv7-a', '.fpu neon-fp16', '.text']
    for i, c in enumerate(cases):
        for state in ('arm', 'thumb'):
            if c[state] is None:
                continue
            lines.append('.balign 4')
            lines.append('.' + state)
            lines.append('c%d_%s_start:' % (i, state))
            lines += c[state]
            lines.append('c%d_%s_end:' % (i, state))
    with open(src, 'w') as f:
        f.write('\n'.join(lines) + '\n')
    obj = os.path.join(work, 'cases.o')
    p = subprocess.run([tools['as'], '-o', obj, src], capture_output=True, text=True)
    if p.returncode != 0:
        sys.exit('assembler failed:\n' + p.stderr)
    binary = os.path.join(work, 'cases.bin')
    subprocess.run([tools['objcopy'], '-O', 'binary', '-j', '.text', obj, binary], check=True)
    image = open(binary, 'rb').read()
    symbols = {}
    for line in subprocess.run([tools['nm'], obj], capture_output=True, text=True, check=True).stdout.splitlines():
        parts = line.split()
        if len(parts) == 3:
            symbols[parts[2]] = int(parts[0], 16)
    for i, c in enumerate(cases):
        for state in ('arm', 'thumb'):
            if c[state] is None:
                c[state + 'Code'] = b''
                continue
            c[state + 'Code'] = image[symbols['c%d_%s_start' % (i, state)]:symbols['c%d_%s_end' % (i, state)]]
            if len(c[state + 'Code']) > 16:
                sys.exit('case too long: ' + c['text'])


def cBytes(b):
    return '{' + ', '.join('0x%02x' % x for x in b) + '}' if b else '{0}'


def main(argv):
    out = argv[1]
    tools = {'as': 'arm-linux-gnueabihf-as', 'objcopy': 'arm-linux-gnueabihf-objcopy',
             'nm': 'arm-linux-gnueabihf-nm'}
    for i, a in enumerate(argv):
        if a.startswith('--') and a[2:] in tools:
            tools[a[2:]] = argv[i + 1]
    groups, cases = parse(os.path.join(HERE, 'encodings.txt'))
    assemble(cases, tools)
    text = ['// Generated by tests/neon/gen_cases.py from tests/neon/encodings.txt.', '']
    text.append('static const char* const kGroups[] = {%s};' % ', '.join('"%s"' % g for g in groups))
    text.append('static const struct NeonCase kCases[] = {')
    for c in cases:
        memory = 1 if re.search(r'\bv(ld|st)[1-4]|^word 0xF4', c['text']) else 0
        text.append('    {"%s", %d, %d, %d, %d, %d, %d, %s, %s},' % (
            c['text'].replace('"', '\\"'), groups.index(c['group']), MODES[c['mode']], memory, c['runs'],
            len(c['armCode']), len(c['thumbCode']), cBytes(c['armCode']), cBytes(c['thumbCode'])))
    text.append('};')
    with open(out, 'w') as f:
        f.write('\n'.join(text) + '\n')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))

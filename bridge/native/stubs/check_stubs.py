#!/usr/bin/env python3
"""The stub manifest's tests (ctest stubs.*).

  check_stubs.py sources          the rows against the signature table, the
                                  published indexes and the NDK imports; the
                                  signature table's totals; the checked-in
                                  outputs against a fresh generation
  check_stubs.py faults           each kind of faulty manifest is reported
  check_stubs.py libraries DIR    the stub libraries built into DIR against the
                                  rows: dynamic symbols, visibility, sizes and
                                  each function's first word; faulty copies of
                                  one of them are reported
"""
import difflib
import os
import re
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import gen_stubs  # noqa: E402


def fail(problems):
    for p in problems:
        print('FAIL: ' + p)
    return 1 if problems else 0


# ---------------------------------------------------------------- sources

# Totals of the signature table: trampolines by result kind, host JNIEnv,
# wrapped pointers, pairs and narrowed items, rows without arguments.
SIGNATURE_TOTALS = {
    'trampolines': 485, 'own cases': 103, 'unsupported': 43,
    'v': 186, 'w': 230, 'l': 12, 'b': 4, 'f': 26, 'd': 16, 's': 11,
    'jnienv': 79, 'jnienv first': 67, 'wrapped': 103, 'pair': 86, 'narrowed': 3,
    'no arguments': 8, 'longest': 16, 'patching': 8,
}


def signatureTotals(sigs):
    t = dict.fromkeys(SIGNATURE_TOTALS, 0)
    for s in sigs.values():
        t['own cases'] += s.ownCase
        t['unsupported'] += s.unsupported is not None
        if not s.trampoline:
            continue
        t['trampolines'] += 1
        t[s.result] += 1
        t['jnienv'] += 'E' in s.items
        t['jnienv first'] += s.items[:1] == ['E']
        t['wrapped'] += any(c.isdigit() for c in s.items)
        t['pair'] += 'l' in s.items
        t['narrowed'] += any(c in 'bh' for c in s.items)
        t['no arguments'] += not s.items
        t['longest'] = max(t['longest'], len(s.items))
        t['patching'] += bool(s.patched)
    return t


def deepestStackWord(sigs):
    deepest = 0
    for s in sigs.values():
        if s.trampoline:
            for (kind, where), _, _ in gen_stubs.signatureWords(s):
                if kind == 's':
                    deepest = max(deepest, where)
    return deepest


def checkSources():
    problems = gen_stubs.sourceProblems()
    sigs = gen_stubs.parseSignatures()
    totals = signatureTotals(sigs)
    for key, want in SIGNATURE_TOTALS.items():
        if totals[key] != want:
            problems.append('signatures.txt: %s %d, the table has %d' % (key, totals[key], want))
    if deepestStackWord(sigs) != 44:
        problems.append('signatures.txt: the deepest stack word read is %d, not 44' % deepestStackWord(sigs))
    with tempfile.TemporaryDirectory() as out:
        r = subprocess.run([sys.executable, os.path.join(HERE, 'gen_stubs.py'), '--out', out],
                           capture_output=True, text=True)
        if r.returncode != 0:
            problems.append('gen_stubs.py --out failed: ' + r.stdout + r.stderr)
        for name in sorted(os.listdir(out)):
            fresh = open(os.path.join(out, name)).read().splitlines(True)
            path = os.path.join(HERE, name)
            old = open(path).read().splitlines(True) if os.path.exists(path) else []
            if fresh != old:
                diff = ''.join(list(difflib.unified_diff(old, fresh, name, name + ' (fresh)'))[:20])
                problems.append('%s is out of date (run bridge/native/stubs/gen_stubs.py):\n%s' % (name, diff))
    return problems


# ---------------------------------------------------------------- faults

def replaceRow(text, library, symbol, field, value):
    """The manifest text with one field of one row replaced."""
    lines = text.splitlines()
    for i, line in enumerate(lines):
        f = [x.strip() for x in line.split('|')]
        if len(f) == 8 and f[0] == library and f[1] == symbol:
            f[field] = value
            lines[i] = ' | '.join(f)
            return '\n'.join(lines) + '\n'
    raise SystemExit('no row %s %s' % (library, symbol))


def dropRow(text, library, symbol):
    return '\n'.join(l for l in text.splitlines()
                     if [x.strip() for x in l.split('|')][:2] != [library, symbol]) + '\n'


def rowOf(text, library, symbol):
    for r in gen_stubs.parseManifestText(text):
        if r.library == library and r.symbol == symbol:
            return r
    raise SystemExit('no row %s %s' % (library, symbol))


def swapIndexes(text, a, b):
    ia, ib = rowOf(text, *a).index, rowOf(text, *b).index
    return replaceRow(replaceRow(text, a[0], a[1], 2, str(ib)), b[0], b[1], 2, str(ia))


def appendRow(text, row):
    return text + row + '\n'


INDEX, SIGNATURE, FLAGS, VISIBILITY, PROTOTYPE = 2, 3, 4, 5, 7

# (what, mutation of the manifest text, a phrase the report must hold)
FAULTS = [
    ('two rows renumbered', lambda t: swapIndexes(t, ('libc.so', 'malloc'), ('libc.so', 'free')),
     'moved from index'),
    ('a published row removed', lambda t: dropRow(t, 'libm.so', 'sin'), 'is gone from the manifest'),
    ('an index used twice', lambda t: replaceRow(t, 'libc.so', 'free', INDEX, str(rowOf(t, 'libc.so', 'malloc').index)),
     'once each'),
    ('a new row numbered inside the published ones',
     lambda t: appendRow(replaceRow(t, 'libm.so', 'sin', INDEX, str(len(gen_stubs.functions(
         gen_stubs.parseManifestText(t))))), 'libm.so | sinpi | %d | 69 | 1 | default | function | d(d)' %
         rowOf(t, 'libm.so', 'sin').index), 'not one after the published'),
    ('a double function given a word signature', lambda t: replaceRow(t, 'libm.so', 'sin', SIGNATURE, '1'),
     'does not carry'),
    ('a callback left unwrapped', lambda t: replaceRow(t, 'libc.so', 'atexit', SIGNATURE, '1'), 'does not carry'),
    ('a 64-bit argument read from the wrong registers',
     lambda t: replaceRow(t, 'libc.so', 'lseek64', SIGNATURE, '571'), 'does not carry'),
    ('a float result taken as a word', lambda t: replaceRow(t, 'libm.so', 'sinf', SIGNATURE, '1'),
     'does not carry'),
    ('a byte result taken as a word', lambda t: replaceRow(t, 'libGLESv2.so', 'glIsEnabled', SIGNATURE, '1'),
     'does not carry'),
    ('a z_stream function without its record patch', lambda t: replaceRow(t, 'libz.so', 'inflate', SIGNATURE, '4'),
     'does not carry'),
    ('a patching signature on a plain function', lambda t: replaceRow(t, 'libc.so', 'calloc', SIGNATURE, '435'),
     'does not carry'),
    ('pairs spelt as words where the table has the pairs',
     lambda t: replaceRow(t, 'libm.so', 'pow', SIGNATURE, '227'), 'less well than 434'),
    ('a halfword stack argument carried whole',
     lambda t: replaceRow(t, 'libGLESv1_CM.so', 'glDrawTexsOES', SIGNATURE, '465'), 'less well than 466'),
    ('variable arguments given fewer words than the table carries',
     lambda t: replaceRow(t, 'libc.so', 'printf', SIGNATURE, '4'), 'less well than 333'),
    ('markHostCall clear on a trampoline signature', lambda t: replaceRow(t, 'libc.so', 'malloc', FLAGS, '0'),
     'flags 0'),
    ('markHostCall set on an own case', lambda t: replaceRow(t, 'libdl.so', 'dlopen', FLAGS, '1'), 'flags 1'),
    ('an own case serving two entries',
     lambda t: replaceRow(replaceRow(t, 'libdl.so', 'dlsym', SIGNATURE, '446'), 'libdl.so', 'dlsym', FLAGS, '0'),
     'serves one entry'),
    ('an own case whose arguments disagree', lambda t: replaceRow(t, 'libdl.so', 'dlerror', PROTOTYPE, 'w(w)'),
     'does not agree'),
    ('an internal row with a signature of its own',
     lambda t: replaceRow(t, 'libc.so', 'strlen', VISIBILITY, 'internal'), 'internal rows'),
    ('an unsupported signature on a default row',
     lambda t: replaceRow(t, 'libc.so', 'setjmp', VISIBILITY, 'default'), 'internal rows'),
    ('a SignatureId outside the table', lambda t: replaceRow(t, 'libc.so', 'abs', SIGNATURE, '587'),
     'no SignatureId 587'),
    ('an NDK import without a row', lambda t: dropRow(t, 'libc.so', '__sF'), '__sF of libc.so'),
    ('a row repeated', lambda t: appendRow(t, 'libm.so | signgam | - | - | host | default | data | 4'), 'repeats'),
]


def checkFaults():
    sigs = gen_stubs.parseSignatures()
    published = gen_stubs.parsePublished()
    imports = gen_stubs.parseImports()
    text = open(gen_stubs.MANIFEST).read()
    problems = []

    def report(t):
        rows = gen_stubs.parseManifestText(t)
        return (gen_stubs.checkRows(rows, sigs) + gen_stubs.checkPublished(rows, published) +
                gen_stubs.checkImports(rows, imports))

    clean = report(text)
    if clean:
        problems.append('the checked-in manifest is reported: ' + clean[0])
    for what, mutate, phrase in FAULTS:
        found = report(mutate(text))
        if not any(phrase in p for p in found):
            problems.append('%s: not reported as "%s" (got %s)' % (what, phrase, found[:3]))
    # A row added at the end with the next index and the chosen signature
    # is accepted.
    rows = gen_stubs.parseManifestText(text)
    best = gen_stubs.chooseCandidates(gen_stubs.parsePrototype('d(dd)'), sigs)[0]
    added = appendRow(text, 'libm.so | sinpi_pair | %d | %d | 1 | default | function | d(dd)' %
                      (len(gen_stubs.functions(rows)), best))
    if report(added):
        problems.append('a new row at the end is refused: ' + report(added)[0])
    return problems


# ---------------------------------------------------------------- libraries

WORD_LINE = re.compile(r'^\s*([0-9a-f]+):\s+([0-9a-f]{8})\s')


def tool(name, *args):
    return subprocess.run(['arm-linux-gnueabi-' + name] + list(args), capture_output=True, text=True,
                          check=True).stdout


def checkLibrary(path, rows):
    library = os.path.basename(path)
    problems = []
    if not os.path.exists(path):
        return ['%s was not built' % path]
    header = tool('readelf', '-h', path)
    if 'ARM' not in header or 'hard-float' in header:
        problems.append('%s: not a soft-float ARM library' % library)
    dynamic = tool('readelf', '-d', path)
    if '[%s]' % library not in re.findall(r'Library soname: (\[[^]]*\])', dynamic):
        problems.append('%s: its soname is not its file name' % library)
    parsed = {}
    for line in tool('readelf', '--dyn-syms', '-W', path).splitlines():
        f = line.split()
        if len(f) == 8 and f[0][:-1].isdigit() and f[6] != 'UND':
            parsed[f[7]] = {'value': int(f[1], 16), 'size': int(f[2]), 'type': f[3], 'bind': f[4], 'vis': f[5]}
    words = {}
    for line in tool('objdump', '-d', '-j', '.text', path).splitlines():
        m = WORD_LINE.match(line)
        if m:
            words[int(m.group(1), 16)] = int(m.group(2), 16)
    mine = {r.symbol: r for r in rows if r.library == library}
    for name in sorted(set(parsed) - set(mine)):
        problems.append('%s exports %s, which has no row' % (library, name))
    for name, r in sorted(mine.items()):
        s = parsed.get(name)
        if s is None:
            problems.append('%s lacks %s' % (library, name))
            continue
        want = {'type': 'FUNC' if r.kind == 'function' else 'OBJECT', 'bind': 'GLOBAL',
                'vis': r.visibility.upper(), 'size': 4 if r.kind == 'function' else int(r.detail)}
        got = {k: s[k] for k in want}
        if got != want:
            problems.append('%s %s: %s, the row wants %s' % (library, name, got, want))
        if r.kind == 'function':
            if s['value'] & 1:
                problems.append('%s %s is Thumb code' % (library, name))
            word = words.get(s['value'])
            if word != gen_stubs.trapWord(r.index):
                problems.append('%s %s begins with %s, not the trap word 0x%08x of index %d' %
                                (library, name, None if word is None else '0x%08x' % word,
                                 gen_stubs.trapWord(r.index), r.index))
    return problems


def fileOffset(image, address):
    """The file offset of a virtual address of an ELF32 image (its PT_LOAD)."""
    phoff, = struct.unpack_from('<I', image, 0x1C)
    phentsize, phnum = struct.unpack_from('<HH', image, 0x2A)
    for i in range(phnum):
        ptype, offset, vaddr, _, filesz = struct.unpack_from('<IIIII', image, phoff + i * phentsize)
        if ptype == 1 and vaddr <= address < vaddr + filesz:
            return address - vaddr + offset
    raise SystemExit('address 0x%x is not loaded' % address)


def symbolEntry(image, name):
    for off, n in gen_stubs.elfDynamicSymbols(image):
        if n == name:
            return off
    raise SystemExit('no symbol ' + name)


def checkLibraryFaults(directory, rows):
    """Copies of one built library with a fault each are reported."""
    problems = []
    library = 'libdl.so'
    original = open(os.path.join(directory, library), 'rb').read()

    def renumber(image):
        value, = struct.unpack_from('<I', image, symbolEntry(image, 'dlopen') + 4)
        at = fileOffset(image, value)
        word, = struct.unpack_from('<I', image, at)
        struct.pack_into('<I', image, at, word + 16)

    def hide(image):
        image[symbolEntry(image, 'dlsym') + 13] = 1

    def expose(image):
        image[symbolEntry(image, 'android_dlopen_ext') + 13] = 0

    def retype(image):
        at = symbolEntry(image, 'dladdr') + 12
        image[at] = (image[at] & 0xF0) | 1  # STT_OBJECT

    faults = [('a trap word of the next index', renumber, 'not the trap word'),
              ('a default row made internal', hide, "'vis': 'INTERNAL'"),
              ('an internal row left default', expose, "'vis': 'DEFAULT'"),
              ('a function typed as data', retype, "'type': 'OBJECT'")]
    with tempfile.TemporaryDirectory() as work:
        for what, mutate, phrase in faults:
            image = bytearray(original)
            mutate(image)
            path = os.path.join(work, library)
            with open(path, 'wb') as f:
                f.write(image)
            found = checkLibrary(path, rows)
            if not any(phrase in p for p in found):
                problems.append('%s: not reported as "%s" (got %s)' % (what, phrase, found[:3]))
    return problems


def checkLibraries(directory):
    rows = gen_stubs.parseManifest()
    problems = []
    for library in gen_stubs.libraries(rows):
        problems += checkLibrary(os.path.join(directory, library), rows)
    if not problems:
        problems += checkLibraryFaults(directory, rows)
    return problems


def main(argv):
    if argv[:1] == ['sources']:
        return fail(checkSources())
    if argv[:1] == ['faults']:
        return fail(checkFaults())
    if argv[:1] == ['libraries'] and len(argv) == 2:
        return fail(checkLibraries(argv[1]))
    print(__doc__)
    return 2


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))

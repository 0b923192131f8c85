#!/usr/bin/env python3
"""Writes malformed copies of a good ARM library, one per row below.

    make_malformed.py GOOD_LIBRARY OUTPUT_DIR
    make_malformed.py retype LIBRARY SYMBOL TYPE NTH

Each copy is named lib<row name>.so; the loader must refuse every one with
an error and go on working. The second form gives the NTH (from 0)
R_ARM_ABS32 entry against SYMBOL of LIBRARY the relocation type TYPE, in
place: the static linker makes neither copy entries nor R_ARM_REL32 against
other libraries in a shared object.
"""
import struct
import sys

PT_LOAD, PT_DYNAMIC = 1, 2
DT_NULL, DT_NEEDED, DT_HASH, DT_STRTAB, DT_RELA, DT_REL = 0, 1, 4, 5, 7, 17
DT_GNU_HASH = 0x6FFFFEF5
IGNORED_TAG = 0x7FFFFFF0  # a processor-specific tag that loaders skip


class Elf:
    def __init__(self, data):
        self.data = bytearray(data)
        self.phoff = struct.unpack_from("<I", self.data, 28)[0]
        self.phnum = struct.unpack_from("<H", self.data, 44)[0]

    def phdr(self, i):
        return list(struct.unpack_from("<8I", self.data, self.phoff + 32 * i))

    def set_phdr(self, i, fields):
        struct.pack_into("<8I", self.data, self.phoff + 32 * i, *fields)

    def loads(self):
        return [i for i in range(self.phnum) if self.phdr(i)[0] == PT_LOAD]

    def file_offset(self, vaddr):
        for i in self.loads():
            _, off, va, _, filesz, _, _, _ = self.phdr(i)
            if va <= vaddr < va + filesz:
                return off + vaddr - va
        raise ValueError("address 0x%x not in the file" % vaddr)

    def dynamic(self):
        for i in range(self.phnum):
            p = self.phdr(i)
            if p[0] == PT_DYNAMIC:
                return p[1], p[4] // 8
        raise ValueError("no dynamic section")

    def dyn_entries(self):
        off, n = self.dynamic()
        for k in range(n):
            tag, val = struct.unpack_from("<II", self.data, off + 8 * k)
            yield off + 8 * k, tag, val
            if tag == DT_NULL:
                return

    def dyn_value(self, wanted):
        for _, tag, val in self.dyn_entries():
            if tag == wanted:
                return val
        return None

    def set_dyn_tag(self, wanted, tag, val=None):
        for at, t, v in self.dyn_entries():
            if t == wanted:
                struct.pack_into("<II", self.data, at, tag, v if val is None else val)

    def first_rel(self):
        return self.file_offset(self.dyn_value(DT_REL))


def truncated(e):
    return bytes(e.data[:100])


def not_elf(e):
    e.data[1:4] = b"ELG"
    return e.data


def wrong_machine(e):
    struct.pack_into("<H", e.data, 18, 3)  # x86
    return e.data


def headers_past_read(e):
    struct.pack_into("<I", e.data, 28, 4090)
    return e.data


def headers_past_file(e):
    struct.pack_into("<H", e.data, 44, 200)
    return e.data


def no_load_segment(e):
    for i in e.loads():
        p = e.phdr(i)
        p[0] = 0
        e.set_phdr(i, p)
    return e.data


def overlapping_segments(e):
    first, second = e.loads()[:2]
    p, q = e.phdr(first), e.phdr(second)
    # The second segment over the first one's pages, same file offset.
    q[1], q[2], q[3] = p[1], p[2], p[2]
    e.set_phdr(second, q)
    return e.data


def huge_segment(e):
    last = e.loads()[-1]
    p = e.phdr(last)
    p[5] = 0x30000000
    e.set_phdr(last, p)
    return e.data


def misaligned_segment(e):
    last = e.loads()[-1]
    p = e.phdr(last)
    p[1] += 4
    e.set_phdr(last, p)
    return e.data


def relocation_outside(e):
    struct.pack_into("<I", e.data, e.first_rel(), 0x7FFFF000)
    return e.data


def relocation_of_type(kind):
    def row(e):
        at = e.first_rel() + 4
        info = struct.unpack_from("<I", e.data, at)[0]
        struct.pack_into("<I", e.data, at, (info & ~0xFF) | kind)
        return e.data
    row.__name__ = "relocation_type_%d" % kind
    return row


def relocation_bad_symbol(e):
    struct.pack_into("<I", e.data, e.first_rel() + 4, (0xFFFFF << 8) | 2)
    return e.data


def no_hash_table(e):
    e.set_dyn_tag(DT_HASH, IGNORED_TAG)
    e.set_dyn_tag(DT_GNU_HASH, IGNORED_TAG)
    return e.data


def rela_table(e):
    e.set_dyn_tag(DT_REL, DT_RELA)
    return e.data


def string_table_outside(e):
    e.set_dyn_tag(DT_STRTAB, DT_STRTAB, 0x7FFF0000)
    return e.data


def unterminated_dynamic(e):
    off, n = e.dynamic()
    # Every entry an ignored one, the terminator included: the walk runs to
    # the end of the image.
    for k in range(n):
        struct.pack_into("<II", e.data, off + 8 * k, IGNORED_TAG, 0)
    return e.data


def prelinked(e):
    return bytes(e.data) + b"\0\0\0\0PRE "


ROWS = [
    truncated, not_elf, wrong_machine, headers_past_read, headers_past_file, no_load_segment,
    overlapping_segments, huge_segment, misaligned_segment, relocation_outside,
    relocation_of_type(1), relocation_of_type(4), relocation_of_type(18), relocation_of_type(24),
    relocation_of_type(99),
    relocation_bad_symbol, no_hash_table, rela_table, string_table_outside, unterminated_dynamic, prelinked,
]


def retype_relocation(path, symbol, kind, nth):
    e = Elf(open(path, "rb").read())
    strtab = e.file_offset(e.dyn_value(DT_STRTAB))
    symtab = e.file_offset(e.dyn_value(6))
    def name_of(index):
        st_name = struct.unpack_from("<I", e.data, symtab + 16 * index)[0]
        end = e.data.index(b"\0", strtab + st_name)
        return e.data[strtab + st_name:end].decode()
    rel = e.file_offset(e.dyn_value(DT_REL))
    count = e.dyn_value(18) // 8
    for k in range(count):
        info = struct.unpack_from("<I", e.data, rel + 8 * k + 4)[0]
        if info & 0xFF == 2 and info >> 8 and name_of(info >> 8) == symbol:
            if nth:
                nth -= 1
                continue
            struct.pack_into("<I", e.data, rel + 8 * k + 4, (info & ~0xFF) | kind)
            open(path, "wb").write(bytes(e.data))
            return
    raise SystemExit("no R_ARM_ABS32 against %s" % symbol)


def main():
    if sys.argv[1] == "retype":
        retype_relocation(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]))
        return
    good, out = sys.argv[1], sys.argv[2]
    data = open(good, "rb").read()
    for row in ROWS:
        name = row.__name__.replace("_", "")
        with open("%s/lib%s.so" % (out, name), "wb") as f:
            f.write(bytes(row(Elf(data))))


if __name__ == "__main__":
    main()

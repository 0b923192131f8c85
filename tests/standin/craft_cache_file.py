#!/usr/bin/env python3
"""Makes a damaged or altered copy of a persistent translation cache file
in place, for the load's refusal cases.

    craft_cache_file.py CASE FILE

The file is: the gzip stream of the image, the 60-byte header
(magic, areaStart, bodySize, apkSuffix, apkMtimeSec, apkMtimeNsec,
fileMtime, buildTag[32]) and the 24-byte trailer (magic, body length, MD5
of body and header). Every case but "flip" writes a trailer that matches, so that the check it aims at is the one that refuses the
file; the file's time is set to the header's fileMtime (plus the case's
lag).
"""
import gzip
import hashlib
import os
import struct
import sys
import time

HEADER = struct.Struct('<7I32s')
TRAILER = struct.Struct('<II16s')
TRAILER_MAGIC = 0x44545056
STATE_HASH = 384          # the block hash's offset in the image
HASH_ROWS = 16384
ROW = 12


def load(path):
    data = open(path, 'rb').read()
    body = data[:-HEADER.size - TRAILER.size]
    header = list(HEADER.unpack(data[len(body):len(body) + HEADER.size]))
    return body, header


def save(path, body, header, lag=0, digested=None):
    """Writes the file; the trailer's digest covers `digested` in place of
    the body when given (a body changed after its digest was taken)."""
    h = HEADER.pack(*header)
    md5 = hashlib.md5((body if digested is None else digested) + h).digest()
    with open(path, 'wb') as f:
        f.write(body + h + TRAILER.pack(TRAILER_MAGIC, len(body), md5))
    t = header[6] + lag
    os.utime(path, (t, t))


def image_of(body):
    return bytearray(gzip.decompress(body))


def first_hash_head(image):
    for row in range(HASH_ROWS):
        (head,) = struct.unpack_from('<I', image, STATE_HASH + ROW * row)
        if head:
            return STATE_HASH + ROW * row, head
    sys.exit('no translation in the image')


def main():
    case, path = sys.argv[1], sys.argv[2]
    body, header = load(path)
    header[6] = int(time.time())
    area = header[1]
    lag = 0
    if case == 'magic':
        header[0] ^= 1
    elif case == 'area':
        header[1] += 0x4000
    elif case == 'size':
        header[2] = 0x7fffffff
    elif case == 'tag':
        header[7] = bytes([header[7][0] ^ 1]) + header[7][1:]
    elif case == 'apk-suffix':
        header[3] = 3 - header[3]
    elif case == 'apk-time':
        header[4] += 1
    elif case == 'apk-nsec':
        header[5] ^= 1
    elif case == 'late':
        lag = 2
    elif case == 'lag-1':
        lag = 1
    elif case == 'early':
        lag = -1
    elif case == 'no-time':
        header[6] = 0
    elif case == 'flip':
        flipped = bytearray(body)
        flipped[len(flipped) // 2] ^= 0x40
        save(path, bytes(flipped), header, digested=body)
        return
    elif case == 'truncated':
        body = body[:len(body) // 2]
    elif case == 'outside':
        image = image_of(body)
        at, _ = first_hash_head(image)
        struct.pack_into('<I', image, at, 0x7fff0000)
        body = gzip.compress(bytes(image), 1)
    elif case == 'cycle':
        image = image_of(body)
        _, entry = first_hash_head(image)
        at = entry - area
        (link,) = struct.unpack_from('<I', image, at)
        own = ((entry - area) >> 2) & 0x7fffff
        struct.pack_into('<I', image, at, (link & ~0x7fffff) | own)
        body = gzip.compress(bytes(image), 1)
    else:
        sys.exit('unknown case ' + case)
    save(path, body, header, lag)


main()

#!/usr/bin/python3
"""Writes the pieces of a VMFS datastore that the SAN reader looks at, from the layouts alone:
volume headers at chosen positions of an image, the binary block map of a virtual disk, and the
text of an LVID as the header stores it. Independent of the reader under test.

  make_vmfs.py header IMAGE POSITION LVIDHEX VERSION LUN NAME SIZE
  make_vmfs.py blockmap OUT DISKSIZE BLOCKSIZE [LVIDHEX:count,disk,lun[;count,disk,lun...]]...
  make_vmfs.py lvidtext LVIDHEX
LVIDHEX is the 16 header bytes in hexadecimal.
"""
import struct
import sys
import uuid

BEGIN = 0x2a2df3cf1b66a301
END = 0x8b24c55ad5f15d53


def header(image, position, lvid, version, lun, name, size):
    block = bytearray(512)
    struct.pack_into("<I", block, 0x00, 0xc001d00d)
    struct.pack_into("<I", block, 0x04, version)
    struct.pack_into("<b", block, 0x0E, lun)
    encoded = name.encode()[:28]
    block[0x12:0x12 + len(encoded)] = encoded
    struct.pack_into("<I", block, 0x5F, size)
    block[0x82:0x92] = lvid
    with open(image, "r+b") as f:
        f.seek(position)
        f.write(block)


def map_order(b):
    # The block-map file keeps the 16-bit words at 4 and 6 swapped and the pair at 8 byte-swapped.
    return bytes([b[0], b[1], b[2], b[3], b[6], b[7], b[4], b[5], b[9], b[8]]) + bytes(b[10:16])


def blockmap(out, disk_size, block_size, extents):
    data = struct.pack("<QQIQ", BEGIN, disk_size, block_size, len(extents))
    for lvid, runs in extents:
        data += map_order(lvid) + struct.pack("<Q", len(runs))
        for count, disk, lun in runs:
            data += struct.pack("<IQQ", count, disk, lun)
    data += struct.pack("<Q", END)
    with open(out, "wb") as f:
        f.write(data)


def main(argv):
    if argv[1] == "header":
        header(argv[2], int(argv[3]), bytes.fromhex(argv[4]), int(argv[5]), int(argv[6]), argv[7], int(argv[8]))
    elif argv[1] == "blockmap":
        extents = []
        for spec in argv[5:]:
            lvid, _, runs = spec.partition(":")
            parsed = [tuple(int(x) for x in run.split(",")) for run in runs.split(";") if run]
            extents.append((bytes.fromhex(lvid), parsed))
        blockmap(argv[2], int(argv[3]), int(argv[4]), extents)
    elif argv[1] == "lvidtext":
        print("{" + str(uuid.UUID(bytes_le=bytes.fromhex(argv[2]))) + "}")


if __name__ == "__main__":
    main(sys.argv)

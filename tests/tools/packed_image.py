"""What efi/fw/Unpacker.cpp makes of the application that tools/elf2efi.py
--unpacker packs into tolvar.efi, written again from the format so that the
tests check the converter's output against it.

The .packed section holds ten 32-bit words (the magic "TVPK", the
application's SizeOfImage, its entry point, the start and size of its code,
the size of the content, the number of pointers, the deflate stream's size,
the CRC-32 of what the stream unpacks to, the CRC-32 of the nine words
before) and the raw deflate stream. That unpacks to the content (the
application's memory from the start of its code on, pointers holding RVAs)
and a table of 16-bit steps, in 8-byte units, from one pointer to the next
(the first from the start of the code).
"""

import struct
import zlib

HEADER = struct.Struct("<10I")
MAGIC = 0x4B505654
PAGE = 0x1000


class Damaged(Exception):
    """The packed image does not unpack: the unpacker would refuse it."""


def section(image):
    """The .packed section's bytes of a pecheck.PeImage."""
    found = [s for s in image.sections if s.name == ".packed"]
    if len(found) != 1:
        raise Damaged("%d .packed sections" % len(found))
    return image.read(found[0].virtual_address, found[0].virtual_size)


def unpack(packed, load_address):
    """(memory, entry RVA): the application's SizeOfImage bytes as the
    unpacker leaves them in pages at load_address; raises Damaged where it
    refuses the image."""
    if len(packed) < HEADER.size:
        raise Damaged("no header")
    (magic, image_size, entry, code_start, code_size, content_size, count, stream_size, crc,
     header_crc) = HEADER.unpack_from(packed)
    if zlib.crc32(packed[:HEADER.size - 4]) != header_crc:
        raise Damaged("header CRC mismatch")
    if magic != MAGIC or stream_size > len(packed) - HEADER.size or code_start % PAGE or code_size > content_size \
            or code_start + content_size > image_size or not code_start <= entry < code_start + code_size:
        raise Damaged("header does not describe an image")
    decompressor = zlib.decompressobj(-15)
    try:
        unpacked = decompressor.decompress(bytes(packed[HEADER.size:HEADER.size + stream_size]))
    except zlib.error as error:
        raise Damaged(str(error))
    if not decompressor.eof or decompressor.unused_data or len(unpacked) != content_size + 2 * count:
        raise Damaged("the stream gives %d bytes, not %d" % (len(unpacked), content_size + 2 * count))
    if zlib.crc32(unpacked) != crc:
        raise Damaged("CRC mismatch")
    memory = bytearray(image_size)
    memory[code_start:code_start + content_size] = unpacked[:content_size]
    offset = code_start
    for (step,) in struct.iter_unpack("<H", unpacked[content_size:]):
        offset += 8 * step
        if offset + 8 > code_start + content_size:
            raise Damaged("pointer at 0x%x beyond the content" % offset)
        (value,) = struct.unpack_from("<Q", memory, offset)
        struct.pack_into("<Q", memory, offset, (value + load_address) & 0xFFFFFFFFFFFFFFFF)
    return memory, entry


def elf_memory(elf, load_address, size):
    """What an elf2efi.ElfImage's loaded sections hold at load_address, pointers
    moved by it, over size bytes (bss as zeros)."""
    memory = bytearray(size)
    for part in elf.sections:
        if part.flags & 0x2 and part.type == 1 and part.addr < size:  # SHF_ALLOC, SHT_PROGBITS
            memory[part.addr:part.end] = elf.data[part.offset:part.offset + part.size]
    for offset, _, _, addend in elf.dynamic_relocations():
        struct.pack_into("<Q", memory, offset, addend + load_address)
    return memory

"""The firmware image's memory as its entry point leaves it: what
efi/fw/PackedData.cpp does to the data tools/elf2efi.py carries deflated,
written again from the format so that the tests check the converter's output
against it.

The packed data runs from the ELF's symbol __PackedStart to __PackedEnd. In
the file it starts with four 32-bit words (its own address, the deflate
stream's size, the number of pointers, the CRC-32 of what the stream unpacks
to) and the raw deflate stream, which unpacks to the data and a table of
16-bit steps, in 8-byte units, from one pointer to the next (the first from
__PackedStart).
"""

import struct
import zlib

HEADER = struct.Struct("<IIII")


class Damaged(Exception):
    """The packed data does not unpack: the entry point would not go on."""


def header(memory, start):
    """(address, stream size, pointer count, CRC) of the packed data at start."""
    return HEADER.unpack_from(memory, start)


def unpack(memory, start, end, load_address):
    """Unpacks memory (an image loaded at load_address, see pecheck's load)
    in place, as the entry point does; raises Damaged where it would fail."""
    if start == end:
        return memory
    address, stream_size, count, crc = header(memory, start)
    if stream_size > end - start - HEADER.size:
        raise Damaged("stream of %d bytes beyond the data" % stream_size)
    decompressor = zlib.decompressobj(-15)
    try:
        unpacked = decompressor.decompress(bytes(memory[start + HEADER.size:start + HEADER.size + stream_size]))
    except zlib.error as error:
        raise Damaged(str(error))
    if not decompressor.eof or decompressor.unused_data or len(unpacked) != end - start + 2 * count:
        raise Damaged("the stream gives %d bytes, not %d" % (len(unpacked), end - start + 2 * count))
    if zlib.crc32(unpacked) != crc:
        raise Damaged("CRC mismatch")
    memory[start:end] = unpacked[:end - start]
    # The entry's image base: where __PackedStart is minus its address.
    base = load_address + start - address
    slot = start
    for (step,) in struct.iter_unpack("<H", unpacked[end - start:]):
        slot += 8 * step
        (value,) = struct.unpack_from("<Q", memory, slot)
        struct.pack_into("<Q", memory, slot, (value + base) & 0xFFFFFFFFFFFFFFFF)
    return memory


def pointer_slots(memory, start, end):
    """RVAs of the pointers the packed data's table lists (memory still packed)."""
    _, stream_size, count, _ = header(memory, start)
    unpacked = zlib.decompressobj(-15).decompress(bytes(memory[start + HEADER.size:start + HEADER.size + stream_size]))
    slots = []
    slot = start
    for (step,) in struct.iter_unpack("<H", unpacked[end - start:end - start + 2 * count]):
        slot += 8 * step
        slots.append(slot)
    return slots

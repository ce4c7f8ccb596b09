"""Raw deflate data (RFC 1951) as a C++ byte table and its size: the form of
the tables the image carries packed, which core/Inflate.h unpacks. Used by
fontgen.py and logogen.py.

The bytes go into deflate's stored blocks, not compressed: tools/elf2efi.py
deflates the whole application image, tables included, and the whole comes
out smaller (by some 190 bytes) with the tables plain in it than with each
deflated on its own. The stream stays the tables' form, so
that their readers need not change."""

import zlib


def packed_table(name, raw, what):
    """The C++ lines of NAME (raw as deflate's stored blocks) and NAMESize,
    after a comment saying what they hold."""
    packer = zlib.compressobj(0, zlib.DEFLATED, -15, 9)
    packed = packer.compress(bytes(raw)) + packer.flush()
    lines = [f"// {what}, {len(raw)} bytes in deflate's stored blocks.", f"const UINT8 {name}[{len(packed)}] = {{"]
    for start in range(0, len(packed), 16):
        lines.append("    " + ", ".join(f"0x{byte:02X}" for byte in packed[start:start + 16]) + ",")
    lines += ["};", f"const UINTN {name}Size = {len(packed)};", ""]
    return lines

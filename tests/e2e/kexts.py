"""Kext bundles for the XNU scenarios and the tool tests: synthetic AArch64
Mach-O kext-bundle executables, broken ones, and property lists.

Standard library only, no harness: `tests/tools/` imports it too.

    executable()                       a valid MH_KEXT_BUNDLE for AArch64:
                                       LC_SEGMENT_64 (__TEXT), LC_UUID,
                                       LC_SYMTAB, then some code bytes
    executable(cpu_type=X86_64)        the same for another CPU
    executable(cpu_subtype=1)          a subtype the check refuses
    executable(short_by=4)             sizeofcmds 4 bytes larger than the
                                       load commands: they fall short of it
    executable(padding=N)              N bytes of "code" after the commands
    plist(identifier)                  an Info.plist naming the bundle
"""

import struct

MH_MAGIC_64 = 0xFEEDFACF
CPU_TYPE_ARM64 = 0x0100000C
CPU_TYPE_X86_64 = 0x01000007
MH_KEXT_BUNDLE = 11
MH_EXECUTE = 2

LC_SEGMENT_64 = 0x19
LC_UUID = 0x1B
LC_SYMTAB = 0x2


def _segment(name, size):
    # cmd, cmdsize, segname, vmaddr, vmsize, fileoff, filesize, maxprot, initprot, nsects, flags
    return struct.pack("<II16sQQQQiiII", LC_SEGMENT_64, 72, name.encode(), 0, size, 0, size, 5, 5, 0, 0)


def _uuid(seed):
    return struct.pack("<II", LC_UUID, 24) + bytes((seed * 37 + index) & 0xFF for index in range(16))


def _symtab():
    return struct.pack("<IIIIII", LC_SYMTAB, 24, 0, 0, 0, 0)


def executable(cpu_type=CPU_TYPE_ARM64, cpu_subtype=0, file_type=MH_KEXT_BUNDLE, short_by=0, padding=256, seed=1):
    """A Mach-O file; the defaults give one CheckKextExecutable accepts."""
    commands = _segment("__TEXT", 32 + 120 + padding) + _uuid(seed) + _symtab()
    header = struct.pack("<IIIIIIII", MH_MAGIC_64, cpu_type, cpu_subtype, file_type, 3, len(commands) + short_by, 0, 0)
    code = bytes((seed + index * 7) & 0xFF for index in range(padding))
    return header + commands + code


def plist(identifier):
    return (
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        '<plist version="1.0">\n<dict>\n'
        f"  <key>CFBundleIdentifier</key>\n  <string>{identifier}</string>\n"
        "  <key>CFBundlePackageType</key>\n  <string>KEXT</string>\n"
        "</dict>\n</plist>\n").encode()

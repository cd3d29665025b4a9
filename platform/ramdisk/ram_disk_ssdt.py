#!/usr/bin/env python3
"""Writes the SSDT that MemoryVolume installs with its first NFIT: the NVDIMM root device
(_HID "ACPI0012") under \\_SB, through which an operating system finds the NFIT.

    ram_disk_ssdt.py OUT

The table is assembled here byte by byte, so the build needs no ACPI compiler; the machine tests
decode it with one.
"""
import struct
import sys

NAME_OP = 0x08
SCOPE_OP = 0x10
METHOD_OP = 0x14
RETURN_OP = 0xA4
BYTE_PREFIX = 0x0A
STRING_PREFIX = 0x0D
EXT_OP = 0x5B
DEVICE_OP = 0x82
ROOT_CHAR = 0x5C
STATUS_PRESENT_ENABLED_SHOWN_FUNCTIONING = 0x0F


def package_length(content_size):
    """The PkgLength encoding of a package whose contents follow it, the length bytes counted."""
    for extra in range(4):
        total = content_size + 1 + extra
        if extra == 0 and total < 0x40:
            return bytes([total])
        if extra > 0 and total < 1 << (4 + 8 * extra):
            lead = (extra << 6) | (total & 0x0F)
            rest = [(total >> (4 + 8 * i)) & 0xFF for i in range(extra)]
            return bytes([lead] + rest)
    raise ValueError("package too long")


def package(opcode, contents):
    return bytes(opcode) + package_length(len(contents)) + contents


def name_seg(name):
    assert len(name) == 4
    return name.encode("ascii")


def main():
    hid = bytes([NAME_OP]) + name_seg("_HID") + bytes([STRING_PREFIX]) + b"ACPI0012\0"
    sta = package([METHOD_OP], name_seg("_STA") + bytes(
        [0, RETURN_OP, BYTE_PREFIX, STATUS_PRESENT_ENABLED_SHOWN_FUNCTIONING]))
    device = package([EXT_OP, DEVICE_OP], name_seg("NVDR") + hid + sta)
    scope = package([SCOPE_OP], bytes([ROOT_CHAR]) + name_seg("_SB_") + device)

    length = 36 + len(scope)
    header = struct.pack("<4sIBB6s8sI4sI", b"SSDT", length, 2, 0, b"NORIX ", b"RamDisk ", 1,
                         b"ZERA", 1)
    table = bytearray(header + scope)
    table[9] = (-sum(table)) & 0xFF
    with open(sys.argv[1], "wb") as out:
        out.write(table)


if __name__ == "__main__":
    main()

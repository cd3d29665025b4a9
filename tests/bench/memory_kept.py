"""The RAM that Zera keeps from the operating system: x64 with 128 MB boots to its shell, and the
memory map that `memmap` prints is summed over the RAM ranges (those that can be cached
write-back) of the types an operating system must leave alone. ACPI reclaim memory is printed
apart: the operating system takes it back once it has read the tables."""

import re
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "machine"))

from qemu import Machine  # noqa: E402

KEPT = {"Reserved", "RT_Code", "RT_Data", "ACPI_NVS", "Unusable", "PalCode"}
ENTRY = re.compile(r"^(\w+)\s+([0-9A-F]{16})-([0-9A-F]{16}) ([0-9A-F]{16}) ([0-9A-F]{16})",
                   re.MULTILINE)
EFI_MEMORY_WB = 0x8
LIMIT_MB = 8


def kept_bytes(listing):
    kept = reclaim = 0
    for kind, _, _, pages, attributes in ENTRY.findall(listing):
        if not int(attributes, 16) & EFI_MEMORY_WB:
            continue  # a window of device registers, not RAM
        size = int(pages, 16) * 4096
        if kind in KEPT:
            kept += size
        elif kind == "ACPI_Recl":
            reclaim += size
    return kept, reclaim


def main(config="x64", memory_mb=128):
    machine = Machine(config, memory_mb=memory_mb, rows=2000)
    try:
        machine.expect(r"Shell> ", timeout=120)
        mark = machine.mark()
        machine.send("memmap\r")
        machine.expect(r"Total Memory:.*\n", start=mark)
        listing = re.sub(r"\x1b\[[0-9;?]*[a-zA-Z]", "", machine.output[mark:])
    finally:
        machine.close()
    kept, reclaim = kept_bytes(listing)
    print(f"memory {config} with {memory_mb} MB: {kept / 2**20:.2f} MB kept from the operating "
          f"system (at most {LIMIT_MB}), {reclaim / 2**20:.2f} MB of ACPI tables it reclaims")


if __name__ == "__main__":
    main()

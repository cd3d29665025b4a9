"""QEMU's DSDT read through the SDT protocol's object interface: \\_SB.PCI0 is found by its path,
encoded or as ASL text, on both machines, and the devices, methods and names that GetChild walks
to are those that iasl finds when it disassembles the same table."""

import re
import subprocess
import tempfile
from pathlib import Path

import pytest

from qemu import CONFIGS, TEST_IMAGE

FOUND = (r"Zera test: AML \\_SB\.PCI0 (\w+) opcode ([0-9A-F]+), _HID (\w+) opcode ([0-9A-F]+), "
         r"as text (\w+) (\w+)\r?\n")
COUNTS = r"Zera test: AML (\d+) devices, (\d+) methods, (\d+) names, (\d+) objects"
DUMP_END = "Zera test: DSDT end"

CASES = [(config, kind) for config, options in CONFIGS.items() for kind in options["machines"]]


def disassembled_counts(table):
    """The devices, methods and names that iasl finds in `table`."""
    with tempfile.TemporaryDirectory() as directory:
        aml = Path(directory) / "dsdt.aml"
        aml.write_bytes(table)
        subprocess.run(["iasl", "-d", str(aml)], cwd=directory, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        source = (Path(directory) / "dsdt.dsl").read_text()
    return tuple(len(re.findall(rf"^\s*{word} \(", source, re.M))
                 for word in ("Device", "Method", "Name"))


@pytest.mark.parametrize("config,kind", CASES)
def test_the_dsdt_walk_finds_the_pci_root_and_what_iasl_finds(machine, config, kind):
    booted = machine(config, machine=kind, image=TEST_IMAGE)
    found = booted.expect(FOUND)
    assert found.group(1) == b"Success" and found.group(2) == b"5B82"
    assert found.group(3) == b"Success" and found.group(4) == b"8"
    assert found.group(5) == b"Success" and found.group(6) == b"same"
    counts = booted.expect(COUNTS)
    start = counts.end()
    booted.expect(DUMP_END, start=start)
    dump = re.findall(r"Zera test: DSDT ([0-9a-f]+)\r?$", booted.output[start:], re.M)
    table = bytes.fromhex("".join(dump))
    assert table[:4] == b"DSDT" and len(table) == int.from_bytes(table[4:8], "little")
    assert tuple(int(counts.group(i)) for i in (1, 2, 3)) == disassembled_counts(table)

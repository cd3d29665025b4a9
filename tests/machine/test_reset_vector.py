"""The flash images start at the reset vector and reach C++ on every configuration."""

import pytest

from qemu import CONFIGS

CASES = [(config, machine) for config, spec in CONFIGS.items() for machine in spec["machines"]]


@pytest.mark.parametrize("config,chipset", CASES)
def test_security_phase_speaks_on_the_serial_line(machine, config, chipset):
    width = "x64" if config == "x64" else "ia32"
    machine(config, machine=chipset).expect(rf"Zera: security phase \({width}\)", timeout=30)


def test_ia32_also_starts_on_the_32_bit_emulator(machine):
    machine("ia32", qemu="qemu-system-i386").expect(r"Zera: security phase \(ia32\)", timeout=30)

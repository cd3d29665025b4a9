"""The security phase unpacks the boot and DXE volumes from the flash and reports each."""

import re

import pytest

from qemu import BUILD, CODE_FLASH, CONFIGS, TEST_IMAGE

VOLUME_LINE = (r"Zera: {name} at {base}, (0x[0-9A-F]+) bytes, (\d+) files?, {method} in "
               r"0x[0-9A-F]+ bytes of flash")
BOOT = VOLUME_LINE.format(name="boot volume", base="0x820000", method="stored")
DXE = VOLUME_LINE.format(name="DXE volume", base="0x900000", method="zstd")


def volumes(machine):
    boot = machine.expect(BOOT, timeout=30)
    dxe = machine.expect(DXE, timeout=30)
    return (int(boot.group(1), 16), int(boot.group(2))), (int(dxe.group(1), 16), int(dxe.group(2)))


@pytest.mark.parametrize("config", CONFIGS)
def test_both_volumes_are_unpacked_and_the_test_image_holds_more_files_in_each(machine, config):
    (boot_size, boot_files), (_, dxe_files) = volumes(machine(config))
    assert boot_size == 0xE0000
    (_, test_boot_files), (_, test_dxe_files) = volumes(machine(config, image=TEST_IMAGE))
    assert test_boot_files > boot_files and test_dxe_files > dxe_files


def test_a_damaged_volume_is_refused_before_anything_runs(machine, tmp_path):
    flash = bytearray((BUILD / "x64" / TEST_IMAGE / CODE_FLASH).read_bytes())
    # The table is at offset 0: the boot volume's packed bytes start at its entry's offset.
    packed_offset = int.from_bytes(flash[16 + 20:16 + 24], "little")
    flash[packed_offset + 0x100] ^= 0xFF
    damaged = tmp_path / "damaged"
    damaged.mkdir()
    (damaged / CODE_FLASH).write_bytes(bytes(flash))
    booted = machine("x64", image=str(damaged))
    booted.expect(r"Zera: boot volume: its bytes in flash fail their CRC", timeout=30)
    assert not re.search("DXE volume at", booted.output)

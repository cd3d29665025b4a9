"""The platform modules a loader relies on, as a test driver in the DXE volume finds them: QEMU's
ACPI tables behind a sound root pointer, with the FADT leading to the DSDT, and listed by the SDT
protocol; QEMU's SMBIOS structures with the firmware's BIOS information, or QEMU's own when it
gives one; the collation protocols; every device path of the handle database reading back from
its text; and graphics output on the standard VGA device, also after its driver is stopped and
started again."""

import re

import pytest

import guests
from qemu import CONFIGS, TEST_IMAGE
from test_linux_boot import boot_to_shell

PROBE = "Zera test: platform tables probe dispatched"
ACPI = (r"Zera test: ACPI root pointer sound, XSDT ([A-Z0-9 ]+), DSDT linked, "
        r"(\d+) tables by SDT")
SMBIOS = (r"Zera test: SMBIOS (\d+) structures, BIOS vendor ([^,]*), system maker ([^,]*), "
          r"32-bit entry present, protocol (\d+)\.(\d+)")
COLLATION = "Zera test: collation en and eng, pattern matches, same name yes"
PATHS = r"Zera test: (\d+) of (\d+) device paths read back from their text"
GRAPHICS = r"Zera test: graphics 800x600, (\d+) modes, on (\S+), drawing Success"
RESTART = r"Zera test: graphics stop Success \(gone\), second start Success \(back\)"

CASES = [(config, kind) for config, options in CONFIGS.items() for kind in options["machines"]]


@pytest.mark.parametrize("config,kind", CASES)
def test_a_loader_finds_tables_texts_and_graphics(machine, config, kind):
    booted = machine(config, machine=kind, image=TEST_IMAGE)
    booted.expect(PROBE)
    acpi = booted.expect(ACPI)
    signatures = acpi.group(1).decode().split()
    assert "FACP" in signatures and "APIC" in signatures
    # The DSDT and FACS hang off the FADT; the SDT protocol lists them with the rest.
    assert int(acpi.group(2)) == len(signatures) + 2
    smbios = booted.expect(SMBIOS)
    assert smbios.group(2) == b"Zera"
    assert smbios.group(3) == b"QEMU"
    booted.expect(COLLATION)
    paths = booted.expect(PATHS)
    assert int(paths.group(2)) > 3 and paths.group(1) == paths.group(2)
    graphics = booted.expect(GRAPHICS)
    assert graphics.group(2).startswith(b"PciRoot(0x0)/Pci(")
    booted.expect(RESTART)


def test_qemus_own_bios_information_is_kept(machine):
    booted = machine("x64", image=TEST_IMAGE, extra=["-smbios", "type=0,vendor=Elsewhere"])
    smbios = booted.expect(SMBIOS)
    assert smbios.group(2) == b"Elsewhere"


def test_a_loader_script_that_writes_an_address_back_still_installs_the_tables(machine):
    # The generation-id device asks the firmware to write its blob's address back through fw_cfg.
    booted = machine("x64", image=TEST_IMAGE,
                     extra=["-device", "vmgenid,guid=324e6eaf-d1d1-4bf6-bf41-b9bb6c91fb87"])
    acpi = booted.expect(ACPI)
    assert "SSDT" in acpi.group(1).decode().split()


@pytest.mark.parametrize("config", ["x64", "ia32"])
def test_linux_reads_the_acpi_tables_and_smbios(machine, tmp_path, config):
    disk = guests.make_disk(tmp_path / "guest.img", guests.ARCH_OF_CONFIG[config])
    booted = boot_to_shell(machine, config, cpus=1, disks=[disk])
    status, log = guests.run_command(booted, "dmesg | grep -E 'ACPI: RSDP|DMI:|SMBIOS'")
    assert status == 0
    assert re.search(r"ACPI: RSDP 0x[0-9A-F]+ 000024 \(v02 ZERA", log)
    assert re.search(r"SMBIOS [23]\.\d+(\.\d+)? present", log)
    assert re.search(r"DMI: QEMU .*, BIOS 1\.0 12/29/2026", log)
    status, tables = guests.run_command(booted, "ls /sys/firmware/acpi/tables")
    assert status == 0
    for name in ("DSDT", "FACP", "FACS", "APIC"):
        assert re.search(rf"\b{name}\b", tables), name

"""Debian's GRUB, started by boot device selection from \\EFI\\BOOT on a GPT disk, boots Debian's
kernel of the configuration's width to a busybox shell: every processor up, efivarfs readable and
writable, and a clean power-off through ACPI."""

import pytest

import guests

# A variable that Linux writes and reads back: its attributes (non-volatile, boot and runtime
# access) and its text.
VARIABLE = "ZeraLinuxTest-3f1e9a62-8b4d-4c1e-9e7a-2d5b6c8f0a13"


def boot_to_shell(start, config, cpus=4, **options):
    started = start(config, cpus=cpus, memory_mb=options.pop("memory_mb", 512), **options)
    found = started.expect(r"zera-guest: ready, (\d+) processors", timeout=240)
    assert int(found.group(1)) == cpus
    started.expect(guests.PROMPT, start=found.end())
    return started


def check_variables_and_power_off(machine):
    status, listing = guests.run_command(machine, "ls /sys/firmware/efi/efivars")
    assert status == 0 and "BootOrder-8be4df61-93ca-11d2-aa0d-00e098032b8c" in listing
    path = f"/sys/firmware/efi/efivars/{VARIABLE}"
    status, _ = guests.run_command(machine, f"printf '\\007\\000\\000\\000zera' > {path}")
    assert status == 0
    status, text = guests.run_command(machine, f"od -An -c {path}")
    assert status == 0 and "z   e   r   a" in text
    machine.send("poweroff -f\r")
    machine.expect(r"reboot: Power down")
    assert machine.wait_exit() == 0


@pytest.mark.parametrize("config", ["x64", "ia32", "ia32-smm"])
def test_grub_boots_linux_on_q35(machine, tmp_path, config):
    disk = guests.make_disk(tmp_path / "guest.img", guests.ARCH_OF_CONFIG[config])
    check_variables_and_power_off(boot_to_shell(machine, config, disks=[disk]))


@pytest.mark.parametrize("kind", ["pc", "ahci", "pcie-port", "5gb"])
def test_grub_boots_linux_on_other_x64_machines(machine, tmp_path, kind):
    disk = guests.make_disk(tmp_path / "guest.img", "x64")
    drive = f"if=none,id=guest,format=raw,file={disk}"
    options = {
        "pc": {"machine": "pc", "disks": [disk]},
        "ahci": {"extra": ["-drive", drive, "-device", "ide-hd,bus=ide.0,drive=guest"]},
        "pcie-port": {"extra": ["-device", "pcie-root-port,id=rp1,chassis=1", "-drive", drive,
                                "-device", "virtio-blk-pci,drive=guest,bus=rp1"]},
        "5gb": {"memory_mb": 5120, "disks": [disk]},
    }[kind]
    check_variables_and_power_off(boot_to_shell(machine, "x64", cpus=2, **options))

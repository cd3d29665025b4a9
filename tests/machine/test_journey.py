"""The journey of a new user, in one run: the first boot finds nothing to boot and ends in the
shell, which adds a boot option for GRUB; leaving the shell opens setup, whose boot manager boots
that option; Linux writes a variable, sleeps and wakes with it intact; after a restart the option
boots by itself and the variable is still there."""

import pytest

import guests
from test_boot_options import read_variable, restart, write_variable
from test_setup_maintenance import ENTER, choose, open_setup, select
from test_shell_restart import line
from test_sleep import sleep_and_wake

# GRUB under a name that is not the removable-media loader's, so that only an option boots it.
LOADER = "grub.efi"
NAME, GUID = "ZeraJourney", "6f0d2c4a-93b1-4e57-8a2e-1c7d5b9e3f60"
WRITTEN = b"written from Linux"


def linux_ready(machine, start=0):
    found = machine.expect(r"zera-guest: ready, (\d+) processors", timeout=240, start=start)
    machine.expect(guests.PROMPT, start=found.end())


@pytest.mark.parametrize("config", ["x64", "ia32", "ia32-smm"])
def test_first_boot_shell_option_setup_linux_sleep_and_restart(machine, config, tmp_path):
    disk = guests.make_disk(tmp_path / "guest.img", guests.ARCH_OF_CONFIG[config], loader=LOADER)
    vars_file = tmp_path / "vars.rom"
    options = {"disks": [disk], "vars_file": vars_file, "memory_mb": 512, "cpus": 2}

    first = machine(config, **options)
    first.expect(r"Shell> ")
    line(first, rf'bcfg boot add 0 fs0:\EFI\BOOT\{LOADER} "Journey Linux"',
         r"Add Boot[0-9A-F]{4} as 0")
    open_setup(first)
    choose(first, "Boot Manager", "Boot Manager Menu", "Journey Linux")
    select(first, "Journey Linux")
    mark = first.mark()
    first.send(ENTER)
    linux_ready(first, start=mark)

    assert read_variable(first, NAME, GUID) is None
    write_variable(first, NAME, WRITTEN, GUID)
    sleep_and_wake(first, 0)
    assert read_variable(first, NAME, GUID) == WRITTEN
    restart(first)

    again = machine(config, **options)
    linux_ready(again)
    assert read_variable(again, NAME, GUID) == WRITTEN
    again.send("poweroff -f\r")
    again.expect(r"reboot: Power down")
    assert again.wait_exit() == 0

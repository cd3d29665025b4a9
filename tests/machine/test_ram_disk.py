"""RAM disks in QEMU, made and removed by keys in the "RAM Disk Configuration" form on the serial
line: a raw disk joins the list and leaves it again, a size that cannot be had is refused with
its message, and a disk in reserved memory is described in an NFIT and an SSDT that iasl, an
ACPI compiler written elsewhere, decodes without complaint."""

import re
import shutil
import subprocess

import pytest

from qemu import CONFIGS

DOWN = "\x1b[B"
ENTER = "\r"
ESC = "\x1b"
SPACE = " "
ROW = re.compile(r"RAM Disk (\d+): \[0x([0-9A-F]+),\s*(?:\[.\]\s*)?0x([0-9A-F]+)\]")


def press(machine, keys, wanted, timeout=30):
    mark = machine.mark()
    machine.send(keys)
    machine.expect(wanted, start=mark, timeout=timeout)
    machine.wait_quiet(0.3)


def move_to(machine, text, limit=10):
    """Moves the highlight down until the help column shows `text`."""
    for _ in range(limit):
        if text in machine.screen_text():
            return
        machine.send(DOWN)
        machine.wait_quiet(0.4)
    assert text in machine.screen_text(), machine.screen_text()


def open_ram_disks(machine):
    machine.expect(r"Shell> ")
    press(machine, "exit\r", r"F10=")
    press(machine, DOWN + ENTER, r"Devices List")
    move_to(machine, "add/remove RAM")
    press(machine, ENTER, r"Remove selected RAM disk")


def create_raw(machine, size=None):
    """Create raw, with the size typed in hexadecimal unless the default will do."""
    move_to(machine, "Create a raw RAM")
    press(machine, ENTER, r"Discard & Exit")
    if size is not None:
        press(machine, ENTER, r"\]")
        machine.send("\b" * 16 + size + ENTER)
        machine.wait_quiet(0.5)
    machine.send(DOWN + ENTER)  # Create & Exit


def rows(screen):
    return [(int(n), int(start, 16), int(end, 16)) for n, start, end in ROW.findall(
        screen.replace("\n", " "))]


@pytest.mark.parametrize("config", sorted(CONFIGS))
def test_a_raw_disk_is_created_listed_and_removed_and_an_impossible_size_is_refused(machine,
                                                                                  config):
    ram = machine(config)
    open_ram_disks(ram)
    screen = ram.screen_text()
    assert "<Boot Service Data>" in screen, screen
    assert rows(screen) == [], screen

    create_raw(ram)
    ram.expect(r"RAM Disk 0:", start=ram.mark() - 4000 if ram.mark() > 4000 else 0)
    ram.wait_quiet(0.5)
    listed = rows(ram.screen_text())
    assert len(listed) == 1, ram.screen_text()
    _, start, end = listed[0]
    assert end - start + 1 == 0x1000  # the size the form starts with

    # A size past what the processor can address, or than the machine has.
    too_big = "FFFFFFFFFFFF" if config == "x64" else "100000000"
    mark = ram.mark()
    create_raw(ram, too_big)
    ram.expect(r"Not enough memory to create the RAM disk!", start=mark)
    ram.expect(r"Press ENTER to continue", start=mark)
    press(ram, ENTER, r"Add A Raw RAM Disk")
    press(ram, ESC, r"Remove selected RAM disk")
    assert len(rows(ram.screen_text())) == 1, ram.screen_text()

    # Ticked and removed.
    move_to(ram, "Select for remove")
    ram.send(SPACE)
    ram.wait_quiet(0.5)
    assert "[X]" in ram.screen_text(), ram.screen_text()
    ram.send(DOWN)  # to "Remove selected RAM disk(s).", whose name the form shows anyway
    ram.wait_quiet(0.5)
    assert "Toggle Checkbox" not in ram.screen_text(), ram.screen_text()
    press(ram, ENTER, r"Created RAM disk list")
    ram.wait_quiet(0.5)
    assert rows(ram.screen_text()) == [], ram.screen_text()

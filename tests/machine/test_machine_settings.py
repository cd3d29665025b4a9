"""The platform settings form in QEMU, by keys on the serial line: a resolution chosen from the
graphics device's modes is saved in "PlatformConfig", shown as the preference, and is the mode
the display starts in when the machine starts again (judged by QEMU's own picture of the
screen)."""

import pytest

from qemu import CONFIGS
from test_setup_maintenance import select

DOWN = "\x1b[B"
ENTER = "\r"


def open_settings(machine):
    machine.expect(r"Shell> ", start=machine.mark())
    mark = machine.mark()
    machine.send("exit\r")
    machine.expect(r"F10=", start=mark)
    mark = machine.mark()
    machine.send(DOWN + ENTER)
    machine.expect(r"Devices List", start=mark)
    # Found by name: the list holds every driver's form, in the order they were published.
    select(machine, "Zera Platform Configuration")
    mark = machine.mark()
    machine.send(ENTER)
    machine.expect(r"Discard Changes and Exit", start=mark)
    machine.wait_quiet(0.5)


def screen_size(machine, path):
    """The display's resolution, from the header of QEMU's screen dump."""
    machine.qmp("screendump", filename=str(path))
    fields = path.read_bytes().split(maxsplit=3)
    assert fields[0] == b"P6", fields[:3]
    return int(fields[1]), int(fields[2])


@pytest.mark.parametrize("config", sorted(CONFIGS))
def test_a_resolution_chosen_in_the_form_is_the_mode_after_a_restart(machine, config, tmp_path):
    variables = tmp_path / "vars.rom"
    first = machine(config, vars_file=variables)
    open_settings(first)
    screen = first.screen_text()
    assert "Unset" in screen, screen
    assert "<640x480>" in screen, screen  # no preference: the list starts at the first mode
    assert screen_size(first, tmp_path / "before.ppm") == (800, 600)

    # The list of modes in a pop-up: 640x480, 800x600, then 1024x768.
    mark = first.mark()
    first.send(ENTER)
    first.expect(r"1280x1024", start=mark)
    mark = first.mark()
    first.send(DOWN + DOWN + ENTER)
    first.expect(r"<1024x768>", start=mark)
    mark = first.mark()
    first.send(DOWN + ENTER)  # Commit Changes and Exit
    first.expect(r"Devices List", start=mark)
    first.close()

    again = machine(config, vars_file=variables)
    open_settings(again)
    screen = again.screen_text()
    assert "1024x768" in screen.split("Change Preferred")[0], screen
    assert "<1024x768>" in screen, screen
    assert screen_size(again, tmp_path / "after.ppm") == (1024, 768)

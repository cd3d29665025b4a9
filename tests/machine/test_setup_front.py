"""The setup application in QEMU, driven by keys on the serial line and judged through a terminal
emulator: with no disk, leaving the built-in shell lets boot device selection open setup; the
front page shows the machine's facts and its menus, a change of language is kept, and "Continue"
goes on booting."""

import pytest

from qemu import CONFIGS

DOWN = "\x1b[B"
ENTER = "\r"


def open_front_page(machine, title):
    """Leaves the shell so that setup opens, and waits for the front page's last entry."""
    machine.expect(r"Shell> ", start=machine.mark())
    start = machine.mark()
    machine.send("exit\r")
    machine.expect(title, start=start)
    machine.expect(r"F10=", start=start)


@pytest.mark.parametrize("config", sorted(CONFIGS))
def test_the_front_page_shows_the_machine_changes_language_and_continues(machine, config):
    setup = machine(config)
    open_front_page(setup, r"Reset")
    screen = setup.screen_text()
    for text in ("MB RAM", "GHz", "Select Language", "<English>", "Device Manager",
                 "Boot Manager", "Continue", "Reset"):
        assert text in screen, f"{text!r} not on the front page:\n{screen}"

    # The language list: English is chosen; French is the next entry.
    mark = setup.mark()
    setup.send(ENTER)
    setup.expect("Français", start=mark)
    mark = setup.mark()
    setup.send(DOWN + ENTER)
    setup.expect("<Français>", start=mark)
    # The page is drawn again in the new language.
    setup.expect("Continuer", start=mark)
    setup.expect(r"F10=", start=mark)

    # Continue, below the three menus: boot device selection goes on and starts the shell again;
    # leaving it opens the front page anew, now in French.
    setup.send(DOWN + DOWN + DOWN + DOWN + ENTER)
    open_front_page(setup, "Réinitialiser")
    screen = setup.screen_text()
    assert "Continuer" in screen, screen
    assert "<Français>" in screen, screen

"""The driver-health manager in QEMU, by keys on the serial line, with the test driver that
reports a controller in each health state (tests/machine/modules/health_test_driver.cpp): from
the device manager's form each state is listed and repaired, configured through the driver's own
form, reconnected or rebooted; before a boot the repair does the same on its own and shows only
the configuration request."""

import pytest

from qemu import CONFIGS, TEST_IMAGE
from test_setup_maintenance import select

DOWN = "\x1b[B"
ENTER = "\r"
ESC = "\x1b"


def health_machine(machine, config, letters):
    return machine(config, image=TEST_IMAGE,
                   extra=["-fw_cfg", f"name=opt/zera/health-test,string={letters}"])


def press(machine, keys, wanted, timeout=30):
    mark = machine.mark()
    machine.send(keys)
    machine.expect(wanted, start=mark, timeout=timeout)
    machine.wait_quiet(0.3)


def enter_health_manager(machine):
    """From the device manager's list: the entry of the driver-health manager, found by name
    (the list holds every driver's form, in the order they were published)."""
    select(machine, "Driver Health Manager")
    press(machine, ENTER, r"Healthy test driver")


def open_health_manager(machine):
    press(machine, ESC, r"Devices List")
    enter_health_manager(machine)


def move_to(machine, help_text):
    """Moves the highlight down until the help shows `help_text`."""
    for _ in range(8):
        if help_text in machine.screen_text():
            return
        machine.send(DOWN)
        machine.wait_quiet(0.5)
    assert help_text in machine.screen_text(), machine.screen_text()


@pytest.mark.parametrize("config", sorted(CONFIGS))
def test_each_state_is_listed_and_acted_on_from_the_form(machine, config):
    health = health_machine(machine, config, "RCNFBHS")
    health.expect(r"zera-health: armed")
    health.expect(r"Shell> ")
    press(health, "exit\r", r"F10=")
    press(health, DOWN + ENTER, r"Devices List")
    enter_health_manager(health)
    screen = health.screen_text()
    for row in ("Repair test controller", "Setup test controller", "Reconnect test controller",
                "Broken test controller", "Reboot test controller", "Healthy test driver"):
        assert f"Health{' ' if 'Healthy' not in row else ''}" in screen and row in screen, screen
    assert "Repair Required." in screen, screen

    press(health, ENTER, r"zera-health: repaired")
    assert "Healthy." in health.screen_text()

    # The configuration request leads to the driver's own health form.
    move_to(health, "Configuration")  # the help wraps after this word
    assert "needs a setting" in health.screen_text()
    press(health, ENTER, r"Mark configured")
    press(health, ENTER, r"zera-health: configured")

    open_health_manager(health)
    move_to(health, "Reconnect Required.")
    press(health, ENTER, r"zera-health: reconnected")
    move_to(health, "Failed.")
    assert "broken" in health.screen_text()  # the driver's message, after the status
    move_to(health, "Reboot Required.")
    health.send(ENTER)  # a warm reset, which ends QEMU here (-no-reboot)
    health.wait_exit()


@pytest.mark.parametrize("config", sorted(CONFIGS))
def test_before_a_boot_the_repair_shows_only_the_configuration_request(machine, config):
    health = health_machine(machine, config, "RCNF")
    health.expect(r"zera-health: repaired")
    health.expect(r"Driver Health Manager")
    health.expect(r"Esc=Exit")
    health.wait_quiet(0.3)
    screen = health.screen_text()
    assert "Setup test controller" in screen, screen
    for other in ("Repair test controller", "Reconnect test controller", "Broken test controller"):
        assert other not in screen, screen
    press(health, ENTER, r"Mark configured")
    press(health, ENTER, r"zera-health: configured")
    mark = health.mark()
    health.send(ESC)
    health.expect(r"zera-health: reconnected", start=mark)
    health.expect(r"Shell> ", start=mark)

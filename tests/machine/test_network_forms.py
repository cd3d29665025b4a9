"""The network forms in QEMU, driven by keys on the serial line and judged through a terminal
emulator: the VLAN form of the virtio adapter adds a VLAN, which the IPv4 layer then serves as an
interface of its own and which lasts over a restart, refuses a priority beyond the form's limit
and removes the VLAN again. The IPv4 form refuses each bad address, mask, gateway and DNS list
with its message and keeps the field as it was, applies typed static settings (ping then reaches
the router) that it shows again after a restart, and a save it refuses changes nothing. A
damaged VLAN list or IPv4 settings variable does not stop the boot."""

import re
import time

import pytest

from qemu import CONFIGS, MachineTimeout
from test_network import COLOUR, NIC, shell_line

DOWN = "\x1b[B"
ENTER = "\r"
ESC = "\x1b"
VLAN_GUID = "9E23D768-D2F3-4366-9FC3-3A7ABA864374"
IP4_CONFIG_GUID = "5B446ED1-E30B-4FAA-871A-3654ECA36080"
MAC_NAME = "525400123456"


def keys(machine, text, expect, timeout=30):
    """Sends keys and waits until the screen shows `expect`."""
    mark = machine.mark()
    machine.send(text)
    deadline = time.monotonic() + timeout
    while expect not in machine.screen_text():
        if time.monotonic() > deadline:
            raise MachineTimeout(f"no {expect!r} on the screen:\n{machine.screen_text()}")
        try:
            machine.expect(r"[\s\S]", start=machine.mark(), timeout=0.3)
        except MachineTimeout:
            pass
    return mark


def open_vlan_form(machine):
    """From the shell's prompt: setup, the device manager, the adapter's form, its configuration
    menu."""
    keys(machine, "exit\r", "F10=Save")
    keys(machine, DOWN + ENTER, f"VLAN Configuration (MAC:{MAC_NAME})")
    # Down the device list until the adapter's form is the highlighted one (its help shows).
    for _ in range(10):
        if "Configure VLAN for" in machine.screen_text():
            break
        keys(machine, DOWN, "Devices List")
        time.sleep(0.3)
    keys(machine, ENTER, "Enter Configuration Menu")
    keys(machine, ENTER, "Create new VLAN")


def enter_number(machine, value):
    keys(machine, ENTER, "Complete Entry")
    keys(machine, f"{value}" + ENTER, "Adjust Value")


def leave_to_shell(machine):
    """Back out to the front page and continue booting, into the shell."""
    keys(machine, ESC, "Enter Configuration Menu")
    keys(machine, ESC, "Devices List")
    keys(machine, ESC, "Select Language")
    mark = machine.mark()
    machine.send(DOWN * 4 + ENTER)  # past the three managers to "Continue"
    machine.expect(r"Shell> ", start=mark, timeout=60)


def interfaces(shell):
    mark = shell_line(shell, "ifconfig -l")
    return sorted(set(re.findall(r"name\s+:\s*(?:\x1b\[[0-9;]*m)*(eth\d+)", shell.output.encode()[mark:].decode(errors="replace"))))


def test_a_vlan_added_by_keys_is_an_interface_kept_over_a_restart_and_removed_by_keys(
        machine, tmp_path):
    vars_file = tmp_path / "vars.rom"
    setup = machine("x64", vars_file=vars_file, extra=NIC)
    setup.expect(r"Shell> ", timeout=60)
    open_vlan_form(setup)
    # The priority's limit is 7: an 8 is refused and the value stays.
    keys(setup, DOWN, "802.1Q Priority,")
    enter_number(setup, 8)
    assert "Priority                 [0]" in setup.screen_text(), setup.screen_text()
    keys(setup, "\x1b[A", "VLAN ID of new VLAN")
    enter_number(setup, 100)
    keys(setup, DOWN, "802.1Q Priority,")
    enter_number(setup, 3)
    keys(setup, DOWN, "Create a new VLAN or")
    keys(setup, ENTER, "VLAN ID: 100, Priority:3")
    screen = setup.screen_text()
    assert "VLAN ID                  [0]" in screen, screen  # the entry fields start afresh
    leave_to_shell(setup)
    assert interfaces(setup) == ["eth0", "eth1"]
    setup.close()

    again = machine("x64", vars_file=vars_file, extra=NIC)
    again.expect(r"Shell> ", timeout=60)
    assert interfaces(again) == ["eth0", "eth1"]
    open_vlan_form(again)
    keys(again, DOWN * 3, "Select for remove")
    again.send(ENTER)  # ticks the VLAN
    keys(again, DOWN, "Remove selected VLANs")
    mark = again.mark()
    again.send(ENTER)
    deadline = time.monotonic() + 30
    while "VLAN ID: 100" in again.screen_text():
        assert time.monotonic() < deadline, again.screen_text()
        time.sleep(0.3)
    leave_to_shell(again)
    assert interfaces(again) == ["eth0"]


@pytest.mark.parametrize("name, guid", [(MAC_NAME, VLAN_GUID), (MAC_NAME, IP4_CONFIG_GUID)])
def test_a_damaged_network_variable_does_not_stop_the_boot(machine, tmp_path, name, guid):
    vars_file = tmp_path / "vars.rom"
    shell = machine("x64", vars_file=vars_file, extra=NIC)
    shell.expect(r"Shell> ", timeout=60)
    shell_line(shell, f"setvar {name} -guid {guid} -bs -nv =H0102A3")
    shell.close()
    again = machine("x64", vars_file=vars_file, extra=NIC)
    again.expect(r"Shell> ", timeout=60)
    assert interfaces(again) == ["eth0"]
    mark = shell_line(again, "ifconfig -s eth0 static 10.0.2.15 255.255.255.0 10.0.2.2")
    mark = shell_line(again, "ping -n 1 10.0.2.2", until=r"packet loss")
    again.expect(r"1 packets transmitted, 1 received", start=mark)


def move_to_help(machine, text, limit=12):
    """Moves the highlight down until the help column shows `text`."""
    for _ in range(limit):
        if text in machine.screen_text():
            return
        step(machine, DOWN)
    assert text in machine.screen_text(), machine.screen_text()


def step(machine, key):
    """Sends a key and waits until the screen it redraws has settled."""
    mark = machine.mark()
    machine.send(key)
    machine.expect(r"[\s\S]", start=mark, timeout=10)
    machine.wait_quiet(0.3)


def open_ip4_form(machine):
    """From the shell's prompt: setup, the device manager, the adapter's IPv4 form."""
    keys(machine, "exit\r", "F10=Save")
    keys(machine, DOWN + ENTER, "Devices List")
    move_to_help(machine, "Configure network")
    keys(machine, ENTER, "Save Changes and Exit")


def wait_screen(machine, holds, timeout=30):
    """Waits until `holds(screen text)` is true: the screen is drawn in its own time."""
    deadline = time.monotonic() + timeout
    while not holds(machine.screen_text()):
        if time.monotonic() > deadline:
            raise MachineTimeout(f"the screen never came right:\n{machine.screen_text()}")
        machine.wait_quiet(0.2)


def type_text(machine, help_text, text):
    move_to_help(machine, help_text)
    keys(machine, ENTER, "Please type in your data")
    machine.send("\b" * 15 + text)  # over what the field held
    wait_screen(machine, lambda screen: text in screen)
    machine.send(ENTER)


def field(machine, prompt, screen=None):
    screen = machine.screen_text() if screen is None else screen
    line = next(line for line in screen.splitlines() if prompt in line)
    rest = line.split(prompt, 1)[1].split()
    return rest[0] if rest else ""


def refused(machine, help_text, text, message, prompt):
    """A typed value that the form refuses: its message shows, and the field keeps its value."""
    before = field(machine, prompt)
    type_text(machine, help_text, text)
    wait_screen(machine, lambda screen: message in screen)
    machine.send(ENTER)  # the message waits for a key
    wait_screen(machine, lambda screen: "Please type in your data" not in screen and
                message not in screen)
    assert field(machine, prompt) == before, machine.screen_text()


def accepted(machine, help_text, text, prompt):
    type_text(machine, help_text, text)
    wait_screen(machine, lambda screen: "Please type in your data" not in screen and
                field(machine, prompt, screen) == text.split()[0])


def leave_ip4_form_to_shell(machine, discard=False):
    if discard:
        keys(machine, ESC, "Changes have not saved")
        keys(machine, "N", "Devices List")
    else:
        keys(machine, ESC, "Devices List")
    keys(machine, ESC, "Select Language")
    mark = machine.mark()
    machine.send(DOWN * 4 + ENTER)  # past the three managers to "Continue"
    machine.expect(r"Shell> ", start=mark, timeout=60)


IP = "Enter IP address"
MASK = "Enter NetMask"
GATEWAY = "Enter Gateway"
DNS = "Enter DNS Servers"


@pytest.mark.parametrize("config", ["x64", "ia32"])
def test_static_settings_typed_into_the_ipv4_form_are_checked_applied_and_kept(
        machine, tmp_path, config):
    vars_file = tmp_path / "vars.rom"
    setup = machine(config, vars_file=vars_file, extra=NIC)
    setup.expect(r"Shell> ", timeout=60)
    open_ip4_form(setup)
    setup.send(" ")  # Configured: the static fields show
    wait_screen(setup, lambda screen: "Local IP Address" in screen)
    refused(setup, IP, "10.0.2.256", "Invalid IP address!", "Local IP Address")
    accepted(setup, IP, "10.0.2.15", "Local IP Address")
    refused(setup, MASK, "255.0.255.0", "Invalid Subnet Mask!", "Local NetMask")
    accepted(setup, MASK, "255.255.255.0", "Local NetMask")
    refused(setup, GATEWAY, "255.255.255.255", "Invalid Gateway!", "Local Gateway")
    accepted(setup, GATEWAY, "10.0.2.2", "Local Gateway")
    refused(setup, DNS, "10.0.2.3 0.0.0.0", "Invalid Dns Server!", "Local DNS Servers")
    accepted(setup, DNS, "10.0.2.3", "Local DNS Servers")
    move_to_help(setup, DNS)
    step(setup, DOWN)  # "Save Changes and Exit", which has no help of its own
    wait_screen(setup, lambda screen: DNS not in screen)
    setup.send(ENTER)
    wait_screen(setup, lambda screen: "Configuration changed" not in screen)
    leave_ip4_form_to_shell(setup)
    mark = shell_line(setup, "ifconfig -l eth0")
    setup.expect(rb"policy       : static", start=mark)
    setup.expect(rb"ipv4 address : " + COLOUR + rb"10\.0\.2\.15", start=mark)
    setup.expect(rb"default gateway: " + COLOUR + rb"10\.0\.2\.2", start=mark)
    setup.expect(rb"DNS server   : (?:\x1b\[[0-9;]*m|\s)*10\.0\.2\.3", start=mark)
    mark = shell_line(setup, "ping -n 1 10.0.2.2", until=r"packet loss")
    setup.expect(r"1 packets transmitted, 1 received", start=mark)
    setup.close()

    # After a restart the form shows what was kept; a save it refuses changes nothing.
    again = machine(config, vars_file=vars_file, extra=NIC)
    again.expect(r"Shell> ", timeout=60)
    open_ip4_form(again)
    assert field(again, "Local IP Address") == "10.0.2.15", again.screen_text()
    assert field(again, "Local NetMask") == "255.255.255.0"
    assert field(again, "Local Gateway") == "10.0.2.2"
    assert field(again, "Local DNS Servers") == "10.0.2.3"
    accepted(again, IP, "10.0.0.0", "Local IP Address")
    accepted(again, MASK, "255.0.0.0", "Local NetMask")
    move_to_help(again, DNS)
    step(again, DOWN)
    wait_screen(again, lambda screen: DNS not in screen)
    again.send(ENTER)
    wait_screen(again, lambda screen: "Invalid IP address!" in screen)
    again.send(ENTER)
    wait_screen(again, lambda screen: "Invalid IP address!" not in screen)
    leave_ip4_form_to_shell(again, discard=True)
    mark = shell_line(again, "ifconfig -l eth0")
    again.expect(rb"ipv4 address : " + COLOUR + rb"10\.0\.2\.15", start=mark)
    again.expect(rb"subnet mask  : " + COLOUR + rb"255\.255\.255\.0", start=mark)

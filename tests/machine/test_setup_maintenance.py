"""The boot maintenance manager and the boot manager in QEMU, driven by keys on the serial line
and judged through a terminal emulator: boot options added from a file on a disk, reordered and
deleted, BootNext, the time-out and a serial port's settings saved; a discarded change that changes
nothing; the variables as the shell reads them after a restart; booting from the boot manager and
from a file."""

import re
import time

import pytest

from qemu import BUILD, CONFIGS, Machine
from test_editors import fat_disk

DOWN = "\x1b[B"
UP = "\x1b[A"
ENTER = "\r"
ESC = "\x1b"
F9 = "\x1b[20~"
F10 = "\x1b[21~"
MENU_ROWS = range(1, 21)  # between the title and the key help
LOADER = "DiskShell.efi"
# A variable's bytes as setvar prints them, after the line with its size.
PLAIN_VALUE = rb"(?s)Bytes\r\n(?:\x1b\[[0-9;]*m)*([0-9A-F \r\n]+).*?Shell> "


def wait_screen(machine, *texts, timeout=60):
    """Waits until the emulator's screen shows every text and has stopped changing."""
    deadline = time.monotonic() + timeout
    while True:
        machine.wait_quiet(0.3, timeout=5)
        screen = machine.screen_text()
        if all(text in screen for text in texts):
            return screen
        if time.monotonic() > deadline:
            raise AssertionError(f"{texts!r} not on the screen:\n{screen}\n{machine.log_tail()}")


def highlighted(machine, background):
    """The rows of the menu area that show text on the highlight's background."""
    with machine._lock:
        rows = []
        for y in MENU_ROWS:
            line = machine.screen.buffer[y]
            cells = [line[x] for x in range(machine.screen.columns)]
            if any(cell.data.strip() and cell.bg == background for cell in cells[:57]):
                rows.append("".join(cell.data for cell in cells))
        return rows


def select(machine, text, background="black", key=DOWN, limit=40):
    """Moves the highlight down until it stands on the entry that reads `text`."""
    for _ in range(limit):
        machine.wait_quiet(0.3, timeout=5)
        if any(text in row for row in highlighted(machine, background)):
            return
        machine.send(key)
    raise AssertionError(f"never highlighted {text!r}:\n{machine.screen_text()}")


def choose(machine, entry, then, *expected):
    select(machine, entry)
    machine.send(ENTER)
    return wait_screen(machine, then, *expected)


def choose_in_popup(machine, option, key=DOWN):
    select(machine, option, background="cyan", key=key)
    machine.send(ENTER)


def leave(machine, then):
    time.sleep(0.1)  # a lone Esc is told from a key sequence by the pause after it
    machine.send(ESC)
    return wait_screen(machine, then)


def add_boot_option(machine, description):
    choose(machine, "Add Boot Option", "File Explorer")
    machine.send(ENTER)  # the disk's volume, the only one
    choose(machine, LOADER, "Modify Boot Option Description")
    choose(machine, "Input the description", "Input the description")
    machine.send(description + ENTER)
    wait_screen(machine, description)
    choose(machine, "Commit Changes and Exit", "Change Boot Order")


def shell_value(machine, command, pattern):
    mark = machine.mark()
    machine.send(command + "\r")
    return machine.expect(pattern, start=mark)


def variable(machine, name):
    """A variable's bytes as the shell's setvar shows them (its lines wrap within a byte)."""
    digits = shell_value(machine, f"setvar {name}", PLAIN_VALUE).group(1)
    return bytes.fromhex(re.sub(rb"\s", b"", digits).decode())


def open_setup(machine):
    machine.expect(r"Shell> ")
    mark = machine.mark()
    machine.send("exit\r")
    machine.expect(r"F10=", start=mark)
    return wait_screen(machine, "Boot Maintenance Manager", "Continue")


@pytest.mark.parametrize("config", sorted(CONFIGS))
def test_boot_options_time_out_boot_next_and_consoles_are_kept(machine, config, tmp_path):
    shell = (BUILD / config / "modules" / "Shell.efi").read_bytes()
    disk = fat_disk(tmp_path / "disk.img", {LOADER: shell})
    setup = machine(config, disks=[disk])
    open_setup(setup)
    choose(setup, "Boot Maintenance Manager", "Auto Boot Time-out", "Boot From File")

    # Two options from the file; the second is deleted again, the first moved to the top.
    choose(setup, "Boot Options", "Change Boot Order")
    add_boot_option(setup, "Disk Shell")
    add_boot_option(setup, "Doomed Entry")
    choose(setup, "Change Boot Order", "Change the order")
    setup.send(ENTER)
    wait_screen(setup, "Disk Shell")
    select(setup, "Disk Shell", background="cyan")
    setup.send("+" * 12 + ENTER)
    choose(setup, "Commit Changes and Exit", "Delete Boot Option")
    choose(setup, "Delete Boot Option", "Doomed Entry")
    select(setup, "Doomed Entry")
    setup.send(" ")
    choose(setup, "Commit Changes and Exit", "Change Boot Order")
    leave(setup, "Auto Boot Time-out")

    # The time-out and BootNext on the main page, saved with F10.
    select(setup, "Auto Boot Time-out")
    setup.send(ENTER)
    setup.send("7" + ENTER)
    wait_screen(setup, "[7]")
    select(setup, "Boot Next Value", key=UP)
    setup.send(ENTER)
    choose_in_popup(setup, "Disk Shell", key=UP)  # from NONE, the last entry
    wait_screen(setup, "<Disk Shell>")
    setup.send(F10)
    setup.send("Y")
    wait_screen(setup, "<Disk Shell>")

    # The serial port's flow control, committed on its page: the consoles are written again,
    # and the machine must still talk to this terminal afterwards.
    choose(setup, "Console Options", "COM Attribute Setup Page")
    choose(setup, "COM Attribute Setup Page", "Commit Changes and Exit")
    select(setup, "Uart")
    setup.send(ENTER)
    wait_screen(setup, "Flow Control")
    select(setup, "Flow Control")
    setup.send(ENTER)
    choose_in_popup(setup, "Hardware")
    wait_screen(setup, "<Hardware>")
    choose(setup, "Commit Changes and Exit", "COM Attribute Setup Page")
    leave(setup, "Console Output Device Select")
    leave(setup, "Auto Boot Time-out")

    # A discarded time-out changes nothing.
    select(setup, "Auto Boot Time-out")
    setup.send(ENTER)
    setup.send("9" + ENTER)
    wait_screen(setup, "[9]")
    leave(setup, "Save Changes")
    setup.send("N")
    wait_screen(setup, "Boot Maintenance Manager", "Continue")

    mark = 0
    choose(setup, "Reset", "Reset")
    setup.wait_exit()
    setup = machine(config, disks=[disk], vars_file=setup.vars_file)
    setup.expect(r"Shell> ", start=mark)
    listed = shell_value(setup, "bcfg boot dump", rb"(?s)\r\n(Option: .*?)Shell> ").group(1)
    dump = re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", listed.decode(errors="replace"))
    number = re.search(r"Option: 00\. Variable: Boot([0-9A-F]{4})\s+Desc\s+- Disk Shell", dump)
    assert number, dump
    assert "Doomed Entry" not in dump, dump
    low, high = int(number.group(1)[2:], 16), int(number.group(1)[:2], 16)
    assert variable(setup, "BootCurrent") == bytes([low, high])
    assert variable(setup, "Timeout") == bytes([7, 0])
    path = variable(setup, "ConOut")
    uart = path.find(bytes([0x03, 0x0E, 19, 0]))
    assert uart >= 0, path.hex()
    assert path[uart + 16:uart + 19] == bytes([8, 1, 1]), path.hex()  # 8 data bits, N, 1
    assert bytes.fromhex("D6A015ADEC8BCF4AA073D01DE77E2D88") in path, path.hex()  # VT-UTF8


@pytest.mark.parametrize("config", sorted(CONFIGS))
def test_booting_from_the_boot_manager_and_from_a_file(machine, config, tmp_path):
    shell = (BUILD / config / "modules" / "Shell.efi").read_bytes()
    disk = fat_disk(tmp_path / "disk.img", {LOADER: shell})
    setup = machine(config, disks=[disk])
    open_setup(setup)

    # The boot manager boots the built-in shell; leaving it comes back to the menu.
    screen = choose(setup, "Boot Manager", "Boot Manager Menu")
    assert "EFI Internal Shell" in screen or "Shell" in screen, screen
    select(setup, "Shell")
    mark = setup.mark()
    setup.send(ENTER)
    setup.expect(r"Shell> ", start=mark)
    mark = setup.mark()
    setup.send("exit\r")
    setup.expect(r"Boot Manager Menu", start=mark)
    leave(setup, "Boot Maintenance Manager")

    # Boot From File starts the shell on the disk; the explorer is back once it ends.
    choose(setup, "Boot Maintenance Manager", "Boot From File")
    choose(setup, "Boot From File", "File Explorer")
    setup.send(ENTER)
    wait_screen(setup, LOADER)
    select(setup, LOADER)
    mark = setup.mark()
    setup.send(ENTER)
    setup.expect(r"Shell> ", start=mark)
    mark = setup.mark()
    setup.send("exit\r")
    setup.expect(r"File Explorer", start=mark)
    wait_screen(setup, LOADER)


@pytest.mark.parametrize("config", sorted(c for c in CONFIGS if not CONFIGS[c]["smm"]))
def test_a_terminal_setting_the_port_cannot_take_leaves_a_console_after_a_restart(machine, config):
    """Even parity and the PC_ANSI type name a terminal that the port and its driver do not make:
    the next boot must not be left without a console (it once faulted, or took no keys)."""
    setup = machine(config)
    open_setup(setup)
    choose(setup, "Boot Maintenance Manager", "Auto Boot Time-out", "Boot From File")
    choose(setup, "Console Options", "COM Attribute Setup Page")
    choose(setup, "COM Attribute Setup Page", "Commit Changes and Exit")
    select(setup, "Uart")
    setup.send(ENTER)
    wait_screen(setup, "Flow Control")
    select(setup, "Parity")
    setup.send(ENTER)
    choose_in_popup(setup, "Even")
    wait_screen(setup, "<Even>")
    select(setup, "Terminal Type")
    setup.send(ENTER)
    choose_in_popup(setup, "PC_ANSI", key=UP)
    wait_screen(setup, "<PC_ANSI>")
    choose(setup, "Commit Changes and Exit", "COM Attribute Setup Page")
    leave(setup, "Console Output Device Select")
    leave(setup, "Auto Boot Time-out")
    leave(setup, "Continue")
    choose(setup, "Reset", "Reset")
    setup.wait_exit()

    again = machine(config, vars_file=setup.vars_file)
    again.expect(r"Shell> ")
    mark = again.mark()
    again.send("echo still typing\r")
    again.expect(r"still typing\r\n", start=mark)
    for name in ("ConIn", "ConOut"):
        path = variable(again, name)
        uart = path.find(bytes([0x03, 0x0E, 19, 0]))
        assert uart >= 0, path.hex()
        assert path[uart + 16:uart + 19] == bytes([8, 1, 1]), path.hex()  # the port's own 8, N, 1
        assert bytes.fromhex("D6A015ADEC8BCF4AA073D01DE77E2D88") in path, path.hex()  # VT-UTF8


@pytest.mark.parametrize("config", sorted(CONFIGS))
def test_a_driver_option_made_for_a_device_handle(machine, config):
    setup = machine(config)
    open_setup(setup)
    choose(setup, "Boot Maintenance Manager", "Auto Boot Time-out", "Boot From File")
    choose(setup, "Driver Options", "Add Driver Option")
    choose(setup, "Add Driver Option", "Add Driver Option Using Handle")
    choose(setup, "Add Driver Option Using Handle", "Select a Driver Handle", "Serial(0x0)")
    choose(setup, "Serial(0x0)", "Input Optional Data", "Load Option Reconnect")
    choose(setup, "Input the description", "Input the description")
    setup.send("Port Driver" + ENTER)
    wait_screen(setup, "Port Driver")
    select(setup, "Load Option Reconnect")
    setup.send(" ")
    choose(setup, "Commit Changes and Exit", "Select a Driver Handle")
    choose(setup, "Go Back To Main Page", "Auto Boot Time-out")
    leave(setup, "Continue")
    select(setup, "Continue")
    mark = setup.mark()
    setup.send(ENTER)
    setup.expect(r"Shell> ", start=mark)
    listed = shell_value(setup, "bcfg driver dump -v", rb"(?s)\r\n(Option: .*?)Shell> ").group(1)
    dump = re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", listed.decode(errors="replace"))
    assert re.search(r"Option: 00\. Variable: Driver0000\s+Desc\s+- Port Driver", dump), dump
    assert "Acpi(PNP0501,0x0)/Uart(115200,8,N,1)" in dump, dump
    attributes = variable(setup, "Driver0000")[:4]
    assert attributes == bytes([0x03, 0, 0, 0]), attributes.hex()  # active, force reconnect


def toggle_terminal(machine, page):
    choose(machine, page, "Commit Changes and Exit")
    select(machine, "PciRoot")
    machine.send(" ")
    choose(machine, "Commit Changes and Exit", "COM Attribute Setup Page")


@pytest.mark.parametrize("config", sorted(CONFIGS))
def test_defaults_on_a_port_and_a_discarded_port_leave_the_consoles_as_they_were(machine, config):
    setup = machine(config)
    open_setup(setup)
    choose(setup, "Boot Maintenance Manager", "Auto Boot Time-out", "Boot From File")
    choose(setup, "Console Options", "COM Attribute Setup Page")
    choose(setup, "COM Attribute Setup Page", "Commit Changes and Exit")
    select(setup, "Uart")
    setup.send(ENTER)
    wait_screen(setup, "Flow Control")
    select(setup, "Baud Rate")
    setup.send(ENTER)
    choose_in_popup(setup, "57600")
    wait_screen(setup, "<57600>", "<VT_UTF8>")
    setup.send(F9)
    wait_screen(setup, "Load default configuration?")
    setup.send("Y")
    wait_screen(setup, "<115200>", "<PC_ANSI>")  # the defaults of the page's questions
    choose(setup, "Discard Changes and Exit", "COM Attribute Setup Page")
    leave(setup, "Console Output Device Select")

    # Standard error without the terminal, then with it again: written from what is stored.
    toggle_terminal(setup, "Console Standard Error Device Select")
    toggle_terminal(setup, "Console Standard Error Device Select")
    leave(setup, "Auto Boot Time-out")
    leave(setup, "Continue")
    select(setup, "Continue")
    mark = setup.mark()
    setup.send(ENTER)
    setup.expect(r"Shell> ", start=mark)
    console = variable(setup, "ConOut")
    assert variable(setup, "ErrOut") == console, console.hex()
    uart = console.find(bytes([0x03, 0x0E, 19, 0]))
    assert console[uart + 8:uart + 16] == (115200).to_bytes(8, "little"), console.hex()

"""RAM disks in QEMU, made and removed by keys in the "RAM Disk Configuration" form on the serial
line: a raw disk joins the list and leaves it again, a size that cannot be had is refused with
its message, a disk made from a FAT image picked in the file explorer is a volume whose files the
shell reads until it is removed, and a disk in reserved memory is described in an NFIT and an
SSDT that iasl, an ACPI compiler written elsewhere, decodes without complaint."""

import hashlib
import re
import subprocess

import pytest

import guests

from qemu import CONFIGS
from test_editors import fat_disk
from test_setup_maintenance import select, wait_screen

DOWN = "\x1b[B"
ENTER = "\r"
ESC = "\x1b"
SPACE = " "
# A row of the list, as the form wraps it around its check box: "RAM Disk 0: [0x..., 0x...]".
ROW = re.compile(r"RAM Disk (\d+):\s*(?:\[.\]\s*)?\[0x([0-9A-F]+),\s*(?:\[.\]\s*)?0x([0-9A-F]+)\]")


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


def shell_text(machine, command):
    """Runs a shell command; what it printed up to the next prompt, without the terminal's
    sequences. (The mark counts bytes of the serial output, not characters.)"""
    mark = machine.mark()
    machine.send(command + "\r")
    prompt = machine.expect(r"Shell> ", start=mark)
    printed = bytes(prompt.string[mark:prompt.start()]).decode("utf-8", errors="replace")
    return re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", printed)


def volume_labelled(machine, label):
    """The mapping of the volume with this label, or None."""
    shell_text(machine, "map -r")
    for mapping in re.findall(r"\b(FS\d+):", shell_text(machine, "map")):
        if re.search(rf"\b{label}\b", shell_text(machine, f"vol {mapping}")):
            return mapping
    return None


@pytest.mark.parametrize("config", sorted(CONFIGS))
def test_a_disk_made_from_a_fat_image_holds_its_files_until_it_is_removed(machine, config,
                                                                        tmp_path):
    inner = tmp_path / "inner.img"
    subprocess.run(["mkfs.fat", "-F", "12", "-n", "RAMVOL", "-C", str(inner), "512"],
                   check=True, capture_output=True)
    note = tmp_path / "NOTE.TXT"
    note.write_bytes(b"read from a RAM disk\r\n")
    subprocess.run(["mcopy", "-i", str(inner), str(note), "::NOTE.TXT"], check=True,
                   env={"MTOOLS_SKIP_CHECK": "1", "PATH": "/usr/bin:/bin"})
    disk = fat_disk(tmp_path / "outer.img", {"INNER.IMG": inner.read_bytes()})
    ram = machine(config, disks=[disk])
    open_ram_disks(ram)

    move_to(ram, "Create a RAM disk")  # its help, "... from a given file."
    mark = ram.mark()
    ram.send(ENTER)
    ram.expect(r"File Explorer", start=mark)
    wait_screen(ram, "File Explorer")
    ram.send(ENTER)  # the disk's volume, the only one
    wait_screen(ram, "INNER.IMG")
    select(ram, "INNER.IMG")
    mark = ram.mark()
    ram.send(ENTER)
    ram.expect(r"RAM Disk 0:", start=mark)
    screen = wait_screen(ram, "Created RAM disk list", "RAM Disk 0:")
    (_, start, end), = rows(screen)
    assert end - start + 1 == 512 * 1024, screen

    continue_boot(ram)
    volume = volume_labelled(ram, "RAMVOL")
    assert volume, shell_text(ram, "map")
    text = shell_text(ram, f"type {volume}:\\NOTE.TXT")
    assert "read from a RAM disk" in text, text

    # Setup again: the disk is ticked and removed, and its volume is gone.
    press(ram, "exit\r", r"F10=")
    press(ram, DOWN + ENTER, r"Devices List")
    move_to(ram, "add/remove RAM")
    press(ram, ENTER, r"Remove selected RAM disk")
    move_to(ram, "Select for remove")
    ram.send(SPACE)
    ram.wait_quiet(0.5)
    ram.send(DOWN)
    ram.wait_quiet(0.5)
    press(ram, ENTER, r"Created RAM disk list")
    ram.wait_quiet(0.5)
    assert rows(ram.screen_text()) == [], ram.screen_text()
    continue_boot(ram)
    assert volume_labelled(ram, "RAMVOL") is None, shell_text(ram, "map")


def create_reserved_disk(machine):
    """A raw disk of the default size in reserved memory; its first and last byte."""
    open_ram_disks(machine)
    press(machine, ENTER, r"Reserved")  # the memory type's choices
    press(machine, DOWN + ENTER, r"<Reserved>")
    mark = machine.mark()
    create_raw(machine)
    machine.expect(r"RAM Disk 0:", start=mark)
    machine.wait_quiet(0.5)
    (_, start, end), = rows(machine.screen_text())
    return start, end


def continue_boot(machine):
    """Back to the front page and on with boot device selection, which starts the shell."""
    press(machine, ESC, r"Devices List")
    press(machine, ESC, r"Continue")
    mark = machine.mark()
    machine.send(DOWN * 4 + ENTER)  # from "Select Language" past the three managers to "Continue"
    machine.expect(r"Shell> ", start=mark)


def acpi_tables(memory, signature):
    """Every table in a memory dump with this signature, a length that fits and a zero sum."""
    found = []
    for at in (m.start() for m in re.finditer(re.escape(signature), memory)):
        length = int.from_bytes(memory[at + 4:at + 8], "little")
        table = memory[at:at + length]
        if 36 <= length == len(table) and sum(table) % 256 == 0:
            found.append(table)
    return found


def decoded_by_iasl(table, folder, name):
    path = folder / f"{name}.dat"
    path.write_bytes(table)
    run = subprocess.run(["iasl", "-d", str(path)], capture_output=True, text=True, cwd=folder)
    assert run.returncode == 0, run.stdout + run.stderr
    for complaint in ("Error", "Warning", "Invalid"):
        assert complaint not in run.stdout + run.stderr, run.stdout + run.stderr
    return (folder / f"{name}.dsl").read_text()


@pytest.mark.parametrize("config", sorted(CONFIGS))
def test_a_reserved_disk_is_described_in_an_nfit_and_ssdt_that_iasl_decodes(machine, config,
                                                                           tmp_path):
    ram = machine(config)
    start, end = create_reserved_disk(ram)
    continue_boot(ram)  # ready-to-boot: the tables are installed

    dump = tmp_path / "memory.bin"
    ram.qmp("pmemsave", val=0, size=256 << 20, filename=str(dump))
    memory = dump.read_bytes()
    nfits = acpi_tables(memory, b"NFIT")
    ssdts = [t for t in acpi_tables(memory, b"SSDT") if t[16:24] == b"RamDisk "]
    assert len(nfits) >= 1 and len(ssdts) >= 1, (len(nfits), len(ssdts))
    nfit = nfits[0]
    assert len(nfit) == 96
    assert int.from_bytes(nfit[40 + 32:40 + 40], "little") == start
    assert int.from_bytes(nfit[40 + 40:40 + 48], "little") == end - start + 1

    nfit_text = decoded_by_iasl(nfit, tmp_path, "nfit")
    assert "System Physical Address Range" in nfit_text, nfit_text
    assert "77AB535A-45FC-624B-5560-F7B281D1F96E" in nfit_text.upper(), nfit_text
    ssdt_text = decoded_by_iasl(ssdts[0], tmp_path, "ssdt")
    assert "ACPI0012" in ssdt_text, ssdt_text


# Debian's 32-bit kernel has 32-bit physical addresses, with which Linux has no NVDIMM support;
# the IA32 builds' tables are judged by iasl above.
@pytest.mark.parametrize("config", ["x64"])
def test_linux_finds_a_reserved_disk_as_persistent_memory_with_the_same_bytes(machine, config,
                                                                            tmp_path):
    # GRUB under a name that boot device selection does not try, so that setup comes first.
    disk = guests.make_disk(tmp_path / "guest.img", guests.ARCH_OF_CONFIG[config],
                            loader="GRUB.EFI")
    ram = machine(config, memory_mb=512, disks=[disk])
    start, end = create_reserved_disk(ram)
    continue_boot(ram)

    # Bytes of our own at both ends of the disk, written from the shell.
    for address, value in ((start, "5A5AA5A50123CDEF"), (end - 7, "FEEDFACECAFEBEEF")):
        mark = ram.mark()
        ram.send(f"mm {address:X} {value} -w 8 -n\r")
        ram.expect(r"Shell> ", start=mark)
    dump = tmp_path / "disk.bin"
    ram.qmp("pmemsave", val=start, size=end - start + 1, filename=str(dump))
    written = dump.read_bytes()
    assert written[:8] == bytes.fromhex("5A5AA5A50123CDEF")[::-1], written[:8].hex()

    mark = ram.mark()
    ram.send("map -r\r")
    ram.expect(r"Shell> ", start=mark)
    ram.send("fs0:\\EFI\\BOOT\\GRUB.EFI\r")
    found = ram.expect(r"zera-guest: ready", timeout=240)
    ram.expect(guests.PROMPT, start=found.end())
    # The NFIT's range is an NVDIMM region with a namespace over the disk's bytes. (The pmem
    # block driver does not claim it: the range lies in memory the firmware reported reserved.)
    status, text = guests.run_command(
        ram, "cat /sys/bus/nd/devices/region0/resource /sys/bus/nd/devices/region0/size; "
             "ls /sys/bus/nd/devices")
    assert status == 0, text
    values = text.split()
    assert int(values[values.index("zera-status-$?") + 1], 16) == start, text
    assert int(values[values.index("zera-status-$?") + 2]) == len(written), text
    assert "namespace0.0" in values, text
    status, text = guests.run_command(
        ram, f"dd if=/dev/mem bs=8 skip={start // 8} count={len(written) // 8} 2>/dev/null"
             " | md5sum")
    assert status == 0 and hashlib.md5(written).hexdigest() in text, text


def shell_command(machine, command):
    """Runs a shell command; what it printed, without the terminal's sequences."""
    mark = machine.mark()
    machine.send(command + "\r")
    machine.expect(r"Shell> ", start=mark)
    machine.wait_quiet(0.3)
    return re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", machine.output[mark:])


@pytest.mark.parametrize("config", sorted(CONFIGS))
def test_the_driver_unloads_with_its_disks_and_the_next_boot_does_not_call_it(machine, config):
    ram = machine(config)
    create_reserved_disk(ram)
    continue_boot(ram)
    images = shell_command(ram, "dh -p LoadedImage")
    handle = re.search(r"\n\s*([0-9A-F]+): LoadedImage\(MemoryVolume\)", images)
    assert handle, images
    shell_command(ram, f"unload -n {handle.group(1)}")
    assert "RamDisk" not in shell_command(ram, "dh -p RamDisk")

    # Setup again: no form of the driver; and on to the shell, a boot that signals ready-to-boot.
    press(ram, "exit\r", r"F10=")
    press(ram, DOWN + ENTER, r"Devices List")
    assert "RAM Disk Configuration" not in ram.screen_text(), ram.screen_text()
    press(ram, ESC, r"Continue")
    mark = ram.mark()
    ram.send(DOWN * 4 + ENTER)  # to "Continue"
    ram.expect(r"Shell> ", start=mark)

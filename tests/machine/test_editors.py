"""edit and hexedit on the machine, through the serial terminal: keys go in as a terminal sends
them, the screens are judged as a terminal emulator draws them, and the saved bytes are read back
from the disk image once the machine is gone."""

import os
import subprocess
import time
import uuid

import pytest

from guests import SECTOR, _gpt

FIRST_SECTOR = 2048
DISK_MB = 40
PROMPT = r"FS0:\\> "
CONTROL_S = "\x13"
CONTROL_Q = "\x11"
RIGHT = "\x1b[C"
MTOOLS = dict(os.environ, MTOOLS_SKIP_CHECK="1")


def fat_disk(path, files):
    """A GPT disk with one FAT partition holding `files` (name: bytes); no loader, so the machine
    comes to the shell."""
    sectors = DISK_MB * 1024 * 1024 // SECTOR
    last = sectors - 34
    part = path.with_suffix(".part")
    with open(part, "wb") as f:
        f.truncate((last - FIRST_SECTOR + 1) * SECTOR)
    subprocess.run(["mkfs.fat", "-F", "16", str(part)], check=True, capture_output=True)
    for name, data in files.items():
        source = path.parent / name
        source.write_bytes(data)
        subprocess.run(["mcopy", "-i", str(part), str(source), f"::{name}"], check=True, env=MTOOLS)
    primary, backup = _gpt(sectors, FIRST_SECTOR, last, uuid.uuid4(), uuid.uuid4())
    with open(path, "wb") as disk:
        disk.truncate(sectors * SECTOR)
        disk.write(primary)
        disk.seek(FIRST_SECTOR * SECTOR)
        disk.write(part.read_bytes())
        disk.seek((sectors - 33) * SECTOR)
        disk.write(backup)
    part.unlink()
    return path


def file_on_disk(path, name):
    out = path.parent / f"read-{name}"
    subprocess.run(["mcopy", "-n", "-i", f"{path}@@{FIRST_SECTOR * SECTOR}", f"::{name}",
                    str(out)], check=True, env=MTOOLS)
    return out.read_bytes()


def wait_screen(machine, *texts, timeout=60):
    """Waits until the emulator's screen shows every text; returns the screen."""
    deadline = time.monotonic() + timeout
    while True:
        screen = machine.screen_text()
        if all(text in screen for text in texts):
            return screen
        if time.monotonic() > deadline:
            raise AssertionError(f"no {texts!r} on the screen:\n{screen}\n{machine.log_tail()}")
        time.sleep(0.1)


def type_keys(machine, keys):
    # One key at a time: the terminal polls its port, whose buffer is short.
    for key in keys:
        machine.send(key)
        time.sleep(0.05)


@pytest.mark.parametrize("config", ["x64", "ia32"])
def test_both_editors_save_what_was_typed(machine, tmp_path, config):
    disk = fat_disk(tmp_path / "disk.img", {"a.txt": b"a\r\nb\n", "b.bin": bytes([1, 2, 3])})
    booted = machine(config, disks=[disk])
    booted.expect(r"Shell> ", timeout=120)
    type_keys(booted, "fs0:\r")
    booted.expect(PROMPT)

    type_keys(booted, "edit a.txt\r")
    screen = wait_screen(booted, "UEFI EDIT a.txt", "3 Lines Read", "|INS|   Help: Ctrl-E")
    assert "ASCII" in screen.splitlines()[0]
    type_keys(booted, "Z" + CONTROL_S)
    wait_screen(booted, "File to Save: [a.txt]")
    type_keys(booted, "\r")
    wait_screen(booted, "3 Lines Written")
    mark = booted.mark()
    type_keys(booted, CONTROL_Q)
    booted.expect(PROMPT, start=mark)

    type_keys(booted, "hexedit b.bin\r")
    screen = wait_screen(booted, "UEFI HEXEDIT b.bin", "1 Lines Read")
    assert "00000000 01 02 03" in screen
    type_keys(booted, "41" + CONTROL_S)
    wait_screen(booted, "File to Save: [b.bin]")
    type_keys(booted, "\r")
    wait_screen(booted, "1 Lines Written")
    mark = booted.mark()
    type_keys(booted, CONTROL_Q)
    booted.expect(PROMPT, start=mark)
    booted.close()

    assert file_on_disk(disk, "a.txt") == b"Za\r\nb\n"
    assert file_on_disk(disk, "b.bin") == bytes([0x41, 2, 3])


@pytest.mark.parametrize("config", ["x64", "ia32"])
def test_the_hex_editor_writes_a_disk_block_and_reads_memory(machine, tmp_path, config):
    disk = fat_disk(tmp_path / "disk.img", {})
    booted = machine(config, disks=[disk])
    booted.expect(r"Shell> ", timeout=120)
    # blk0 is the FAT partition: its first block begins with a jump and the formatter's name,
    # which is free to change.
    type_keys(booted, "hexedit -d blk0 0 1\r")
    screen = wait_screen(booted, "UEFI HEXEDIT blk0", "Offset 0 | Size 1", "33 Lines Read")
    assert "00000000 EB 3C 90" in screen and "00000160 " in screen
    for _ in range(3):
        booted.send(RIGHT)
        time.sleep(0.05)
    type_keys(booted, "5A" + CONTROL_S)
    wait_screen(booted, "Dangerous to save disk/mem buffer. Save (Yes/No/Cancel) ?")
    mark = booted.mark()
    type_keys(booted, "y" + CONTROL_Q)
    booted.expect(r"Shell> ", start=mark)
    type_keys(booted, "hexedit -m 0x100000 0x20\r")
    wait_screen(booted, "UEFI HEXEDIT", "Offset 100000 | Size 20", "3 Lines Read")
    mark = booted.mark()
    type_keys(booted, CONTROL_Q)
    booted.expect(r"Shell> ", start=mark)
    booted.close()
    boot_sector = disk.read_bytes()[FIRST_SECTOR * SECTOR:(FIRST_SECTOR + 1) * SECTOR]
    assert boot_sector[:4] == b"\xEB\x3C\x90\x5A" and boot_sector[510:] == b"\x55\xAA"

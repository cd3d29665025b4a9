"""The shell's transcripts (tests/host/shell_app/transcripts) in QEMU on every configuration:
each file's volumes become FAT disks, the built-in shell starts Shell.efi from the first one with
the transcript's options, the session is typed over the serial line and the terminal's screen must
read as the file says. The test image adds the transcripts' test commands as dynamic commands."""

import os
import re
import subprocess
import time
from pathlib import Path

import pyte
import pytest

import transcript as transcripts
from qemu import BUILD, CONFIGS, ROOT, TEST_IMAGE

FOLDER = ROOT / "tests" / "host" / "shell_app" / "transcripts"
NAMES = sorted(path.name for path in FOLDER.glob("*.txt"))
COLUMNS, ROWS = 80, 25
START, END = "zera-session-start", "zera-session-end"
STEP_TIMEOUT = float(os.environ.get("ZERA_MACHINE_TIMEOUT", "60"))
MTOOLS = dict(os.environ, MTOOLS_SKIP_CHECK="1", MTOOLS_NO_VFAT="0")
VOLUMES = 2  # as on the host machine
QUIET = 0.1  # seconds without output after a key: the shell has taken it


def mtools(*command):
    return subprocess.run(command, check=True, env=MTOOLS, capture_output=True).stdout


def make_volume(path, files):
    """A FAT disk without a partition table, holding `files` as {path on the volume: bytes}. The
    tree is made on the host and copied whole, so that no name is taken as a pattern."""
    tree = path.with_name(path.name + ".tree")
    tree.mkdir()
    for name, data in files.items():
        target = tree.joinpath(*name.strip("\\").split("\\"))
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(data)
    with open(path, "wb") as disk:
        disk.truncate(16 * 1024 * 1024)
    subprocess.run(["mkfs.fat", "-F", "16", str(path)], check=True, capture_output=True)
    mtools("mcopy", "-s", "-i", str(path), *map(str, sorted(tree.iterdir())), "::/")


def read_file(disk, name):
    """A file of the disk's volume, found without regard to case, or None."""
    tree = disk.with_name(disk.name + ".after")
    if not tree.exists():
        tree.mkdir()
        mtools("mcopy", "-s", "-n", "-i", str(disk), "::/", str(tree))
    at = tree
    for part in name.strip("\\").split("\\"):
        found = [entry for entry in at.iterdir() if entry.name.lower() == part.lower()]
        if not found:
            return None
        at = found[0]
    return at.read_bytes()


def decoded(data):
    if data[:2] == b"\xff\xfe":
        return data[2:].decode("utf-16-le")
    return data.decode("latin-1")


def native_status(status, config):
    """A status of the transcripts (64-bit) as the processor's EFI_STATUS holds it: on IA32 the
    error bit is bit 31."""
    if config == "x64" or not status >> 63:
        return status
    return 1 << 31 | (status & 0x7FFFFFFF)


def native_screen(lines, config):
    """The screen with every 64-bit error status printed as this processor prints it."""
    def native(match):
        return f"0x{native_status(int(match.group(1), 16), config):X}"
    return [re.sub(r"0x([89A-F][0-9A-F]{15})\b", native, line) for line in lines]


class Session:
    """The screen over the serial output, from the row that the start mark printed on."""

    def __init__(self, shell):
        self.shell = shell
        self.screen = transcripts.RecordingScreen(COLUMNS, ROWS)
        self.stream = pyte.ByteStream(self.screen)
        self.fed = 0

    def rows(self):
        data = self.shell.output.encode("utf-8", errors="replace")
        self.stream.feed(data[self.fed:])
        self.fed = len(data)
        rows = self.screen.rows()
        if START not in rows:
            return None
        rows = rows[rows.index(START) + 1:]
        for index, row in enumerate(rows):
            if row.startswith(END):
                return rows[:index]
        return rows

    def finished(self):
        rows = self.screen.rows()
        return next((row for row in rows if row.startswith(END + " ")), None)

    def wait(self, condition, what, timeout=STEP_TIMEOUT):
        deadline = time.monotonic() + timeout
        while True:
            rows = self.rows()
            if rows is not None and condition(rows):
                return rows
            if time.monotonic() > deadline:
                shown = "\n".join(rows or [])
                raise AssertionError(f"the screen never showed {what}; it shows:\n{shown}\n"
                                     f"{self.shell.log_tail(10)}")
            time.sleep(0.05)


def type_keys(shell, keys):
    """Types one key at a time, as a person does: each once the shell has answered the one
    before (its output has stood still a moment). So a Ctrl-S is seen before the key after it,
    and a lone Esc is told from the start of a sequence."""
    for piece in transcripts.key_bytes(keys):
        shell.send(piece)
        shell.wait_quiet(QUIET)


def with_launch_in_history(script, launch):
    """A nested shell reads its lines through its parent's console file, so its history starts
    with the line that the built-in shell was given: F7 lists that one first."""
    screen = list(script.screen)
    for step in script.steps:
        if "{f7}" not in step.keys:
            continue
        at = step.rows
        entries = []
        while at < len(screen) and re.match(r"^ ?\d+\. ", screen[at]):
            entries.append(screen[at].split(". ", 1)[1])
            at += 1
        listed = [f"{number:2d}. {text}" for number, text in enumerate([launch] + entries, 1)]
        screen[step.rows:at] = listed
        for later in script.steps:
            if later.rows > step.rows:
                later.rows += 1
    script.screen = screen


@pytest.mark.parametrize("config", sorted(CONFIGS))
@pytest.mark.parametrize("name", NAMES)
def test_transcript_in_qemu(machine, config, name, tmp_path):
    session_text = (FOLDER / name).read_text()
    script = transcripts.parse(session_text)

    volumes = [{} for _ in range(VOLUMES)]
    for file in script.files:
        volumes[file.volume][file.path] = file.encoded()
    volumes[0]["\\Shell.efi"] = (BUILD / config / "modules" / "Shell.efi").read_bytes()
    # The session runs from a script of the built-in shell, between two marks; '@' keeps its own
    # lines off the screen.
    runner = "\r\n".join([f"@echo {START}", f"@fs0:\\Shell.efi {script.options}",
                          f"@echo {END} %lasterror%", ""])
    volumes[0]["\\zera-run.nsh"] = runner.encode()
    disks = []
    for index, files in enumerate(volumes):
        disks.append(tmp_path / f"fs{index}.img")
        make_volume(disks[-1], files)

    shell = machine(config, image=TEST_IMAGE, disks=disks)
    shell.expect(r"Shell> ")
    for alias, command in script.aliases:
        mark = shell.mark()
        shell.send(f"api alias {alias} \"{command}\"\r")
        shell.expect(r"alias 0x0\r\n", start=mark)
    launch = "fs0:\\zera-run.nsh"
    script.screen = native_screen(script.screen, config)
    with_launch_in_history(script, launch)
    shell.send(launch + "\r")

    session = Session(shell)
    expected_rows = transcripts.rows_of(script.screen, COLUMNS)
    for step in script.steps:
        ready = transcripts.rows_of(script.screen[:step.rows - 1], COLUMNS)
        ready += transcripts.rows_of([step.ready], COLUMNS)
        session.wait(lambda rows: rows == ready, f"{ready[-1]!r} as row {len(ready)}")
        type_keys(shell, step.keys)
    rows = session.wait(lambda rows: session.finished() is not None, "the end of the session")
    while rows and not rows[-1]:
        rows.pop()
    assert "\n".join(rows) == "\n".join(expected_rows)

    ended = session.finished().split()
    if script.status is not None:
        # "lasterror" keeps the low 32 bits of a program's status.
        assert int(ended[1], 16) == native_status(script.status, config) & 0xFFFFFFFF

    if any(kind != "variable" for kind, _, _ in script.checks):
        shell.qmp("stop")  # what the volume holds is read while the machine stands still
    for kind, name_, value in sorted(script.checks, key=lambda check: check[0] != "variable"):
        if kind == "variable":
            # A new shell reads the variables from the store, as the host's check does.
            mark = shell.mark()
            shell.send(f"fs0:\\Shell.efi -noversion -nostartup -nomap -exit api env {name_}\r")
            shell.expect(rf"(?:\n|\x1b\[\?25h){re.escape(value)}\r\n", start=mark)
            continue
        volume = int(name_[2:name_.index(":")])
        path = name_[name_.index(":") + 1:]
        data = read_file(disks[volume], path)
        if kind == "no-file":
            assert data is None, name_
        else:
            assert data is not None, name_
            assert decoded(data) == value.replace("\\r\\n", "\r\n"), name_

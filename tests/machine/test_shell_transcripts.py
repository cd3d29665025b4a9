"""The shell's transcripts in QEMU: those of its core (tests/host/shell_app/transcripts) on every
configuration, those of its commands (tests/host/shell_commands/transcripts) and those of the
diagnostics on QEMU's own machine (tests/machine/transcripts) on both processors.
Each file's volumes become FAT disks, the built-in shell starts Shell.efi from the first one with
the transcript's options, the session is typed over the serial line and the terminal's screen must
read as the file says. The test image adds the transcripts' test commands as dynamic commands, and
a host program named in a file becomes the module of the same kind."""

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
COMMANDS_FOLDER = ROOT / "tests" / "host" / "shell_commands" / "transcripts"
MACHINE_FOLDER = ROOT / "tests" / "machine" / "transcripts"
# Transcripts of the host machine's own devices, which a QEMU machine does not have: the
# driver-model commands list that machine's handles by number and its drivers, map its volumes'
# paths (test_shell_commands.py runs these commands in QEMU instead).
HOST_ONLY = {"drivers.txt": "the host's handles and drivers", "map.txt": "the host's volumes",
             "environment.txt": "reset, which the host only records",
             "bcfg.txt": "a store without boot options"}
CASES = [pytest.param(FOLDER / path.name, config, id=f"{path.stem}-{config}")
         for path in sorted(FOLDER.glob("*.txt")) for config in sorted(CONFIGS)]
CASES += [pytest.param(COMMANDS_FOLDER / path.name, config, id=f"commands-{path.stem}-{config}")
          for path in sorted(COMMANDS_FOLDER.glob("*.txt")) if path.name not in HOST_ONLY
          for config in ("x64", "ia32")]
CASES += [pytest.param(MACHINE_FOLDER / path.name, config, id=f"machine-{path.stem}-{config}")
          for path in sorted(MACHINE_FOLDER.glob("*.txt")) for config in ("x64", "ia32")]
# The modules that stand for the host machine's programs (tests/host/shell_machine/host_images.h).
HOST_PROGRAMS = {"test-driver": "TestDriver.efi", "test-app": "TestShellApplication.efi"}
HOST_PROGRAM_MARK = "ZERA-HOST-IMAGE:"
# A file that holds this mark and a program's name becomes a PCI option ROM with that module in
# one compressed EFI image (machine transcripts only).
OPTION_ROM_MARK = "ZERA-OPTION-ROM:"
MACHINE_TYPES = {"x64": 0x8664, "ia32": 0x014C, "ia32-smm": 0x014C}
# The host machine's clock starts at this moment, and its volumes stamp files with the second
# time; QEMU's clock is set to the one that the transcript looks at as the machine starts.
HOST_CLOCK = "2026-12-21T10:05:00"
HOST_FILE_TIME = "2025-01-01T12:00:00"
READS_CLOCK = {"clock.txt", "parse.txt"}
CLOCK = re.compile(r"\b(\d\d:\d\d):\d\d\b")
COLUMNS, ROWS = 80, 25
START, END = "zera-session-start", "zera-session-end"
STEP_TIMEOUT = float(os.environ.get("ZERA_MACHINE_TIMEOUT", "60"))
MTOOLS = dict(os.environ, MTOOLS_SKIP_CHECK="1", MTOOLS_NO_VFAT="0")
VOLUMES = 2  # as on the host machine
QUIET = 0.1  # seconds without output after a key: the shell has taken it


def mtools(*command):
    return subprocess.run(command, check=True, env=MTOOLS, capture_output=True).stdout


def make_volume(path, files, host_like=False):
    """A FAT disk without a partition table, holding `files` as {path on the volume: bytes}. The
    tree is made on the host and copied whole, so that no name is taken as a pattern. A host-like
    volume is made as the host machine's are (FAT12, 2 MiB, label TESTVOL) and its files carry the
    host volumes' time stamp."""
    tree = path.with_name(path.name + ".tree")
    tree.mkdir()
    for name, data in files.items():
        target = tree.joinpath(*name.strip("\\").split("\\"))
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(data)
    if host_like:
        subprocess.run(["mkfs.fat", "-F", "12", "-n", "TESTVOL", "-C", str(path), "2048"],
                       check=True, capture_output=True)
    else:
        with open(path, "wb") as disk:
            disk.truncate(16 * 1024 * 1024)
        subprocess.run(["mkfs.fat", "-F", "16", str(path)], check=True, capture_output=True)
    if not files:
        return
    stamp = time.mktime(time.strptime(HOST_FILE_TIME, "%Y-%m-%dT%H:%M:%S"))
    for entry in tree.rglob("*"):
        os.utime(entry, (stamp, stamp))
    env = dict(MTOOLS, SOURCE_DATE_EPOCH=str(int(stamp)))
    if not host_like:
        subprocess.run(["mcopy", "-s", "-m", "-i", str(path), *map(str, sorted(tree.iterdir())),
                        "::/"], check=True, env=env, capture_output=True)
        return
    # Entries go in in the order the transcript names them, as the host machine writes them, so
    # that directories list in the same order.
    order = {}
    for name in files:
        parts = name.strip("\\").split("\\")
        for depth in range(1, len(parts) + 1):
            order.setdefault(tuple(parts[:depth]), len(order))
    copy_in_order(path, tree, (), order, env)


def copy_in_order(image, tree, parts, order, env):
    children = sorted((entry for entry in tree.joinpath(*parts).iterdir()),
                      key=lambda entry: order[parts + (entry.name,)])
    target = "::/" + "/".join(parts)
    for entry in children:
        if entry.is_dir() and not any(mark in entry.name for mark in "[]*?"):
            subprocess.run(["mmd", "-i", str(image), f"{target.rstrip('/')}/{entry.name}"],
                           check=True, env=env, capture_output=True)
            copy_in_order(image, tree, parts + (entry.name,), order, env)
        else:
            # mtools reads a target with wild-card marks as a pattern, so such a directory goes in
            # whole.
            subprocess.run(["mcopy", "-s", "-m", "-i", str(image), str(entry), target],
                           check=True, env=env, capture_output=True)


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


def compressed(data):
    """`data` in the UEFI compression format, each byte a literal of an 8-bit code: a valid
    stream that any decoder of the format expands, though it saves nothing. Each block names a
    single code-length symbol (length 8) for the 256 literals and a single distance symbol."""
    bits = []

    def put(value, count):
        bits.extend((value >> shift) & 1 for shift in range(count - 1, -1, -1))

    for at in range(0, len(data), 0xFFFF):
        block = data[at:at + 0xFFFF]
        put(len(block), 16)
        put(0, 5)
        put(8 + 2, 5)  # the code-length set: every length is 8
        put(256, 9)  # the main set: 256 lengths, each coded in no bits
        put(0, 4)
        put(0, 4)  # the distance set: never used
        for byte in block:
            put(byte, 8)  # canonical codes of equal length are the symbols themselves
    bits.extend([0] * (-len(bits) % 8 + 32))
    stream = bytes(int("".join(map(str, bits[i:i + 8])), 2) for i in range(0, len(bits), 8))
    return len(stream).to_bytes(4, "little") + len(data).to_bytes(4, "little") + stream


def option_rom(driver, machine_type):
    """A PCI expansion ROM of one EFI boot-service driver image, compressed."""
    payload = compressed(driver)
    units = (0x40 + len(payload) + 511) // 512
    rom = bytearray(units * 512)
    rom[0:2] = (0xAA55).to_bytes(2, "little")
    rom[2:4] = units.to_bytes(2, "little")
    rom[4:8] = (0x0EF1).to_bytes(4, "little")
    rom[8:10] = (11).to_bytes(2, "little")  # boot-service driver
    rom[10:12] = machine_type.to_bytes(2, "little")
    rom[12:14] = (1).to_bytes(2, "little")  # compressed
    rom[0x16:0x18] = (0x40).to_bytes(2, "little")
    rom[0x18:0x1A] = (0x1C).to_bytes(2, "little")
    pcir = 0x1C
    rom[pcir:pcir + 4] = b"PCIR"
    rom[pcir + 4:pcir + 8] = (0x1AF4).to_bytes(2, "little") + (0x1000).to_bytes(2, "little")
    rom[pcir + 0x0A:pcir + 0x0C] = (0x18).to_bytes(2, "little")
    rom[pcir + 0x10:pcir + 0x12] = units.to_bytes(2, "little")
    rom[pcir + 0x14] = 3  # EFI image
    rom[pcir + 0x15] = 0x80  # the last image
    rom[0x40:0x40 + len(payload)] = payload
    return bytes(rom)


def file_bytes(file, config):
    """A file of the transcript as the disk holds it: a host program becomes its module, or an
    option ROM holding it."""
    for mark in (HOST_PROGRAM_MARK, OPTION_ROM_MARK):
        if file.text.startswith(mark):
            program = file.text[len(mark):].strip()
            module = (BUILD / config / "modules" / HOST_PROGRAMS[program]).read_bytes()
            return module if mark == HOST_PROGRAM_MARK else option_rom(module,
                                                                      MACHINE_TYPES[config])
    return file.encoded()


def without_seconds(rows):
    """The clock goes on while the session is typed: times are compared to the minute."""
    return [CLOCK.sub(r"\1:--", row) for row in rows]


@pytest.mark.parametrize("path, config", CASES)
def test_transcript_in_qemu(machine, path, config, tmp_path):
    session_text = path.read_text()
    script = transcripts.parse(session_text)

    # A command's transcript looks at its volumes as a whole, so they are made as the host's and
    # the shell and its runner stand on a third one.
    commands = path.parent != FOLDER
    volumes = [{} for _ in range(VOLUMES + commands)]
    for file in script.files:
        volumes[file.volume][file.path] = file_bytes(file, config)
    own = VOLUMES if commands else 0
    volumes[own]["\\Shell.efi"] = (BUILD / config / "modules" / "Shell.efi").read_bytes()
    # The session runs from a script of the built-in shell, between two marks; '@' keeps its own
    # lines off the screen.
    runner = "\r\n".join([f"@echo {START}", f"@fs{own}:\\Shell.efi {script.options}",
                          f"@echo {END} %lasterror%", ""])
    volumes[own]["\\zera-run.nsh"] = runner.encode()
    disks = []
    for index, files in enumerate(volumes):
        disks.append(tmp_path / f"fs{index}.img")
        make_volume(disks[-1], files, host_like=commands and index < VOLUMES)

    clock = HOST_CLOCK if not commands or path.name in READS_CLOCK else HOST_FILE_TIME
    shell = machine(config, image=TEST_IMAGE, disks=disks, extra=("-rtc", f"base={clock}"))
    shell.expect(r"Shell> ")
    for alias, command in script.aliases:
        mark = shell.mark()
        shell.send(f"api alias {alias} \"{command}\"\r")
        shell.expect(r"alias 0x0\r\n", start=mark)
    launch = f"fs{own}:\\zera-run.nsh"
    script.screen = native_screen(script.screen, config)
    with_launch_in_history(script, launch)
    shell.send(launch + "\r")

    session = Session(shell)
    expected_rows = transcripts.rows_of(script.screen, COLUMNS)
    for step in script.steps:
        ready = transcripts.rows_of(script.screen[:step.rows - 1], COLUMNS)
        ready += transcripts.rows_of([step.ready], COLUMNS)
        ready = without_seconds(ready)
        session.wait(lambda rows: transcripts.rows_match(ready, without_seconds(rows)),
                     f"{ready[-1]!r} as row {len(ready)}")
        type_keys(shell, step.keys)
    rows = session.wait(lambda rows: session.finished() is not None, "the end of the session")
    while rows and not rows[-1]:
        rows.pop()
    rows, expected_rows = without_seconds(rows), without_seconds(expected_rows)
    if not transcripts.rows_match(expected_rows, rows):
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
            shell.send(f"fs{own}:\\Shell.efi -noversion -nostartup -nomap -exit api env {name_}\r")
            shell.expect(rf"(?:\n|\x1b\[\?25h){re.escape(value)}\r\n", start=mark)
            continue
        volume = int(name_[2:name_.index(":")])
        path = name_[name_.index(":") + 1:]
        data = read_file(disks[volume], path)
        if kind == "no-file":
            assert data is None, name_
        else:
            assert data is not None, name_
            assert decoded(data) == value.replace("\\r", "\r").replace("\\n", "\n"), name_

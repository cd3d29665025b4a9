"""What the shell changes lasts or comes back: an option that bcfg adds boots after a restart,
and reconnect -r brings the console and the volumes back. Both processors."""

import re
import subprocess

import pytest

from qemu import BUILD

MTOOLS_ENV = {"MTOOLS_SKIP_CHECK": "1", "PATH": "/usr/bin:/bin"}


def disk_with(path, files):
    """A FAT16 disk without a partition table that holds `files` ({name in the root: bytes})."""
    with open(path, "wb") as disk:
        disk.truncate(16 * 1024 * 1024)
    subprocess.run(["mkfs.fat", "-F", "16", str(path)], check=True, capture_output=True)
    for name, data in files.items():
        source = path.with_name(name)
        source.write_bytes(data)
        subprocess.run(["mcopy", "-i", str(path), str(source), f"::/{name}"], check=True,
                       env=MTOOLS_ENV, capture_output=True)
    return path


def typed_out(text):
    """A pattern for text that type writes character by character, each with its colour."""
    return "(?:\x1b\\[[0-9;]*m)*".join(re.escape(character) for character in text)


def line(shell, text, answer):
    mark = shell.mark()
    shell.send(text + "\r")
    shell.expect(answer, start=mark)
    shell.expect(r"> ", start=mark)


@pytest.mark.parametrize("config", ["x64", "ia32"])
def test_an_option_added_by_bcfg_boots_after_a_restart(machine, config, tmp_path):
    loader = (BUILD / config / "modules" / "TestLoader.efi").read_bytes()
    disk = disk_with(tmp_path / "disk.img", {"loader.efi": loader})
    vars_file = tmp_path / "vars.rom"
    shell = machine(config, disks=[disk], vars_file=vars_file)
    shell.expect(r"Shell> ")
    line(shell, r'bcfg boot add 0 fs0:\loader.efi "Test loader"', r"Add Boot[0-9A-F]{4} as 0")
    line(shell, "bcfg boot dump", r"Variable: .*Boot[0-9A-F]{4}.*\r\n  Desc    - Test loader\r\n")
    mark = shell.mark()
    shell.send("reset\r")
    assert shell.wait_exit() == 0  # the machine runs with -no-reboot: a restart ends QEMU
    assert "zera-test-loader" not in shell.output[mark:]

    again = machine(config, disks=[disk], vars_file=vars_file)
    again.expect(r"zera-test-loader started\r\n")


@pytest.mark.parametrize("config", ["x64", "ia32"])
def test_reconnect_r_brings_the_console_and_the_volumes_back(machine, config, tmp_path):
    disk = disk_with(tmp_path / "disk.img", {"marker.txt": b"still here\r\n"})
    shell = machine(config, disks=[disk])
    shell.expect(r"Shell> ")
    line(shell, r"type fs0:\marker.txt", typed_out("still here"))
    mark = shell.mark()
    shell.send("reconnect -r\r")
    shell.expect(r"Shell> ", start=mark)
    # The console answers again, and the volume is found once the mappings are made anew.
    line(shell, "echo back", r"\r\nback\r\n")
    line(shell, "map -r", r"FS0:")
    line(shell, r"type fs0:\marker.txt", typed_out("still here"))

"""TPM detection on the machine, with swtpm as the TPM: a TPM 2.0 on tpm-tis and on tpm-crb and a
TPM 1.2 on tpm-tis are each told apart, GRUB still boots Linux with a TPM 2.0, and without a TPM
the boot says so and goes on. The "TCG2 Configuration" form shows what was found and queues a
physical-presence request in the area QEMU offers for it."""

import re
import subprocess
import time

import pytest

import guests
from test_setup_maintenance import ENTER, choose, leave, open_setup, select, wait_screen

CONFIG = "ia32-smm"
FOUND = r"TPM: ([\w.]+), interface (\d+)\r?\n"


@pytest.fixture
def swtpm(tmp_path):
    """Starts swtpm on a socket in a temporary folder; ends it by its process id."""
    started = []

    def start(version):
        state = tmp_path / f"state-{version}"
        state.mkdir()
        socket = tmp_path / f"swtpm-{version}.sock"
        command = ["swtpm", "socket", "--tpmstate", f"dir={state}",
                   "--ctrl", f"type=unixio,path={socket}", "--flags", "startup-clear"]
        if version == "2.0":
            command.append("--tpm2")
        process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        started.append(process)
        for _ in range(100):
            if socket.exists():
                break
            time.sleep(0.05)
        return socket

    yield start
    for process in started:
        process.terminate()
        process.wait(timeout=10)


def tpm_options(socket, device):
    return ["-chardev", f"socket,id=chrtpm,path={socket}",
            "-tpmdev", "emulator,id=tpm0,chardev=chrtpm", "-device", f"{device},tpmdev=tpm0"]


@pytest.mark.parametrize("version,device,found,interface", [
    ("2.0", "tpm-tis", "2.0", 1),
    ("2.0", "tpm-crb", "2.0", 2),
    ("1.2", "tpm-tis", "1.2", 0),
])
def test_each_tpm_is_told_apart(machine, swtpm, version, device, found, interface):
    socket = swtpm(version)
    booted = machine(CONFIG, extra=tpm_options(socket, device))
    match = booted.expect(FOUND)
    assert (match.group(1).decode(), int(match.group(2))) == (found, interface)
    booted.expect(r"Shell>")


def test_without_a_tpm_the_boot_goes_on(machine):
    booted = machine(CONFIG)
    match = booted.expect(FOUND)
    assert (match.group(1).decode(), int(match.group(2))) == ("none", 3)
    booted.expect(r"Shell>")


@pytest.mark.parametrize("device", ["tpm-tis", "tpm-crb"])
def test_grub_boots_linux_with_a_tpm(machine, swtpm, tmp_path, device):
    disk = guests.make_disk(tmp_path / "guest.img", guests.ARCH_OF_CONFIG[CONFIG])
    booted = machine(CONFIG, memory_mb=512, disks=[disk], extra=tpm_options(swtpm("2.0"), device))
    booted.expect(FOUND)
    booted.expect(r"zera-guest: ready", timeout=240)
    booted.expect(guests.PROMPT)


# The physical-presence area QEMU offers: the pending request and its parameter.
PP_REQUEST = 0xFED45000 + 265
PP_PARAMETER = 0xFED45000 + 269


def memory_word(booted, address):
    """A little-endian word of MMIO, read byte by byte: the area's words are not aligned."""
    word = 0
    for at in range(4):
        mark = booted.mark()
        booted.send(f"mm {address + at:X} -mmio -w 1 -n\r")
        value = booted.expect(rb"0x[0-9A-F]{16} : (?:\x1b\[[0-9;]*m)*0x([0-9A-F]+)",
                              start=mark).group(1)
        booted.expect(r"Shell> ", start=mark)
        word |= int(value, 16) << (8 * at)
    return word


def open_tcg2_form(booted):
    open_setup(booted)
    choose(booted, "Device Manager", "Devices List")
    return choose(booted, "TCG2 Configuration", "Attempt TPM Device")


@pytest.mark.parametrize("device,interface", [("tpm-tis", "PTP FIFO"), ("tpm-crb", "PTP CRB")])
def test_the_form_shows_a_tpm_2_and_queues_a_request_in_qemus_area(machine, swtpm, device,
                                                                  interface):
    booted = machine(CONFIG, extra=tpm_options(swtpm("2.0"), device))
    booted.expect(FOUND)
    booted.expect(r"Shell> ")
    assert memory_word(booted, PP_REQUEST) == 0
    screen = open_tcg2_form(booted)
    assert re.search(r"Current TPM Device\s+TPM 2\.0", screen), screen
    # The prompt wraps: "Current TPM Device" and its value, then "Interface".
    assert re.search(rf"Current TPM Device\s+{interface}\s+Interface", screen), screen
    assert re.search(r"TPM2 ACPI HID\s+[A-Z]{3,4}\d{4}", screen), screen

    select(booted, "TPM2 Operation")
    booted.send(ENTER)
    select(booted, "Clear", background="cyan")
    booted.send(ENTER)
    wait_screen(booted, "<Clear>")
    # The banks the TPM has are offered; swtpm has SHA-256.
    select(booted, "PCR Bank: SHA256")
    back = leave(booted, "Devices List")
    if "Changes have not saved" in back:
        booted.send("N")
    for _ in range(3):
        screen = booted.screen_text()
        if "Continue" in screen and "Device Manager" in screen:
            break
        leave(booted, "")
    select(booted, "Continue")
    mark = booted.mark()
    booted.send(ENTER)
    booted.expect(r"Shell> ", start=mark)
    assert memory_word(booted, PP_REQUEST) == 5
    assert memory_word(booted, PP_PARAMETER) == 0


@pytest.mark.parametrize("version,shown", [(None, "Not Found"), ("1.2", "TPM 1.2")])
def test_without_a_tpm_2_the_form_shows_only_the_device(machine, swtpm, version, shown):
    extra = tpm_options(swtpm(version), "tpm-tis") if version else []
    booted = machine(CONFIG, extra=extra)
    booted.expect(FOUND)
    screen = open_tcg2_form(booted)
    assert re.search(rf"Current TPM Device\s+{re.escape(shown)}", screen), screen
    assert "TPM2 Operation" not in screen, screen

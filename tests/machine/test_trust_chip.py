"""TPM detection on the machine, with swtpm as the TPM: a TPM 2.0 on tpm-tis and on tpm-crb and a
TPM 1.2 on tpm-tis are each told apart, GRUB still boots Linux with a TPM 2.0, and without a TPM
the boot says so and goes on."""

import subprocess
import time

import pytest

import guests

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

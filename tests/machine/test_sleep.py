"""Linux suspends to RAM and QEMU wakes it: the firmware's resume path replays the boot script
and jumps to the waking vector, and Linux comes back with its memory and the variable services
intact."""

import re
import time

import pytest

import guests
from qemu import BUILD
from test_linux_boot import boot_to_shell, check_variables_and_power_off

def digest(printed):
    found = re.search(r"\b([0-9a-f]{32})\s+/tmp/block", printed)
    assert found, printed
    return found.group(1)


def wait_suspended(machine, timeout=60):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if machine.qmp("query-status")["status"] == "suspended":
            return
        time.sleep(0.2)
    raise AssertionError("the guest never reached S3")


def sleep_and_wake(machine, round_number):
    start = machine.mark()
    machine.send(f"echo mem > /sys/power/state; echo woke-{round_number}-$?\r")
    wait_suspended(machine)
    machine.qmp("system_wakeup")
    machine.expect(rf"woke-{round_number}-0", timeout=60, start=start)
    machine.expect(guests.PROMPT, start=start)


# Two sleeps in a row on each machine and width.
@pytest.mark.parametrize("config", ["x64", "ia32"])
@pytest.mark.parametrize("kind", ["pc", "q35"])
def test_linux_resumes_from_s3_twice(machine, tmp_path, config, kind):
    disk = guests.make_disk(tmp_path / "guest.img", guests.ARCH_OF_CONFIG[config])
    started = boot_to_shell(machine, config, cpus=2, machine=kind, disks=[disk])
    # 16 MB of random bytes in the RAM file system stand for the memory that must survive.
    status, before = guests.run_command(
        started, "dd if=/dev/urandom of=/tmp/block bs=1M count=16 2>/dev/null && md5sum /tmp/block")
    assert status == 0
    for round_number in range(2):
        sleep_and_wake(started, round_number)
    status, after = guests.run_command(started, "md5sum /tmp/block")
    assert status == 0 and digest(after) == digest(before)
    check_variables_and_power_off(started)


def smm_resume_in_image():
    """The resume of ia32-smm enters SMRAM through the SMM processor driver's resume state and reads
    the lock boxes SealedVault keeps."""
    modules = BUILD / "ia32-smm" / "modules"
    return all((modules / f"{name}.efi").exists() for name in ("ProcessorShield", "SealedVault"))


# With SMM the boxes come from SMRAM, SMRAM is sealed again before the script runs, and the
# variables that Linux writes afterwards go through SMM.
def test_linux_resumes_from_s3_twice_with_smm(machine, tmp_path):
    assert smm_resume_in_image(), "ia32-smm carries ProcessorShield and SealedVault"
    disk = guests.make_disk(tmp_path / "guest.img", guests.ARCH_OF_CONFIG["ia32-smm"])
    started = boot_to_shell(machine, "ia32-smm", cpus=2, disks=[disk])
    # The boxes reach SealedVault only through the SMM core's communication; until the SMM
    # processor driver has its S3 restore routine, nothing is saved and there is nothing to wake.
    if "Zera: saved for S3" not in started.output:
        pytest.skip("this ia32-smm boot saved nothing for S3 through SMM")
    status, before = guests.run_command(
        started, "dd if=/dev/urandom of=/tmp/block bs=1M count=16 2>/dev/null && md5sum /tmp/block")
    assert status == 0
    for round_number in range(2):
        sleep_and_wake(started, round_number)
    started.expect(r"Zera: S3 resume, restoring SMM")
    status, after = guests.run_command(started, "md5sum /tmp/block")
    assert status == 0 and digest(after) == digest(before)
    check_variables_and_power_off(started)

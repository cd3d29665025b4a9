"""Linux suspends to RAM and QEMU wakes it: the firmware's resume path replays the boot script
and jumps to the waking vector, and Linux comes back with its memory and the variable services
intact."""

import time

import pytest

import guests
from test_linux_boot import boot_to_shell, check_variables_and_power_off

MARKER = "zera-sleep-marker-5d1c"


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


@pytest.mark.parametrize("config, kind, sleeps", [("x64", "pc", 2), ("ia32", "q35", 1),
                                                  ("x64", "q35", 1)])
def test_linux_resumes_from_s3(machine, tmp_path, config, kind, sleeps):
    disk = guests.make_disk(tmp_path / "guest.img", guests.ARCH_OF_CONFIG[config])
    started = boot_to_shell(machine, config, cpus=2, machine=kind, disks=[disk])
    status, _ = guests.run_command(started, f"echo {MARKER} > /tmp/marker")
    assert status == 0
    for round_number in range(sleeps):
        sleep_and_wake(started, round_number)
    status, text = guests.run_command(started, "cat /tmp/marker")
    assert status == 0 and MARKER in text
    check_variables_and_power_off(started)

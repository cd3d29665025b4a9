"""Processor hot-add on ia32-smm, under both emulators (their save-state maps differ): Linux on a
machine started with one of four possible processors takes one added with `device_add`, the
firmware's hot-add SMI relocates it and parks it, Linux brings it online, and a variable written
from that processor (every write is an SMI raised there) reads back. After an S3 resume, which
moves every SMBASE again and restores every processor, the added one included, the added processor
still writes variables, and one more processor can be added."""

import time

import pytest

import guests
from test_sleep import sleep_and_wake

CONFIG = "ia32-smm"
GUID = "5b0e3c71-2a9f-4d84-b6e1-8c7d2f4a9e06"


def add_processor(machine, number):
    """Plugs the first free processor of the emulator and brings it online as cpu`number`."""
    free = [slot for slot in machine.qmp("query-hotpluggable-cpus") if "qom-path" not in slot]
    machine.qmp("device_add", driver=free[-1]["type"], id=f"added{number}", **free[-1]["props"])
    # Linux hears of it through ACPI, whose scan raises the hot-add SMI, and adds it offline.
    for _ in range(60):
        status, _ = guests.run_command(
            machine, f"test -e /sys/devices/system/cpu/cpu{number}/online")
        if status == 0:
            break
        time.sleep(1)
    else:
        pytest.fail("Linux did not add the processor:\n" + machine.log_tail())
    status, _ = guests.run_command(machine, f"echo 1 > /sys/devices/system/cpu/cpu{number}/online")
    assert status == 0


def write_from(machine, number, name):
    """Writes a new variable from cpu`number` and reads it back there and on cpu0. (Linux makes the
    file of a variable it does not know immutable once created, so each write names a new one.)"""
    path = f"/sys/firmware/efi/efivars/{name}-{GUID}"
    mask = 1 << number
    status, _ = guests.run_command(
        machine, f"taskset {mask} sh -c \"printf '\\007\\000\\000\\000cpu{number}' > {path}\"")
    assert status == 0
    status, text = guests.run_command(machine, f"taskset {mask} od -An -c {path}")
    assert status == 0 and f"c   p   u   {number}" in text
    status, _ = guests.run_command(machine, f"taskset 1 od -An -c {path}")
    assert status == 0


@pytest.mark.parametrize("qemu", ["qemu-system-x86_64", "qemu-system-i386"])
def test_linux_takes_a_hot_added_processor_and_writes_variables_from_it(machine, tmp_path, qemu):
    disk = guests.make_disk(tmp_path / "guest.img", guests.ARCH_OF_CONFIG[CONFIG])
    started = machine(CONFIG, qemu=qemu, cpus="1,maxcpus=4", memory_mb=512, disks=[disk])
    found = started.expect(r"zera-guest: ready, (\d+) processors", timeout=240)
    assert int(found.group(1)) == 1
    started.expect(guests.PROMPT, start=found.end())
    # Kernel messages (the clock watchdog's under software emulation) would come between a
    # command's status and the prompt.
    status, _ = guests.run_command(started, "echo 1 > /proc/sys/kernel/printk")
    assert status == 0

    add_processor(started, 1)
    status, text = guests.run_command(started, "cat /sys/devices/system/cpu/online")
    assert status == 0 and "0-1" in text
    write_from(started, 1, "ZeraHotAddTest")

    mark = started.mark()
    sleep_and_wake(started, 0)
    started.expect(r"Zera: S3 resume, restoring SMM", start=mark)
    # The processor data was taken with one processor; the added one is restored too.
    started.expect(r"Zera: S3 resume, processors restored: 2\b", start=mark)
    write_from(started, 1, "ZeraHotAddResumed")
    add_processor(started, 2)
    write_from(started, 2, "ZeraHotAddAfterResume")

    started.send("poweroff -f\r")
    started.expect(r"reboot: Power down")
    assert started.wait_exit() == 0

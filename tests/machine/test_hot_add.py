"""Processor hot-add on ia32-smm, under both emulators (their save-state maps differ): Linux on a
machine started with one of four possible processors takes one added with `device_add`, the
firmware's hot-add SMI relocates it and parks it, Linux brings it online, and a variable written
from that processor (every write is an SMI raised there) reads back."""

import time

import pytest

import guests

CONFIG = "ia32-smm"
VARIABLE = "ZeraHotAddTest-5b0e3c71-2a9f-4d84-b6e1-8c7d2f4a9e06"


@pytest.mark.parametrize("qemu", ["qemu-system-x86_64", "qemu-system-i386"])
def test_linux_takes_a_hot_added_processor_and_writes_variables_from_it(machine, tmp_path, qemu):
    disk = guests.make_disk(tmp_path / "guest.img", guests.ARCH_OF_CONFIG[CONFIG])
    started = machine(CONFIG, qemu=qemu, cpus="1,maxcpus=4", memory_mb=512, disks=[disk])
    found = started.expect(r"zera-guest: ready, (\d+) processors", timeout=240)
    assert int(found.group(1)) == 1
    started.expect(guests.PROMPT, start=found.end())

    # The first place the emulator has for another processor.
    free = [slot for slot in started.qmp("query-hotpluggable-cpus") if "qom-path" not in slot]
    started.qmp("device_add", driver=free[-1]["type"], id="added", **free[-1]["props"])
    # Linux hears of it through ACPI, whose scan raises the hot-add SMI, and adds it offline.
    for _ in range(60):
        status, _ = guests.run_command(started, "test -e /sys/devices/system/cpu/cpu1/online")
        if status == 0:
            break
        time.sleep(1)
    else:
        pytest.fail("Linux did not add the processor:\n" + started.log_tail())
    status, _ = guests.run_command(started, "echo 1 > /sys/devices/system/cpu/cpu1/online")
    assert status == 0
    status, text = guests.run_command(started, "cat /sys/devices/system/cpu/online")
    assert status == 0 and "0-1" in text

    path = f"/sys/firmware/efi/efivars/{VARIABLE}"
    status, _ = guests.run_command(
        started, f"taskset 2 sh -c \"printf '\\007\\000\\000\\000cpu1' > {path}\"")
    assert status == 0
    status, text = guests.run_command(started, f"taskset 2 od -An -c {path}")
    assert status == 0 and "c   p   u   1" in text
    status, _ = guests.run_command(started, f"taskset 1 od -An -c {path}")
    assert status == 0
    started.send("poweroff -f\r")
    started.expect(r"reboot: Power down")
    assert started.wait_exit() == 0

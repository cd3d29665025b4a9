"""Linux suspends to RAM and QEMU wakes it: the firmware's resume path replays the boot script
and jumps to the waking vector, and Linux comes back with its memory and the variable services
intact."""

import re
import struct
import time

import pytest

import guests
from qemu import TEST_IMAGE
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


# A waking vector in the FACS's 64-bit field alone, without the flags of a 64-bit wake: ACPI has
# it entered in 32-bit protected mode with paging off, which the 64-bit build must leave long
# mode for.
@pytest.mark.parametrize("config", ["x64", "ia32"])
def test_a_wide_waking_vector_is_entered_with_paging_off(machine, config):
    booted = machine(config, image=TEST_IMAGE,
                     extra=["-fw_cfg", "name=opt/zera/wake-wide,string=1"])
    booted.expect(r"Zera test: sleeping with the wide vector at", timeout=120)
    wait_suspended(booted)
    mark = booted.mark()
    booted.qmp("system_wakeup")
    booted.expect(r"Zera test: woke at the wide vector with paging (\w+)", start=mark)
    assert "woke at the wide vector with paging off" in booted.output


HOST_BRIDGE_CONFIG = "/sys/bus/pci/devices/0000:00:00.0/config"


def host_bridge_bytes(machine, offset, count):
    status, text = guests.run_command(
        machine, f"od -An -tx1 -j {offset} -N {count} {HOST_BRIDGE_CONFIG}")
    assert status == 0, text
    found = re.findall(r"^\s*((?:[0-9a-f]{2}\s*)+)$", text, re.MULTILINE)
    assert found, text
    return bytes.fromhex("".join(found[-1].split()))


def check_smram_sealed(machine):
    """SMRAM shows closed and locked, stays closed when Linux clears the closed bit, and reads as all
    ones although the first word of TSEG holds the resume state's signature."""
    smram, extended = host_bridge_bytes(machine, 0x9D, 2)
    assert smram & 0x10 and extended & 0x01, (hex(smram), hex(extended))
    status, _ = guests.run_command(
        machine, f"printf '\\{extended & 0xFE:03o}' | "
                 f"dd of={HOST_BRIDGE_CONFIG} bs=1 seek={0x9E} conv=notrunc")
    assert status == 0
    assert host_bridge_bytes(machine, 0x9E, 1)[0] == extended
    tseg = int.from_bytes(host_bridge_bytes(machine, 0xAC, 4), "little") & 0xFFF00000
    status, text = guests.run_command(machine, f"devmem {tseg:#x} 32")
    assert status == 0 and "0xFFFFFFFF" in text, text


def mtrrs(machine):
    """The MTRRs as Linux reads them on each processor in turn, and how often Linux found that
    processors disagreed on them."""
    status, text = guests.run_command(
        machine, "for c in $(seq 0 $(($(grep -c ^processor /proc/cpuinfo) - 1))); "
                 "do taskset $((1 << c)) cat /proc/mtrr 2>/dev/null; done; "
                 "dmesg | grep -c 'mtrr: your CPUs had inconsistent'")
    assert status in (0, 1), text
    registers = sorted(line.strip() for line in text.splitlines() if line.startswith("reg"))
    return registers, int(re.findall(r"^(\d+)\r?$", text, re.MULTILINE)[-1])


# With SMM the boxes come from SMRAM, SMRAM is sealed again before the script runs, and the
# variables that Linux writes afterwards go through SMM. The SMBASE relocation is redone on every
# resume, in either save-state map, for every processor, and with it every processor gets its
# MTRRs and register tables back from the data that DXE left. The default processor of
# qemu-system-i386 has no MTRRs; it is given them.
@pytest.mark.parametrize("qemu,cpus,extra", [("qemu-system-x86_64", 4, []),
                                             ("qemu-system-i386", 2, ["-cpu", "qemu32,+mtrr"])])
def test_linux_resumes_from_s3_twice_with_smm(machine, tmp_path, qemu, cpus, extra):
    disk = guests.make_disk(tmp_path / "guest.img", guests.ARCH_OF_CONFIG["ia32-smm"])
    started = boot_to_shell(machine, "ia32-smm", cpus=cpus, disks=[disk], qemu=qemu, extra=extra)
    assert "Zera: saved for S3" in started.output
    assert "no processor data for S3" not in started.output
    mtrrs_before = mtrrs(started)
    assert mtrrs_before[0], "Linux sees no MTRRs"
    status, before = guests.run_command(
        started, "dd if=/dev/urandom of=/tmp/block bs=1M count=16 2>/dev/null && md5sum /tmp/block")
    assert status == 0
    for round_number in range(2):
        mark = started.mark()
        sleep_and_wake(started, round_number)
        started.expect(r"Zera: S3 resume, restoring SMM", start=mark)
        started.expect(rf"Zera: S3 resume, processors restored: {cpus}\b", start=mark)
        check_smram_sealed(started)
        assert mtrrs(started) == mtrrs_before
    # The resume's messages reached SMM through the early phase's communication.
    assert "SMM did not take" not in started.output
    status, after = guests.run_command(started, "md5sum /tmp/block")
    assert status == 0 and digest(after) == digest(before)
    check_variables_and_power_off(started)


# With S3 on, an SMM processor driver that finds no first page of TSEG for its resume state could
# never bring SMM back after a sleep: it stops there, after moving the SMBASEs, and the boot goes
# no further.
def test_smm_start_up_stops_without_a_resume_page(machine):
    started = machine("ia32-smm", image=TEST_IMAGE,
                      extra=["-fw_cfg", "name=opt/zera-test/hide-s3-smram,string=1"])
    started.expect(r"Zera test: the S3 SMRAM HOB is hidden")
    started.expect(r"Zera: ProcessorShield found no SMRAM for the S3 resume state")
    started.wait_quiet(5)
    assert "ProcessorShield did not start" not in started.output
    assert "Zera: saved for S3" not in started.output


ACCESS_DENIED, NOT_FOUND = 0x8000000F, 0x8000000E  # the 32-bit core's statuses
APM_CONTROL_PORT, COMMUNICATE_COMMAND = 0xB2, 0x2B


def write_bytes(device, address, data):
    """A shell command that writes `data` at `address` of /dev/mem or /dev/port (through write(),
    since the kernel maps runtime memory write-back and refuses an uncached mapping of it)."""
    octal = "".join(f"\\{byte:03o}" for byte in data)
    return f"printf '{octal}' | dd of={device} bs=1 seek={address} conv=notrunc 2>/dev/null"


def smm_answer(machine, mailbox, buffer, size=24):
    """Sends the buffer at `buffer` to SMM as Linux could, through the mailbox and an SMI raised
    at the APM port: (the status answered, whether the core took the buffer's address)."""
    # The mailbox: buffer, size and status, eight bytes each.
    fields = struct.pack("<QQQ", buffer, size, 0)
    status, text = guests.run_command(
        machine, f"{write_bytes('/dev/mem', mailbox, fields)}; "
                 f"{write_bytes('/dev/port', APM_CONTROL_PORT, bytes([COMMUNICATE_COMMAND]))}; "
                 f"dd if=/dev/mem bs=1 skip={mailbox} count=24 2>/dev/null | od -An -tx8")
    assert status == 0, text
    words = re.findall(r"\b[0-9a-f]{16}\b", text)
    assert len(words) == 3, text
    taken, _, answered = (int(word, 16) for word in words)
    return answered, taken == 0


# A buffer in SMRAM or in what was boot-services memory gets no answer from SMM, before a sleep
# and again after the resume, while a message in runtime memory is still taken (its name is
# nobody's, so it finds no handler).
def test_smm_answers_no_buffer_in_smram_or_boot_memory_after_a_resume(machine, tmp_path):
    disk = guests.make_disk(tmp_path / "guest.img", guests.ARCH_OF_CONFIG["ia32-smm"])
    started = boot_to_shell(machine, "ia32-smm", cpus=2, disks=[disk], image=TEST_IMAGE)
    found = re.search(r"Zera test: SMM mailbox at ([0-9A-Fa-f]+), boot-services page at "
                      r"([0-9A-Fa-f]+)", started.output)
    assert found, "the probe named no mailbox"
    mailbox, boot_page = int(found.group(1), 16), int(found.group(2), 16)
    tseg = int.from_bytes(host_bridge_bytes(started, 0xAC, 4), "little") & 0xFFF00000
    # A header of a made-up name and no payload, in the mailbox's own page.
    message = mailbox + 24
    status, text = guests.run_command(
        started, write_bytes("/dev/mem", message, bytes([0x5A, 0x17, 0xE5, 0xED] * 4) + bytes(8)))
    assert status == 0, text
    for round_number in range(2):
        assert smm_answer(started, mailbox, tseg) == (ACCESS_DENIED, True)
        assert smm_answer(started, mailbox, boot_page) == (ACCESS_DENIED, True)
        assert smm_answer(started, mailbox, message) == (NOT_FOUND, True)
        if round_number == 0:
            mark = started.mark()
            sleep_and_wake(started, round_number)
            started.expect(r"Zera: S3 resume, restoring SMM", start=mark)
    check_variables_and_power_off(started)

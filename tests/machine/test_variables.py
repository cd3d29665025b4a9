"""The variable services in QEMU: a test driver writes, replaces, deletes, reads and lists
variables through the runtime services table, and after QEMU is started again on the same vars
file (it was killed, not shut down) the non-volatile ones are there and the volatile one is not.
A store filled to the last byte refuses with Out of Resources and loses nothing. Boot device
selection finds the services and records its boot options in the store. In the configuration
with SMM the variables are kept by the SMM drivers, on flash that only SMM may write."""

import struct
import time
import uuid
import zlib

import pytest

from qemu import BUILD, CONFIGS, TEST_IMAGE, VARS_FLASH

BOOT = r"Zera test: variable store boot (\d+)"
INTACT = "Zera test: written variables intact"
LISTED = r"Zera test: listed (\d+) variables of the test vendor"
DONE = "Zera test: variable probe done"
EARLY_ABSENT = "Zera test: early phase reads Boots: Not Found"
EARLY_BOOTS = r"Zera test: early phase reads Boots: Success, (\d+)"
EARLY_LISTED = r"Zera test: early phase lists (\d+) variables of the test vendor"
FULL = r"Zera test: store full after (\d+) variables: (.+), earlier ones (\w+)"

CASES = [(config, kind) for config, options in CONFIGS.items() for kind in options["machines"]]


def run_probe(machine, config, vars_file, kind="q35", extra=()):
    booted = machine(config, machine=kind, image=TEST_IMAGE, vars_file=vars_file, extra=extra)
    booted.expect(DONE)
    return booted


@pytest.mark.parametrize("config,kind", CASES)
def test_variables_outlive_a_restart(machine, tmp_path, config, kind):
    vars_file = tmp_path / "vars.rom"
    first = run_probe(machine, config, vars_file, kind)
    first.expect(EARLY_ABSENT)
    assert first.expect(BOOT).group(1) == b"0"
    first.expect("Zera test: volatile variable read back")
    first.expect(INTACT)
    assert first.expect(LISTED).group(1) == b"4"
    first.close()

    second = run_probe(machine, config, vars_file, kind)
    # The early phase reads the flash store too.
    assert second.expect(EARLY_BOOTS).group(1) == b"1"
    assert second.expect(EARLY_LISTED).group(1) == b"4"
    assert second.expect(BOOT).group(1) == b"1"
    second.expect("Zera test: volatile variable gone")
    second.expect(INTACT)
    assert second.expect(LISTED).group(1) == b"4"


# A flash that was never formatted, and one whose volume header was wiped: the first boot
# formats it, and what it writes is there on the next.
@pytest.mark.parametrize("config", sorted(CONFIGS))
@pytest.mark.parametrize("state", ["blank", "wiped header"])
def test_a_blank_or_damaged_flash_is_formatted_and_then_keeps_variables(machine, tmp_path,
                                                                         config, state):
    vars_file = tmp_path / "vars.rom"
    image = bytearray((BUILD / config / VARS_FLASH).read_bytes())
    if state == "blank":
        image[:] = b"\xff" * len(image)
    else:
        image[:0x48] = bytes(0x48)
    vars_file.write_bytes(bytes(image))
    first = run_probe(machine, config, vars_file)
    assert first.expect(BOOT).group(1) == b"0"
    first.expect(INTACT)
    assert "variables kept in memory" not in first.output
    first.close()

    second = run_probe(machine, config, vars_file)
    assert second.expect(BOOT).group(1) == b"1"
    assert second.expect(LISTED).group(1) == b"4"


# Where the journal and the spare lie in the vars file, and the journal's names.
REGION_SIZE, JOURNAL, SPARE, BLOCK = 0x40000, 0x41000, 0x42000, 0x1000
STORE_OFFSET = 0x48
SAFE_WRITE_SIGNATURE = uuid.UUID("9E58292B-7C68-497D-A0CE-6500FD9F1B95").bytes_le
SAFE_WRITE_CALLER = uuid.UUID("470CB248-E8AC-473C-BB4F-81069A1FE6FD").bytes_le


def cut_a_store_rebuild_while_the_spare_is_copied_back(image):
    """The state a power cut leaves in the middle of a rebuild of the store: the spare holds the
    new image of the region, the journal's one write has its spare copy done and its target not,
    and the copy over the target had erased the store's first blocks."""
    image[SPARE:SPARE + REGION_SIZE] = image[:REGION_SIZE]
    header = bytearray(SAFE_WRITE_SIGNATURE + b"\xff" * 8 + struct.pack("<Q", BLOCK - 32))
    header[16:20] = struct.pack("<I", zlib.crc32(header))
    header[20] = 0xFE  # valid
    group = bytes([0xFC]) + b"\xff" * 3 + SAFE_WRITE_CALLER + bytes(4) + struct.pack("<QQ", 1, 0)
    record = bytes([0xFD]) + b"\xff" * 7 + struct.pack(
        "<QQQq", 0, STORE_OFFSET, REGION_SIZE - STORE_OFFSET, -(SPARE))
    journal = bytes(header) + group + record
    image[JOURNAL:JOURNAL + BLOCK] = journal + b"\xff" * (BLOCK - len(journal))
    image[:4 * BLOCK] = b"\xff" * (4 * BLOCK)


# The early phase reports the interrupted write in a HOB; the readers of PEI and the variable
# service take the store from the spare, the fault-tolerant write finishes the copy, and the
# variables are on the flash again for the next boot.
@pytest.mark.parametrize("config", sorted(CONFIGS))
def test_a_store_rebuild_cut_in_its_copy_back_is_read_from_the_spare_and_finished(
        machine, tmp_path, config):
    vars_file = tmp_path / "vars.rom"
    run_probe(machine, config, vars_file).close()
    written = vars_file.read_bytes()
    image = bytearray(written)
    cut_a_store_rebuild_while_the_spare_is_copied_back(image)
    vars_file.write_bytes(bytes(image))

    second = run_probe(machine, config, vars_file)
    assert second.expect(EARLY_BOOTS).group(1) == b"1"
    assert second.expect(EARLY_LISTED).group(1) == b"4"
    assert second.expect(BOOT).group(1) == b"1"
    second.expect(INTACT)
    assert "variables kept in memory" not in second.output
    second.close()
    assert vars_file.read_bytes()[:STORE_OFFSET] == written[:STORE_OFFSET]

    third = run_probe(machine, config, vars_file)
    assert third.expect(BOOT).group(1) == b"2"
    third.expect(INTACT)
    assert int(third.expect(LISTED).group(1)) == 4


# A vars flash that QEMU keeps read-only still answers the flash commands, but programs nothing:
# the variables written during the boot are read back from the store's copy in the runtime
# driver's arena, whose size this also exercises.
@pytest.mark.parametrize("config", ["x64", "ia32"])
def test_a_read_only_flash_keeps_the_variables_of_the_boot(machine, config):
    booted = machine(config, image=TEST_IMAGE, vars_readonly=True)
    booted.expect("Zera test: volatile variable read back")
    booted.expect(INTACT)
    assert booted.expect(LISTED).group(1) == b"4"
    booted.expect(DONE)


def test_boot_options_are_kept(machine, tmp_path):
    vars_file = tmp_path / "vars.rom"
    booted = machine("x64", vars_file=vars_file)
    # Without a disk the built-in shell's boot option starts it.
    booted.expect("Shell> ")
    booted.close()
    text = vars_file.read_bytes().decode("utf-16-le", errors="replace")
    for name in ("BootOrder", "Boot0000", "PlatformLang"):
        assert name in text


@pytest.mark.parametrize("config", ["x64", "ia32-smm"])
def test_a_full_store_refuses_and_keeps_what_it_holds(machine, tmp_path, config):
    vars_file = tmp_path / "vars.rom"
    fill = ["-fw_cfg", "name=opt/zera/fill-variables,string=1"]
    first = run_probe(machine, config, vars_file, extra=fill)
    full = first.expect(FULL)
    written = int(full.group(1))
    assert written > 10
    assert full.group(2) == b"Out of Resources"
    assert full.group(3) == b"intact"
    first.close()

    second = run_probe(machine, config, vars_file)
    second.expect(INTACT)
    assert int(second.expect(LISTED).group(1)) == 4 + written


@pytest.mark.parametrize("config", ["x64", "ia32-smm"])
def test_killing_qemu_while_it_writes_loses_nothing_written_before(machine, tmp_path, config):
    vars_file = tmp_path / "vars.rom"
    run_probe(machine, config, vars_file).close()
    filling = machine(config, image=TEST_IMAGE, vars_file=vars_file,
                      extra=["-fw_cfg", "name=opt/zera/fill-variables,string=1"])
    filling.expect(LISTED)
    time.sleep(2)  # some of the store's filling is on the flash, some is not
    filling.close()

    after = run_probe(machine, config, vars_file)
    assert after.expect(BOOT).group(1) == b"2"
    after.expect(INTACT)


LINUX_VENDOR = "7e1c43a9-52d0-4b8e-9a61-3c05d27f18b4"
LINUX_VARIABLE = f"/sys/firmware/efi/efivars/ZeraLinux-{LINUX_VENDOR}"


@pytest.mark.parametrize("config", ["x64", "ia32-smm"])
def test_linux_reads_and_writes_variables(machine, tmp_path, config):
    """After SetVirtualAddressMap: Linux lists the firmware's variables, writes one through
    efivarfs and finds it again after QEMU is killed and started anew. On ia32-smm each of
    those is an SMI."""
    import guests

    disk = guests.make_disk(tmp_path / "disk.img", guests.ARCH_OF_CONFIG[config])
    vars_file = tmp_path / "vars.rom"
    first = machine(config, disks=[disk], vars_file=vars_file, memory_mb=512)
    first.expect("zera-guest: ready", timeout=120)
    first.send("ls /sys/firmware/efi/efivars | grep -c -e '^Boot0000-' -e '^BootOrder-'\n")
    first.expect(r"\n2\r?\n")
    # Attributes NV|BS|RT, then the data.
    first.send(f"printf '\\007\\000\\000\\000zera' > {LINUX_VARIABLE} && echo written-$?\n")
    first.expect("written-0")
    first.close()

    second = machine(config, disks=[disk], vars_file=vars_file, memory_mb=512)
    second.expect("zera-guest: ready", timeout=120)
    second.send(f"tail -c 4 {LINUX_VARIABLE}; echo =end\n")
    second.expect(r"\nzera=end")

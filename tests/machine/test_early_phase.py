"""The early phase on every configuration and chipset, with the test image: each module of the
boot volume runs as its own image when its dependency expression holds, the foundation moves
into permanent memory and runs the module that asked for it again from there, and DXE is entered
with a HOB list that a DXE core can walk. Damaged images and dependency expressions in the boot
volume are refused, and the boot still reaches DXE."""

import re
import struct
import uuid
import zlib

import pytest

from qemu import BUILD, CODE_FLASH, CONFIGS

# The test image whose DXE core is a test one that reports the hand-off it was given.
TEST_IMAGE = "test-early"

CASES = [(config, chipset) for config, spec in CONFIGS.items() for chipset in spec["machines"]]

BOOT_VOLUME = (0x820000, 0x900000)
DXE_ENTERED = (r"Zera test: DXE core entered with (\d+) HOBs, (\d+) RAM ranges, 1 stack HOB, "
               r"on the named stack, its image described, (\d+) status codes logged")
# The test image's modules in the boot volume, in volume order after the platform's own.
OWN_MODULES = ["ProgressRelayEarly", "ProgressSinkEarly", "DxeLoader", "TestShadow",
               "TestOrderProvider", "TestPlatformStandIn", "TestOrderWaiter"]


def starts(log):
    """The modules in the order of their first runs."""
    return re.findall(r"Zera: early module (\S+) starts\r?\n", log)


def boot(machine, config, chipset="q35", image=TEST_IMAGE, memory_mb=256):
    booted = machine(config, machine=chipset, image=image, memory_mb=memory_mb)
    booted.expect(DXE_ENTERED, timeout=60)
    return booted.output


@pytest.mark.parametrize("config,chipset", CASES)
def test_modules_run_by_their_dependencies_and_dxe_is_entered(machine, config, chipset):
    log = boot(machine, config, chipset)
    order = starts(log)
    for name in OWN_MODULES:
        assert order.count(name) == 1, f"{name} in {order}"
    assert "TestNeverReady" not in order
    assert "Zera test: the never-ready module ran" not in log
    # The waiter lies before the provider in the volume: it runs in a later pass than both the
    # provider and the modules after it.
    assert order.index("TestOrderWaiter") > order.index("TestPlatformStandIn")
    assert order.index("ProgressSinkEarly") > order.index("ProgressRelayEarly")
    assert "Zera test: the order waiter runs, the provider's PPI is there" in log
    hobs, ram_ranges, codes = (int(n) for n in re.search(DXE_ENTERED, log).groups())
    assert ram_ranges >= 2 and codes > 0


@pytest.mark.parametrize("config", CONFIGS)
def test_the_foundation_moves_to_memory_and_shadowed_modules_run_again_from_there(machine,
                                                                                  config):
    log = boot(machine, config, memory_mb=128)
    # The platform module (or, without one, the test image's stand-in) installs the memory.
    memory = re.search(r"Zera: permanent memory installed at (0x[0-9A-F]+), (0x[0-9A-F]+) bytes", log)
    base, top = int(memory.group(1), 16), int(memory.group(1), 16) + int(memory.group(2), 16)
    first = int(re.search(r"the shadow module runs at (0x[0-9A-F]+) and asks", log).group(1), 16)
    again = int(re.search(r"the shadow module runs again at (0x[0-9A-F]+)", log).group(1), 16)
    # A run before the move is in the boot volume, one after it in permanent memory. The platform
    # module installs memory before the shadow module comes up; the stand-in only after it.
    moved = log.index("the early phase goes on from its copy")
    if log.index("the shadow module runs at") < moved:
        assert BOOT_VOLUME[0] <= first < BOOT_VOLUME[1]
    else:
        assert base <= first < top
    assert base <= again < top
    copy = int(re.search(r"the early phase goes on from its copy at (0x[0-9A-F]+)", log).group(1),
               16)
    assert base <= copy < top
    # The second run comes after the move, before the modules that were still waiting.
    assert moved < log.index("starts again from permanent memory") < log.index("TestOrderWaiter starts")


def guid_bytes(text):
    return uuid.UUID(text).bytes_le


def damaged_flash(config, damage):
    """The test image's code flash with `damage(volume)` applied to the boot volume's bytes, which
    the flash stores as they are, and the CRCs of the volume and of the table made right again."""
    flash = bytearray((BUILD / config / TEST_IMAGE / CODE_FLASH).read_bytes())
    count = struct.unpack_from("<I", flash, 8)[0]
    for entry in range(count):
        at = 16 + 32 * entry
        role, method, _, _, offset, size, _ = struct.unpack_from("<IIQIIII", flash, at)
        if role == 1:
            assert method == 0, "the boot volume is stored"
            volume = flash[offset:offset + size]
            damage(volume)
            flash[offset:offset + size] = volume
            struct.pack_into("<I", flash, at + 28, zlib.crc32(volume))
            struct.pack_into("<I", flash, 12, zlib.crc32(flash[16:16 + 32 * count]))
            return bytes(flash)
    raise AssertionError("no boot volume")


def file_of(volume, guid):
    start = volume.index(guid_bytes(guid))
    size = int.from_bytes(volume[start + 20:start + 23], "little")
    return start, start + size


def break_image(volume):
    start, end = file_of(volume, "48C27CA1-E11A-4F0E-815B-129BC456AFD4")  # TestOrderProvider
    signature = volume.index(b"PE\0\0", start, end)
    volume[signature:signature + 2] = b"XE"


def break_depex(volume):
    start, end = file_of(volume, "9D668CBB-3636-42EB-BDD4-5F88018223E3")  # TestOrderWaiter
    push = volume.index(guid_bytes("DC5A4B57-6676-432C-8714-622FFC225C28"), start, end) - 1
    assert volume[push] == 0x02
    volume[push] = 0x09  # schedule-on-request, which no PEI expression may hold


@pytest.mark.parametrize("config", CONFIGS)
def test_a_damaged_image_and_a_damaged_dependency_expression_are_refused(machine, config,
                                                                          tmp_path):
    flash = damaged_flash(config, lambda volume: (break_image(volume), break_depex(volume)))
    (tmp_path / CODE_FLASH).write_bytes(flash)
    log = boot(machine, config, image=str(tmp_path))
    order = starts(log)
    assert "Zera: early module TestOrderProvider cannot be loaded" in log
    assert "TestOrderProvider" not in order and "TestOrderWaiter" not in order
    assert "TestPlatformStandIn" in order


def break_file_header(volume):
    start, _ = file_of(volume, "B280DBDE-D1D8-4B5B-B712-EEC78A42F58E")  # TestNeverReady
    volume[start + 16] ^= 0x5A  # the header checksum


@pytest.mark.parametrize("config", CONFIGS)
def test_a_damaged_file_header_ends_the_volume_there(machine, config, tmp_path):
    flash = damaged_flash(config, break_file_header)
    (tmp_path / CODE_FLASH).write_bytes(flash)
    log = boot(machine, config, image=str(tmp_path))
    order = starts(log)
    # The files before the damaged one run; the test module behind it is never seen.
    assert "TestOrderWaiter" in order and "TestPlatformStandIn" in order
    assert "TestProcessors" not in order

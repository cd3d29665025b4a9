"""The early phase's picture of the machine, on every configuration and chipset, for small and
large memory, one and eight processors, with and without fw_cfg DMA and with the "opt/zera/"
items: the test image's TestProcessors module reports the tokens, the memory resources and the
boot processor's MTRRs once the processors are counted, and runs procedures on the other
processors, one of them with a time-out. With "opt/zera-test/crash" it raises #UD, and the crash
dump names the exception and the image."""

import re

import pytest

from qemu import CONFIGS

TEST_IMAGE = "test-early"
DXE_ENTERED = r"Zera test: DXE core entered with \d+ HOBs"
FOUR_GB = 1 << 32
ONE_MB = 1 << 20
PCIE_HOST_BRIDGE = 0x29C0
PCI_HOST_BRIDGE = 0x1237
WINDOW_END = 0xFC000000
DEFAULT_64BIT_WINDOW = 32 << 30
TSEG = 16 * ONE_MB  # QEMU's extended TSEG
PEI_MEMORY_CAP_36_BITS = 65 * 4096 + 64 * ONE_MB + 4096

COMBOS = [(config, chipset) for config, spec in CONFIGS.items() for chipset in spec["machines"]]
# (memory in MB, processors, fw_cfg DMA, with the "opt/zera/" items)
SHAPES = [(128, 1, True, False), (128, 8, False, True), (5120, 1, False, False),
          (5120, 8, True, True)]
ITEMS = ["-fw_cfg", "name=opt/zera/X-PciMmio64Mb,string=0",
         "-fw_cfg", "name=opt/zera/PcdSetNxForStack,string=yes"]
NO_DMA = ["-global", "fw_cfg_io.dma_enabled=off"]


def low_ram(chipset, memory):
    """QEMU's split of RAM below and above 4 GB."""
    split = 0xB0000000 if chipset == "q35" else 0xE0000000
    return (2 << 30 if chipset == "q35" else 3 << 30) if memory >= split else memory


def uncached_start(chipset, low):
    if chipset == "q35":
        return 0xB0000000
    power = 1 << ((FOUR_GB - low).bit_length() - 1)
    return FOUR_GB - power


def number(text):
    return int(text, 0)


def report(log):
    tokens = re.search(r"tokens: boot CPUs (\d+), possible CPUs (\d+), 32-bit window (\S+) "
                       r"\+(\S+), 64-bit window (\S+) \+(\S+), NX stack (\d), host bridge (\S+)",
                       log)
    resources = [tuple(number(v) for v in found) for found in re.findall(
        r"resource type (\d+) at (\S+) \+(\S+) attributes (\S+)\r?\n", log)]
    mtrr_default = re.search(r"MTRR default type (\S+), fixed (\S+)", log)
    pairs = [(number(b), number(m)) for b, m in
             re.findall(r"MTRR pair base (\S+) mask (\S+)\r?\n", log)]
    return tokens, resources, mtrr_default, pairs


def uncached_ranges(pairs):
    """The ranges the variable MTRRs make uncacheable, merged."""
    ranges = []
    for base, mask in pairs:
        assert base & 0xFF == 0, "only uncacheable pairs are set"
        span = mask & ~0xFFF
        size = span & -span
        ranges.append((base & ~0xFFF, (base & ~0xFFF) + size))
    merged = []
    for start, end in sorted(ranges):
        if merged and start <= merged[-1][1]:
            merged[-1] = (merged[-1][0], max(end, merged[-1][1]))
        else:
            merged.append((start, end))
    return merged


@pytest.mark.parametrize("memory,cpus,dma,items", SHAPES)
@pytest.mark.parametrize("config,chipset", COMBOS)
def test_tokens_memory_mtrrs_and_processors(machine, config, chipset, memory, cpus, dma, items):
    extra = ([] if dma else NO_DMA) + (ITEMS if items else [])
    booted = machine(config, machine=chipset, image=TEST_IMAGE, memory_mb=memory, cpus=cpus,
                     extra=extra)
    booted.expect(DXE_ENTERED, timeout=90)
    log = booted.output
    tokens, resources, mtrr_default, pairs = report(log)
    smm = CONFIGS[config]["smm"]
    low = low_ram(chipset, memory << 20)
    high = (memory << 20) - low

    # Permanent memory at the top of low RAM, below the S3 area (and TSEG with SMM).
    memory = re.search(r"permanent memory installed at (0x[0-9A-F]+), (0x[0-9A-F]+) bytes", log)
    base, size = (number(v) for v in memory.groups())
    s3_area = cpus * 0x8000 + 0x80000
    if smm:
        assert (base + size, size) == (low - TSEG - s3_area, 64 * ONE_MB)
    else:
        assert (base + size, size) == (low - s3_area, PEI_MEMORY_CAP_36_BITS)

    boot_cpus, possible, base32, size32, base64, size64, nx, bridge = (number(v) for v in
                                                                       tokens.groups())
    assert (boot_cpus, possible) == (cpus, cpus)
    assert bridge == (PCIE_HOST_BRIDGE if chipset == "q35" else PCI_HOST_BRIDGE)
    start = uncached_start(chipset, low)
    assert base32 == (0xC0000000 if chipset == "q35" else start)
    assert base32 + size32 == WINDOW_END
    if smm:
        assert (base64, size64, nx) == (0, 0, 0), "the configuration has none of these tokens"
    else:
        assert size64 == (0 if items else DEFAULT_64BIT_WINDOW)
        # Above RAM, on a multiple of the window's own size.
        assert size64 == 0 or (base64 == DEFAULT_64BIT_WINDOW and base64 >= FOUR_GB + high)
        assert nx == (1 if items else 0)

    ram = sorted((start, start + size) for kind, start, size, _ in resources if kind == 0)
    assert all(attributes == 0x3C07 for kind, _, _, attributes in resources if kind == 0)
    assert (ONE_MB, low) in ram
    assert ram[0][0] == 0 and max(end for _, end in ram if end <= 0xA0000) == 0xA0000
    assert ((FOUR_GB, FOUR_GB + high) in ram) == (high != 0)
    assert all(a_end <= b_start for (_, a_end), (b_start, _) in zip(ram, ram[1:]))

    default, fixed = (number(v) for v in mtrr_default.groups())
    assert default & 0xCFF == 0xC06 and fixed == 0x0606060606060606
    assert uncached_ranges(pairs) == [(start, FOUR_GB)]

    # What DXE receives. The SMM configuration builds the memory-usage table from a variable,
    # through the early variable reader; the others from their defaults.
    records = re.search(r"hand-off records: memory usage (\d+), token database (\d+), "
                        r"MP_CORE_DATA (\d+) with (\d+) processors, microcode (\d+), processor "
                        r"health (\d+) for (\d+) processors, (\d+) CPU HOB with (\d+) address "
                        r"bits", log)
    usage, database, core, counted, microcode, health, healthy, cpu_hobs, width = (
        int(v) for v in records.groups())
    assert usage == 1 and database >= 1
    assert (core, counted, microcode, health, healthy) == (1, cpus, 1, 1, cpus)
    # No window ends above 64 GB here, so the width is the least one.
    assert (cpu_hobs, width) == (1, 36)

    assert f"Zera test: {cpus} processors, {cpus} enabled, the boot processor is number 0 " \
           f"(Success)" in log
    if cpus > 1:
        others = cpus - 1
        for order in ("all at once", "one after the other"):
            assert f"Zera test: {order}, the procedure ran on {others} processors, {others} with " \
                   f"the boot processor's MTRRs (Success)" in log
        assert f"does not return on processor {others} ends with Time out" in log
        assert f"processor {others} runs a procedure again: ran 1, 1 with the boot processor's " \
               f"MTRRs (Success)" in log


@pytest.mark.parametrize("config", CONFIGS)
def test_an_exception_prints_the_crash_dump(machine, config):
    booted = machine(config, image=TEST_IMAGE, cpus=2,
                     extra=["-fw_cfg", "name=opt/zera-test/crash,string=1"])
    mode = "X64" if config == "x64" else "IA32"
    booted.expect(rf"!!!! {mode} Exception Type - 06\(#UD - Invalid Opcode\)  CPU Apic ID - "
                  r"00000000 !!!!")
    dump = booted.expect(r"!!!! Find image based on IP\(0x([0-9A-F]+)\) .*\(ImageBase=([0-9A-F]+), "
                         r"EntryPoint=([0-9A-F]+)\) !!!!")
    ip, base, entry = (int(v, 16) for v in dump.groups())
    assert base <= entry and base <= ip < base + 0x10000
    pointer = "RIP" if config == "x64" else "EIP"
    assert re.search(rf"{pointer}  - 0*{ip:X}, CS  - ", booted.output)
    assert DXE_ENTERED[:20] not in booted.output


@pytest.mark.parametrize("config", [name for name in CONFIGS if name != "x64"])
def test_the_32_bit_processor_without_mtrrs_runs_procedures_on_every_processor(machine, config):
    booted = machine(config, image=TEST_IMAGE, cpus=4, qemu="qemu-system-i386")
    booted.expect(DXE_ENTERED)
    log = booted.output
    assert "Zera test: no MTRRs" in log
    assert "Zera test: 4 processors, 4 enabled, the boot processor is number 0 (Success)" in log
    assert "all at once, the procedure ran on 3 processors, 3 with" in log
    assert "does not return on processor 3 ends with Time out" in log

"""System management mode on ia32-smm, under both emulators (their save-state maps differ) and
on 1 and 4 processors: the test image's SMM driver runs a procedure on every other processor,
broadcasts one through the MM multiprocessor protocol with a token, reads each one's APIC id from
its save state, writes and reads back a register, and a port through the CPU I/O, is refused a
write to CR0 and a read of I/O information, has a processor without the APIC's BSP flag run the
SMM core for one SMI, makes its own code page read-only through the attribute service, hooks the
breakpoint exception, and finds every present processor in the hot-plug table. An SMI leaves the
x87 and SSE registers of the interrupted code as they were. A buffer in SMRAM gets no answer;
once the platform has locked SMRAM it stays closed when code outside SMM tries to open it, and a
buffer in boot-services memory gets no answer either. A handler that runs its stack into the
guard page, reads another processor's guard page (which is no overflow of its own stack), runs an
invalid instruction, or reads boot-services memory once SMRAM is locked, ends in the crash dump,
which names the kind of memory it reached; so does one that writes its own code or SMM's page
table or runs its own data, which the SMM memory-attributes table lists as code and data. Code
outside SMM cannot program the flash. The processor driver reports that it sets up SMM."""

import pytest

from qemu import TEST_IMAGE

CONFIG = "ia32-smm"


def boot(machine, qemu, cpus, extra=()):
    return machine(CONFIG, image=TEST_IMAGE, cpus=cpus, qemu=qemu, extra=extra)


@pytest.mark.parametrize("qemu", ["qemu-system-x86_64", "qemu-system-i386"])
@pytest.mark.parametrize("cpus", [1, 4])
def test_smis_reach_every_processor_and_smram_stays_locked(machine, qemu, cpus):
    booted = boot(machine, qemu, cpus)
    booted.expect(r"Zera test: SMI sync policy 0\r?\n", timeout=120)
    answer = booted.expect(r"Zera test: SMM answered (.+), (\d+) processors, (\d+) procedures",
                           timeout=120)
    assert answer.group(1) == b"Success"
    assert int(answer.group(2)) == cpus
    assert int(answer.group(3)) == cpus - 1
    apic_ids = set()
    for index in range(cpus):
        line = booted.expect(rf"Zera test: SMM processor {index} apic (\d+) ran (\d+) lma (\d+)\r?\n")
        apic_ids.add(int(line.group(1)))
        ran = int(line.group(2))
        # The processor that ran the SMM core runs no procedure; every other one ran its own.
        assert ran == 0 or ran == int(line.group(1)) + 1
        # LMA tells the save-state map apart: the 64-bit emulator keeps the 64-bit one.
        assert line.group(3) == (b"64" if qemu == "qemu-system-x86_64" else b"32")
    assert apic_ids == set(range(cpus))
    booted.expect("Zera test: SMM CR0 write Unsupported, IO read Not Found, RAX written Success, "
                  "CPU I/O Success")
    booted.expect(r"Zera test: SMM read-only code Success, attributes 20000")
    mp = booted.expect(r"Zera test: MM MP broadcast (.+), wait (.+), (\d+) ran, (\d+) succeeded, "
                       r"(\d+) not started, unknown token ([A-Za-z ]+)\r?\n")
    if cpus == 1:
        # No other processor: nothing is started.
        assert mp.group(1) == b"Not started"
    else:
        assert mp.group(1) == b"Success" and mp.group(2) == b"Success"
        assert int(mp.group(3)) == int(mp.group(4)) == cpus - 1
        assert int(mp.group(5)) >= 1  # the BSP's own slot
    assert mp.group(6) == b"Not Found"
    table = booted.expect(r"Zera test: hot-plug table revision 1, (\d+) slots, (\d+) present, "
                          r"SMBASEs ([0-9A-Fa-f]+) apart")
    slots, present = int(table.group(1)), int(table.group(2))
    assert present == cpus and slots >= cpus
    assert slots == 1 or int(table.group(3), 16) == 0x2000
    booted.expect("Zera test: SMM clobbered the units Success, state kept")
    booted.expect("Zera test: flash outside SMM kept its byte")
    switch = booted.expect(r"Zera test: SMM BSP switch ([A-Za-z ]+), then slot (\d+), then slot (\d+)")
    if cpus == 1:
        # There is no slot 1.
        assert switch.group(1) == b"Invalid Parameter" and switch.group(2) == b"0"
    else:
        # Slot 1 lacks the APIC's BSP flag and still runs the core once.
        assert switch.groups() == (b"Success", b"1", b"0")
    booted.expect("Zera test: SMM breakpoint hook Success, again Already started, 1 taken, "
                  "removed Success, again Invalid Parameter, vector 32 Unsupported, "
                  "page fault Unsupported")
    tokens = booted.expect(r"Zera test: SMM tokens (\d+) handed out \(then ([A-Za-z ]+)\), "
                           r"(\d+) done, (\d+) ran, (\d+) apart")
    if cpus == 1:
        # No other processor to hand a procedure to.
        assert tokens.groups() == (b"0", b"Invalid Parameter", b"0", b"0", b"0")
    else:
        # Past the first block of 64 tokens, in one SMI; the handle of each is its lock, which
        # has a slot of the emulated processors' 64-byte cache line to itself.
        assert tokens.groups() == (b"100", b"Success", b"100", b"100", b"64")
    # The handler's code is listed as runtime code to make read-only, its data as runtime data
    # not to run.
    booted.expect(r"(?i)Zera test: SMM memory-attributes table (\d+) entries, code type 5 "
                  r"attributes 8000000000020000, data type 6 attributes 8000000000004000")
    booted.expect("Zera test: SMM buffer in SMRAM Access Denied")
    booted.expect("Zera test: SMRAM locked yes, closed yes after an attempt to open it")
    booted.expect("Zera test: SMM buffer in SMRAM Access Denied")
    booted.expect("Zera test: SMM buffer in boot-services memory Access Denied")
    booted.expect("Zera test: SMM buffer in runtime memory Success")
    booted.expect("Shell> ", timeout=120)


# Relaxed rendezvous: the BSP runs the core without waiting for the others, which join as they
# come, so a handler may find fewer of them; SMIs still complete, the BSP still changes on
# request, and the lock holds.
@pytest.mark.parametrize("qemu", ["qemu-system-x86_64", "qemu-system-i386"])
def test_smis_complete_in_relaxed_mode(machine, qemu):
    booted = boot(machine, qemu, 4, extra=["-fw_cfg", "name=opt/zera/smi-relaxed,string=1"])
    booted.expect(r"Zera test: SMI sync policy 1\r?\n", timeout=120)
    answer = booted.expect(r"Zera test: SMM answered (.+), (\d+) processors, (\d+) procedures")
    assert answer.group(1) == b"Success" and int(answer.group(2)) == 4
    assert int(answer.group(3)) <= 3
    booted.expect("Zera test: SMM clobbered the units Success, state kept")
    # The slots that ran the core in the first two SMIs after the request, whichever processor
    # raised them: a processor that came late to an SMI holds one of its own.
    booted.expect("Zera test: SMM BSP switch Success, then slot 1, then slot 0")
    booted.expect("Zera test: SMRAM locked yes, closed yes after an attempt to open it")
    booted.expect("Zera test: SMM buffer in runtime memory Success")
    booted.expect("Shell> ", timeout=120)


@pytest.mark.parametrize("qemu", ["qemu-system-x86_64", "qemu-system-i386"])
def test_a_stack_overflow_in_a_handler_ends_in_the_crash_dump(machine, qemu):
    booted = boot(machine, qemu, 2, extra=["-fw_cfg", "name=opt/zera/smm-overflow,string=1"])
    booted.expect("Zera test: SMM handler overflows its stack", timeout=120)
    booted.expect(r"!!!! IA32 Exception Type - 0E\(#PF - Page-Fault\)")
    booted.expect("SMM stack overflow!")
    assert "came back from the overflow" not in booted.output


# Another processor's guard page is SMRAM that no one may touch, not an overflow of this stack.
@pytest.mark.parametrize("qemu", ["qemu-system-x86_64", "qemu-system-i386"])
def test_a_handler_reading_another_processors_guard_page_is_no_stack_overflow(machine, qemu):
    booted = boot(machine, qemu, 2, extra=["-fw_cfg", "name=opt/zera/smm-other-guard,string=1"])
    guard = booted.expect(r"Zera test: SMM handler reads slot (\d+)'s guard page at "
                          r"([0-9A-Fa-f]+)\r?\n", timeout=120)
    address = int(guard.group(2), 16)
    assert address != 0
    booted.expect(r"!!!! IA32 Exception Type - 0E\(#PF - Page-Fault\)")
    booted.expect(rf"(?i)CR2 - {address:08x}", timeout=10)
    booted.expect("SMM page fault inside SMRAM!", timeout=10)
    booted.expect(r"!!!! Find image based on IP", timeout=10)
    assert "SMM stack overflow!" not in booted.output
    assert "came back from another processor's guard page" not in booted.output


# Execute-disable stays on in SMM although the interrupted code turned it off through
# IA32_MISC_ENABLE, which it gets back as it was; AMD's processors lack that bit.
@pytest.mark.parametrize("vendor,in_smm", [("GenuineIntel", 0), ("AuthenticAMD", 1)])
def test_smm_clears_the_xd_disable_bit_for_the_smi_only(machine, vendor, in_smm):
    booted = boot(machine, "qemu-system-x86_64", 2, extra=["-cpu", f"qemu64,vendor={vendor}"])
    found = booted.expect(r"Zera test: XD disable set (\d), in SMM (\d), after the SMI (\d)",
                          timeout=120)
    assert found.groups() == (b"1", str(in_smm).encode(), b"1")


# Two packages of two cores: each slot's record places its processor as the APIC id says.
def test_processor_records_give_each_processor_its_place(machine):
    booted = boot(machine, "qemu-system-x86_64", 4, extra=["-smp", "4,sockets=2,cores=2,threads=1"])
    places = [booted.expect(rf"Zera test: SMM slot {slot} at package (\d+) core (\d+) thread (\d+)",
                            timeout=120).groups() for slot in range(4)]
    assert places == [(b"0", b"0", b"0"), (b"0", b"1", b"0"), (b"1", b"0", b"0"),
                      (b"1", b"1", b"0")]


def test_an_invalid_instruction_in_a_handler_ends_in_the_crash_dump(machine):
    booted = boot(machine, "qemu-system-x86_64", 2,
                  extra=["-fw_cfg", "name=opt/zera/smm-invalid-opcode,string=1"])
    booted.expect("Zera test: SMM handler runs an invalid instruction", timeout=120)
    booted.expect(r"!!!! IA32 Exception Type - 06\(#UD - Invalid Opcode\)")
    assert "came back from the invalid instruction" not in booted.output


@pytest.mark.parametrize("qemu", ["qemu-system-x86_64", "qemu-system-i386"])
def test_boot_memory_is_not_present_in_smm_once_locked(machine, qemu):
    booted = boot(machine, qemu, 2, extra=["-fw_cfg", "name=opt/zera/smm-touch,string=1"])
    page = booted.expect(r"Zera test: SMM handler reads boot-services memory at ([0-9A-Fa-f]+)\r?\n",
                         timeout=120)
    booted.expect(r"!!!! IA32 Exception Type - 0E\(#PF - Page-Fault\)")
    address = int(page.group(1), 16)
    booted.expect(rf"(?i)CR2 - {address:08x}", timeout=10)
    booted.expect("SMM reached loader, boot-services, free, unusable or reclaimable memory!",
                  timeout=10)
    assert "came back from boot-services memory" not in booted.output


@pytest.mark.parametrize("qemu", ["qemu-system-x86_64", "qemu-system-i386"])
@pytest.mark.parametrize("item, what, fault", [
    ("smm-write-code", "writes its own code", 0x3),       # present, write
    ("smm-write-table", "writes the page table", 0x3),
    ("smm-run-data", "runs its own data", 0x11),          # present, instruction fetch
])
def test_after_the_lock_a_handler_cannot_write_code_or_the_page_table_or_run_data(
        machine, qemu, item, what, fault):
    # The 32-bit emulator's default processor lacks execute-disable.
    extra = ["-fw_cfg", f"name=opt/zera/{item},string=1"]
    if qemu == "qemu-system-i386":
        extra += ["-cpu", "qemu32,+nx"]
    booted = boot(machine, qemu, 2, extra=extra)
    booted.expect(f"Zera test: SMM handler {what}", timeout=120)
    booted.expect(r"!!!! IA32 Exception Type - 0E\(#PF - Page-Fault\)")
    booted.expect(rf"(?i)ExceptionData - 0*{fault:x}\b", timeout=10)
    booted.expect("SMM page fault inside SMRAM!", timeout=10)
    assert "came back from what it should not do" not in booted.output


def test_the_processor_driver_reports_that_it_sets_up_smm(machine):
    booted = boot(machine, "qemu-system-x86_64", 1,
                  extra=["-fw_cfg", "name=opt/zera/status-codes,string=1"])
    # A progress code of the host processor, SMM initialisation, from the driver's caller id.
    booted.expect(r"(?i)Zera test: status code 1 11008 from A3FF0EF5-0C28-42F5-B544-8C7DE1E80014",
                  timeout=120)
    booted.expect("Zera test: SMM answered Success")

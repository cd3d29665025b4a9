"""Boot options across restarts, set from Linux through efivarfs: BootNext starts its option once
and is gone afterwards; a BootOrder entry without its option is passed over; an option whose path
is the short form HD(...)/\\EFI\\BOOT\\BOOTX64.EFI is expanded to the disk and boots."""

import re
import struct
import uuid

import guests

GLOBAL = "8be4df61-93ca-11d2-aa0d-00e098032b8c"
ACTIVE = 1
NV_BS_RT = 7
PARTITION = uuid.UUID("5a1c0e3d-7b2f-4c8a-9d61-0e4f2b3a5c71")
FIRST_SECTOR = 2048
DISK_MB = 96


def efivar(name, guid=GLOBAL):
    return f"/sys/firmware/efi/efivars/{name}-{guid}"


def read_variable(linux, name, guid=GLOBAL):
    """The variable's data (without its attributes), or None when it does not exist."""
    status, printed = guests.run_command(linux,
                                         f"echo zera-begin; od -An -tx1 -v {efivar(name, guid)}")
    if status != 0:
        return None
    return bytes.fromhex(printed.split("\nzera-begin\r\n", 1)[1].replace("\r\n", " "))[4:]


def write_variable(linux, name, data, guid=GLOBAL):
    escaped = "".join(f"\\{byte:03o}" for byte in struct.pack("<I", NV_BS_RT) + data)
    status, output = guests.run_command(linux, f"printf '{escaped}' > {efivar(name, guid)}")
    assert status == 0, output


def option_description(option):
    path_length = struct.unpack_from("<H", option, 4)[0]
    text = option[6:].decode("utf-16-le", errors="replace")
    return text[: text.index("\0")] if "\0" in text else text, path_length


def short_form_option(description, loader):
    sectors = DISK_MB * 1024 * 1024 // 512
    size = sectors - 34 - FIRST_SECTOR + 1
    hard_drive = struct.pack("<BBHIQQ16sBB", 4, 1, 42, 1, FIRST_SECTOR, size, PARTITION.bytes_le,
                             2, 2)
    name = f"\\EFI\\BOOT\\{loader}\0".encode("utf-16-le")
    file_node = struct.pack("<BBH", 4, 4, 4 + len(name)) + name
    path = hard_drive + file_node + bytes([0x7F, 0xFF, 4, 0])
    return (struct.pack("<IH", ACTIVE, len(path)) + f"{description}\0".encode("utf-16-le")
            + path)


def boot_linux(machine, disk, vars_file):
    linux = machine("x64", disks=[disk], vars_file=vars_file, memory_mb=512)
    found = linux.expect(r"zera-guest: ready", timeout=240)
    linux.expect(guests.PROMPT, start=found.end())
    return linux


def restart(linux):
    linux.send("reboot -f\r")
    linux.wait_exit()
    linux.close()


def test_boot_next_order_and_short_forms_across_restarts(machine, tmp_path):
    disk = guests.make_disk(tmp_path / "guest.img", "x64", size_mb=DISK_MB,
                            partition_guid=PARTITION)
    vars_file = tmp_path / "vars.rom"

    linux = boot_linux(machine, disk, vars_file)
    order = struct.unpack(f"<{len(read_variable(linux, 'BootOrder')) // 2}H",
                          read_variable(linux, "BootOrder"))
    descriptions = {number: option_description(read_variable(linux, f"Boot{number:04X}"))[0]
                    for number in order}
    shell = next(number for number, text in descriptions.items() if text == "Built-in Shell")
    current = struct.unpack("<H", read_variable(linux, "BootCurrent"))[0]
    assert current != shell and current in order
    write_variable(linux, "BootNext", struct.pack("<H", shell))
    restart(linux)

    # BootNext holds for one boot: the shell now, Linux again after.
    once = machine("x64", disks=[disk], vars_file=vars_file, memory_mb=512)
    once.expect(r"Shell> ", timeout=120)
    once.close()
    linux = boot_linux(machine, disk, vars_file)
    assert read_variable(linux, "BootNext") is None

    # A missing option first, then a short-form one: the short form is what boots.
    write_variable(linux, "Boot0050", short_form_option("Short form", "BOOTX64.EFI"))
    write_variable(linux, "BootOrder", struct.pack("<HH", 0x0077, 0x0050) +
                   struct.pack(f"<{len(order)}H", *order))
    restart(linux)
    linux = boot_linux(machine, disk, vars_file)
    assert struct.unpack("<H", read_variable(linux, "BootCurrent"))[0] == 0x0050
    assert re.search(r"zera-guest: ready", linux.output)

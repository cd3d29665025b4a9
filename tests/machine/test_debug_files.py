"""The diagnostic commands that work on files, on a FAT disk in both processors' firmware:
dmpstore saves a variable to a file, deletes it and sets it again from the file, loads a dump
written here on the host and refuses a damaged one; eficompress and efidecompress make a round
trip that replaces a longer old file; comp shows a difference; setsize makes a file. The files
are read back from the disk image on the host once the machine is gone."""

import re
import struct
import uuid
import zlib

import pytest

from test_editors import fat_disk, file_on_disk

VENDOR = "3AF5E7C2-8C41-4B2E-9F0D-61A4B2C8D705"
PROMPT = r"FS0:\\> "
# The terminal sets colours and moves the cursor between the parts of a line.
CONTROL = r"\x1b\[[0-9;?]*[A-Za-z]"
NON_VOLATILE_BOOT = 0x3


def dump_record(name, data, attributes=NON_VOLATILE_BOOT, guid=VENDOR):
    """One record of a variable dump file, closed by its CRC-32."""
    wide = (name + "\0").encode("utf-16-le")
    body = (struct.pack("<II", len(wide), len(data)) + wide + uuid.UUID(guid).bytes_le
            + struct.pack("<I", attributes) + data)
    return body + struct.pack("<I", zlib.crc32(body))


def read_dump(data):
    """The (name, guid, attributes, data) of each record; every CRC is checked."""
    records = []
    while data:
        name_size, data_size = struct.unpack_from("<II", data)
        length = 28 + name_size + data_size
        assert struct.unpack_from("<I", data, length)[0] == zlib.crc32(data[:length])
        name = data[8:8 + name_size].decode("utf-16-le")
        guid = uuid.UUID(bytes_le=data[8 + name_size:24 + name_size])
        attributes = struct.unpack_from("<I", data, 24 + name_size)[0]
        records.append((name, str(guid).upper(), attributes, data[28 + name_size:length]))
        data = data[length + 4:]
    return records


def run(shell, command, *patterns):
    """Types the command, waits for the prompt after it, and finds each pattern after the one
    before in what the command printed, with the terminal's control sequences taken out."""
    start = shell.mark()
    shell.send(command + "\r")
    # The echo of the command comes first: nothing it says can stand for the output.
    start = shell.expect(r"\r\n", start=start).end()
    end = shell.expect(PROMPT, start=start).start()
    printed = re.sub(CONTROL, "", shell.output.encode()[start:end].decode(errors="replace"))
    at = 0
    for pattern in patterns:
        found = re.compile(pattern, re.M).search(printed, at)
        assert found, f"{command}: no {pattern!r} in\n{printed}"
        at = found.end()


def status_is(shell, code):
    run(shell, "echo %lasterror%", rf"^0x{code:X}\r\n")


@pytest.mark.parametrize("config", ["x64", "ia32"])
def test_file_commands_on_a_fat_disk(machine, tmp_path, config):
    plain = b"".join(b"line %04d of a text that repeats itself\r\n" % (n % 50) for n in range(120))
    good = dump_record("ZeraLoad", b"\x11\x22\x33")
    bad = bytearray(good)
    bad[-6] ^= 0x01  # one data byte flipped: the CRC no longer holds
    disk = fat_disk(tmp_path / "disk.img", {
        "plain.bin": plain, "stale.out": b"\xEE" * (len(plain) + 3000),
        "good.dmp": good, "bad.dmp": bytes(bad), "abcd.txt": b"ABCD", "abxd.txt": b"ABXD"})
    shell = machine(config, disks=[disk])
    shell.expect(r"Shell> ", timeout=120)
    shell.send("fs0:\r")
    shell.expect(PROMPT)

    run(shell, f"setvar ZeraDump -guid {VENDOR} -nv -bs =H0102")
    run(shell, f"dmpstore -guid {VENDOR} ZeraDump -s saved.dmp", r"Save variable to file: ",
        r"Variable NV\+BS")
    status_is(shell, 0)
    run(shell, f"dmpstore -guid {VENDOR} ZeraDump -d", r"Delete variable '", r"': Success")
    run(shell, f"setvar ZeraDump -guid {VENDOR}", r"Unable to get")
    run(shell, f"dmpstore -guid {VENDOR} -l saved.dmp", r"Load and set variables from file: ",
        r"DataSize = 0x02")
    status_is(shell, 0)
    run(shell, f"setvar ZeraDump -guid {VENDOR}", r" - 0002 Bytes\r\n01 02 \r\n")

    run(shell, f"dmpstore -guid {VENDOR} -l bad.dmp", r"Incorrect file format\.",
        r"No matching variables found\. Guid ")
    status_is(shell, 0xE)
    run(shell, f"setvar ZeraLoad -guid {VENDOR}", r"Unable to get")
    run(shell, f"dmpstore -guid {VENDOR} -l good.dmp", r"DataSize = 0x03")
    run(shell, f"setvar ZeraLoad -guid {VENDOR}", r" - 0003 Bytes\r\n11 22 33 \r\n")

    run(shell, "eficompress plain.bin plain.z")
    status_is(shell, 0)
    run(shell, "efidecompress plain.z stale.out")
    status_is(shell, 0)
    run(shell, "comp plain.bin stale.out", r"\[no differences encountered\]")
    status_is(shell, 0)
    run(shell, "comp abcd.txt abxd.txt", r"Difference # 1:\r\n", r"File1: ",
        r"\r\n  00000003: 43 44 <EOF>    \*CD\*\r\n", r"File2: ",
        r"\r\n  00000003: 58 44 <EOF>    \*XD\*\r\n", r"\[difference\(s\) encountered\]")
    status_is(shell, 0x1B)

    run(shell, "setsize 100 new.txt", r"Size changed on '")
    run(shell, "setsize 0x20 abcd.txt", r"Size changed on '")
    run(shell, "setsize 1F other.txt", r"A valid size must be specified")
    status_is(shell, 2)
    shell.close()

    assert read_dump(file_on_disk(disk, "saved.dmp")) == [
        ("ZeraDump\0", VENDOR, NON_VOLATILE_BOOT, b"\x01\x02")]
    compressed = file_on_disk(disk, "plain.z")
    compressed_size, original_size = struct.unpack_from("<II", compressed)
    assert original_size == len(plain) and 8 + compressed_size == len(compressed) < len(plain)
    assert file_on_disk(disk, "stale.out") == plain
    assert file_on_disk(disk, "new.txt") == bytes(100)
    assert file_on_disk(disk, "abcd.txt") == b"ABCD" + bytes(28)

"""Guests for the machine tests: Debian's kernel, GRUB and busybox, fetched with `apt-get download`
into build/guests/ (never installed), and the disks built from them.

A guest disk is a GPT disk with one EFI system partition (FAT32) that holds GRUB as the removable
media loader \\EFI\\BOOT\\BOOT<arch>.EFI, its grub.cfg, the kernel and a busybox initramfs whose
init mounts proc, sys and efivarfs (loading Debian's module for it), loads the NVDIMM modules
(so that an NFIT's ranges become /dev/pmem devices), says "zera-guest: ready" with the number of
processors, and gives a shell on the serial line."""

import fcntl
import os
import re
import shutil
import struct
import subprocess
import uuid
import zlib
from pathlib import Path

from qemu import BUILD

GUESTS = BUILD / "guests"

# What each processor width boots: Debian's packages and the names inside them.
ARCHES = {
    "x64": {
        "kernel": "linux-image-amd64",
        "busybox": "busybox-static",
        "grub_modules": "grub-efi-amd64-bin",
        "grub_format": "x86_64-efi",
        "loader": "BOOTX64.EFI",
    },
    "ia32": {
        "kernel": "linux-image-686:i386",
        "busybox": "busybox-static:i386",
        "grub_modules": "grub-efi-ia32-bin",
        "grub_format": "i386-efi",
        "loader": "BOOTIA32.EFI",
    },
}

ARCH_OF_CONFIG = {"x64": "x64", "ia32": "ia32", "ia32-smm": "ia32"}

GRUB_MODULES = ("part_gpt", "part_msdos", "fat", "normal", "configfile", "linux", "echo", "boot",
                "search", "ls", "test", "reboot", "halt")

# Debian's modules for persistent memory described in an NFIT, in the order they load.
NVDIMM_MODULES = ("drivers/nvdimm/libnvdimm.ko", "drivers/nvdimm/nd_btt.ko",
                  "drivers/nvdimm/nd_pmem.ko", "drivers/acpi/nfit/nfit.ko")

INIT = """#!/bin/sh
/bin/busybox --install -s /bin
mkdir -p /proc /sys /dev /tmp
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev 2>/dev/null
insmod /lib/efivarfs.ko 2>/dev/null
mount -t efivarfs efivarfs /sys/firmware/efi/efivars 2>/dev/null
for module in libnvdimm nd_btt nd_pmem nfit; do insmod /lib/$module.ko 2>/dev/null; done
echo "zera-guest: ready, $(grep -c ^processor /proc/cpuinfo) processors"
exec setsid cttyhack /bin/sh
"""

GRUB_CONFIG = """set timeout=0
echo "zera-guest: GRUB"
linux ($root)/vmlinuz console=ttyS0,115200 panic=-1 {options}
initrd ($root)/initrd
boot
"""


def _run(command, **options):
    return subprocess.run(command, check=True, capture_output=True, text=True, **options)


def _real_package(name):
    """A metapackage's kernel package (linux-image-amd64 -> linux-image-6.1.0-NN-amd64)."""
    if not name.startswith("linux-image-"):
        return name
    arch = name.partition(":")[2]
    depends = _run(["apt-cache", "depends", name]).stdout
    found = re.search(r"Depends: (linux-image-[0-9][^\s:]*)", depends)
    if not found:
        raise RuntimeError(f"no kernel behind {name}:\n{depends}")
    return found.group(1) + (f":{arch}" if arch else "")


def _unpack(packages, into):
    downloads = into / "debs"
    downloads.mkdir(parents=True, exist_ok=True)
    _run(["apt-get", "download", "-q", *packages], cwd=downloads)
    root = into / "root"
    for deb in downloads.glob("*.deb"):
        _run(["dpkg-deb", "-x", str(deb), str(root)])
    shutil.rmtree(downloads)
    return root


def _cpio_newc(files):
    """An initramfs archive (the newc cpio format) of (name, mode, data[, (major, minor)])
    entries."""
    out = bytearray()

    def entry(name, mode, data, inode, device=(0, 0)):
        encoded = name.encode() + b"\0"
        header = "070701" + "".join(f"{v:08X}" for v in (
            inode, mode, 0, 0, 1, 0, len(data), 0, 0, *device, len(encoded), 0))
        out.extend(header.encode() + encoded)
        out.extend(b"\0" * (-len(out) % 4))
        out.extend(data)
        out.extend(b"\0" * (-len(out) % 4))

    for inode, (name, mode, data, *device) in enumerate(files, start=1):
        entry(name, mode, data, inode, *device)
    entry("TRAILER!!!", 0, b"", 0)
    return bytes(out)


def fetch(arch):
    """The kernel, GRUB image and initramfs of one width, fetched once per build folder."""
    spec = ARCHES[arch]
    folder = GUESTS / arch
    done = folder / "ready-with-nvdimm"
    GUESTS.mkdir(parents=True, exist_ok=True)
    with open(GUESTS / f"{arch}.lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not done.exists():
            shutil.rmtree(folder, ignore_errors=True)
            packages = [_real_package(spec["kernel"]), spec["busybox"], spec["grub_modules"],
                        "grub-common"]
            root = _unpack(packages, folder)
            kernel = next((root / "boot").glob("vmlinuz-*"))
            shutil.copyfile(kernel, folder / "vmlinuz")
            busybox = (root / "bin" / "busybox").read_bytes()
            # Debian builds the variable file system as a module.
            efivarfs = next((root / "lib" / "modules").glob("*/kernel/fs/efivarfs/efivarfs.ko"))
            nvdimm = []
            for module in NVDIMM_MODULES:
                for found in (root / "lib" / "modules").glob(f"*/kernel/{module}"):
                    nvdimm.append((f"lib/{found.name}", 0o100644, found.read_bytes()))
            (folder / "initrd").write_bytes(_cpio_newc([
                ("bin", 0o040755, b""), ("dev", 0o040755, b""),
                ("dev/console", 0o020600, b"", (5, 1)),
                ("bin/busybox", 0o100755, busybox), ("bin/sh", 0o120777, b"busybox"),
                ("lib", 0o040755, b""), ("lib/efivarfs.ko", 0o100644, efivarfs.read_bytes()),
                *nvdimm, ("init", 0o100755, INIT.encode())]))
            _run([str(root / "usr/bin/grub-mkimage"), "-d",
                  str(root / "usr/lib/grub" / spec["grub_format"]), "-O", spec["grub_format"],
                  "-p", "/EFI/BOOT", "-o", str(folder / spec["loader"]), *GRUB_MODULES])
            shutil.rmtree(root)
            done.touch()
    return folder


SECTOR = 512
ESP_TYPE = uuid.UUID("C12A7328-F81F-11D2-BA4B-00A0C93EC93B")


def _gpt(disk_sectors, first, last, disk_guid, part_guid, name="EFI system partition"):
    """The primary and backup GPT structures of a disk with one partition [first, last]."""
    entry = struct.pack("<16s16sQQQ72s", ESP_TYPE.bytes_le, part_guid.bytes_le, first, last, 0,
                        name.encode("utf-16-le"))
    entries = entry + b"\0" * (128 * 128 - len(entry))
    entries_crc = zlib.crc32(entries)

    def header(current, backup, entries_lba):
        fields = struct.pack("<8sIIIIQQQQ16sQIII", b"EFI PART", 0x10000, 92, 0, 0, current, backup,
                             34, disk_sectors - 34, disk_guid.bytes_le, entries_lba, 128, 128,
                             entries_crc)
        fields = fields[:16] + struct.pack("<I", zlib.crc32(fields)) + fields[20:]
        return fields + b"\0" * (SECTOR - len(fields))

    mbr = bytearray(SECTOR)
    mbr[446:462] = struct.pack("<BBBBBBBBII", 0, 0, 2, 0, 0xEE, 0xFF, 0xFF, 0xFF, 1,
                               min(disk_sectors - 1, 0xFFFFFFFF))
    mbr[510:512] = b"\x55\xAA"
    primary = bytes(mbr) + header(1, disk_sectors - 1, 2) + entries
    backup = entries + header(disk_sectors - 1, 1, disk_sectors - 33)
    return primary, backup


def make_disk(path, arch, kernel_options="", size_mb=96, extra_files=(), partition_guid=None,
              loader=None):
    """A GPT disk at `path` whose EFI system partition boots the guest of `arch` through GRUB.
    GRUB is \\EFI\\BOOT\\`loader`; under another name than the removable media loader's the
    disk is not booted by itself."""
    folder = fetch(arch)
    spec = ARCHES[arch]
    path = Path(path)
    first = 2048
    disk_sectors = size_mb * 1024 * 1024 // SECTOR
    last = disk_sectors - 34
    part = path.with_suffix(".esp")
    with open(part, "wb") as f:
        f.truncate((last - first + 1) * SECTOR)
    _run(["mkfs.fat", "-F", "32", "-n", "ZERAGUEST", str(part)])
    config = path.with_suffix(".cfg")
    config.write_text(GRUB_CONFIG.format(options=kernel_options))
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    _run(["mmd", "-i", str(part), "::EFI", "::EFI/BOOT"], env=env)
    copies = [(folder / spec["loader"], f"::EFI/BOOT/{loader or spec['loader']}"),
              (config, "::EFI/BOOT/grub.cfg"), (folder / "vmlinuz", "::vmlinuz"),
              (folder / "initrd", "::initrd"), *extra_files]
    for source, target in copies:
        _run(["mcopy", "-i", str(part), str(source), target], env=env)
    primary, backup = _gpt(disk_sectors, first, last, uuid.uuid4(), partition_guid or uuid.uuid4())
    with open(path, "wb") as disk:
        disk.truncate(disk_sectors * SECTOR)
        disk.write(primary)
        disk.seek(first * SECTOR)
        with open(part, "rb") as f:
            shutil.copyfileobj(f, disk)
        disk.seek((disk_sectors - 33) * SECTOR)
        disk.write(backup)
    part.unlink()
    config.unlink()
    return path


# The guest's prompt: busybox's shell then asks the terminal where its cursor is, and takes
# whatever arrives next as the answer. A command is sent only once that question is out (the
# terminal emulator of qemu.Machine answers it at once), so that no typed key is taken for it.
PROMPT = rb"/ # \x1b\[6n"


def run_command(machine, command, timeout=60):
    """Runs a command in the guest's shell: (its exit status, what it printed)."""
    mark = machine.mark()
    machine.send(command + "; echo zera-status-$?\r")
    found = machine.expect(rb"\nzera-status-(\d+)\r\n" + PROMPT, start=mark, timeout=timeout)
    printed = bytes(found.string[mark:found.start()])
    return int(found.group(1)), printed.decode(errors="replace")


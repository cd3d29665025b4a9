"""The time of a whole QEMU run up to the first instruction of a disk's loader, with Zera and with
the BIOS that QEMU comes with.

Both loaders do one thing first: they write to QEMU's isa-debug-exit port, which ends QEMU. For
Zera the loader is \\EFI\\BOOT\\BOOT<arch>.EFI on a FAT volume, for the BIOS the boot sector of
a disk. Zera's time is that of the second boot, after the first has written its boot options;
the variable flash must not change during it."""

import hashlib
import os
import shutil
import statistics
import struct
import subprocess
import tempfile
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
BUILD = ROOT / "build"
EXIT_PORT = 0xF4
IMAGE_BASE = 0x10000000
# mov al, 1; out 0xF4, al; then halt for ever.
EXIT_CODE = bytes([0xB0, 0x01, 0xE6, EXIT_PORT, 0xF4, 0xEB, 0xFD])


def exit_application(wide):
    """The smallest PE image that runs EXIT_CODE at its entry point: PE32+ for x64, PE32 for
    IA32, one executable section and no relocations: the code runs wherever it is placed."""
    file_alignment = section_alignment = 0x200
    headers_size = 0x200
    optional_size = 240 if wide else 224
    machine = 0x8664 if wide else 0x14C
    dos = bytearray(0x40)
    dos[0:2] = b"MZ"
    struct.pack_into("<I", dos, 0x3C, 0x40)
    characteristics = 0x0002 | (0x0020 if wide else 0x0100)  # executable; large addresses or 32-bit
    coff = struct.pack("<4sHHIIIHH", b"PE\0\0", machine, 1, 0, 0, 0, optional_size,
                       characteristics)
    entry = section_alignment
    image_size = 2 * section_alignment
    if wide:
        optional = struct.pack("<HBBIIIIIQIIHHHHHHIIIIHHQQQQII", 0x20B, 0, 0, file_alignment, 0, 0,
                               entry, entry, IMAGE_BASE, section_alignment, file_alignment, 0, 0, 0, 0, 0,
                               0, 0, image_size, headers_size, 0, 10, 0, 0x10000, 0x10000,
                               0x10000, 0x10000, 0, 16)
    else:
        optional = struct.pack("<HBBIIIIIIIIIHHHHHHIIIIHHIIIIII", 0x10B, 0, 0, file_alignment, 0,
                               0, entry, entry, 0, IMAGE_BASE, section_alignment, file_alignment, 0, 0, 0,
                               0, 0, 0, 0, image_size, headers_size, 0, 10, 0, 0x10000, 0x10000,
                               0x10000, 0x10000, 0, 16)
    optional += b"\0" * (optional_size - len(optional))
    section = struct.pack("<8sIIIIIIHHI", b".text", len(EXIT_CODE), entry, file_alignment,
                          headers_size, 0, 0, 0, 0, 0x60000020)
    image = bytearray(dos + coff + optional + section)
    image += b"\0" * (headers_size - len(image))
    image += EXIT_CODE + b"\0" * (file_alignment - len(EXIT_CODE))
    return bytes(image)


def boot_sector_disk(path):
    sector = bytearray(512)
    sector[: len(EXIT_CODE)] = EXIT_CODE
    sector[510:512] = b"\x55\xAA"
    path.write_bytes(bytes(sector) + b"\0" * (1024 * 1024 - 512))


def fat_loader_disk(path, wide):
    loader = "BOOTX64.EFI" if wide else "BOOTIA32.EFI"
    with open(path, "wb") as disk:
        disk.truncate(16 * 1024 * 1024)
    subprocess.run(["mkfs.fat", "-F", "16", str(path)], check=True, capture_output=True)
    application = path.with_suffix(".efi")
    application.write_bytes(exit_application(wide))
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    subprocess.run(["mmd", "-i", str(path), "::EFI", "::EFI/BOOT"], check=True, env=env)
    subprocess.run(["mcopy", "-i", str(path), str(application), f"::EFI/BOOT/{loader}"],
                   check=True, env=env)


def run_once(command, timeout=60):
    start = time.monotonic()
    with subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL) as qemu:
        # A wait with a timeout polls the process every 50 ms, which would round every run up to
        # that; the wait here blocks, and a timer ends a run that hangs.
        timer = threading.Timer(timeout, qemu.kill)
        timer.start()
        try:
            returncode = qemu.wait()
        finally:
            timer.cancel()
    elapsed = time.monotonic() - start
    # isa-debug-exit ends QEMU with (value << 1) | 1.
    if returncode != 3:
        raise RuntimeError(f"the loader was not reached ({returncode}): {command}")
    return elapsed


# The serial line that opens each phase, in order; a phase lasts until the next one's line, the
# last until the loader ends QEMU.
PHASES = [
    ("QEMU and the reset vector", None),
    ("security phase", b"Zera: security phase"),
    ("early phase", b"Zera: entering the PEI foundation"),
    ("DXE and boot device selection", b"Zera: entering the DXE core"),
]


def phase_times(command, runs=5):
    """The median time of each phase, from when each phase's first serial line reaches us."""
    command = [("stdio" if option == "null" else option) for option in command]
    samples = [[] for _ in PHASES]
    for _ in range(runs):
        start = time.monotonic()
        marks = [0.0]
        with subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL) as qemu:
            for line in qemu.stdout:
                wanted = PHASES[len(marks)][1] if len(marks) < len(PHASES) else None
                if wanted is not None and line.startswith(wanted):
                    marks.append(time.monotonic() - start)
        marks.append(time.monotonic() - start)
        if len(marks) != len(PHASES) + 1:
            raise RuntimeError(f"a phase's first line was not seen: {command}")
        for phase in range(len(PHASES)):
            samples[phase].append(marks[phase + 1] - marks[phase])
    return [statistics.median(times) for times in samples]


def median_time(command, runs=7):
    return statistics.median(run_once(command) for _ in range(runs))


def common_options(machine="q35"):
    return ["-machine", machine, "-m", "256", "-smp", "1", "-display", "none", "-serial", "null",
            "-monitor", "none", "-no-reboot",
            "-device", f"isa-debug-exit,iobase={EXIT_PORT:#x},iosize=1"]


def measure(config, qemu="qemu-system-x86_64"):
    """(seconds with Zera, seconds with QEMU's BIOS, seconds of each of Zera's phases) for one
    configuration."""
    wide = config == "x64"
    work = Path(tempfile.mkdtemp(prefix="zera-bench-"))
    try:
        sector_disk = work / "sector.img"
        boot_sector_disk(sector_disk)
        bios = median_time([qemu, *common_options(),
                            "-drive", f"if=virtio,format=raw,file={sector_disk}"])
        disk = work / "loader.img"
        fat_loader_disk(disk, wide)
        variables = work / "vars.rom"
        shutil.copyfile(BUILD / config / "zera-vars.rom", variables)
        # With SMM the machine has it on, and only SMM may write the variable flash.
        smm = ["-machine", "smm=on", "-global", "driver=cfi.pflash01,property=secure,value=on"]
        zera_command = [qemu, *common_options(), *(smm if config == "ia32-smm" else []),
                        "-drive", "if=pflash,unit=0,format=raw,readonly=on,"
                                  f"file={BUILD / config / 'zera-code.rom'}",
                        "-drive", f"if=pflash,unit=1,format=raw,file={variables}",
                        "-drive", f"if=virtio,format=raw,file={disk}"]
        run_once(zera_command)  # the first boot writes the boot options
        before = hashlib.sha256(variables.read_bytes()).hexdigest()
        zera = median_time(zera_command)
        phases = phase_times(zera_command)
        if hashlib.sha256(variables.read_bytes()).hexdigest() != before:
            raise RuntimeError(f"{config}: an ordinary boot programmed the variable flash")
        return zera, bios, phases
    finally:
        shutil.rmtree(work, ignore_errors=True)


# The most a configuration may take, as a multiple of QEMU's BIOS.
LIMITS = {"x64": 3, "ia32": 3, "ia32-smm": 6}


def main():
    for config, limit in LIMITS.items():
        zera, bios, phases = measure(config)
        print(f"boot {config}: {zera:.3f} s to the loader, QEMU's BIOS {bios:.3f} s, "
              f"ratio {zera / bios:.2f} (at most {limit})")
        for (name, _), seconds in zip(PHASES, phases):
            print(f"phase {config} {name}: {seconds * 1000:.0f} ms")


if __name__ == "__main__":
    main()

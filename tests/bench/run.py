"""make bench: speeds and sizes, each printed as a ratio or a count."""

import subprocess
import sys
from pathlib import Path

import boot_time
import iscsi_read
import memory_kept
import shell_script_machine

ROOT = Path(__file__).resolve().parents[2]
BUILD = ROOT / "build"


def module_sizes():
    for config in ("x64", "ia32", "ia32-smm"):
        modules = BUILD / config / "modules"
        for image in sorted(modules.glob("*.efi")) + sorted(modules.glob("Sec.elf")):
            print(f"size {config}/{image.name}: {image.stat().st_size} bytes")


def shell_scripts():
    bench = BUILD / "cmake-host" / "tests" / "host" / "shell_app" / "shell_script_bench"
    if bench.exists():
        subprocess.run([str(bench)], check=True)


def shell_commands():
    bench = BUILD / "cmake-host" / "tests" / "host" / "shell_commands" / "shell_command_bench"
    if bench.exists():
        subprocess.run([str(bench)], check=True)


def storage():
    bench = BUILD / "cmake-host" / "tests" / "host" / "storage" / "storage_bench"
    if bench.exists():
        subprocess.run([str(bench)], check=True)


def main():
    module_sizes()
    boot_time.main()
    memory_kept.main()
    iscsi_read.main()
    shell_scripts()
    shell_script_machine.main()
    shell_commands()
    storage()
    return 0


if __name__ == "__main__":
    sys.exit(main())

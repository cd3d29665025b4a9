"""How a script's running time grows with its length on the machine itself: the shell of the
x64 and ia32 test images runs a script of 200 lines and one of 2000, each from the moment it is
started up to the prompt after it, and the ratio of the two times is printed."""

import statistics
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "machine"))

from qemu import TEST_IMAGE, Machine  # noqa: E402
from test_shell_transcripts import make_volume  # noqa: E402

LINES = 200
RUNS = 3


def script(lines):
    return ("@echo -off\r\n" + "words %1 line > nul\r\n" * lines + "echo ran %1\r\n").encode()


def timed_runs(config, folder):
    disk = folder / f"{config}.img"
    make_volume(disk, {"\\short.nsh": script(LINES), "\\long.nsh": script(LINES * 10)})
    machine = Machine(config, image=TEST_IMAGE, disks=[disk])
    try:
        machine.expect(r"Shell> ", timeout=120)
        mark = machine.mark()
        machine.send("fs0:\r")
        machine.expect(r"FS0:\\> ", start=mark)

        def seconds(name):
            mark = machine.mark()
            machine.send(f"{name} x\r")
            started = time.monotonic()
            end = machine.expect(r"\nran x\r\n", start=mark, timeout=600).end()
            machine.expect(r"FS0:\\> ", start=end)
            return time.monotonic() - started

        seconds("short.nsh")  # what the first run finds to set up
        short = statistics.median(seconds("short.nsh") for _ in range(RUNS))
        long = statistics.median(seconds("long.nsh") for _ in range(RUNS))
        return short, long
    finally:
        machine.close()


def main():
    with tempfile.TemporaryDirectory() as folder:
        for config in ("x64", "ia32"):
            short, long = timed_runs(config, Path(folder))
            print(f"shell script in QEMU ({config}) of {LINES * 10} lines vs {LINES} lines: "
                  f"{long / short:.2f} times as long ({short:.2f} s and {long:.2f} s)")


if __name__ == "__main__":
    main()

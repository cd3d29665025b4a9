"""Drives one QEMU machine for a test: serial line in and out, the QMP monitor, and a terminal
emulator over the serial output for tests that judge a screen.

A test waits for output, never for a fixed time; when it fails the serial log is printed."""

import json
import os
import re
import shutil
import socket
import subprocess
import tempfile
import threading
import time
from pathlib import Path

import pyte

ROOT = Path(__file__).resolve().parents[2]
BUILD = ROOT / "build"
CODE_FLASH = "zera-code.rom"
TEST_IMAGE = "test"  # Machine(image=TEST_IMAGE): the flash with the test modules
VARS_FLASH = "zera-vars.rom"

# How each configuration is started: its processor and machine options.
CONFIGS = {
    "x64": {"machines": ("q35", "pc"), "smm": False},
    "ia32": {"machines": ("q35", "pc"), "smm": False},
    "ia32-smm": {"machines": ("q35",), "smm": True},
}

DEFAULT_TIMEOUT = float(os.environ.get("ZERA_MACHINE_TIMEOUT", "60"))
# How long a match that may still grow waits for more of its line.
GROWTH_PAUSE = 0.5


class MachineTimeout(AssertionError):
    pass


class Machine:
    def __init__(self, config, machine="q35", memory_mb=256, cpus=1, disks=(), extra=(),
                 qemu="qemu-system-x86_64", vars_file=None, columns=80, rows=25, image="",
                 vars_readonly=False):
        self.config = config
        self.workdir = Path(tempfile.mkdtemp(prefix=f"zera-{config}-"))
        self.vars_file = Path(vars_file) if vars_file else self.workdir / VARS_FLASH
        if not self.vars_file.exists():
            shutil.copyfile(BUILD / config / VARS_FLASH, self.vars_file)
        self.qmp_path = self.workdir / "qmp.sock"
        options = [machine]
        if CONFIGS[config]["smm"]:
            options.append("smm=on")
        command = [
            qemu, "-machine", ",".join(options), "-m", str(memory_mb), "-smp", str(cpus),
            "-display", "none", "-no-reboot", "-serial", "stdio", "-monitor", "none",
            "-qmp", f"unix:{self.qmp_path},server=on,wait=off",
            "-drive", f"if=pflash,unit=0,format=raw,readonly=on,"
                      f"file={BUILD / config / image / CODE_FLASH}",
            "-drive", f"if=pflash,unit=1,format=raw,file={self.vars_file}"
                      + (",readonly=on" if vars_readonly else ""),
        ]
        if CONFIGS[config]["smm"]:
            command += ["-global", "driver=cfi.pflash01,property=secure,value=on"]
        for disk in disks:
            command += ["-drive", f"if=virtio,format=raw,file={disk}"]
        command += list(extra)
        self.command = command
        self._output = bytearray()
        self._lock = threading.Condition()
        self.screen = pyte.Screen(columns, rows)
        # Like a real terminal, the emulator answers what the guest asks of it (a cursor position
        # report, say): busybox's shell waits for that answer before it reads a line.
        self.screen.write_process_input = self._answer
        self._stream = pyte.ByteStream(self.screen)
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, cwd=self.workdir)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        self._qmp = None

    def _read(self):
        while True:
            chunk = self.process.stdout.read1(4096)
            if not chunk:
                break
            with self._lock:
                self._output += chunk
                self._stream.feed(chunk)
                self._lock.notify_all()
        with self._lock:
            self._lock.notify_all()

    @property
    def output(self):
        with self._lock:
            return self._output.decode("utf-8", errors="replace")

    def expect(self, pattern, timeout=DEFAULT_TIMEOUT, start=0):
        """Waits until the serial output (from byte `start` on) matches the regular expression
        `pattern`, and returns the match."""
        regex = re.compile(pattern.encode() if isinstance(pattern, str) else pattern)
        deadline = time.monotonic() + timeout
        with self._lock:
            while True:
                found = regex.search(self._output, start)
                if found and not self._may_grow(found):
                    return found
                if found:
                    # The match ends in a word where the output ends: the rest of that word may
                    # still be on its way, so the match is taken once more output or a pause came.
                    seen = len(self._output)
                    self._lock.wait(GROWTH_PAUSE)
                    if len(self._output) == seen:
                        return found
                    continue
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise MachineTimeout(f"no {pattern!r} within {timeout} s\n{self.log_tail()}")
                if self.process.poll() is not None and not self._reader.is_alive():
                    raise MachineTimeout(f"QEMU ended ({self.process.returncode}) before "
                                         f"{pattern!r}\n{self.log_tail()}")
                self._lock.wait(min(remaining, 0.5))

    def _may_grow(self, found):
        end = found.end()
        return (end == len(self._output) and end > found.start()
                and (chr(self._output[end - 1]).isalnum() or self._output[end - 1] == ord("_")))

    def wait_quiet(self, quiet, timeout=DEFAULT_TIMEOUT):
        """Waits until no serial output has come for `quiet` seconds."""
        deadline = time.monotonic() + timeout
        with self._lock:
            while True:
                seen = len(self._output)
                self._lock.wait(quiet)
                if len(self._output) == seen or time.monotonic() > deadline:
                    return

    def mark(self):
        """The current end of the output, for expect(start=...)."""
        with self._lock:
            return len(self._output)

    def _answer(self, text):
        try:
            self.send(text)
        except (BrokenPipeError, ValueError):
            pass  # QEMU has gone: nobody waits for the answer

    def send(self, text):
        data = text.encode() if isinstance(text, str) else text
        self.process.stdin.write(data)
        self.process.stdin.flush()

    def screen_text(self):
        with self._lock:
            return "\n".join(self.screen.display)

    def qmp(self, command, **arguments):
        if self._qmp is None:
            self._qmp = _Qmp(self.qmp_path)
        return self._qmp.call(command, arguments)

    def wait_exit(self, timeout=DEFAULT_TIMEOUT):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired as error:
            raise MachineTimeout(f"QEMU still running after {timeout} s\n{self.log_tail()}") from error

    def log_tail(self, lines=60):
        text = self.output.splitlines()
        return "---- serial log ----\n" + "\n".join(text[-lines:])

    def close(self):
        if self._qmp is not None:
            self._qmp.close()
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        # The reader ends at the end of QEMU's output; closing the pipe under it would fail its read.
        self._reader.join(timeout=10)
        self.process.stdout.close()
        self.process.stdin.close()
        shutil.rmtree(self.workdir, ignore_errors=True)


class _Qmp:
    def __init__(self, path, timeout=10):
        deadline = time.monotonic() + timeout
        while True:
            try:
                self.socket = socket.socket(socket.AF_UNIX)
                self.socket.connect(str(path))
                break
            except OSError:
                self.socket.close()
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)
        self.file = self.socket.makefile("rw")
        json.loads(self.file.readline())  # greeting
        self.call("qmp_capabilities", {})

    def call(self, command, arguments):
        self.file.write(json.dumps({"execute": command, "arguments": arguments}) + "\n")
        self.file.flush()
        while True:
            reply = json.loads(self.file.readline())
            if "return" in reply:
                return reply["return"]
            if "error" in reply:
                raise RuntimeError(f"QMP {command}: {reply['error']}")

    def close(self):
        self.file.close()
        self.socket.close()

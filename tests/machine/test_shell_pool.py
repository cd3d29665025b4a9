"""The shell's pool on the real machine: a thousand command lines leave it as it was, an
allocation that fails anywhere in a run of a script gives an error, never a crash, and leaks
nothing, and a command whose report such a failure lost does not succeed. The test image's pool
command follows the shell's own allocations."""

import re

import pytest

from qemu import TEST_IMAGE
from test_shell_transcripts import make_volume

# A prompt whose directory could not be read is the plain one.
PROMPT = r"(FS0:\\|Shell)> "
LIVE = re.compile(rb"serial \d+, live (\d+), (\d+) allocations, (\d+) failed \(at ([^)]*)\)")
CRASH = "Exception Type"
HISTORY = 32  # lines the line editor keeps

# Redirections of each kind, a pipe, variables, an escape, quotes, an unknown word. Each line
# begins with '@', so that no echoed prompt looks like the shell's own.
WORK = "".join(f"@{line}\r\n" for line in (
    "echo one > a.txt",
    "echo two >> a.txt",
    "readin < a.txt",
    "echo x | readin",
    "echo hi >v v",
    "echo %v% ^%v",
    "words a \"b c\" 2> err.txt",
    "nothing",
))


def start(machine, config, tmp_path, files=None):
    disk = tmp_path / "fs0.img"
    make_volume(disk, {"\\work.nsh": WORK.encode(), **(files or {})})
    shell = machine(config, image=TEST_IMAGE, disks=[disk],
                    extra=["-fw_cfg", "name=opt/zera-test/pool,string=1"])
    shell.expect(r"Shell> ")
    run(shell, "fs0:")
    run(shell, "pool watch", r"watching")
    return shell


def run(shell, line, answer=None):
    mark = shell.mark()
    shell.send(line + "\r")
    if answer is not None:
        mark = shell.expect(answer, start=mark).end()
    shell.expect(PROMPT, start=mark)


def live(shell):
    """The pool command's figures: blocks held, allocations and failures since pool fail, and
    the trace of the failed call."""
    mark = shell.mark()
    shell.send("pool live\r")
    found = shell.expect(LIVE, start=mark)
    shell.expect(PROMPT, start=found.end())
    return tuple(int(value) for value in found.groups()[:3]) + (found.group(4).decode(),)


def warm_up(shell, lines):
    """What a first run keeps for good (variables, the file system's records of files) and a full
    history of typed lines, whose oldest entry then goes for each new one."""
    for count in range(HISTORY + 1):
        run(shell, lines[count % len(lines)])


@pytest.mark.parametrize("config", ["x64", "ia32"])
def test_a_thousand_command_lines_leave_the_pool_as_it_was(machine, config, tmp_path):
    shell = start(machine, config, tmp_path)
    lines = ["echo line %cwd% > out.txt", "readin < out.txt | readin",
             "echo %lasterror% ^%x \"a b\" >v v", "words %v% 2>> err.txt", "nothing"]
    warm_up(shell, lines)
    before, _, _, _ = live(shell)
    for count in range(1000):
        run(shell, lines[count % len(lines)])
    after, allocations, _, _ = live(shell)
    assert CRASH not in shell.output
    assert allocations > 1000
    assert after == before


# A line of its own, and a script: each allocation of a run fails in turn.
WORKS = {"line": 'echo %v% ^%v "a b" | readin > a.txt', "script": "work.nsh"}
# A failure may leave "v" empty, as a redirection does whose command prints nothing: the same line
# sets it again before the count.
RESET = "echo hi >v v"


def attempt(shell, line, failing):
    """Runs the line with its allocation `failing` failing (0: none); returns what the pool
    command counted just after the line, if it could, and its figures once all is set again."""
    run(shell, f"pool fail {failing}")
    run(shell, line)
    mark = shell.mark()
    run(shell, "pool live")
    counted = LIVE.search(shell.output.encode(), mark)
    run(shell, RESET)
    run(shell, f"echo sync-{failing}", rf"\nsync-{failing}\r\n")
    return counted, live(shell)


@pytest.mark.parametrize("work", sorted(WORKS))
@pytest.mark.parametrize("config", ["x64", "ia32"])
def test_a_failed_allocation_anywhere_is_an_error_not_a_crash(machine, config, work, tmp_path):
    shell = start(machine, config, tmp_path)
    line = WORKS[work]
    warm_up(shell, [RESET, line, "pool fail 0", "pool live", "echo sync-0"])
    counted, (before, _, _, _) = attempt(shell, line, 0)
    # The allocations from pool fail up to the handler of the pool live after the line: the
    # failure comes before that handler at the latest, so the lines after it run in any case.
    total = int(counted.group(2))
    assert total > 100
    for failing in range(1, total + 1):
        _, (held, _, failed, where) = attempt(shell, line, failing)
        assert failed == 1, f"allocation {failing} never failed"
        assert held == before, f"allocation {failing} ({where}): {held} blocks held, {before} before"
    assert CRASH not in shell.output
    run(shell, "echo alive", r"\nalive\r\n")


# Commands whose whole report is one print, each after a failing line that leaves "lasterror"
# other than 0 should the command's own line not run at all.
REPORTS = {"vol": ("vol fs0:", "bytes total disk space"),
           "help": ("help ls", "Lists the contents")}
REPORT_SCRIPT = "".join(f"@ls fs0:\\missing\r\n@{line}\r\n@echo {name} [%lasterror%]\r\n"
                        for name, (line, _) in REPORTS.items())


@pytest.mark.parametrize("config", ["x64", "ia32"])
def test_a_report_lost_to_a_failed_allocation_is_no_success(machine, config, tmp_path):
    shell = start(machine, config, tmp_path, {"\\report.nsh": REPORT_SCRIPT.encode()})
    warm_up(shell, ["report.nsh", "pool fail 0", "pool live"])
    run(shell, "pool fail 0")
    run(shell, "report.nsh")
    _, total, _, _ = live(shell)
    assert total > 100
    for failing in range(1, total + 1):
        run(shell, f"pool fail {failing}")
        mark = shell.mark()
        run(shell, "report.nsh")
        screen = shell.output.encode()[mark:].decode(errors="replace")
        start_at = 0
        for name, (line, report) in REPORTS.items():
            status = re.search(rf"{name} \[(0x[0-9A-Fa-f]+)\]", screen[start_at:])
            if status is None:
                break
            shown = screen[start_at:start_at + status.start()]
            if status.group(1) == "0x0":
                assert report in shown, f"allocation {failing}: {line} succeeded unseen:\n{shown}"
            start_at += status.end()
        # An allocation of the script's last line may be the next line's, and lose it a key.
        run(shell, "pool live")
        run(shell, f"echo sync-{failing}", rf"\nsync-{failing}\r\n")
    assert CRASH not in shell.output

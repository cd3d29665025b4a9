"""The shell over the serial line beyond its transcripts: an application that uses the shell
protocol, a nested shell that leaves its parent as it was, and the scroll-back of the console."""

import re

import pytest

from qemu import BUILD, CONFIGS, TEST_IMAGE
from test_shell_transcripts import make_volume, read_file


def start(machine, config, tmp_path, files=None):
    disk = tmp_path / "fs0.img"
    make_volume(disk, {
        "\\Shell.efi": (BUILD / config / "modules" / "Shell.efi").read_bytes(),
        "\\probe.efi": (BUILD / config / "modules" / "TestShellApplication.efi").read_bytes(),
        **(files or {}),
    })
    shell = machine(config, image=TEST_IMAGE, disks=[disk])
    shell.expect(r"Shell> ")
    return shell, disk


def run(shell, line, answer=None):
    """Types a line, waits for the pattern in what follows it, then for the next prompt."""
    mark = shell.mark()
    shell.send(line + "\r")
    if answer is not None:
        mark = shell.expect(answer, start=mark).end()
    shell.expect(r"(Shell|FS\d+:[^>\r\n]*)> ", start=mark)


def shown(shell, row):
    return re.search(rf"^{row} *$", shell.screen_text(), re.M) is not None


@pytest.mark.parametrize("config", sorted(CONFIGS))
def test_an_application_uses_the_shell_protocol_and_its_parameters(machine, config, tmp_path):
    shell, disk = start(machine, config, tmp_path)
    run(shell, "fs0:")
    run(shell, 'probe.efi 3 "two words" > out.txt')
    run(shell, "echo %lasterror% [%probe%]", r"0x3 \[set by the application\]")
    run(shell, "probe.efi 0 again", r"shell 2\.2, 3 words: \[0\] \[again\]\r\n"
                                    r"cwd FS0:, probe set by the application\r\nSetEnv Success")
    shell.qmp("stop")
    written = read_file(disk, "\\out.txt")
    assert written[:2] == b"\xff\xfe"
    assert written[2:].decode("utf-16-le") == (
        'shell 2.2, 3 words: [3] [two words]\r\ncwd FS0:, probe (null)\r\nSetEnv Success\r\n')


@pytest.mark.parametrize("config", sorted(CONFIGS))
def test_a_nested_shell_exits_and_leaves_its_parent_as_it_was(machine, config, tmp_path):
    shell, _ = start(machine, config, tmp_path, {"\\dir\\x.txt": b"x"})
    run(shell, "fs0:")
    run(shell, "echo outer >v kept")
    mark = shell.mark()
    shell.send("Shell.efi -noversion -nostartup\r")
    shell.expect(r"FS0:\\> ", start=mark)
    run(shell, "echo [%kept%]", r"\[outer\]")
    run(shell, "api setcurdir fs0:\\dir", r"0x0 FS0:\\dir")
    run(shell, "echo inner >v kept")
    mark = shell.mark()
    shell.send("exit 4\r")
    # Back in the outer shell: its own directory, and its code as the nested shell's status.
    shell.expect(r"FS0:\\> ", start=mark)
    run(shell, "echo %lasterror%", r"\r\n0x4\r\n")
    run(shell, "words here", r"\r\n\[here\]\r\n")


@pytest.mark.parametrize("config", sorted(CONFIGS))
def test_page_up_shows_what_scrolled_off_and_page_down_returns(machine, config, tmp_path):
    shell, _ = start(machine, config, tmp_path)
    run(shell, "lines 60", r"\r\n60\r\n")
    shell.wait_quiet(0.2)
    assert shown(shell, 60) and not shown(shell, 30)
    shell.send("\x1b[5~")  # PgUp
    shell.wait_quiet(0.3)
    assert shown(shell, 30) and not shown(shell, 60), shell.screen_text()
    shell.send("\x1b[6~")  # PgDn
    shell.wait_quiet(0.3)
    assert shown(shell, 60), shell.screen_text()


@pytest.mark.parametrize("config", sorted(CONFIGS))
def test_a_shell_that_reads_a_file_ends_at_its_end(machine, config, tmp_path):
    # Standard input from a file: the nested shell runs what it reads and, at the end of the
    # file, returns to the shell that started it instead of prompting for ever.
    shell, _ = start(machine, config, tmp_path,
                     {"\\cmds.txt": "words from the file".encode("utf-16-le")})
    run(shell, "fs0:")
    run(shell, "Shell.efi -noversion -nostartup -nomap < cmds.txt",
        r"\[from\] \[the\] \[file\]\r\n")
    run(shell, "echo back %lasterror%", r"\r\nback 0x0\r\n")


@pytest.mark.parametrize("config", ("x64", "ia32"))
def test_a_shell_runs_the_lines_piped_into_it(machine, config, tmp_path):
    # The pipe holds the byte-order mark and the echo's CR LF; the nested shell runs the line
    # between them and ends with the pipe.
    shell, _ = start(machine, config, tmp_path)
    run(shell, "fs0:")
    run(shell, 'echo "words piped in" | Shell.efi -noversion -nostartup -nomap',
        r"\[piped\] \[in\]\r\n")
    run(shell, "echo back %lasterror%", r"\r\nback 0x0\r\n")
    # An ASCII pipe holds 8-bit text, one byte a character and no mark; the nested shell reads
    # it as such.
    run(shell, 'echo "echo hi" |a Shell.efi -noversion -nostartup -nomap', r"hi\r\n")
    run(shell, "echo back %lasterror%", r"\r\nback 0x0\r\n")

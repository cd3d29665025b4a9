"""The built-in shell's commands answer over the serial line in every configuration: the level
sets, the driver-model commands over the machine's own drivers, and bcfg over its options."""

import time

import pytest

from qemu import CONFIGS


# Messages carry colour codes around their names, so only plain stretches are matched.
def run(shell, line, answer):
    mark = shell.mark()
    shell.send(line + "\r")
    shell.expect(answer, start=mark)
    shell.expect(r"Shell> ", start=mark)


@pytest.mark.parametrize("config", sorted(CONFIGS))
def test_the_commands_of_each_set_answer(machine, config):
    shell = machine(config)
    shell.expect(r"Shell> ")
    run(shell, "ver -s", r"\r\n2\.2\r\n")
    run(shell, "ver -_pa", r"\r\n(?:\x1b\[[0-9;]*m)*" + ("64" if config == "x64" else "32") + r"\r\n")
    run(shell, "date", r"\r\n\d\d/\d\d/\d\d\d\d\r\n")
    run(shell, "time -tz 1500", r"Bad value - '")
    run(shell, "set -v color blue", r"")
    run(shell, "set color", r"blue")
    run(shell, "if 10 gt 9 then", r"is incorrect outside of a script")
    run(shell, "dh -p DriverBinding", r"Handle dump by protocol 'DriverBinding'")
    run(shell, "drivers", r"DRIVER NAME")
    run(shell, "bcfg boot dump", r"Desc    - ")
    run(shell, "help ls -usage", r"LS \[-r\]")


@pytest.mark.parametrize("config", ["x64", "ia32"])
def test_stall_waits_as_long_as_it_is_told(machine, config):
    shell = machine(config)
    shell.expect(r"Shell> ")
    timings = {}
    for microseconds in (1, 2000000):
        start = time.monotonic()
        run(shell, f"stall {microseconds}", r"")
        timings[microseconds] = time.monotonic() - start
    assert timings[2000000] >= 2.0
    # The answer of a line takes its own time; the stall adds its two seconds to it, not more.
    assert timings[2000000] - timings[1] < 4.0

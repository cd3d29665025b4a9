"""With no disk to boot, boot device selection starts the built-in shell, which answers at its
prompt over the serial line in every configuration."""

import pytest

from qemu import CONFIGS


@pytest.mark.parametrize("config", sorted(CONFIGS))
def test_the_built_in_shell_answers_at_its_prompt(machine, config):
    shell = machine(config)
    shell.expect(r"Shell> ")
    mark = shell.mark()
    shell.send("echo one  two\r")
    shell.expect(r"\r\none two\r\n", start=mark)
    shell.expect(r"Shell> ", start=mark)

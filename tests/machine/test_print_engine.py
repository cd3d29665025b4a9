"""The print engine gives the same texts in firmware, on x64 and on IA32, as on the host: a
security phase runs the engine's table of cases and reports how many match."""

import pytest


@pytest.mark.parametrize("config,qemu", [
    ("x64", "qemu-system-x86_64"),
    ("ia32", "qemu-system-x86_64"),
    ("ia32", "qemu-system-i386"),
])
def test_every_format_case_gives_the_hosts_text(machine, config, qemu):
    m = machine(config, image="format-check", qemu=qemu)
    found = m.expect(rb"format cases: (\d+) of (\d+) match", timeout=60)
    assert found.group(1) == found.group(2), m.log_tail()
    assert int(found.group(2)) > 50
    assert "format case differs" not in m.output

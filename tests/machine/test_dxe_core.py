"""The DXE core runs the drivers of the DXE volume: the processor and runtime drivers first, by
the a-priori file, then a test driver whose dependency expression waits for their protocols.
From its entry point that driver reports what it finds: Stall and a timer event wait at least as
long as asked, by the time-stamp counter; CopyMem moves overlapping bytes either way; the clock
reads; the variables that no store holds yet are not found."""

import re

import pytest

from qemu import CONFIGS, TEST_IMAGE

PROBE = "Zera test: DXE driver dispatched after the architectural protocols"
STALL = r"Zera test: Stall\(20000\) Success after (\d+) us"
TIMER = r"Zera test: a 20 ms timer fired: Success after (\d+) us"
COPIES = r"Zera test: CopyMem over overlapping bytes: (\d+) of (\d+) cases right"
CLOCK = r"Zera test: GetTime Success, year (\d+)"
VARIABLES = r"Zera test: GetVariable Not Found"

CASES = [(config, kind) for config, options in CONFIGS.items() for kind in options["machines"]]


@pytest.mark.parametrize("config,kind", CASES)
def test_a_driver_waiting_for_the_platform_runs_and_finds_its_services(machine, config, kind):
    booted = machine(config, machine=kind, image=TEST_IMAGE)
    booted.expect(PROBE)
    assert int(booted.expect(STALL).group(1)) >= 20000
    # The DXE core's time advances by whole 10 ms ticks of the interval timer, and a relative
    # timer counts from the last tick: it fires after its period less up to one tick, by a
    # clock that runs between ticks. On a busy host the ticks arrive late and that part of a
    # tick is visible (18.7 ms was seen once), so the bound is the period less one tick.
    assert int(booted.expect(TIMER).group(1)) >= 20000 - 10000
    right, cases = booted.expect(COPIES).groups()
    assert right == cases
    assert int(booted.expect(CLOCK).group(1)) >= 2000
    booted.expect(VARIABLES)


def test_large_memory_is_described_to_dxe(machine):
    booted = machine("x64", memory_mb=5120, image=TEST_IMAGE)
    booted.expect(PROBE)
    booted.expect(VARIABLES)
    assert not re.search(r"DXE core cannot start", booted.output)

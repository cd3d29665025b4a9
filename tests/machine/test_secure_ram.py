"""TSEG in the configuration with SMM: the early phase programs it closed, so that from outside
SMM its memory reads as nothing, and the boot goes on to the shell's prompt. On 1 and 4
processors, under both emulators."""

import re

import pytest


CONFIG = "ia32-smm"
TSEG_MB = 16
READY = r"Shell> "


def read_words(booted, address, count=4):
    text = booted.qmp("human-monitor-command",
                      **{"command-line": f"xp /{count}wx {address:#x}"})
    return [int(word, 16) for word in re.findall(r"0x[0-9a-f]{8}(?!:)", text.split(":", 1)[1])]


@pytest.mark.parametrize("qemu", ["qemu-system-x86_64", "qemu-system-i386"])
@pytest.mark.parametrize("cpus", [1, 4])
def test_tseg_is_closed_to_code_outside_smm(machine, qemu, cpus):
    booted = machine(CONFIG, memory_mb=256, cpus=cpus, qemu=qemu)
    booted.expect(r"Zera: early module SecureRamGate starts", timeout=60)
    booted.expect(READY, timeout=120)
    tseg = (256 - TSEG_MB) << 20
    assert read_words(booted, tseg) == [0xFFFFFFFF] * 4
    assert read_words(booted, tseg + (TSEG_MB << 20) - 16) == [0xFFFFFFFF] * 4

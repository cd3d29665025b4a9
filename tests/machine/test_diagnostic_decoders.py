"""The decoders of pci and smbiosview on what QEMU really gives: the PCI Express capability and
the extended capabilities of a root port on q35, and SMBIOS structures of types that QEMU does
not make itself, handed to it with -smbios file=."""

import re
import struct

import pytest

from qemu import CONFIGS

# The terminal may set colours or move the cursor between the parts of a line.
CONTROL = r"(?:\x1b\[[0-9;?]*[A-Za-z])*"
ROOT_PORT = ["-device", "pcie-root-port,id=rp1,bus=pcie.0,chassis=1,slot=3,addr=5",
             "-device", "virtio-rng-pci,bus=rp1"]


def structure(kind, handle, formatted, *strings):
    """One SMBIOS structure: header, formatted area and its string set."""
    body = struct.pack("<BBH", kind, 4 + len(formatted), handle) + formatted
    text = b"".join(s.encode() + b"\0" for s in strings) or b"\0"
    return body + text + b"\0"


def blob(path):
    # Type 41: reference designation 1, enabled Ethernet (0x85), instance 1, segment 0, bus 2,
    # device 3 function 0.
    onboard = structure(41, 0x4100, struct.pack("<BBBHBB", 1, 0x85, 1, 0, 2, 3 << 3), "ZeraNIC")
    # Type 43: vendor "ZERA", spec 2.0, two firmware words, description 1, characteristics with
    # bit 3 (family configurable through a firmware update), OEM word.
    tpm = structure(43, 0x4300, b"ZERA" + struct.pack("<BBIIBQI", 2, 0, 7, 9, 1, 1 << 3, 0x55),
                    "ZeraTPM")
    path.write_bytes(onboard + tpm)


def run(shell, command, *patterns):
    """Types the command, waits for each pattern in turn and for the next prompt, and returns
    the command's output."""
    mark = shell.mark()
    shell.send(command + "\r")
    for pattern in patterns:
        shell.expect(pattern, start=mark)
    end = shell.expect(r"Shell> ", start=mark).start()
    return shell.output[mark:end]


def field(name, value):
    return rf"{re.escape(name)}{CONTROL}:{CONTROL} +{CONTROL}{re.escape(value)}"


@pytest.mark.parametrize("config", [c for c in sorted(CONFIGS) if "q35" in CONFIGS[c]["machines"]])
def test_pci_express_and_added_smbios_types_are_decoded(machine, config, tmp_path):
    blob(tmp_path / "smbios.bin")
    shell = machine(config, extra=ROOT_PORT + ["-smbios", f"file={tmp_path / 'smbios.bin'}"])
    shell.expect(r"Shell> ")
    run(shell, "pci 0 5 0 -i", r"Pci Express device capability structure:",
        field("Device/PortType(7:4)", "Root Port of PCI Express Root Complex"),
        field("Slot Implemented(8)", "1"), field("Physical Slot Number(31:19)", "3"),
        r"  Advanced Error Reporting", r"  ACS\r\n")
    only_acs = run(shell, "pci 0 5 0 -i -ec D", r"  ACS\r\n")
    assert "Advanced Error Reporting" not in only_acs
    run(shell, "smbiosview -t 41", r"Onboard Devices Extended Information",
        field("ReferenceDesignation", "ZeraNIC"), r"Device Enabled", r"Ethernet",
        field("BusNum", "0x2"), field("DevFuncNum", "0x18"))
    run(shell, "smbiosview -t 43", r"TPM Device", field("Description", "ZeraTPM"),
        r"Family configurable via firmware update", field("OemDefined", "0x55"))

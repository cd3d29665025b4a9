"""The shell's diagnostic commands on QEMU's own devices and tables, in every configuration:
the PCI functions of the machine, its SMBIOS tables (with a manufacturer given on QEMU's
command line), the memory map, I/O ports and PCI configuration space through mm, a variable set
and dumped, the console modes and the serial port."""

import pytest

from qemu import CONFIGS

MANUFACTURER = "ZeraDiagnostics"
VENDOR = "3AF5E7C2-8C41-4B2E-9F0D-61A4B2C8D705"
# The terminal may set colours or move the cursor between the parts of a line.
CONTROL = r"(?:\x1b\[[0-9;?]*[A-Za-z])*"


def run(shell, command, *patterns):
    """Types the command and waits for each pattern in turn, then for the next prompt."""
    mark = shell.mark()
    shell.send(command + "\r")
    for pattern in patterns:
        shell.expect(pattern, start=mark)
    shell.expect(r"Shell> ", start=mark)


@pytest.mark.parametrize("config", sorted(CONFIGS))
def test_diagnostic_commands_see_the_machine(machine, config):
    shell = machine(config, extra=("-smbios", f"type=1,manufacturer={MANUFACTURER}"))
    shell.expect(r"Shell> ")
    run(shell, "pci", r"Bridge Device - Host/PCI bridge", r"Vendor 8086 Device 29C0")
    run(shell, "pci 0 0 0", r"PCI Segment 00 Bus 00 Device 00 Func 00",
        r"00000000: 86 80 C0 29")
    run(shell, "smbiosview -t 1", r"System Information", rf"Manufacturer{CONTROL}: {MANUFACTURER}")
    run(shell, "memmap", r"Available", r"Total Memory: +\d+ MB")
    run(shell, "mm 0 -pci -w 2 -n", rf" : {CONTROL}0x8086")
    run(shell, "mm 70 -io -n", rf" : {CONTROL}0x[0-9A-F]{{2}}")
    # The global-variable GUID holds only the variables UEFI defines: a vendor's is used.
    run(shell, f"setvar ZeraDiag -guid {VENDOR} -bs =H0102")
    run(shell, f"dmpstore -guid {VENDOR} ZeraDiag", r"ZeraDiag", rf"DataSize = {CONTROL}0x02",
        r"00000000: 01 02")
    run(shell, "dmem", r"Valid EFI Header at Address", r"SAL System Table 0000000000000000")
    run(shell, "mode", r"Available modes for console output device", r"Col +80 Row +25 +\*")
    run(shell, "sermode", r"\(115200, N, 8, 1\)")

"""IPv4 on QEMU's user network: the test image's network probe gives the virtio adapter a static
address, pings the router with a small message and with one that travels in fragments both ways,
and after a restart finds the address it stored. A machine with an adapter and no network
settings boots on without waiting for the network."""

import pytest

from qemu import CONFIGS, TEST_IMAGE

NIC = ["-netdev", "user,id=net0", "-device", "virtio-net-pci,netdev=net0,romfile="]
DONE = "Zera test: network probe done"


@pytest.mark.parametrize("config", list(CONFIGS))
def test_ping_through_the_user_network_and_settings_kept(machine, tmp_path, config):
    vars_file = tmp_path / "vars.rom"
    first = machine(config, image=TEST_IMAGE, vars_file=vars_file, extra=NIC)
    first.expect("Zera test: 1 network interfaces")
    first.expect("Zera test: stored address none")
    first.expect("Zera test: static address Success")
    first.expect("Zera test: instance configured Success")
    first.expect("Zera test: ping of 64 bytes: Success, reply of 64 bytes")
    first.expect("Zera test: ping of 4000 bytes: Success, reply of 4000 bytes")
    first.expect(DONE)
    first.close()

    second = machine(config, image=TEST_IMAGE, vars_file=vars_file, extra=NIC)
    if CONFIGS[config]["smm"]:
        # Outside SMM the flash cannot be written: the emulated store starts afresh.
        second.expect("Zera test: stored address none")
    else:
        second.expect("Zera test: stored address 10.0.2.15")
    second.expect("Zera test: ping of 64 bytes: Success, reply of 64 bytes")
    second.expect(DONE)


def test_without_an_adapter_the_probe_says_so(machine):
    booted = machine("x64", image=TEST_IMAGE, extra=["-nic", "none"])
    booted.expect("Zera test: no network interface")


def test_an_adapter_without_settings_does_not_hold_up_the_boot(machine):
    booted = machine("x64", extra=NIC)
    booted.expect("No bootable option or device was found", timeout=30)

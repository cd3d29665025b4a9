"""TCP on QEMU's user network: the test image's TCP probe connects to a peer on the host's
loopback (QEMU carries connections to the router 10.0.2.2 there), sends a pattern larger than
any window, reads it back as the peer echoes it and closes; the peer checks every byte. The
probe waits by polling at the callback level, as a boot-time caller does."""

import socket
import threading

import pytest

from qemu import CONFIGS, TEST_IMAGE

SIZE = 200000
PATTERN = bytes((i * 13 + i // 256) & 0xFF for i in range(SIZE))


class EchoPeer(threading.Thread):
    """Takes one connection, echoes what it reads until it has the whole pattern, and then
    waits for the guest to close."""

    def __init__(self):
        super().__init__(daemon=True)
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.listener.settimeout(120)
        self.port = self.listener.getsockname()[1]
        self.received = b""
        self.closed_by_guest = False

    def run(self):
        try:
            connection, _ = self.listener.accept()
        except OSError:
            return
        with connection:
            connection.settimeout(60)
            while len(self.received) < SIZE:
                data = connection.recv(65536)
                if not data:
                    return
                self.received += data
                connection.sendall(data)
            self.closed_by_guest = connection.recv(1) == b""

    def stop(self):
        self.listener.close()


@pytest.mark.parametrize("config", list(CONFIGS))
def test_a_pattern_goes_out_and_comes_back_whole_over_tcp(machine, config):
    peer = EchoPeer()
    peer.start()
    try:
        booted = machine(config, image=TEST_IMAGE, extra=[
            "-netdev", "user,id=net0", "-device", "virtio-net-pci,netdev=net0,romfile=",
            "-fw_cfg", f"name=opt/zera/tcp-probe-port,string={peer.port}"])
        booted.expect("Zera test: tcp configured Success", timeout=60)
        booted.expect("Zera test: tcp connected: Success", timeout=60)
        booted.expect(f"Zera test: tcp sent {SIZE} bytes: Success", timeout=60)
        booted.expect(f"Zera test: tcp echo of {SIZE} bytes: Success, same", timeout=60)
        booted.expect("Zera test: tcp closed: Success", timeout=60)
        booted.expect("Zera test: tcp probe done")
        peer.join(30)
        assert peer.received == PATTERN
        assert peer.closed_by_guest
    finally:
        peer.stop()

"""IPv4 on QEMU's user network: the test image's network probe gives the virtio adapter a static
address, pings the router with a small message and with one that travels in fragments both ways,
and after a restart finds the address it stored. A machine with an adapter and no network
settings boots on without waiting for the network. A peer on a socket back end checks the
wire: fragments in order of their offsets, IGMP reports and leaves, and that after bad frames
the next sound one is answered; it answers with fragments out of order and overlapping. Two
routers on a socket show that a redirect from the router moves the next hop while one from a
stranger does not, and that a request nobody answers times out without stopping the next."""

import re
import socket
import struct
import threading

import pytest

from qemu import CONFIGS, TEST_IMAGE, MachineTimeout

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
    second.expect("Zera test: stored address 10.0.2.15")
    second.expect("Zera test: ping of 64 bytes: Success, reply of 64 bytes")
    second.expect(DONE)


def test_without_an_adapter_the_probe_says_so(machine):
    booted = machine("x64", image=TEST_IMAGE, extra=["-nic", "none"])
    booted.expect("Zera test: no network interface")


def test_an_adapter_without_settings_does_not_hold_up_the_boot(machine):
    booted = machine("x64", extra=NIC)
    booted.expect(r"Shell> ", timeout=30)


# Colour codes stand between a label and its value.
COLOUR = rb"(?:\x1b\[[0-9;]*m)*"


def shell_line(shell, line, until=r"Shell> ", timeout=60):
    mark = shell.mark()
    shell.send(line + "\r")
    shell.expect(until, start=mark, timeout=timeout)
    return mark


@pytest.mark.parametrize("config", list(CONFIGS))
def test_ifconfig_and_ping_from_the_shell(machine, tmp_path, config):
    vars_file = tmp_path / "vars.rom"
    shell = machine(config, vars_file=vars_file, extra=NIC)
    shell.expect(r"Shell> ", timeout=60)
    shell_line(shell, "ifconfig -s eth0 static 10.0.2.15 255.255.255.0 10.0.2.2")
    mark = shell_line(shell, "ifconfig -l")
    shell.expect(rb"ipv4 address : " + COLOUR + rb"10\.0\.2\.15", start=mark)
    shell.expect(rb"default gateway: " + COLOUR + rb"10\.0\.2\.2", start=mark)
    shell.expect(rb"Media State  : Media present", start=mark)
    mark = shell_line(shell, "ping -n 2 -l 4000 10.0.2.2", until=r"packet loss")
    shell.expect(r"4000 bytes from 10\.0\.2\.2 : icmp_seq=1", start=mark)
    shell.expect(r"2 packets transmitted, 2 received, 0% packet loss", start=mark)
    shell.close()

    again = machine(config, vars_file=vars_file, extra=NIC)
    again.expect(r"Shell> ", timeout=60)
    mark = shell_line(again, "ifconfig -l")
    again.expect(rb"policy       : static", start=mark)
    again.expect(rb"ipv4 address : " + COLOUR + rb"10\.0\.2\.15", start=mark)
    mark = shell_line(again, "ping -n 1 10.0.2.2", until=r"packet loss")
    again.expect(r"1 packets transmitted, 1 received, 0% packet loss", start=mark)


class WirePeer(threading.Thread):
    """The router 10.0.2.2 on a socket back end: it answers ARP and echo requests, and before it
    answers the guest's first echo request it sends the guest a damaged echo request and then a
    sound one. It answers a large request with fragments out of order, one overlapping another."""

    GUEST_IP = bytes([10, 0, 2, 15])
    PEER_IP = bytes([10, 0, 2, 2])
    PEER_MAC = bytes([0x52, 0x55, 0x0A, 0x00, 0x02, 0x02])

    def __init__(self):
        super().__init__(daemon=True)
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.settimeout(0.2)
        self.port = self.sock.getsockname()[1]
        self.qemu_port = None
        self.guest_mac = None
        self.stopped = False
        self.fragments = {}
        self.fragment_offsets = []
        self.igmp = []
        self.replies_to_us = []
        self.provoked = False

    def netdev(self, qemu_port):
        self.qemu_port = qemu_port
        return ["-netdev", f"socket,id=net0,udp=127.0.0.1:{self.port},localaddr=127.0.0.1:{qemu_port}",
                "-device", "virtio-net-pci,netdev=net0,romfile="]

    @staticmethod
    def checksum(data):
        if len(data) % 2:
            data += b"\0"
        total = sum(struct.unpack(f"!{len(data) // 2}H", data))
        while total >> 16:
            total = (total & 0xFFFF) + (total >> 16)
        return (~total) & 0xFFFF

    def send(self, destination_mac, ethertype, payload):
        frame = destination_mac + self.PEER_MAC + struct.pack("!H", ethertype) + payload
        self.sock.sendto(frame, ("127.0.0.1", self.qemu_port))

    def ip(self, protocol, payload, ident, offset=0, more=False, spoil=False):
        flags = (offset // 8) | (0x2000 if more else 0)
        header = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(payload), ident, flags, 64,
                             protocol, 0, self.PEER_IP, self.GUEST_IP)
        value = self.checksum(header) ^ (1 if spoil else 0)
        return header[:10] + struct.pack("!H", value) + header[12:] + payload

    def echo(self, kind, ident, sequence, data):
        message = struct.pack("!BBHHH", kind, 0, 0, ident, sequence) + data
        return message[:2] + struct.pack("!H", self.checksum(message)) + message[4:]

    def provoke(self):
        # A request with a damaged header, a frame too short for one, then a sound request.
        request = self.echo(8, 0x99, 1, b"peer")
        self.send(self.guest_mac, 0x0800, self.ip(1, request, 0x1001, spoil=True))
        self.send(self.guest_mac, 0x0800, b"\x45\x00\x00")
        self.send(self.guest_mac, 0x0800, self.ip(1, request, 0x1002))

    def answer(self, header, message):
        ident = struct.unpack("!H", header[4:6])[0]
        reply = b"\0\0\0\0" + message[4:]
        reply = reply[:2] + struct.pack("!H", self.checksum(reply)) + reply[4:]
        if len(reply) <= 1480:
            self.send(self.guest_mac, 0x0800, self.ip(1, reply, ident))
            return
        # The last piece first, then one that the next overlaps.
        pieces = [(2960, len(reply), False), (0, 1480, True), (800, 2000, True),
                  (2000, 2960, True)]
        for start, end, more in pieces:
            self.send(self.guest_mac, 0x0800, self.ip(1, reply[start:end], ident, start, more))

    def handle_ip(self, packet):
        header_length = (packet[0] & 0xF) * 4
        header, body = packet[:header_length], packet[header_length:struct.unpack("!H", packet[2:4])[0]]
        protocol, flags = packet[9], struct.unpack("!H", packet[6:8])[0]
        if protocol == 2:
            self.igmp.append((packet[8], header_length, header[20:24], body[0], body[4:8]))
            return
        ident = struct.unpack("!H", packet[4:6])[0]
        offset, more = (flags & 0x1FFF) * 8, bool(flags & 0x2000)
        if offset or more:
            self.fragment_offsets.append((ident, offset))
            pieces = self.fragments.setdefault(ident, {})
            pieces[offset] = body
            if more or sum(len(p) for p in pieces.values()) < offset + len(body):
                return
            body = b"".join(pieces[k] for k in sorted(pieces))
        if protocol != 1:
            return
        if body[0] == 0 and struct.unpack("!H", body[4:6])[0] == 0x99:
            self.replies_to_us.append(body)
        elif body[0] == 8 and header[16:20] == self.PEER_IP:
            if not self.provoked:
                self.provoked = True
                self.provoke()
            self.answer(header, body)

    def run(self):
        while not self.stopped:
            try:
                frame, _ = self.sock.recvfrom(2048)
            except socket.timeout:
                continue
            ethertype = struct.unpack("!H", frame[12:14])[0]
            if ethertype == 0x0806 and frame[38:42] == self.PEER_IP:
                self.guest_mac = frame[6:12]
                arp = struct.pack("!HHBBH", 1, 0x0800, 6, 4, 2) + self.PEER_MAC + self.PEER_IP
                self.send(self.guest_mac, 0x0806, arp + frame[22:28] + frame[28:32])
            elif ethertype == 0x0800:
                self.guest_mac = frame[6:12]
                self.handle_ip(frame[14:])


def test_the_wire_seen_by_a_peer_on_a_socket(machine):
    peer = WirePeer()
    probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    probe.bind(("127.0.0.1", 0))
    qemu_port = probe.getsockname()[1]
    probe.close()
    peer.start()
    try:
        booted = machine("x64", image=TEST_IMAGE, extra=peer.netdev(qemu_port))
        booted.expect("Zera test: joined 239.1.1.1 Success")
        booted.expect("Zera test: ping of 64 bytes: Success, reply of 64 bytes")
        booted.expect("Zera test: ping of 4000 bytes: Success, reply of 4000 bytes")
        booted.expect(DONE)
    finally:
        peer.stopped = True
        peer.join(2)
    # The damaged request got nothing, the sound one after it its answer.
    assert len(peer.replies_to_us) == 1
    # The guest's fragments come in the order of their offsets.
    offsets = [offset for _, offset in peer.fragment_offsets]
    assert offsets == sorted(offsets) and offsets[0] == 0 and len(offsets) == 3
    # A version-2 report for the group on joining, a leave to all routers on leaving, each with
    # time to live 1 and the router-alert option.
    assert (1, 24, bytes([0x94, 4, 0, 0]), 0x16, bytes([239, 1, 1, 1])) in peer.igmp
    assert (1, 24, bytes([0x94, 4, 0, 0]), 0x17, bytes([239, 1, 1, 1])) in peer.igmp


def wait_for_address(shell, address, tries=20):
    """Asks `ifconfig -l eth0` until it shows `address`: a lease arrives in its own time."""
    pattern = rb"ipv4 address : " + COLOUR + re.escape(address.encode())
    for _ in range(tries):
        mark = shell_line(shell, "ifconfig -l eth0")
        try:
            shell.expect(pattern, start=mark, timeout=1)
            return
        except MachineTimeout:
            shell_line(shell, "stall 500000")
    raise MachineTimeout(f"no address {address}\n{shell.log_tail()}")


def ping_once(shell, received):
    mark = shell_line(shell, "ping -n 1 10.0.2.2", until=r"packet loss|No configured")
    if received:
        shell.expect(r"1 packets transmitted, 1 received, 0% packet loss", start=mark)
    else:
        shell.expect(r"No configured interfaces|1 packets transmitted, 0 received", start=mark)


@pytest.mark.parametrize("config", ["x64", "ia32"])
def test_dhcp_from_the_user_network(machine, tmp_path, config):
    """A lease from QEMU's DHCP server, renewed by ifconfig -r, taken again after the link was
    down, after the adapter's drivers were stopped and started, and after reconnect -r."""
    shell = machine(config, vars_file=tmp_path / "vars.rom", extra=NIC)
    shell.expect(r"Shell> ", timeout=60)
    shell_line(shell, "ifconfig -s eth0 dhcp")
    wait_for_address(shell, "10.0.2.15")
    mark = shell_line(shell, "ifconfig -l eth0")
    shell.expect(rb"policy       : dhcp", start=mark)
    shell.expect(rb"default gateway: " + COLOUR + rb"10\.0\.2\.2", start=mark)
    shell.expect(rb"DNS server   : (?:\x1b\[[0-9;]*m|\s)*10\.0\.2\.3", start=mark)
    mark = shell_line(shell, "ping -n 1 -l 4000 10.0.2.2", until=r"packet loss")
    shell.expect(r"1 packets transmitted, 1 received, 0% packet loss", start=mark)

    shell_line(shell, "ifconfig -r eth0")
    wait_for_address(shell, "10.0.2.15")
    ping_once(shell, True)

    shell.qmp("set_link", name="net0", up=False)
    wait_for_media(shell, "Media disconnected")
    ping_once(shell, False)
    shell.qmp("set_link", name="net0", up=True)
    wait_for_media(shell, "Media present")
    wait_for_address(shell, "10.0.2.15")
    ping_once(shell, True)

    # The adapter's drivers stop and start again; the lease is taken anew.
    mark = shell_line(shell, "devtree")
    handle = shell.expect(rb"Ctrl\[" + COLOUR + rb"([0-9A-F]+)" + COLOUR + rb"\]" + COLOUR +
                          rb" PciRoot\(0x0\)/Pci\(0x2,0x0\)", start=mark)[1]
    mark = shell_line(shell, f"disconnect {handle.decode()}")
    shell.expect(r"Result Success", start=mark)
    mark = shell_line(shell, "ifconfig -l")
    shell.expect(r"Invalid interface name|Shell> ", start=mark)
    mark = shell_line(shell, f"connect -r {handle.decode()}")
    shell.expect(r"Result Success", start=mark)
    wait_for_address(shell, "10.0.2.15")
    ping_once(shell, True)

    # And so after every driver of the machine.
    shell_line(shell, "reconnect -r")
    wait_for_address(shell, "10.0.2.15")
    ping_once(shell, True)


def wait_for_media(shell, state, tries=20):
    for _ in range(tries):
        mark = shell_line(shell, "ifconfig -l eth0")
        try:
            shell.expect(rb"Media State  : " + state.encode(), start=mark, timeout=1)
            return
        except MachineTimeout:
            shell_line(shell, "stall 500000")
    raise MachineTimeout(f"media never {state}\n{shell.log_tail()}")


class TaggedPeer(WirePeer):
    """The same router, on VLAN 100: it takes only frames with that tag, answers with it, and
    keeps the tag control word of every frame that came."""

    VLAN = 100

    def __init__(self):
        super().__init__()
        self.tags = []

    def send(self, destination_mac, ethertype, payload):
        tag = struct.pack("!HHH", 0x8100, self.VLAN, ethertype)
        self.sock.sendto(destination_mac + self.PEER_MAC + tag + payload, ("127.0.0.1", self.qemu_port))

    def provoke(self):
        pass  # this peer only answers

    def run(self):
        while not self.stopped:
            try:
                frame, _ = self.sock.recvfrom(2048)
            except socket.timeout:
                continue
            if struct.unpack("!H", frame[12:14])[0] != 0x8100:
                continue
            tci = struct.unpack("!H", frame[14:16])[0]
            self.tags.append(tci)
            if tci & 0xFFF != self.VLAN:
                continue
            untagged = frame[:12] + frame[16:]
            ethertype = struct.unpack("!H", untagged[12:14])[0]
            self.guest_mac = untagged[6:12]
            if ethertype == 0x0806 and untagged[38:42] == self.PEER_IP:
                arp = struct.pack("!HHBBH", 1, 0x0800, 6, 4, 2) + self.PEER_MAC + self.PEER_IP
                self.send(self.guest_mac, 0x0806, arp + untagged[22:28] + untagged[28:32])
            elif ethertype == 0x0800:
                self.handle_ip(untagged[14:])


def test_a_vlan_speaks_tagged_frames_to_a_peer(machine):
    peer = TaggedPeer()
    probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    probe.bind(("127.0.0.1", 0))
    qemu_port = probe.getsockname()[1]
    probe.close()
    peer.start()
    try:
        shell = machine("x64", extra=peer.netdev(qemu_port))
        shell.expect(r"Shell> ", timeout=60)
        # VLAN 100 with priority 5, as the VLAN form stores it, found when the adapter starts.
        shell_line(shell, "setvar 525400123456 -guid 9E23D768-D2F3-4366-9FC3-3A7ABA864374 "
                          "-bs -nv =H64A0")
        mark = shell_line(shell, "devtree")
        handle = shell.expect(rb"Ctrl\[" + COLOUR + rb"([0-9A-F]+)" + COLOUR + rb"\]" + COLOUR +
                              rb" PciRoot\(0x0\)/Pci\(0x2,0x0\)", start=mark)[1].decode()
        shell_line(shell, f"disconnect {handle}")
        shell_line(shell, f"connect -r {handle}")
        shell_line(shell, "ifconfig -s eth1 static 10.0.2.15 255.255.255.0 10.0.2.2")
        mark = shell_line(shell, "ping -n 2 -l 4000 10.0.2.2", until=r"packet loss")
        shell.expect(r"2 packets transmitted, 2 received, 0% packet loss", start=mark)
    finally:
        peer.stopped = True
        peer.join(2)
    # Every frame of the VLAN carried its id and priority.
    assert peer.tags and all(tci == (5 << 13 | 100) for tci in peer.tags), peer.tags


class RedirectingRouter(WirePeer):
    """Two routers on one link, 10.0.2.2 and 10.0.2.4, towards a host 192.168.7.7 beyond them.
    The first drops what the guest sends it for that host and redirects the guest to the second;
    before that a stranger sends a redirect that names neither, which must change nothing. The
    second answers the echo requests. Every echo request is kept with the router it reached."""

    OTHER_IP = bytes([10, 0, 2, 4])
    OTHER_MAC = bytes([0x52, 0x55, 0x0A, 0x00, 0x02, 0x04])
    FAR_IP = bytes([192, 168, 7, 7])
    STRANGER_IP = bytes([10, 0, 2, 9])
    DECOY_IP = bytes([10, 0, 2, 66])

    def __init__(self):
        super().__init__()
        self.echoes = []  # (router's MAC, sequence)
        self.arp_asked = set()

    def frame(self, source_mac, ethertype, payload):
        self.sock.sendto(self.guest_mac + source_mac + struct.pack("!H", ethertype) + payload,
                         ("127.0.0.1", self.qemu_port))

    def datagram(self, source, protocol, payload):
        header = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(payload), 0x4242, 0, 64,
                             protocol, 0, source, self.GUEST_IP)
        return header[:10] + struct.pack("!H", self.checksum(header)) + header[12:] + payload

    def redirect(self, source, gateway, quoted):
        message = struct.pack("!BBH4s", 5, 1, 0, gateway) + quoted[:28]
        message = message[:2] + struct.pack("!H", self.checksum(message)) + message[4:]
        self.frame(self.PEER_MAC, 0x0800, self.datagram(source, 1, message))

    def run(self):
        while not self.stopped:
            try:
                frame, _ = self.sock.recvfrom(2048)
            except socket.timeout:
                continue
            ethertype = struct.unpack("!H", frame[12:14])[0]
            self.guest_mac = frame[6:12]
            if ethertype == 0x0806:
                wanted = frame[38:42]
                self.arp_asked.add(wanted)
                mac = {self.PEER_IP: self.PEER_MAC, self.OTHER_IP: self.OTHER_MAC}.get(wanted)
                if mac is not None:
                    arp = struct.pack("!HHBBH", 1, 0x0800, 6, 4, 2) + mac + wanted
                    self.frame(mac, 0x0806, arp + frame[22:28] + frame[28:32])
                continue
            packet = frame[14:]
            if ethertype != 0x0800 or packet[9] != 1 or packet[16:20] != self.FAR_IP:
                continue
            message = packet[20:struct.unpack("!H", packet[2:4])[0]]
            if message[0] != 8:
                continue
            router = frame[0:6]
            self.echoes.append((router, struct.unpack("!H", message[6:8])[0]))
            if router == self.PEER_MAC:
                self.redirect(self.STRANGER_IP, self.DECOY_IP, packet)
                self.redirect(self.PEER_IP, self.OTHER_IP, packet)
            elif router == self.OTHER_MAC:
                reply = b"\0\0\0\0" + message[4:]
                reply = reply[:2] + struct.pack("!H", self.checksum(reply)) + reply[4:]
                self.frame(self.OTHER_MAC, 0x0800, self.datagram(self.FAR_IP, 1, reply))


def test_a_redirect_from_the_router_moves_the_next_hop_and_an_unanswered_request_times_out(
        machine):
    peer = RedirectingRouter()
    probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    probe.bind(("127.0.0.1", 0))
    qemu_port = probe.getsockname()[1]
    probe.close()
    peer.start()
    try:
        shell = machine("x64", extra=peer.netdev(qemu_port))
        shell.expect(r"Shell> ", timeout=60)
        shell_line(shell, "ifconfig -s eth0 static 10.0.2.15 255.255.255.0 10.0.2.2")
        mark = shell_line(shell, "ping -n 3 192.168.7.7", until=r"packet loss")
        shell.expect(r"Echo request sequence 1 timeout", start=mark)
        shell.expect(r"3 packets transmitted, 2 received", start=mark)
    finally:
        peer.stopped = True
        peer.join(2)
    routers = [router for router, _ in peer.echoes]
    assert routers == [peer.PEER_MAC, peer.OTHER_MAC, peer.OTHER_MAC], peer.echoes
    # The stranger's redirect was not followed.
    assert peer.DECOY_IP not in peer.arp_asked

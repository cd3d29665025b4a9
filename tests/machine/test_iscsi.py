"""iSCSI against Debian's tgt on the host's loopback (QEMU's user network carries the guest's
connections to the router 10.0.2.2 there): the test image stores one attempt, the initiator
logs in and the SCSI drivers make a disk of LUN 1, whose FAT volume the shell reads and writes;
the host then finds the file the shell wrote in the backing file. Without authentication, with
CHAP and with mutual CHAP; a wrong secret gives no disk and the boot goes on to the shell; an
attempt that takes its address from DHCP; an attempt entered by keys in the "iSCSI
Configuration" form, without authentication, with CHAP and with mutual CHAP (whose reverse name
and secret the form shows only once mutual is chosen). GRUB and Linux boot from the iSCSI disk, and Linux's own iBFT driver names
the initiator, the adapter and the target the firmware used. A peer between the adapter and the
user network answers DHCP with a root path and DNS itself: the target comes from the root path,
by address or by host name, or from a host name the attempt names. Unloading the driver takes
the disk away and ends the session on the target. With an attempt in multipath mode on each of
two adapters, one session serves, on the adapter of the attempt that comes first in the order."""

import fcntl
import os
import random
import re
import select
import shutil
import socket
import struct
import subprocess
import threading
import time

import pytest

import guests
from qemu import BUILD, CONFIGS, TEST_IMAGE
from test_network import WirePeer

TARGET = "iqn.2026-12.org.zera:disk"
INITIATOR = "iqn.2026-12.org.zera:test-initiator"
HELLO = "written on the host for the firmware to read"

def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Tgt:
    """A tgtd of our own on a loopback port and a control socket of its own, ended by its PID."""

    def __init__(self, workdir, backing):
        self.log_path = workdir / "tgtd.log"
        self.has_target = False
        # A port or control socket that someone else took makes tgtd stop: take others.
        for _ in range(3):
            if self.start():
                break
        else:
            raise AssertionError(f"tgtd did not come up ({self.process.returncode}):\n"
                                 + self.log_path.read_text())
        self.admin("--op", "new", "--mode", "target", "--tid", "1", "-T", TARGET)
        self.has_target = True
        self.admin("--op", "new", "--mode", "logicalunit", "--tid", "1", "--lun", "1",
                   "-b", str(backing))
        self.admin("--op", "bind", "--mode", "target", "--tid", "1", "-I", "ALL")

    def start(self):
        self.port = free_port()
        self.control = str(random.randint(1000, 32000))  # tgtd takes no larger index
        self.log = open(self.log_path, "a")
        self.process = subprocess.Popen(
            ["tgtd", "-f", "-C", self.control, "--iscsi", f"portal=127.0.0.1:{self.port}"],
            stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 10
        while self.admin("--op", "show", "--mode", "target", check=False).returncode != 0:
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.end(patience=0)
                return False
            time.sleep(0.1)
        return True

    def admin(self, *arguments, check=True):
        return subprocess.run(["tgtadm", "-C", self.control, "--lld", "iscsi", *arguments],
                              capture_output=True, text=True, check=check)

    def chap(self, user, secret, outgoing=None):
        self.admin("--op", "new", "--mode", "account", "--user", user, "--password", secret)
        self.admin("--op", "bind", "--mode", "account", "--tid", "1", "--user", user)
        if outgoing:
            self.admin("--op", "new", "--mode", "account", "--user", outgoing[0],
                       "--password", outgoing[1])
            self.admin("--op", "bind", "--mode", "account", "--tid", "1", "--user",
                       outgoing[0], "--outgoing")

    def end(self, patience=5):
        """Waits `patience` seconds for tgtd to leave, then ends it."""
        try:
            self.process.wait(patience)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.log.close()

    def stop(self):
        if self.process.poll() is not None:
            self.log.close()
            return
        # tgtd leaves on its own command, but only once it has no target: the target goes first,
        # with its LUN and whatever session is still on it. A signal only if that does not do.
        answers = []
        if self.has_target:
            answers.append(self.admin("--op", "delete", "--mode", "target", "--tid", "1",
                                      "--force", check=False))
        answers.append(self.admin("--op", "delete", "--mode", "system", check=False))
        self.end()
        refused = [answer.stderr.strip() for answer in answers if answer.returncode != 0]
        assert not refused, f"tgtd refused to stop: {refused}"


@pytest.fixture
def disk(tmp_path):
    image = tmp_path / "disk.img"
    subprocess.run(["mkfs.fat", "-C", str(image), "16384"], check=True, capture_output=True)
    hello = tmp_path / "hello.txt"
    hello.write_text(HELLO)
    subprocess.run(["mcopy", "-i", str(image), str(hello), "::HELLO.TXT"], check=True)
    return image


def boot(machine, config, tgt, chap=None, dhcp=False):
    extra = ["-netdev", "user,id=net0",
             "-device", "virtio-net-pci,netdev=net0,mac=52:54:00:12:34:56,romfile=",
             "-fw_cfg", f"name=opt/zera/iscsi-port,string={tgt.port}",
             "-fw_cfg", f"name=opt/zera/iscsi-target,string={TARGET}"]
    if chap:
        extra += ["-fw_cfg", f"name=opt/zera/iscsi-chap,string={chap}"]
    if dhcp:
        extra += ["-fw_cfg", "name=opt/zera/iscsi-dhcp,string=1"]
    shell = machine(config, image=TEST_IMAGE, extra=extra)
    shell.expect("Zera test: iSCSI attempt stored: Success")
    shell.expect(r"Shell> ", timeout=120)
    return shell


def command(shell, line, timeout=60):
    """Runs a shell line; what it printed, without the terminal's control sequences."""
    mark = shell.mark()
    shell.send(line + "\r")
    shell.expect(r"Shell> ", start=mark, timeout=timeout)
    return re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", shell.output[mark:])


@pytest.mark.parametrize("config", list(CONFIGS))
def test_a_file_is_read_from_and_written_to_the_iscsi_disk(machine, tmp_path, disk, config):
    tgt = Tgt(tmp_path, disk)
    try:
        shell = boot(machine, config, tgt)
        assert HELLO in command(shell, r"type fs0:\HELLO.TXT")
        command(shell, r"echo from the firmware > fs0:\OUT.TXT")
        shell.close()
    finally:
        tgt.stop()
    copied = subprocess.run(["mtype", "-i", str(disk), "::OUT.TXT"], capture_output=True)
    assert b"from the firmware" in copied.stdout.replace(b"\0", b"")


def test_unloading_the_driver_takes_the_disk_away_and_ends_the_session(machine, tmp_path, disk):
    tgt = Tgt(tmp_path, disk)
    try:
        shell = boot(machine, "x64", tgt)
        assert HELLO in command(shell, r"type fs0:\HELLO.TXT")
        assert "I_T nexus:" in tgt.admin("--op", "show", "--mode", "target").stdout
        listed = command(shell, "drivers")
        handle = next(line.split()[0] for line in listed.splitlines() if "iSCSI Driver" in line)
        command(shell, f"unload -n {handle}")
        assert "iSCSI Driver" not in command(shell, "drivers")
        assert "FS0" not in command(shell, "map -r")
        # The connection was reset while the machine runs on: the target forgets the initiator.
        deadline = time.monotonic() + 10
        while "I_T nexus:" in tgt.admin("--op", "show", "--mode", "target").stdout:
            assert time.monotonic() < deadline, "the session outlived the driver"
            time.sleep(0.2)
        shell.close()
    finally:
        tgt.stop()


def test_disconnecting_the_adapter_ends_the_session_and_connecting_it_brings_the_disk_back(
        machine, tmp_path, disk):
    tgt = Tgt(tmp_path, disk)
    try:
        shell = boot(machine, "x64", tgt)
        assert HELLO in command(shell, r"type fs0:\HELLO.TXT")
        adapter = re.search(r"Ctrl\[([0-9A-F]+)\] PciRoot\(0x0\)/Pci\(0x2,0x0\)\r?$",
                            command(shell, "devtree"), re.M)[1]
        # The disk and the session go before the drivers below them.
        assert "Result Success" in command(shell, f"disconnect {adapter}")
        assert "FS0" not in command(shell, "map -r")
        assert "/iSCSI(" not in command(shell, "devtree")
        deadline = time.monotonic() + 10
        while nexus_count(tgt) != 0:
            assert time.monotonic() < deadline, "the session outlived its adapter"
            time.sleep(0.2)
        command(shell, "connect -r", timeout=120)
        command(shell, "map -r")
        assert HELLO in command(shell, r"type fs0:\HELLO.TXT")
        assert nexus_count(tgt) == 1
        shell.close()
    finally:
        tgt.stop()


def nexus_count(tgt):
    return tgt.admin("--op", "show", "--mode", "target").stdout.count("I_T nexus:")


MACS = ("52:54:00:12:34:56", "52:54:00:12:34:57")


def multipath_options(tgt, order):
    """Two adapters, in slots 2 and 3, with an attempt in multipath mode each, in `order`."""
    extra = []
    for n, mac in enumerate(MACS):
        extra += ["-netdev", f"user,id=net{n}",
                  "-device", f"virtio-net-pci,netdev=net{n},mac={mac},romfile="]
    return extra + ["-fw_cfg", f"name=opt/zera/iscsi-port,string={tgt.port}",
                    "-fw_cfg", f"name=opt/zera/iscsi-target,string={TARGET}",
                    "-fw_cfg", f"name=opt/zera/iscsi-multipath,string={order}"]


@pytest.mark.parametrize("order", ["12", "21"])
def test_multipath_keeps_one_boot_path_on_the_adapter_of_the_first_attempt(machine, tmp_path,
                                                                           disk, order):
    tgt = Tgt(tmp_path, disk)
    try:
        shell = machine("x64", image=TEST_IMAGE, extra=multipath_options(tgt, order))
        shell.expect("Zera test: iSCSI attempt stored: Success")
        shell.expect(r"Shell> ", timeout=120)
        # The adapters sit in slots 2 and 3, in the order given.
        # The console wraps a long path: its lines are joined before it is read.
        tree = "".join(command(shell, "devtree").splitlines())
        disks = re.findall(r"Pci\(0x(\d),0x0\)/MAC\([0-9A-F]+,0x1\)/IPv4\([^)]*\)/iSCSI\(", tree)
        assert disks == ["2" if order == "12" else "3"], tree
        assert HELLO in command(shell, r"type fs0:\HELLO.TXT")
        # The path that lost its place logged out: one session is left on the target.
        deadline = time.monotonic() + 10
        while nexus_count(tgt) != 1:
            assert time.monotonic() < deadline, nexus_count(tgt)
            time.sleep(0.2)
        shell.close()
    finally:
        tgt.stop()


@pytest.mark.parametrize("order", ["12", "21"])
def test_linux_finds_the_multipath_boot_path_first_and_the_other_adapter_in_the_ibft(
        machine, tmp_path, order):
    disk = linux_disk(tmp_path)
    tgt = Tgt(tmp_path, disk)
    try:
        booted = machine("x64", image=TEST_IMAGE, memory_mb=512,
                         extra=multipath_options(tgt, order))
        booted.expect("zera-guest: ready", timeout=300)
        listed = [ibft_entry(booted, f"ethernet{n}/mac") for n in range(2)]
        # The boot path first; the attempt of the adapter that left it to the other one stays
        # listed, each with its target.
        boot_mac, other_mac = MACS if order == "12" else reversed(MACS)
        assert listed[0] is not None and boot_mac in listed[0], listed
        assert listed[1] is not None and other_mac in listed[1], listed
        for n in range(2):
            assert TARGET in (ibft_entry(booted, f"target{n}/target-name") or ""), n
    finally:
        tgt.stop()


def test_an_attempt_takes_its_address_from_dhcp(machine, tmp_path, disk):
    tgt = Tgt(tmp_path, disk)
    try:
        shell = boot(machine, "x64", tgt, dhcp=True)
        assert HELLO in command(shell, r"type fs0:\HELLO.TXT")
        shell.close()
    finally:
        tgt.stop()


@pytest.mark.parametrize("mutual", [False, True])
def test_chap_logs_in_and_a_wrong_secret_gives_no_disk(machine, tmp_path, disk, mutual):
    tgt = Tgt(tmp_path, disk)
    try:
        tgt.chap("zera-user", "secret-of-12", ("zera-target", "target-secret") if mutual else None)
        right = "zera-user:secret-of-12" + (":target-secret" if mutual else "")
        shell = boot(machine, "x64", tgt, right)
        assert HELLO in command(shell, r"type fs0:\HELLO.TXT")
        shell.close()
        wrong = "zera-user:wrong-secret" + (":target-secret" if mutual else "")
        shell = boot(machine, "x64", tgt, wrong)
        assert HELLO not in command(shell, r"type fs0:\HELLO.TXT")
        shell.close()
    finally:
        tgt.stop()


class ServicePeer(threading.Thread):
    """Sits on a socket back end between the adapter and a second one on a hub with QEMU's user
    network: it answers DHCP (with a root path, when it has one, and the DNS server 10.0.2.3) and
    DNS itself, and passes every other frame on both ways, so that TCP reaches tgt as before."""

    SERVER_IP = bytes([10, 0, 2, 2])
    DNS_IP = bytes([10, 0, 2, 3])
    GUEST_IP = bytes([10, 0, 2, 15])
    SERVER_MAC = bytes([0x52, 0x55, 0x0A, 0x00, 0x02, 0x02])

    def __init__(self, root_path=None, names=None):
        super().__init__(daemon=True)
        self.root_path = root_path
        self.names = names or {}
        self.adapter, self.link = (self._socket() for _ in range(2))
        self.qemu_ports = [free_port(), free_port()]
        self.stopped = False
        self.dhcp_requests = []  # the parameter request list of each message
        self.questions = []

    @staticmethod
    def _socket():
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sock.bind(("127.0.0.1", 0))
        return sock

    def netdev(self):
        adapter, link = (sock.getsockname()[1] for sock in (self.adapter, self.link))
        return ["-netdev", f"socket,id=net0,udp=127.0.0.1:{adapter},"
                           f"localaddr=127.0.0.1:{self.qemu_ports[0]}",
                "-device", "virtio-net-pci,netdev=net0,mac=52:54:00:12:34:56,romfile=",
                "-netdev", "user,id=wan",
                "-netdev", f"socket,id=link,udp=127.0.0.1:{link},"
                           f"localaddr=127.0.0.1:{self.qemu_ports[1]}",
                "-netdev", "hubport,id=hub-wan,hubid=1,netdev=wan",
                "-netdev", "hubport,id=hub-link,hubid=1,netdev=link"]

    checksum = staticmethod(WirePeer.checksum)

    def udp_to_guest(self, mac, source, destination, source_port, destination_port, payload):
        udp = struct.pack("!HHHH", source_port, destination_port, 8 + len(payload), 0) + payload
        header = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 0, 0, 64, 17, 0, source,
                             destination)
        header = header[:10] + struct.pack("!H", self.checksum(header)) + header[12:]
        frame = mac[0] + mac[1] + b"\x08\x00" + header + udp
        self.adapter.sendto(frame, ("127.0.0.1", self.qemu_ports[0]))

    def dhcp(self, frame, message):
        options, at = {}, 240
        while at < len(message) and message[at] != 255:
            if message[at] == 0:
                at += 1
                continue
            options[message[at]] = message[at + 2:at + 2 + message[at + 1]]
            at += 2 + message[at + 1]
        kind = options.get(53, b"\0")[0]
        if kind not in (1, 3):
            return
        self.dhcp_requests.append(bytes(options.get(55, b"")))
        reply = bytearray(240)
        reply[0:4] = bytes([2, 1, 6, 0])
        reply[4:8] = message[4:8]  # the transaction
        reply[10:12] = message[10:12]
        reply[16:20] = self.GUEST_IP
        reply[20:24] = self.SERVER_IP
        reply[28:44] = message[28:44]
        reply[236:240] = bytes([99, 130, 83, 99])
        answer = {53: bytes([2 if kind == 1 else 5]), 54: self.SERVER_IP,
                  51: struct.pack("!I", 86400), 1: bytes([255, 255, 255, 0]),
                  3: self.SERVER_IP, 6: self.DNS_IP}
        if self.root_path:
            answer[17] = self.root_path.encode()
        for code, value in answer.items():
            reply += bytes([code, len(value)]) + value
        reply += b"\xff"
        self.udp_to_guest((b"\xff" * 6, self.SERVER_MAC), self.SERVER_IP, b"\xff" * 4, 67, 68,
                          bytes(reply))

    def dns(self, frame, packet, message):
        at, labels = 12, []
        while message[at]:
            labels.append(message[at + 1:at + 1 + message[at]].decode())
            at += 1 + message[at]
        name, kind = ".".join(labels), struct.unpack("!H", message[at + 1:at + 3])[0]
        self.questions.append((name, kind))
        question = message[12:at + 5]
        address = self.names.get(name)
        answers = b""
        if address and kind == 1:
            answers = b"\xc0\x0c" + struct.pack("!HHIH", 1, 1, 60, 4) + socket.inet_aton(address)
        flags = 0x8180 if address else 0x8183
        reply = message[:2] + struct.pack("!HHHHH", flags, 1, 1 if answers else 0, 0, 0)
        reply += question + answers
        source_port = struct.unpack("!H", packet[20:22])[0]
        self.udp_to_guest((frame[6:12], frame[0:6]), packet[16:20], packet[12:16], 53,
                          source_port, reply)

    def from_adapter(self, frame):
        """True for a frame answered here; the others go on to the user network."""
        if len(frame) < 42 or frame[12:14] != b"\x08\x00" or frame[23] != 17:
            return False
        packet = frame[14:]
        header_length = (packet[0] & 0xF) * 4
        destination_port = struct.unpack("!H", packet[header_length + 2:header_length + 4])[0]
        message = packet[header_length + 8:]
        if destination_port == 67:
            self.dhcp(frame, message)
            return True
        if destination_port == 53:
            self.dns(frame, packet[:header_length] + packet[header_length:header_length + 8],
                     message)
            return True
        return False

    def run(self):
        while not self.stopped:
            ready, _, _ = select.select([self.adapter, self.link], [], [], 0.2)
            for sock in ready:
                frame = sock.recv(65536)
                if sock is self.link:
                    self.adapter.sendto(frame, ("127.0.0.1", self.qemu_ports[0]))
                elif not self.from_adapter(frame):
                    self.link.sendto(frame, ("127.0.0.1", self.qemu_ports[1]))

    def end(self, patience=5):
        """Waits `patience` seconds for tgtd to leave, then ends it."""
        try:
            self.process.wait(patience)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.log.close()

    def stop(self):
        self.stopped = True
        self.join(2)
        self.adapter.close()
        self.link.close()


TARGET_HOST = "disk.iscsi.zera.test"


@pytest.mark.parametrize("case", ["root path by address", "root path by host name",
                                  "attempt by host name"])
def test_the_target_from_a_dhcp_root_path_or_a_host_name(machine, tmp_path, disk, case):
    tgt = Tgt(tmp_path, disk)
    names = {TARGET_HOST: "10.0.2.2"}
    server = TARGET_HOST if "host name" in case else "10.0.2.2"
    root_path = f"iscsi:{server}::{tgt.port}:1:{TARGET}" if "root path" in case else None
    peer = ServicePeer(root_path, names)
    peer.start()
    try:
        # What the attempt itself names is wrong wherever the root path is to hold instead.
        wrong = "root path" in case
        extra = peer.netdev() + [
            "-fw_cfg", f"name=opt/zera/iscsi-port,string={9 if wrong else tgt.port}",
            "-fw_cfg", f"name=opt/zera/iscsi-target,string={TARGET + '-not' if wrong else TARGET}"]
        if "root path" in case:
            extra += ["-fw_cfg", "name=opt/zera/iscsi-dhcp,string=target"]
        else:
            extra += ["-fw_cfg", f"name=opt/zera/iscsi-host,string={TARGET_HOST}"]
        shell = machine("x64", image=TEST_IMAGE, extra=extra)
        shell.expect("Zera test: iSCSI attempt stored: Success")
        shell.expect(r"Shell> ", timeout=120)
        assert HELLO in command(shell, r"type fs0:\HELLO.TXT")
        shell.close()
    finally:
        peer.stop()
        tgt.stop()
    if "root path" in case:
        # The initiator asked for the root path, and took the target from it.
        assert any(17 in request for request in peer.dhcp_requests), peer.dhcp_requests
    looked_up = (TARGET_HOST, 1) in peer.questions
    assert looked_up == ("host name" in case), peer.questions


def ibft_modules():
    """Debian's iBFT driver and the module it needs, from the guest kernel's own package."""
    folder = BUILD / "guests" / "iscsi-x64"
    names = ("iscsi_boot_sysfs.ko", "iscsi_ibft.ko")
    folder.mkdir(parents=True, exist_ok=True)
    # Several test processes may ask at once: one unpacks, the others wait and find it done.
    with open(folder.parent / "iscsi-x64.lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not all((folder / name).exists() for name in names):
            root = guests._unpack([guests._real_package(guests.ARCHES["x64"]["kernel"])], folder)
            for name in names:
                shutil.copyfile(next((root / "lib" / "modules").glob(f"*/kernel/*/*/{name}")),
                                folder / name)
            shutil.rmtree(root)
    return [folder / name for name in names]


def linux_disk(tmp_path):
    """A disk that GRUB boots into Linux, whose init loads Linux's iBFT driver first."""
    disk = guests.make_disk(tmp_path / "boot.img", "x64")
    # A second archive after Debian's: the iBFT modules and an init that loads them first.
    init = guests.INIT.replace('echo "zera-guest: ready',
                               "insmod /lib/iscsi_boot_sysfs.ko\ninsmod /lib/iscsi_ibft.ko\n"
                               'echo "zera-guest: ready')
    boot_sysfs, ibft = ibft_modules()
    initrd = tmp_path / "initrd"
    initrd.write_bytes((guests.fetch("x64") / "initrd").read_bytes() + guests._cpio_newc([
        ("lib", 0o040755, b""), ("lib/iscsi_boot_sysfs.ko", 0o100644, boot_sysfs.read_bytes()),
        ("lib/iscsi_ibft.ko", 0o100644, ibft.read_bytes()), ("init", 0o100755, init.encode())]))
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    subprocess.run(["mcopy", "-o", "-i", f"{disk}@@{2048 * 512}", str(initrd), "::initrd"],
                   check=True, env=env)
    return disk


def ibft_entry(booted, entry):
    status, printed = guests.run_command(booted, f"cat /sys/firmware/ibft/{entry}")
    return printed if status == 0 else None


def test_grub_and_linux_boot_from_the_iscsi_disk_and_linux_reads_the_ibft(machine, tmp_path):
    disk = linux_disk(tmp_path)
    tgt = Tgt(tmp_path, disk)
    try:
        booted = machine("x64", image=TEST_IMAGE, memory_mb=512, extra=[
            "-netdev", "user,id=net0",
            "-device", "virtio-net-pci,netdev=net0,mac=52:54:00:12:34:56,romfile=",
            "-fw_cfg", f"name=opt/zera/iscsi-port,string={tgt.port}",
            "-fw_cfg", f"name=opt/zera/iscsi-target,string={TARGET}"])
        booted.expect("zera-guest: GRUB", timeout=120)
        booted.expect("zera-guest: ready", timeout=180)
        expected = {
            "initiator/initiator-name": INITIATOR,
            "ethernet0/ip-addr": "10.0.2.15",
            "ethernet0/mac": "52:54:00:12:34:56",
            "ethernet0/gateway": "10.0.2.2",
            # Linux links the adapter's PCI function by the location in the table.
            "ethernet0/device/class": "0x020000",
            "target0/target-name": TARGET,
            "target0/ip-addr": "10.0.2.2",
            "target0/port": str(tgt.port),
            "target0/lun": "01000000",  # Linux prints each byte as %x
        }
        for entry, value in expected.items():
            status, printed = guests.run_command(booted, f"cat /sys/firmware/ibft/{entry}")
            assert status == 0 and value in printed, (entry, printed)
    finally:
        tgt.stop()


# --- the configuration form, walked by keys ------------------------------------------------------

DOWN = "\x1b[B"
ENTER = "\r"
ESC = "\x1b"


def help_column(shell):
    """The help text beside the highlighted question, its wrapped lines joined."""
    return " ".join(line[57:].strip() for line in shell.screen_text().splitlines()[3:21]).strip()


def press(shell, keys, wanted, timeout=30):
    mark = shell.mark()
    shell.send(keys)
    shell.expect(wanted, start=mark, timeout=timeout)
    shell.wait_quiet(0.4)


def move_to(shell, help_text, limit=30):
    """Moves the highlight down until its help reads `help_text`."""
    for _ in range(limit):
        if help_text in help_column(shell):
            return
        shell.send(DOWN)
        shell.wait_quiet(0.4)
    assert help_text in help_column(shell), shell.screen_text()


def enter_text(shell, help_text, text, clear=0):
    move_to(shell, help_text)
    shell.send(ENTER)
    shell.wait_quiet(0.6)
    shell.send("\b" * clear + text + ENTER)
    shell.wait_quiet(0.8)


def choose(shell, help_text, downs):
    """Opens a list of options and takes the one `downs` below the first."""
    move_to(shell, help_text)
    shell.send(ENTER)
    shell.wait_quiet(0.6)
    shell.send(DOWN * downs + ENTER)
    shell.wait_quiet(0.6)


def enter_secret(shell, help_text, secret, typing):
    """A secret is typed as a password: twice, into boxes that show only stars. The screens as
    they were while it was typed go to `typing`."""
    move_to(shell, help_text)
    press(shell, ENTER, r"new password")
    for wanted in (r"confirm", r"Attempt Configuration"):
        shell.send(secret)
        shell.wait_quiet(0.6)
        typing.append(shell.screen_text())
        press(shell, ENTER, wanted)


def enter_attempt(shell, tgt, chap=None, reverse=None):
    """Walks the form from the shell to a saved attempt for the adapter, and back to the shell:
    with `chap` ("name", "secret") the attempt logs in with one-way CHAP, with `reverse` as well
    with mutual CHAP. The screens as they were while the secrets were typed."""
    typing = []
    press(shell, "exit\r", r"F10=")
    press(shell, DOWN + ENTER, r"Devices List")
    move_to(shell, "Configure the iSCSI initiator")
    press(shell, ENTER, r"Initiator Name")
    enter_text(shell, "worldwide unique", INITIATOR)
    move_to(shell, "Add an attempt on")
    press(shell, ENTER, r"MAC Selection")
    press(shell, ENTER, r"Attempt Configuration")
    choose(shell, "Whether the attempt is used", 1)  # Enabled
    move_to(shell, "Take the initiator's address from DHCP")
    shell.send(ENTER)
    shell.wait_quiet(0.6)
    enter_text(shell, "The target's name", TARGET)
    enter_text(shell, "The target's IP address", "10.0.2.2", clear=20)
    enter_text(shell, "The target's TCP port", str(tgt.port), clear=8)
    enter_text(shell, "Hexadecimal groups", "1", clear=5)
    if chap:
        choose(shell, "CHAP or None", 0)  # CHAP, one way
        if reverse:
            choose(shell, "One way, or mutual", 1)  # Mutual
        enter_text(shell, "The initiator's CHAP name", chap[0])
        enter_secret(shell, "12 to 16 characters", chap[1], typing)
        if reverse:
            enter_text(shell, "The target's CHAP name", reverse[0])
            enter_secret(shell, "12 to 16 characters", reverse[1], typing)
    else:
        choose(shell, "CHAP or None", 1)  # None
    move_to(shell, "Save the attempt")
    press(shell, ENTER, r"MAC Selection")
    press(shell, ESC, r"Change Attempt Order")
    assert "Attempt 1" in shell.screen_text(), shell.screen_text()
    # The delete list describes each attempt as the attempt list does.
    move_to(shell, "Delete the attempts ticked")
    press(shell, ENTER, r"Discard Changes and Exit")
    move_to(shell, "52:54:00:12:34:56", limit=3)
    press(shell, ESC, r"Change Attempt Order")
    press(shell, ESC, r"Devices List")
    press(shell, ESC, r"Continue")
    move_to(shell, "Continue")
    mark = shell.mark()
    shell.send(ENTER)
    shell.expect(r"Shell> ", start=mark, timeout=120)
    return typing


def read_after_connecting(shell):
    """The adapter was started before the attempt existed: connecting it again logs in. What the
    shell then printed of the disk's file."""
    for line in ("connect -r", "map -r", r"type fs0:\HELLO.TXT"):
        mark = shell.mark()
        shell.send(line + "\r")
        shell.expect(r"Shell> ", start=mark, timeout=120)
    # The forms' box characters are several bytes each: the text is read from its end.
    return re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", shell.output)[-1000:]


@pytest.mark.parametrize("config", list(CONFIGS))
def test_an_attempt_entered_in_the_form_logs_in(machine, tmp_path, disk, config):
    tgt = Tgt(tmp_path, disk)
    try:
        shell = machine(config, image=TEST_IMAGE, extra=[
            "-netdev", "user,id=net0",
            "-device", "virtio-net-pci,netdev=net0,mac=52:54:00:12:34:56,romfile="])
        shell.expect(r"Shell> ", timeout=120)
        assert "FS0" not in command(shell, "map")
        enter_attempt(shell, tgt)
        tail = read_after_connecting(shell)
        assert HELLO in tail, tail
        shell.close()
    finally:
        tgt.stop()


@pytest.mark.parametrize("mutual", [False, True])
def test_a_chap_secret_entered_in_the_form_never_shows_and_logs_in(machine, tmp_path, disk,
                                                                   mutual):
    tgt = Tgt(tmp_path, disk)
    secret = "form-secret-16ch"
    reverse = ("zera-form-target", "target-secret") if mutual else None
    try:
        tgt.chap("zera-form", secret, reverse)
        shell = machine("x64", image=TEST_IMAGE, extra=[
            "-netdev", "user,id=net0",
            "-device", "virtio-net-pci,netdev=net0,mac=52:54:00:12:34:56,romfile="])
        shell.expect(r"Shell> ", timeout=120)
        typing = enter_attempt(shell, tgt, chap=("zera-form", secret), reverse=reverse)
        # Typed and confirmed, each secret showed as stars only.
        assert len(typing) == (4 if mutual else 2)
        secrets = [secret] + ([reverse[1]] if mutual else [])
        for index, screen in enumerate(typing):
            typed = secrets[index // 2]
            assert typed not in screen and "*" * len(typed) in screen, screen
        tail = read_after_connecting(shell)
        assert HELLO in tail, tail
        shown = re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", shell.output)
        for typed in secrets:
            assert typed not in shown
        shell.close()
    finally:
        tgt.stop()

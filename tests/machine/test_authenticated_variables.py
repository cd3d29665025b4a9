"""Authenticated variables on ia32-smm, where NvramKeeper checks them in SMM: PK, KEK, db and a
private time-based variable signed with the openssl command are accepted; unsigned, replayed and
wrongly signed changes are refused; the SMI that checks each signature leaves the caller's x87
and SSE state as it was; and PK is still there after QEMU is killed and started again on the
same flash."""

import struct
import subprocess
import uuid

from qemu import TEST_IMAGE

CONFIG = "ia32-smm"
GLOBAL = uuid.UUID("8be4df61-93ca-11d2-aa0d-00e098032b8c")
IMAGE_DB = uuid.UUID("d719b2cb-3d3a-4596-a3bc-dad00e67656f")
VENDOR = uuid.UUID("7e1c43a9-52d0-4b8e-9a61-3c05d27f18b4")
X509 = uuid.UUID("a5c059a1-94e4-4aa7-87b5-ab155c2bf072")
PKCS7 = uuid.UUID("4aafd29d-68df-49ee-8aa9-347d375665a7")
OWNER = uuid.UUID("22222222-0000-0000-0000-000000000000")
TIMED = 0x27
# What the openssl command puts in front of the bare SignedData: SEQUENCE, its OID and [0].
CONTENT_INFO_PREFIX = 19


def run(*command):
    subprocess.run([str(part) for part in command], check=True, capture_output=True)


class Key:
    def __init__(self, folder, name):
        self.folder = folder / name
        self.folder.mkdir()
        run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "30", "-subj",
            f"/CN={name}", "-keyout", self.folder / "key.pem", "-out", self.folder / "cert.pem")
        run("openssl", "x509", "-in", self.folder / "cert.pem", "-outform", "DER", "-out",
            self.folder / "cert.der")
        self.der = (self.folder / "cert.der").read_bytes()

    def sign(self, content):
        (self.folder / "content.bin").write_bytes(content)
        run("openssl", "smime", "-sign", "-binary", "-noattr", "-md", "sha256", "-outform", "DER",
            "-in", self.folder / "content.bin", "-signer", self.folder / "cert.pem", "-inkey",
            self.folder / "key.pem", "-out", self.folder / "signature.der")
        return (self.folder / "signature.der").read_bytes()[CONTENT_INFO_PREFIX:]

    def certificate_list(self):
        body = OWNER.bytes_le + self.der
        return X509.bytes_le + struct.pack("<III", 28 + len(body), 0, len(body)) + body


def timed_payload(name, guid, year, payload, signer):
    time = struct.pack("<HBBBBBBIhBB", year, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0)
    content = name.encode("utf-16-le") + guid.bytes_le + struct.pack("<I", TIMED) + time + payload
    signature = signer.sign(content) if signer else b""
    certificate = struct.pack("<IHH", 24 + len(signature), 0x0200, 0x0EF1) + PKCS7.bytes_le
    return time + certificate + signature + payload


def step(name, guid, data):
    encoded = name.encode("utf-16-le")
    return (struct.pack("<H", len(name)) + encoded + guid.bytes_le + struct.pack("<I", len(data))
            + data)


def test_signed_keys_are_taken_and_the_rest_refused(machine, tmp_path):
    platform, exchange, stranger = (Key(tmp_path, name) for name in ("Platform", "Exchange",
                                                                     "Stranger"))
    pk = timed_payload("PK", GLOBAL, 2024, platform.certificate_list(), platform)
    steps = [
        ("PK", GLOBAL, timed_payload("PK", GLOBAL, 2024, platform.certificate_list(), stranger),
         "Security Violation"),
        ("PK", GLOBAL, pk, "Success"),
        ("PK", GLOBAL, pk, "Security Violation"),  # a replay
        ("KEK", GLOBAL, timed_payload("KEK", GLOBAL, 2024, exchange.certificate_list(), None),
         "Security Violation"),
        ("KEK", GLOBAL, timed_payload("KEK", GLOBAL, 2024, exchange.certificate_list(), stranger),
         "Security Violation"),
        ("KEK", GLOBAL, timed_payload("KEK", GLOBAL, 2024, exchange.certificate_list(), platform),
         "Success"),
        ("db", IMAGE_DB, timed_payload("db", IMAGE_DB, 2024, stranger.certificate_list(), stranger),
         "Security Violation"),
        ("db", IMAGE_DB, timed_payload("db", IMAGE_DB, 2024, stranger.certificate_list(), exchange),
         "Success"),
        ("Private", VENDOR, timed_payload("Private", VENDOR, 2024, b"\x01\x02", stranger),
         "Success"),
        ("Private", VENDOR, timed_payload("Private", VENDOR, 2025, b"\x04", exchange),
         "Security Violation"),
        ("Private", VENDOR, timed_payload("Private", VENDOR, 2025, b"\x05", stranger), "Success"),
    ]
    steps_file = tmp_path / "steps.bin"
    steps_file.write_bytes(b"".join(step(name, guid, data) for name, guid, data, _ in steps))
    vars_file = tmp_path / "vars.rom"
    first = machine(CONFIG, image=TEST_IMAGE, vars_file=vars_file,
                    extra=["-fw_cfg", f"name=opt/zera/auth-steps,file={steps_file}"])
    for index, (name, _, _, expected) in enumerate(steps):
        found = first.expect(
            rf"Zera test: auth step {index} {name}: ([A-Za-z ]+), units (\w+)\r?\n", timeout=120)
        assert found.group(1).decode() == expected, f"step {index} ({name})"
        # The signature check ran in an SMI, which leaves the caller's x87 and SSE state alone.
        assert found.group(2) == b"kept", f"step {index} ({name})"
    first.expect(r"Zera test: auth PK Success")
    first.close()

    second = machine(CONFIG, image=TEST_IMAGE, vars_file=vars_file)
    found = second.expect(r"Zera test: auth PK Success, (\d+) bytes", timeout=120)
    assert int(found.group(1)) == len(platform.certificate_list())

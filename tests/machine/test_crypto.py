"""libcrypto runs inside the firmware: a test driver digests, through the crypto service, what fw_cfg hands it with MD5 and
SHA-256 and checks a PKCS#7 signature over it, made here by the openssl command, against the
signer's certificate; the same signature over changed content is refused. The digests are
judged by Python's own."""

import hashlib
import subprocess

import pytest

from qemu import CONFIGS, TEST_IMAGE

DIGEST = r"Zera test: {} ([0-9a-f]+)\r?\n"
VERDICT = r"Zera test: PKCS#7 signature (\w+), with changed content (\w+)\r?\n"
COST = r"Zera test: PKCS#7 twice took (\d+) cycles and (\d+) bytes of stack"


@pytest.fixture(scope="module")
def signed(tmp_path_factory):
    """Content, a detached DER PKCS#7 signature over it and the signer's DER certificate."""
    folder = tmp_path_factory.mktemp("signed")
    content = folder / "content.bin"
    content.write_bytes(b"Zera signs this: " + bytes(range(256)) * 4)
    key, pem, der = folder / "key.pem", folder / "signer.pem", folder / "signer.der"
    signature = folder / "signature.der"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                    "-out", pem, "-days", "30", "-subj", "/CN=Zera test signer"],
                   check=True, capture_output=True)
    subprocess.run(["openssl", "x509", "-in", pem, "-outform", "DER", "-out", der], check=True)
    subprocess.run(["openssl", "smime", "-sign", "-binary", "-in", content, "-signer", pem,
                    "-inkey", key, "-outform", "DER", "-out", signature, "-md", "sha256"],
                   check=True)
    return content, signature, der


@pytest.mark.parametrize("config", list(CONFIGS))
def test_digests_and_a_pkcs7_signature_are_checked_on_the_machine(machine, config, signed):
    content, signature, signer = signed
    items = {"content": content, "signature": signature, "signer": signer}
    extra = []
    for name, path in items.items():
        extra += ["-fw_cfg", f"name=opt/zera/crypto-{name},file={path}"]
    booted = machine(config, image=TEST_IMAGE, extra=extra)
    booted.expect(r"Zera test: canary of the library scope in place")
    data = content.read_bytes()
    assert booted.expect(DIGEST.format("MD5")).group(1).decode() == hashlib.md5(data).hexdigest()
    assert (booted.expect(DIGEST.format("SHA-256")).group(1).decode()
            == hashlib.sha256(data).hexdigest())
    verdict = booted.expect(VERDICT)
    assert verdict.group(1, 2) == (b"verified", b"refused")
    cycles, stack = (int(value) for value in booted.expect(COST).group(1, 2))
    # SMI handlers have 16 KB of stack.
    assert stack < 16 * 1024
    print(f"{config}: PKCS#7 verification twice: {cycles} cycles, {stack} bytes of stack")

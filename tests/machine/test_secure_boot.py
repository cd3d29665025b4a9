"""LoadImage's check on the machine: while no platform key is enrolled (SecureBoot is not 1) an
image from outside the firmware loads whether it is signed here by osslsigncode, unsigned or
altered, and the boot manager still starts a loader from a disk."""

import subprocess

from qemu import BUILD, TEST_IMAGE

CONFIG = "ia32-smm"
MTOOLS_ENV = {"MTOOLS_SKIP_CHECK": "1", "PATH": "/usr/bin:/bin"}


def run(*command):
    subprocess.run([str(part) for part in command], check=True, capture_output=True)


class Keys:
    def __init__(self, folder):
        self.folder = folder

    def make(self, name):
        run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", "30",
            "-subj", f"/CN=Zera test {name}", "-keyout", self.folder / f"{name}.key",
            "-out", self.folder / f"{name}.pem")
        run("openssl", "x509", "-in", self.folder / f"{name}.pem", "-outform", "DER",
            "-out", self.folder / f"{name}.der")
        return (self.folder / f"{name}.der").read_bytes()

    def sign_image(self, image, name, out):
        source = self.folder / f"{out}.unsigned"
        source.write_bytes(image)
        target = self.folder / out
        run("osslsigncode", "sign", "-h", "sha256", "-certs", self.folder / f"{name}.pem",
            "-key", self.folder / f"{name}.key", "-in", source, "-out", target)
        return target.read_bytes()


def boot_disk(path, loader):
    with open(path, "wb") as disk:
        disk.truncate(16 * 1024 * 1024)
    run("mkfs.fat", "-F", "16", path)
    source = path.with_name("BOOTIA32.EFI")
    source.write_bytes(loader)
    subprocess.run(["mmd", "-i", str(path), "::/EFI", "::/EFI/BOOT"], check=True, env=MTOOLS_ENV)
    subprocess.run(["mcopy", "-i", str(path), str(source), "::/EFI/BOOT/BOOTIA32.EFI"], check=True,
                   env=MTOOLS_ENV)
    return path


def test_without_a_platform_key_every_image_loads(machine, tmp_path):
    keys = Keys(tmp_path)
    keys.make("db")
    loader = (BUILD / CONFIG / "modules" / "TestLoader.efi").read_bytes()
    signed = keys.sign_image(loader, "db", "signed.efi")
    altered = bytearray(signed)
    altered[0x400] ^= 0xFF
    images = [signed, loader, bytes(altered)]
    extra = []
    for index, image in enumerate(images):
        path = tmp_path / f"image-{index}.efi"
        path.write_bytes(image)
        extra += ["-fw_cfg", f"name=opt/zera/secure-boot-image-{index},file={path}"]
    disk = boot_disk(tmp_path / "disk.img", loader)
    booted = machine(CONFIG, image=TEST_IMAGE, extra=extra, disks=[disk])
    booted.expect(r"Zera test: SecureBoot 0")
    for index in range(len(images)):
        booted.expect(rf"Zera test: image {index}: Success\r?\n")
    booted.expect(r"zera-test-loader started")

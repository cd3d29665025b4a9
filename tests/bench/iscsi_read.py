"""Reading 32 MiB over iSCSI (tgt on the host's loopback, through QEMU's user network) as a
ratio to reading it from a virtio-blk disk: the test image's read application runs from the
shell and marks the start and the end of its reads on the serial line. The guest runs without
KVM, so the time is mostly the processor's work on each frame of the network path."""

import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "machine"))

from qemu import BUILD, TEST_IMAGE, Machine  # noqa: E402
import test_iscsi  # noqa: E402

NIC = ["-netdev", "user,id=net0",
       "-device", "virtio-net-pci,netdev=net0,mac=52:54:00:12:34:56,romfile="]


def application_disk(folder):
    disk = folder / "app.img"
    subprocess.run(["mkfs.fat", "-C", str(disk), "4096"], check=True, capture_output=True)
    subprocess.run(["mcopy", "-i", str(disk), str(BUILD / "x64" / "modules" / "TestReadBench.efi"),
                    "::READ.EFI"], check=True)
    return disk


def timed_read(disks, extra, runs=3):
    """The times of `runs` reads in one boot: the first, and the later ones, which find the
    host's and the guest's paths warm."""
    machine = Machine("x64", image=TEST_IMAGE, memory_mb=512, disks=disks, extra=extra)
    try:
        machine.expect(r"Shell> ", timeout=120)
        times = []
        for _ in range(runs):
            mark = machine.mark()
            machine.send("fs0:\\READ.EFI\r")
            machine.expect("Zera bench: read start", start=mark, timeout=60)
            started = time.monotonic()
            machine.expect("Zera bench: read done: Success", start=mark, timeout=600)
            times.append(time.monotonic() - started)
            machine.expect(r"Shell> ", start=mark, timeout=60)
        return times
    finally:
        machine.close()


def main():
    import tempfile
    folder = Path(tempfile.mkdtemp(prefix="zera-iscsi-bench-"))
    app = application_disk(folder)
    data = folder / "data.img"
    with open(data, "wb") as f:
        f.truncate(64 << 20)
    local = timed_read([app, data], NIC)
    tgt = test_iscsi.Tgt(folder, data)
    try:
        remote = timed_read([app], NIC + [
            "-fw_cfg", f"name=opt/zera/iscsi-port,string={tgt.port}",
            "-fw_cfg", f"name=opt/zera/iscsi-target,string={test_iscsi.TARGET}"])
    finally:
        tgt.stop()
    for label, pick in (("first read", lambda times: times[0]), ("best of 3", min)):
        ratio = pick(remote) / pick(local)
        print(f"iscsi read of 32 MiB, {label}: {ratio:.1f} times virtio-blk "
              f"({pick(remote):.2f} s against {pick(local):.2f} s)")


if __name__ == "__main__":
    main()

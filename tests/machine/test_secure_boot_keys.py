"""The "Secure Boot Configuration" form in QEMU, by keys on the serial line: it is in the device
manager, custom mode opens the key options, keys made here by openssl are picked in the file
explorer and enrolled into PK, KEK, db, dbx and dbt, entries are deleted, and what was enrolled
is there after a restart. With the keys in place, LoadImage starts an image signed here by
osslsigncode and refuses unsigned, altered and revoked ones, and Debian's kernel, signed here by
an enrolled key and started from the shell, reports Secure Boot. Custom mode, which takes keys
unsigned, ends for the boot once a program from outside the firmware has run, and the form then
says that keys are refused rather than blaming their files.

Enrolment needs authenticated variables, which only the SMM variable service keeps; a machine
without them refuses the write, and the form says so and changes nothing."""

import subprocess

import pytest

import guests
from qemu import BUILD, TEST_IMAGE
from test_editors import fat_disk
from test_secure_boot import Keys
from test_setup_maintenance import DOWN, ENTER, choose, leave, open_setup, select, wait_screen

GLOBAL = "8BE4DF61-93CA-11D2-AA0D-00E098032B8C"
IMAGE_SECURITY = "D719B2CB-3D3A-4596-A3BC-DAD00E67656F"
CUSTOM_MODE = "C076EC0C-7028-4399-A072-71EE5C448B9F"
VALUE = r"CustomMode - 0001 Bytes\r\n(\x1b\[[0-9;]*m)*{} "  # setvar's dump, between colours
OWNER = "11111111-2222-3333-4444-123456789abc"
OWNER_SHOWN = OWNER[:20]  # the form's value column wraps the rest


def shell_line(machine, command, pattern):
    mark = machine.mark()
    machine.send(command + "\r")
    found = machine.expect(pattern, start=mark)
    machine.expect(r"Shell> ", start=mark)
    return found


def variable_size(machine, name, guid):
    """The variable's size as dmpstore reports it, or None when it does not exist."""
    found = shell_line(machine, f"dmpstore {name} -guid {guid}",
                       rb"(DataSize = 0x([0-9A-F]+)|not found|Shell> )")
    return int(found.group(2), 16) if found.group(2) else None


def authenticated_variables(machine):
    """Whether the machine keeps authenticated variables: their service sets SetupMode."""
    return variable_size(machine, "SetupMode", GLOBAL) is not None


def open_secure_boot_form(machine):
    open_setup(machine)
    choose(machine, "Device Manager", "Devices List")
    return choose(machine, "Secure Boot Configuration", "Current Secure Boot State")


def custom_mode(machine):
    select(machine, "Secure Boot Mode")
    machine.send(ENTER)
    wait_screen(machine, "Custom Mode")
    select(machine, "Custom Mode", background="cyan")
    machine.send(ENTER)
    return wait_screen(machine, "Custom Secure Boot Options")


def pick(machine, name):
    """Picks a file of the disk in the file explorer."""
    wait_screen(machine, "File Explorer")
    machine.send(ENTER)  # the disk's volume, the only one
    select(machine, name)
    machine.send(ENTER)


def to_front_page(machine):
    """Leaves the forms, discarding what the browser holds unsaved, up to the front page."""
    for _ in range(8):
        screen = machine.screen_text()
        if "Continue" in screen and "Device Manager" in screen:
            return
        if "Changes have not saved" in screen:
            machine.send("N")
            machine.wait_quiet(0.5)
            continue
        leave(machine, "")
    raise AssertionError(f"not back on the front page:\n{machine.screen_text()}")


def back_to_shell(machine):
    """Leaves the forms for the front page and continues to the shell."""
    to_front_page(machine)
    select(machine, "Continue")
    mark = machine.mark()
    machine.send(ENTER)
    machine.expect(r"Shell> ", start=mark)


def restart(machine, start, config, **options):
    """Resets from the front page and starts the machine again on the same variables."""
    to_front_page(machine)
    choose(machine, "Reset", "Reset")
    machine.wait_exit()
    return start(config, vars_file=machine.vars_file, **options)


def answer_popup(machine, *texts, key=ENTER):
    screen = wait_screen(machine, *texts)
    machine.send(key)
    return screen


def enroll(machine, options, enroll_entry, file_entry, name, owner=True):
    """From the custom options: one file into a database through its enrol form."""
    choose(machine, options, enroll_entry)
    choose(machine, enroll_entry, file_entry)
    select(machine, file_entry)
    machine.send(ENTER)
    pick(machine, name)
    wait_screen(machine, name, "Commit Changes and Exit")
    if owner:
        choose(machine, "Signature GUID", "Signature GUID")
        machine.send(OWNER + ENTER)
        wait_screen(machine, OWNER_SHOWN)
    select(machine, "Commit Changes and Exit")
    machine.send(ENTER)


@pytest.fixture
def key_files(tmp_path):
    keys = Keys(tmp_path)
    files = {f"{name}.der": keys.make(name) for name in ("PK", "KEK", "db", "dbx", "dbt")}
    files["PK.pem"] = (tmp_path / "PK.pem").read_bytes()
    loader = (BUILD / "ia32-smm" / "modules" / "TestLoader.efi").read_bytes()
    files["signed.efi"] = keys.sign_image(loader, "db", "signed.efi")
    files["revoked.efi"] = keys.sign_image(loader, "dbx", "revoked.efi")
    files["loader.efi"] = loader
    return keys, files


@pytest.mark.parametrize("config", ["x64", "ia32"])
def test_the_form_refuses_what_the_variables_cannot_keep_and_changes_nothing(machine, config,
                                                                             key_files,
                                                                             tmp_path):
    _, files = key_files
    disk = fat_disk(tmp_path / "keys.img", files)
    setup = machine(config, disks=[disk])
    screen = open_secure_boot_form(setup)
    assert "Disabled" in screen, screen
    assert "Standard Mode" in screen, screen
    assert "Custom Secure Boot Options" not in screen, screen
    custom_mode(setup)
    choose(setup, "Custom Secure Boot Options", "PK Options", "DBT Options")

    # A file that is no certificate by its name.
    choose(setup, "PK Options", "Enroll PK")
    choose(setup, "Enroll PK", "Enroll PK Using File")
    select(setup, "Enroll PK Using File")
    setup.send(ENTER)
    pick(setup, "PK.pem")
    wait_screen(setup, "PK.pem")
    select(setup, "Commit Changes and Exit")
    setup.send(ENTER)
    answer_popup(setup, "ERROR: Unsupported file type!",
                 "Only DER encoded certificate file (*.cer/der/crt) is supported.")

    # A certificate, which these variables cannot keep with time-based authentication.
    wait_screen(setup, "PK Options")
    choose(setup, "PK Options", "Enroll PK")
    choose(setup, "Enroll PK", "Enroll PK Using File")
    select(setup, "Enroll PK Using File")
    setup.send(ENTER)
    pick(setup, "PK.der")
    wait_screen(setup, "PK.der")
    select(setup, "Commit Changes and Exit")
    setup.send(ENTER)
    answer_popup(setup, "ERROR: Unsupported file type!")
    wait_screen(setup, "PK Options")
    back_to_shell(setup)
    assert variable_size(setup, "PK", GLOBAL) is None
    assert not authenticated_variables(setup)


def test_keys_enrolled_by_the_form_decide_what_starts(machine, key_files, tmp_path):
    config = "ia32-smm"
    _, files = key_files
    disk = fat_disk(tmp_path / "keys.img", files)
    setup = machine(config, disks=[disk])
    setup.expect(r"Shell> ")
    assert authenticated_variables(setup), "ia32-smm keeps authenticated variables in SMM"
    screen = open_secure_boot_form(setup)
    assert "Disabled" in screen, screen
    custom_mode(setup)
    choose(setup, "Custom Secure Boot Options", "PK Options")
    enroll(setup, "KEK Options", "Enroll KEK", "Enroll KEK using File", "KEK.der")
    wait_screen(setup, "KEK Options")
    leave(setup, "DB Options")
    enroll(setup, "DB Options", "Enroll Signature", "Enroll Signature Using File", "db.der")
    leave(setup, "DB Options")
    enroll(setup, "DB Options", "Enroll Signature", "Enroll Signature Using File", "loader.efi")
    leave(setup, "DBX Options")
    enroll(setup, "DBX Options", "Enroll Signature", "Enroll Signature Using File", "dbx.der")
    leave(setup, "DBT Options")
    enroll(setup, "DBT Options", "Enroll Signature", "Enroll Signature Using File", "dbt.der")
    leave(setup, "PK Options")
    enroll(setup, "PK Options", "Enroll PK", "Enroll PK Using File", "PK.der", owner=False)
    # The platform key's commit leads back to the custom options.
    wait_screen(setup, "PK Options", "DB Options")

    # The unsigned loader's hash goes again: its entry is deleted from db's page.
    choose(setup, "DB Options", "Delete Signature")
    screen = choose(setup, "Delete Signature", OWNER_SHOWN)
    assert screen.count(OWNER_SHOWN) >= 2, screen
    setup.send(DOWN)  # the second entry, the loader's hash after the certificate
    setup.wait_quiet(0.5)
    setup.send(" ")  # its check box: ticking it deletes the entry
    wait_screen(setup, "Delete Signature")

    # After a restart the keys are there and judge the images fw_cfg hands the probe.
    loader = files["loader.efi"]
    altered = bytearray(files["signed.efi"])
    altered[0x400] ^= 0xFF
    images = [files["signed.efi"], loader, bytes(altered), files["revoked.efi"]]
    extra = []
    for index, image in enumerate(images):
        path = tmp_path / f"image-{index}.efi"
        path.write_bytes(image)
        extra += ["-fw_cfg", f"name=opt/zera/secure-boot-image-{index},file={path}"]
    booted = restart(setup, machine, config, image=TEST_IMAGE, extra=extra, disks=[disk])
    booted.expect(r"Zera test: SecureBoot 1")
    verdicts = [booted.expect(rf"Zera test: image {index}: ([\w ]+)\r?\n").group(1).decode()
                for index in range(len(images))]
    # The unsigned loader's hash was deleted again: only the signature lets an image in.
    assert verdicts == ["Success"] + ["Security Violation"] * 3, verdicts
    booted.expect(r"Shell> ")
    for name, guid in (("PK", GLOBAL), ("KEK", GLOBAL), ("db", IMAGE_SECURITY),
                       ("dbx", IMAGE_SECURITY), ("dbt", IMAGE_SECURITY)):
        assert variable_size(booted, name, guid) is not None, name


def signed_kernel(keys, tmp_path):
    """Debian's kernel, its EFI stub signed here by the db key in place of its own signature."""
    kernel = guests.fetch("ia32") / "vmlinuz"
    bare = tmp_path / "vmlinuz.bare"
    removed = subprocess.run(["osslsigncode", "remove-signature", "-in", str(kernel),
                              "-out", str(bare)], capture_output=True)
    if removed.returncode != 0:  # it carried none
        bare.write_bytes(kernel.read_bytes())
    return keys.sign_image(bare.read_bytes(), "db", "vmlinuz.efi")


def under_secure_boot(machine, keys, tmp_path, files):
    """A machine restarted with the db key that `keys` made and a new PK enrolled by the form
    from a disk that also holds `files`, at the built-in shell's prompt."""
    config = "ia32-smm"
    files = {**files, "db.der": (keys.folder / "db.der").read_bytes(), "PK.der": keys.make("PK")}
    disk = fat_disk(tmp_path / "keys.img", files)
    setup = machine(config, disks=[disk])
    setup.expect(r"Shell> ")
    open_secure_boot_form(setup)
    custom_mode(setup)
    choose(setup, "Custom Secure Boot Options", "DB Options")
    enroll(setup, "DB Options", "Enroll Signature", "Enroll Signature Using File", "db.der")
    leave(setup, "PK Options")
    enroll(setup, "PK Options", "Enroll PK", "Enroll PK Using File", "PK.der", owner=False)
    wait_screen(setup, "PK Options", "DB Options")

    booted = restart(setup, machine, config, disks=[disk])
    booted.expect(r"Shell> ")
    shell_line(booted, f"setvar SecureBoot -guid {GLOBAL}",
               r"SecureBoot - 0001 Bytes\r\n(\x1b\[[0-9;]*m)*01 ")
    return booted


def test_linux_signed_by_an_enrolled_key_reports_secure_boot(machine, tmp_path):
    keys = Keys(tmp_path)
    keys.make("db")
    booted = under_secure_boot(machine, keys, tmp_path, {
        "vmlinuz.efi": signed_kernel(keys, tmp_path),
        "initrd": (guests.fetch("ia32") / "initrd").read_bytes()})
    mark = booted.mark()
    booted.send("fs0:\\vmlinuz.efi initrd=\\initrd console=ttyS0,115200 panic=-1\r")
    booted.expect(r"Secure boot enabled", start=mark)
    booted.expect(r"zera-guest: ready", start=mark)
    booted.send("od -An -tx1 /sys/firmware/efi/efivars/SecureBoot-" + GLOBAL.lower() + "\n")
    booted.expect(r"06 00 00 00 01", start=mark)


def test_the_shell_signed_by_an_enrolled_key_starts_from_a_disk(machine, tmp_path):
    """The shell as the build makes it, signed here: the firmware hashes the image as the signing
    tool did, so the signature holds."""
    keys = Keys(tmp_path)
    keys.make("db")
    shell = (BUILD / "ia32-smm" / "modules" / "Shell.efi").read_bytes()
    booted = under_secure_boot(machine, keys, tmp_path,
                               {"shell.efi": keys.sign_image(shell, "db", "shell.efi")})
    # The nested shell clears the screen before it prints; the typed line's echo, a character
    # at a time between cursor moves, never holds the words in one piece.
    shell_line(booted, "fs0:\\shell.efi -noversion -nostartup -nomap -exit echo signed shell ran",
               r"signed shell ran\r\n")


def test_custom_mode_ends_once_a_program_from_outside_has_run(machine, tmp_path):
    """The built-in shell, firmware of its own, may still switch custom mode on; once a program
    from a disk has run, custom mode is off and stays off until the next reset."""
    loader = (BUILD / "ia32-smm" / "modules" / "TestLoader.efi").read_bytes()
    disk = fat_disk(tmp_path / "loader.img", {"loader.efi": loader})
    shell = machine("ia32-smm", disks=[disk])
    shell.expect(r"Shell> ")
    custom_on = f"setvar CustomMode -guid {CUSTOM_MODE} -nv -bs =01"
    custom_now = f"setvar CustomMode -guid {CUSTOM_MODE}"
    assert b"Unable" not in shell_line(shell, custom_on, rb"(?s)(.*?)Shell> ").group(1)
    shell_line(shell, custom_now, VALUE.format("01"))
    shell_line(shell, "fs0:\\loader.efi", r"zera-test-loader started")
    shell_line(shell, custom_now, VALUE.format("00"))
    shell_line(shell, custom_on, r"Unable to set")
    shell_line(shell, custom_now, VALUE.format("00"))


def test_a_key_refused_once_custom_mode_has_ended_is_not_blamed_on_its_file(machine, tmp_path):
    """After a program from a disk has run, the form's custom options still open, but the
    variable service takes no key: a valid certificate is refused as such, and nothing is
    written."""
    keys = Keys(tmp_path)
    loader = (BUILD / "ia32-smm" / "modules" / "TestLoader.efi").read_bytes()
    disk = fat_disk(tmp_path / "keys.img", {"loader.efi": loader, "db.der": keys.make("db")})
    setup = machine("ia32-smm", disks=[disk])
    setup.expect(r"Shell> ")
    shell_line(setup, "fs0:\\loader.efi", r"zera-test-loader started")
    open_secure_boot_form(setup)
    custom_mode(setup)
    choose(setup, "Custom Secure Boot Options", "DB Options")
    enroll(setup, "DB Options", "Enroll Signature", "Enroll Signature Using File", "db.der")
    screen = answer_popup(setup, "Only Physical Presence User could enroll keys in custom mode!")
    assert "Unsupported file type" not in screen, screen
    back_to_shell(setup)
    assert variable_size(setup, "db", IMAGE_SECURITY) is None

"""The editors' screens as a serial terminal shows them: the sessions of shell_editors_test leave
what the platform's terminal writer sent, and a terminal emulator (pyte) draws it."""

import os
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

import pyte

TEST_BINARY = Path(sys.argv.pop(1))
SESSIONS = "Editors.ANewFileTakesTheNextFreeName*:Editors.HexDigitsChangeAFile*"


def screens(folder, name):
    """The terminal's screen at each snapshot of the session."""
    data = (folder / f"{name}.bin").read_bytes()
    marks = [int(line) for line in (folder / f"{name}.marks").read_text().split()]
    screen = pyte.Screen(80, 25)
    stream = pyte.ByteStream(screen)
    shown, fed = [], 0
    for mark in marks:
        stream.feed(data[fed:mark])
        fed = mark
        shown.append(([line for line in screen.display], dict(screen.buffer)))
    return shown


def reversed_row(buffer, row, columns):
    """Whether the cells of the row are drawn in the inverse colours: dark on light."""
    line = buffer[row]
    return all(line[column].bg not in ("default", "black") for column in columns)


class EditorScreens(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = Path(tempfile.mkdtemp(prefix="zera-editors-"))
        environment = dict(os.environ, ZERA_EDITOR_TERMINAL_DUMP=str(cls.folder))
        subprocess.run([TEST_BINARY, f"--gtest_filter={SESSIONS}"], env=environment, check=True,
                       stdout=subprocess.DEVNULL)

    def test_the_text_editor_draws_its_bars_inverse_and_its_text_between_them(self):
        (first, first_cells), (asked, _), (saved, _) = screens(self.folder, "new_file")
        self.assertTrue(first[0].startswith("UEFI EDIT NewFile2.txt"), first[0])
        self.assertIn("     UNICODE   ", first[0])
        self.assertTrue(reversed_row(first_cells, 0, range(80)))
        self.assertTrue(first[24].startswith(" 1,1       0 Lines Read"), first[24])
        self.assertEqual(first[24][59:79], "|INS|   Help: Ctrl-E")
        self.assertTrue(reversed_row(first_cells, 24, range(79)))
        self.assertTrue(asked[24].startswith("File to Save: [NewFile2.txt]"), asked[24])
        self.assertEqual(asked[1].rstrip(), "hello")
        self.assertEqual(saved[1].rstrip(), "hello")
        self.assertIn("1 Lines Written", saved[24])
        self.assertIn("1,6", saved[24])

    def test_the_hex_editor_shows_offsets_digits_and_characters(self):
        (first, first_cells), = screens(self.folder, "hex_file")
        self.assertTrue(first[0].startswith("UEFI HEXEDIT b.bin"), first[0])
        self.assertEqual(first[1][:58], "00000000 " + "AB " * 8 + " " + "AB " * 8)
        self.assertEqual(first[1][59:75], "\u00ab" * 16)
        self.assertEqual(first[2][:9], "00000010 ")
        self.assertEqual(first[3][:9], "00000020 ")
        self.assertEqual(first[3][9:].strip(), "")
        self.assertTrue(first[24].startswith("  3 Lines Read"), first[24])
        self.assertIn("|OVR|   Help: Ctrl-E", first[24])


if __name__ == "__main__":
    unittest.main()

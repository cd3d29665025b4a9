"""Shell sessions written down as they appear on the screen, read the same way as the host's
reader does (tests/host/shell_app/transcript.h describes the format), and the screen of a serial
terminal read back as such a transcript."""

import re
from dataclasses import dataclass, field

import pyte

PROMPT = re.compile(r"^(Shell|[A-Za-z0-9]+:[^>]*)> ?(.*)$")


@dataclass
class File:
    volume_path: str  # "FS0:\dir\name"
    text: str = ""
    unicode: bool = False

    @property
    def volume(self):
        return int(self.volume_path[2:self.volume_path.index(":")])

    @property
    def path(self):
        return self.volume_path[self.volume_path.index(":") + 1:]

    def encoded(self):
        if not self.unicode:
            return self.text.encode("latin-1")
        return b"\xff\xfe" + self.text.replace("\n", "\r\n").encode("utf-16-le")


@dataclass
class Step:
    """Keys typed once the screen has shown `rows` rows (of the expected screen) and its last row
    reads `ready`."""
    rows: int
    ready: str
    keys: str


@dataclass
class Transcript:
    options: str = "-noversion -nostartup -nomap"
    aliases: list = field(default_factory=list)
    files: list = field(default_factory=list)
    steps: list = field(default_factory=list)
    screen: list = field(default_factory=list)  # its lines, as written
    status: int | None = None
    checks: list = field(default_factory=list)  # (kind, name, value)


def parse(text):
    transcript = Transcript()
    pending_keys = None
    file = None
    shown_only = False
    for line in text.split("\n")[:-1] if text.endswith("\n") else text.split("\n"):
        if file is not None:
            if line == "! end":
                file = None
            else:
                file.text += line + "\n"
            continue
        if line.startswith("#"):
            continue
        if line.startswith("! "):
            word, _, rest = line[2:].partition(" ")
            if word in ("file", "unicode-file"):
                file = File(rest, unicode=word == "unicode-file")
                transcript.files.append(file)
            elif word == "options":
                transcript.options = rest
            elif word == "alias":
                name, _, command = rest.partition(" ")
                transcript.aliases.append((name, command))
            elif word == "keys":
                pending_keys = rest
            elif word == "type":
                # An answer: typed once the question stands on the line that shows it.
                shown = len(re.sub(r"\{[a-z0-9-]+\}", "", rest))
                transcript.steps.append(Step(len(transcript.screen) + 1, None, rest))
                transcript.steps[-1].shown = shown
            elif word == "shown":
                pending_keys = None
                shown_only = True
            elif word == "status":
                transcript.status = int(rest, 0)
            elif word in ("contains", "variable"):
                name, _, value = rest.partition(" ")
                transcript.checks.append((word, name, value))
            elif word == "no-file":
                transcript.checks.append((word, rest, ""))
            continue
        transcript.screen.append(line)
        match = PROMPT.match(line)
        if match and not shown_only:
            prompt = line[:len(line) - len(match.group(2))].rstrip()
            keys = pending_keys if pending_keys is not None else match.group(2)
            transcript.steps.append(Step(len(transcript.screen), prompt, keys + "\n"))
            pending_keys = None
        elif match:
            shown_only = False
    # An answer waits for its line less what typing it shows there; an answer shown elsewhere (or
    # not at all) waits for the whole line.
    for index, step in enumerate(transcript.steps):
        if step.ready is None:
            line = transcript.screen[step.rows - 1]
            typed = re.sub(r"\{[a-z0-9-]+\}", "", step.keys)
            echoed = step.shown and line.endswith(typed)
            step.ready = line[:len(line) - step.shown].rstrip() if echoed else line.rstrip()
    return transcript


# In a transcript of a real machine some parts of a row are the machine's to choose: "{hex}"
# stands for hexadecimal digits (an address, a handle, a checksum over a table placed at such an
# address), "{dec}" for a decimal count with its thousands separators and the blanks that align
# it, "{name}" for a word padded with blanks (a memory type in its column) and "{text}" for any
# text (the characters column of a dump). A line that begins with "{each}" stands for one or more
# rows that each read as the rest of the line: a list whose length the machine decides, such as
# its memory map. Lines are cut into rows as written, so one with placeholders stays within the
# 80 columns.
HEX = "{hex}"
EACH = "{each}"
PLACEHOLDERS = {HEX: "[0-9A-F]+", "{dec}": " *[0-9][0-9,]*", "{name}": "[A-Za-z_]+ *",
                "{text}": ".*"}
_PLACEHOLDER = re.compile("(" + "|".join(map(re.escape, PLACEHOLDERS)) + ")")


def row_matches(expected, row):
    pieces = _PLACEHOLDER.split(expected)
    if len(pieces) == 1:
        return expected == row
    pattern = "".join(PLACEHOLDERS.get(piece) or re.escape(piece) for piece in pieces)
    return re.fullmatch(pattern, row) is not None


def rows_match(expected, rows):
    each = next((at for at, line in enumerate(expected) if line.startswith(EACH)), None)
    if each is None:
        return len(expected) == len(rows) and all(map(row_matches, expected, rows))
    if len(rows) <= each or not all(map(row_matches, expected[:each], rows[:each])):
        return False
    repeated, rest = expected[each][len(EACH):], expected[each + 1:]
    at = each
    while at < len(rows) and row_matches(repeated, rows[at]):
        at += 1
        if rows_match(rest, rows[at:]):
            return True
    return False


def rows_of(lines, columns):
    """The rows that lines fill on a screen `columns` wide, without blanks at their ends."""
    rows = []
    for line in lines:
        pieces = [line[at:at + columns] for at in range(0, max(len(line), 1), columns)]
        rows += [piece.rstrip() for piece in pieces]
    return rows


# What the terminal sends for the host console's key names (tests/host/shell_machine).
KEYS = {
    "up": b"\x1b[A", "down": b"\x1b[B", "right": b"\x1b[C", "left": b"\x1b[D",
    "home": b"\x1b[H", "end": b"\x1b[F", "ins": b"\x1b[2~", "del": b"\x1b[3~",
    "pgup": b"\x1b[5~", "pgdn": b"\x1b[6~", "f7": b"\x1b[18~", "esc": b"\x1b",
    "tab": b"\t", "bs": b"\x7f", "ctrl-c": b"\x03", "ctrl-s": b"\x13", "enter": b"\r",
}


def key_bytes(text):
    """The typed text as the bytes of each key."""
    pieces = []
    at = 0
    while at < len(text):
        name = re.match(r"\{([a-z0-9-]+)\}", text[at:])
        if name and name.group(1) in KEYS:
            data = KEYS[name.group(1)]
            at += name.end()
        else:
            data = b"\r" if text[at] == "\n" else text[at].encode("latin-1")
            at += 1
        pieces.append(data)
    return [piece for piece in pieces if piece]


class RecordingScreen(pyte.Screen):
    """A terminal screen that keeps the rows that scroll off its top or that a clear removes, as
    the host's console does, so that a whole session reads back as rows of text."""

    def __init__(self, columns, rows):
        super().__init__(columns, rows)
        self.scrolled = []

    def _row(self, index):
        line = self.buffer[index]
        return "".join(line[column].data for column in range(self.columns)).rstrip()

    def index(self):
        top, bottom = self.margins or pyte.screens.Margins(0, self.lines - 1)
        if self.cursor.y == bottom and top == 0:
            self.scrolled.append(self._row(0))
        super().index()

    def erase_in_display(self, how=0, *args, **kwargs):
        if how in (2, 3):
            used = [self._row(row) for row in range(self.lines)]
            while used and not used[-1]:
                used.pop()
            self.scrolled += used
        super().erase_in_display(how, *args, **kwargs)

    def rows(self):
        shown = [self._row(row) for row in range(self.lines)]
        while shown and not shown[-1]:
            shown.pop()
        return self.scrolled + shown

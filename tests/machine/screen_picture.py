"""A picture of what a serial terminal shows: the terminal emulator's screen drawn cell by cell
into a PNG, in the colours of a PC text console. Run as a program, it boots a configuration,
opens setup from the shell and saves the front page:

    tools/python tests/machine/screen_picture.py x64 docs/front-page.png
"""

import sys
from pathlib import Path

from PIL import Image, ImageDraw, ImageFont

FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"
CELL_WIDTH, CELL_HEIGHT, FONT_SIZE = 10, 20, 16
# The sixteen console colours: dark ones, then the bright ones that bold selects.
PALETTE = {
    "black": (0, 0, 0), "red": (170, 0, 0), "green": (0, 170, 0), "brown": (170, 85, 0),
    "blue": (0, 0, 170), "magenta": (170, 0, 170), "cyan": (0, 170, 170), "white": (170, 170, 170),
}
BRIGHT = {
    "black": (85, 85, 85), "red": (255, 85, 85), "green": (85, 255, 85), "brown": (255, 255, 85),
    "blue": (85, 85, 255), "magenta": (255, 85, 255), "cyan": (85, 255, 255),
    "white": (255, 255, 255),
}


def colour(name, bright, default):
    if name == "default":
        name = default
    table = BRIGHT if bright else PALETTE
    return table.get(name, table[default])


def render(screen, path):
    """Draws a pyte screen into a PNG file."""
    image = Image.new("RGB", (screen.columns * CELL_WIDTH, screen.lines * CELL_HEIGHT))
    draw = ImageDraw.Draw(image)
    font = ImageFont.truetype(FONT, FONT_SIZE)
    for y in range(screen.lines):
        line = screen.buffer[y]
        for x in range(screen.columns):
            cell = line[x]
            foreground = colour(cell.fg, cell.bold, "white")
            background = colour(cell.bg, False, "black")
            if cell.reverse:
                foreground, background = background, foreground
            box = (x * CELL_WIDTH, y * CELL_HEIGHT, (x + 1) * CELL_WIDTH - 1,
                   (y + 1) * CELL_HEIGHT - 1)
            draw.rectangle(box, fill=background)
            if cell.data.strip():
                draw.text((x * CELL_WIDTH, y * CELL_HEIGHT + 1), cell.data, font=font,
                          fill=foreground)
    image.save(path)


def main(config, output):
    sys.path.insert(0, str(Path(__file__).resolve().parent))
    from qemu import Machine
    from test_setup_maintenance import open_setup

    machine = Machine(config)
    try:
        open_setup(machine)
        with machine._lock:
            render(machine.screen, output)
    finally:
        machine.close()


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])

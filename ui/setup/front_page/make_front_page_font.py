"""Writes front_page_font.h: the narrow glyphs (8 x 19 cells) of the simple-font package that the
front page publishes for a graphics console, drawn from DejaVu Sans Mono. The characters are
those the forms draw that a console font may lack: box drawing, block elements and arrows.

    tools/python ui/setup/front_page/make_front_page_font.py > ui/setup/front_page/front_page_font.h
"""

from PIL import Image, ImageDraw, ImageFont

FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"
WIDTH, HEIGHT = 8, 19
CHARACTERS = (list(range(0x2500, 0x2580)) + list(range(0x2580, 0x2594)) +
              [0x2190, 0x2191, 0x2192, 0x2193, 0x2194, 0x2195, 0x25B2, 0x25BA, 0x25BC, 0x25C4])


def glyph(font, code):
    image = Image.new("1", (WIDTH, HEIGHT), 0)
    draw = ImageDraw.Draw(image)
    draw.text((0, 0), chr(code), font=font, fill=1)
    rows = []
    for y in range(HEIGHT):
        byte = 0
        for x in range(WIDTH):
            if image.getpixel((x, y)):
                byte |= 0x80 >> x
        rows.append(byte)
    return rows


def main():
    font = ImageFont.truetype(FONT, 15)
    assert len(CHARACTERS) == 158
    print("// Made by make_front_page_font.py; the glyphs of the front page's simple-font package.")
    print("#pragma once\n")
    print('#include "uefi/base_types.h"\n')
    print("namespace setup {\n")
    print("struct FrontPageGlyph {\n  CHAR16 character;\n  UINT8 rows[19];\n};\n")
    print("inline constexpr FrontPageGlyph kFrontPageGlyphs[] = {")
    for code in CHARACTERS:
        rows = ", ".join(f"0x{row:02X}" for row in glyph(font, code))
        print(f"    {{0x{code:04X}, {{{rows}}}}},")
    print("};\n")
    print("}  // namespace setup")


if __name__ == "__main__":
    main()

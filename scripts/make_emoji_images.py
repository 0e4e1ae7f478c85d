#!/usr/bin/python3
"""Draws the window's symbols into data/emoji/ as colour RGBA PNG files.

Tk on Windows (Tcl 8.6) cannot draw characters outside the Basic Multilingual Plane, and its
fonts there have few of the BMP symbols either; where the window cannot draw them, it shows
these images in front of the text instead (src/ui/symbol_text.h).

Each symbol is drawn at every size of SIZES, named <code point in lower-case hex>-<pixels>.png
(1f6e1-16.png); the window picks the size nearest to its font's height. The images come from the
Noto Color Emoji font (Debian package fonts-noto-color-emoji), whose colour bitmaps have one
size, 109, and are scaled down here. Needs Python's PIL (Debian package python3-pil).

Run from anywhere with Debian's Python: /usr/bin/python3 scripts/make_emoji_images.py [--font PATH]. The output is
deterministic for one font version, so running it again changes nothing.
"""
import argparse
import os

from PIL import Image, ImageDraw, ImageFont

DEFAULT_FONT = "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf"
# The one size the font's colour bitmaps come in.
BITMAP_SIZE = 109

# Every symbol that starts a text of the window, by where it is shown.
SYMBOLS = {
    0x1F6E1: "shield: the sidebar's logo, the about page's icon",
    0x1F4C1: "folder: the custom scan's navigation button",
    0x1F4BE: "disk: the full scan's navigation button",
    0x1F512: "lock: the quarantine's navigation button, the threat table's menu",
    0x1F4CB: "clipboard: the logs' navigation button",
    0x1F5D1: "waste basket: the delete button and menu entry",
    0x1F504: "arrows: the quarantine's refresh button",
    0x1F4E7: "e-mail: the about page's contact heading",
    0x2139: "information: the about page's navigation button",
    0x23F9: "stop: the quick scan's result when stopped",
    0x26A0: "warning: the quick scan's result, the full scan's notice",
    0x26A1: "lightning: the quick scan's navigation button, the GPU check button",
    0x2705: "check mark: the quick scan's clean result, the restore button",
    0x2728: "sparkles: the about page's feature heading",
    0x2699: "gear: the settings page's navigation button",
}

# Square images, in pixels: text sizes from menus (about 12 px) to the about page's icon (64
# points, 85 px at 96 dots per inch).
SIZES = (16, 20, 24, 32, 48, 64, 96)


def render(font, code_point):
    """The symbol's colour glyph, cropped to its ink and centred on a transparent square."""
    text = chr(code_point)
    # A canvas larger than any glyph of the font; the glyph is cut out by its ink.
    glyph = Image.new("RGBA", (2 * BITMAP_SIZE, 2 * BITMAP_SIZE), (0, 0, 0, 0))
    ImageDraw.Draw(glyph).text((BITMAP_SIZE // 2, BITMAP_SIZE // 2), text, font=font,
                               embedded_color=True)
    ink = glyph.getbbox()
    if ink is None:
        raise SystemExit(f"U+{code_point:04X} has no colour glyph in the font")
    glyph = glyph.crop(ink)
    side = max(glyph.size)
    square = Image.new("RGBA", (side, side), (0, 0, 0, 0))
    square.paste(glyph, ((side - glyph.width) // 2, (side - glyph.height) // 2))
    return square


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--font", default=DEFAULT_FONT)
    args = parser.parse_args()

    out_dir = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "emoji")
    os.makedirs(out_dir, exist_ok=True)
    font = ImageFont.truetype(args.font, BITMAP_SIZE)
    for code_point in SYMBOLS:
        square = render(font, code_point)
        for size in SIZES:
            image = square.resize((size, size), Image.LANCZOS)
            image.save(os.path.join(out_dir, f"{code_point:x}-{size}.png"), optimize=True)
    print(f"{len(SYMBOLS) * len(SIZES)} images in {os.path.normpath(out_dir)}")


if __name__ == "__main__":
    main()

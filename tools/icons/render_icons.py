#!/usr/bin/python3
"""Render Dirkwell's bitmap icons.

Produces, under resources/ of the repository:

* eight toolbar icons (baseline_<glyph>_black_<N>dp.png): black glyphs of the
  Material Icons font on a transparent background, N x N pixels, each with a
  twice-as-large companion (<name>@2x.png) drawn from the outline for screens
  at scale 2;
* app_emblem_100.png: the program's own emblem, 100 x 100, and its
  app_emblem_100@2x.png, 200 x 200;
* icons/hicolor/<N>x<N>/apps/dirkwell.png: the same emblem for the desktop
  launcher, drawn separately for every size (16, 32, 48, 64, 128, 256);
* LICENSE-material-icons.txt: the licence notice of the icon font.

The glyphs come from the Debian package fonts-material-design-icons-iconfont
(Apache License 2.0). Run with Debian's interpreter, which sees python3-pil:

    /usr/bin/python3 tools/icons/render_icons.py

Output is deterministic: the same font and Pillow give byte-identical files.
"""

import re
import sys
from pathlib import Path

from PIL import Image, ImageChops, ImageDraw, ImageFilter, ImageFont

FONT_PACKAGE = "fonts-material-design-icons-iconfont"
FONT_FILE = Path("/usr/share/fonts/truetype/material-design-icons-iconfont/"
                 "MaterialIcons-Regular.ttf")
CODEPOINTS_FILE = Path("/usr/share/fonts-material-design-icons-iconfont/"
                       "scss/_variables.scss")
COPYRIGHT_FILE = Path("/usr/share/doc/fonts-material-design-icons-iconfont/"
                      "copyright")
APACHE_TEXT_FILE = Path("/usr/share/common-licenses/Apache-2.0")

REPO_ROOT = Path(__file__).resolve().parents[2]
OUT_DIR = REPO_ROOT / "resources"

# Supersampling factor: every picture is drawn this many times larger and then
# box-averaged down, which gives exact (unhinted) area coverage, like the
# official Material PNGs rendered from vector outlines.
SS = 8

# (output file, glyph name in preference order, pixel size)
TOOL_ICONS = [
    ("baseline_supervised_user_circle_black_18dp.png", ["supervised_user_circle"], 18),
    ("baseline_contact_page_black_36dp.png", ["contact_page", "account_box", "contacts"], 36),
    ("baseline_insert_drive_file_black_18dp.png", ["insert_drive_file"], 18),
    ("baseline_security_black_36dp.png", ["security"], 36),
    ("baseline_access_time_black_18dp.png", ["access_time"], 18),
    ("baseline_cancel_black_18dp.png", ["cancel"], 18),
    ("baseline_email_black_36dp.png", ["email"], 36),
    ("baseline_content_copy_black_36dp.png", ["content_copy"], 36),
]

EMBLEM_FILE = "app_emblem_100.png"
EMBLEM_SIZE = 100
EMBLEM_GLYPHS = ["person_search", "contacts", "search"]
LAUNCHER_SIZES = [16, 32, 48, 64, 128, 256]

# Emblem palette.
TILE_TOP = (0x4F, 0xAD, 0xF7)      # light blue
TILE_BOTTOM = (0x15, 0x5F, 0xC0)   # deep blue
TILE_RIM = (0x0B, 0x3C, 0x8A)      # dark blue outline
GLYPH_SHADOW = (0x06, 0x22, 0x55)  # navy
DROP_SHADOW = (0x00, 0x00, 0x00)


# --------------------------------------------------------------------------
# Font access

def load_codepoints():
    """Map glyph name -> code point, read from the package's SCSS map."""
    text = CODEPOINTS_FILE.read_text(encoding="utf-8")
    pairs = re.findall(r'^\s*"([^"]+)"\s*:\s*([0-9a-fA-F]+)\s*,?\s*$', text, re.M)
    if not pairs:
        sys.exit(f"no code points found in {CODEPOINTS_FILE}")
    return {name: int(cp, 16) for name, cp in pairs}


def font(px):
    # BASIC layout: single code points, no shaping library involved.
    return ImageFont.truetype(str(FONT_FILE), px,
                              layout_engine=ImageFont.Layout.BASIC)


def glyph_mask(cp, px):
    """Coverage mask ('L', px x px) of one glyph whose em square is px."""
    mask = Image.new("L", (px, px), 0)
    ImageDraw.Draw(mask).text((0, 0), chr(cp), font=font(px), fill=255,
                              anchor="la")
    return mask


_NOTDEF = {}


def glyph_present(cp):
    """True when the font has a real outline for cp (not empty, not .notdef)."""
    px = 64
    mask = glyph_mask(cp, px)
    if mask.getbbox() is None:
        return False
    if px not in _NOTDEF:
        _NOTDEF[px] = glyph_mask(0x10FFFD, px).tobytes()
    return mask.tobytes() != _NOTDEF[px]


def pick_glyph(names, codepoints):
    for name in names:
        cp = codepoints.get(name)
        if cp is not None and glyph_present(cp):
            return name, cp
    sys.exit(f"none of the glyphs {names} is in {FONT_FILE}")


def reduce_exact(img, factor):
    """Box-average down by an integer factor (deterministic)."""
    return img.reduce(factor) if factor > 1 else img


# --------------------------------------------------------------------------
# Toolbar icons

def render_tool_icon(cp, size):
    """Black glyph on transparent background; em square == icon size.

    Material glyphs are drawn centred in their em square (24-unit grid with a
    2-unit margin), so placing the em square over the whole picture centres
    the glyph and gives the usual Material padding.
    """
    cover = reduce_exact(glyph_mask(cp, size * SS), SS)
    icon = Image.new("RGBA", (size, size), (0, 0, 0, 0))
    icon.putalpha(cover)
    return icon


# --------------------------------------------------------------------------
# Emblem

def rounded_mask(size, box, radius):
    mask = Image.new("L", size, 0)
    ImageDraw.Draw(mask).rounded_rectangle(box, radius=radius, fill=255)
    return mask


def scale_alpha(mask, factor):
    return mask.point(lambda v: int(v * factor + 0.5))


def solid(size, rgb):
    return Image.new("RGBA", size, rgb + (255,))


def layer(rgb, alpha):
    img = solid(alpha.size, rgb)
    img.putalpha(alpha)
    return img


def emblem_geometry(n):
    """Per-size layout, in output pixels (integers keep the edges crisp)."""
    if n <= 16:
        margin, glyph_frac, shadow, rim = 0, 0.92, False, 1
    elif n <= 32:
        margin, glyph_frac, shadow, rim = 1, 0.84, False, 1
    elif n <= 48:
        margin, glyph_frac, shadow, rim = 2, 0.78, True, 1
    else:
        margin, glyph_frac, shadow, rim = round(n * 0.045), 0.74, True, max(1, n // 64)
    return margin, glyph_frac, shadow, rim


def render_emblem(n, cp):
    """Rounded blue gradient tile with a white glyph, n x n pixels.

    Drawn at n*SS with the geometry chosen for n, then box-averaged to n.
    """
    margin, glyph_frac, with_shadow, rim_px = emblem_geometry(n)
    big = n * SS
    size = (big, big)

    # Tile rectangle; when there is a drop shadow the tile sits a little
    # higher so the shadow has room below it.
    lift = margin // 3 if with_shadow else 0
    left = top = margin * SS
    right = bottom = big - margin * SS - 1
    top -= lift * SS
    bottom -= lift * SS
    tile_w = right - left + 1
    tile_h = bottom - top + 1
    radius = round(tile_w * 0.22)
    tile_box = (left, top, right, bottom)
    tile = rounded_mask(size, tile_box, radius)

    canvas = Image.new("RGBA", size, (0, 0, 0, 0))

    # Soft drop shadow beneath the tile.
    if with_shadow:
        blur = max(1.0, n * 0.025) * SS
        offset = max(1, round(n * 0.02)) * SS
        sh = Image.new("L", size, 0)
        sh.paste(tile, (0, offset))
        sh = scale_alpha(sh.filter(ImageFilter.GaussianBlur(blur)), 0.38)
        canvas = Image.alpha_composite(canvas, layer(DROP_SHADOW, sh))

    # Vertical gradient fill.
    ramp = Image.linear_gradient("L").resize((tile_w, tile_h), Image.BILINEAR)
    grad_mask = Image.new("L", size, 0)
    grad_mask.paste(ramp, (left, top))
    fill = Image.composite(solid(size, TILE_BOTTOM), solid(size, TILE_TOP),
                           grad_mask)
    fill.putalpha(tile)
    canvas = Image.alpha_composite(canvas, fill)

    # Gloss: a faint white ellipse over the upper part of the tile.
    gloss = Image.new("L", size, 0)
    ImageDraw.Draw(gloss).ellipse(
        (left - tile_w * 0.35, top - tile_h * 0.75,
         right + tile_w * 0.35, top + tile_h * 0.48), fill=255)
    gloss = scale_alpha(ImageChops.multiply(gloss, tile), 0.13)
    canvas = Image.alpha_composite(canvas, layer((255, 255, 255), gloss))

    # Thin dark rim along the tile edge.
    rim_w = rim_px * SS
    inner = rounded_mask(size, (left + rim_w, top + rim_w,
                                right - rim_w, bottom - rim_w),
                         max(0, radius - rim_w))
    rim = scale_alpha(ImageChops.subtract(tile, inner), 0.55)
    canvas = Image.alpha_composite(canvas, layer(TILE_RIM, rim))

    # Glyph: sized relative to the tile, its ink box centred on the tile.
    gpx = round(tile_w * glyph_frac)
    gmask = glyph_mask(cp, gpx)
    ink = gmask.getbbox()
    gx = left + (tile_w - (ink[2] - ink[0])) // 2 - ink[0]
    gy = top + (tile_h - (ink[3] - ink[1])) // 2 - ink[1]
    glyph = Image.new("L", size, 0)
    glyph.paste(gmask, (gx, gy))

    if with_shadow:
        goff = max(1, round(n * 0.015)) * SS
        gs = Image.new("L", size, 0)
        gs.paste(glyph, (0, goff))
        gs = gs.filter(ImageFilter.GaussianBlur(max(0.6, n * 0.012) * SS))
        gs = scale_alpha(ImageChops.multiply(gs, tile), 0.45)
        canvas = Image.alpha_composite(canvas, layer(GLYPH_SHADOW, gs))

    canvas = Image.alpha_composite(canvas, layer((255, 255, 255), glyph))
    return reduce_exact(canvas, SS)


# --------------------------------------------------------------------------
# Output

def at2x(filename):
    """Qt's name for the picture drawn for scale 2: name@2x.png."""
    stem, dot, ext = filename.rpartition(".")
    return f"{stem}@2x{dot}{ext}"


def save_png(img, path):
    path.parent.mkdir(parents=True, exist_ok=True)
    # No text chunks, no timestamps: identical input gives identical bytes.
    img.save(path, format="PNG", optimize=True)
    return path


def write_licence(tool_files, emblem_files):
    derived = ", ".join(tool_files + emblem_files)
    header = ("The following files are derived from Material Design Icons "
              "(Google, Apache License 2.0): " + derived + ".")
    parts = [
        header,
        "",
        "They were rendered from the icon font shipped in the Debian package "
        f"{FONT_PACKAGE} ({FONT_FILE.name}).",
        "The blue tile, gradient and shading of the program emblem are "
        "Dirkwell's own; only the glyph drawn on it comes from the font.",
        "",
        "=" * 72,
        f"Copyright notice of the package ({COPYRIGHT_FILE}):",
        "=" * 72,
        "",
        COPYRIGHT_FILE.read_text(encoding="utf-8").rstrip(),
        "",
        "=" * 72,
        f"Full text of the Apache License, Version 2.0 ({APACHE_TEXT_FILE}):",
        "=" * 72,
        "",
        APACHE_TEXT_FILE.read_text(encoding="utf-8").rstrip(),
        "",
    ]
    path = OUT_DIR / "LICENSE-material-icons.txt"
    path.write_text("\n".join(parts), encoding="utf-8")
    return path


def main():
    for f in (FONT_FILE, CODEPOINTS_FILE, COPYRIGHT_FILE, APACHE_TEXT_FILE):
        if not f.is_file():
            sys.exit(f"missing {f} (apt-get install {FONT_PACKAGE} base-files)")
    codepoints = load_codepoints()

    tool_files = []
    for filename, names, size in TOOL_ICONS:
        name, cp = pick_glyph(names, codepoints)
        if name != names[0]:
            print(f"note: {names[0]} not in font, {filename} uses {name}")
        out = save_png(render_tool_icon(cp, size), OUT_DIR / filename)
        tool_files.append(filename)
        print(f"{out.relative_to(REPO_ROOT)}  {size}x{size}  [{name} U+{cp:04X}]")
        double = at2x(filename)
        out = save_png(render_tool_icon(cp, size * 2), OUT_DIR / double)
        tool_files.append(double)
        print(f"{out.relative_to(REPO_ROOT)}  {size * 2}x{size * 2}")

    name, cp = pick_glyph(EMBLEM_GLYPHS, codepoints)
    emblem_files = [EMBLEM_FILE]
    out = save_png(render_emblem(EMBLEM_SIZE, cp), OUT_DIR / EMBLEM_FILE)
    print(f"{out.relative_to(REPO_ROOT)}  {EMBLEM_SIZE}x{EMBLEM_SIZE}  "
          f"[{name} U+{cp:04X}]")
    double = at2x(EMBLEM_FILE)
    out = save_png(render_emblem(EMBLEM_SIZE * 2, cp), OUT_DIR / double)
    emblem_files.append(double)
    print(f"{out.relative_to(REPO_ROOT)}  {EMBLEM_SIZE * 2}x{EMBLEM_SIZE * 2}")
    for n in LAUNCHER_SIZES:
        rel = Path("icons/hicolor") / f"{n}x{n}" / "apps" / "dirkwell.png"
        out = save_png(render_emblem(n, cp), OUT_DIR / rel)
        emblem_files.append(str(rel))
        print(f"{out.relative_to(REPO_ROOT)}  {n}x{n}")

    lic = write_licence(tool_files, emblem_files)
    print(lic.relative_to(REPO_ROOT))


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Writes the study documents the render benchmark draws: pages like the ones a student opens, made
the same byte for byte on every run (fixed seeds, no dates, no random subset names).

    make_study_documents.py OUT_DIR [--pages N] [--long-pages M]

OUT_DIR gets, N pages each (40 unless said):
  dense-base14.pdf      two-column 9 pt text in Times (base-14, not embedded)
  dense-truetype.pdf    the same kind of text in DejaVu Serif, embedded TrueType subsets
  report.pdf            a report: text, bar/line/pie charts, a table, a gradient band, a picture
  photos.pdf            photo pages: JPEG and Flate images, each drawn at a half or a third of its size
  scans.pdf             full-page scanned pages at 200 dpi: grey JPEG (noisy paper) and grey Flate (clean)
and the two dense-text documents again at M pages (200 unless said) as dense-base14-long.pdf and
dense-truetype-long.pdf, long enough that start-up and parsing do not limit four workers. Besides,
pages that no one scale suits:
  spread-photos.pdf     photo pages whose pictures are drawn, at 150 dpi, at every pair of the scales
                        in SPREAD_SCALES on the two axes, JPEG and Flate, grey and colour
  spread-scans.pdf      full-page scans drawn at those scales, each axis apart, JPEG and Flate, grey
                        and colour
  textbook-times.pdf    24 textbook pages in Times, Helvetica and Courier (base-14, not embedded)
  textbook-helvetica.pdf  28 such pages in Helvetica, Times and Courier

Runs with the interpreter of the Debian packages python3-reportlab and python3-pil; the TrueType
font is fonts-dejavu-core's."""
import argparse
import io
import math
import os
import random

from PIL import Image, ImageDraw, ImageFilter, ImageFont, ImageOps
from reportlab import rl_config

rl_config.invariant = 1  # no creation date, fixed document id
rl_config.useA85 = 0  # binary streams, as most producers write them

from reportlab.lib import colors  # noqa: E402  (after the settings above)
from reportlab.lib.pagesizes import letter  # noqa: E402
from reportlab.lib.utils import ImageReader  # noqa: E402
from reportlab.pdfbase import pdfmetrics  # noqa: E402
from reportlab.pdfbase.ttfonts import TTFont  # noqa: E402
from reportlab.pdfgen import canvas  # noqa: E402

FONT_DIR = "/usr/share/fonts/truetype/dejavu"
PAGE_W, PAGE_H = letter
MARGIN = 54.0
GUTTER = 18.0

BASE14 = {"regular": "Times-Roman", "bold": "Times-Bold", "italic": "Times-Italic"}
TRUETYPE = {"regular": "DejaVuSerif", "bold": "DejaVuSerif-Bold", "italic": "DejaVuSerif-Italic"}
TEXTBOOK_TIMES = {"regular": "Times-Roman", "italic": "Times-Italic", "heading": "Helvetica-Bold", "code": "Courier"}
TEXTBOOK_HELVETICA = {"regular": "Helvetica", "italic": "Helvetica-Oblique", "heading": "Times-Bold", "code": "Courier"}

# Device pixels per image pixel at 150 dpi, on one axis: from a third of the image's pixels to more
# than all of them.
SPREAD_SCALES = (0.3, 0.45, 0.55, 0.61, 0.7, 0.8, 0.9, 1.0, 1.2)
SPREAD_DPI = 150

SYLLABLES = ("ka ri to ne sa mi lu po de va an el or is um en ta ro li se mo qua ver sti pre con "
             "tra ex in de ab ul gra phi chro mat ion ent ly al ic ous ment tion ur ber fer").split()
ACCENTED = ("café", "naïve", "élan", "Straße", "façade", "déjà", "rôle", "coöperate")


def register_truetype():
    for name in TRUETYPE.values():
        pdfmetrics.registerFont(TTFont(name, os.path.join(FONT_DIR, name + ".ttf")))


class Prose:
    """Pseudo-English from a fixed seed: words, sentences, paragraphs, headings."""

    def __init__(self, seed):
        self.rng = random.Random(seed)
        self.words = [self._word() for _ in range(1500)]

    def _word(self):
        return "".join(self.rng.choice(SYLLABLES) for _ in range(self.rng.choice((1, 1, 2, 2, 2, 3, 3, 4))))

    def sentence(self):
        rng = self.rng
        words = []
        count = rng.randint(6, 22)
        for i in range(count):
            roll = rng.random()
            if roll < 0.03:
                word = rng.choice(ACCENTED)
            elif roll < 0.06:
                word = str(rng.randint(2, 2024))
            else:
                word = rng.choice(self.words)
            if 0 < i < count - 1 and rng.random() < 0.08:
                word += ","
            words.append(word)
        words[0] = words[0].capitalize()
        return " ".join(words) + rng.choice("....?")

    def paragraph(self):
        return " ".join(self.sentence() for _ in range(self.rng.randint(3, 9)))

    def heading(self):
        return " ".join(self.rng.choice(self.words) for _ in range(self.rng.randint(2, 5))).title()


def break_lines(text, font, size, width, first_indent=0.0, measure=None):
    """Greedy line breaking in `font` at `size` (or by `measure`); word widths are cached since the
    vocabulary is small."""
    measure = measure or (lambda word: pdfmetrics.stringWidth(word, font, size))
    space = measure(" ")
    widths = {}
    lines, line, used, limit = [], [], 0.0, width - first_indent
    for word in text.split():
        w = widths.get(word)
        if w is None:
            w = widths[word] = measure(word)
        if line and used + space + w > limit:
            lines.append(" ".join(line))
            line, used, limit = [], 0.0, width
        used += (space if line else 0.0) + w
        line.append(word)
    if line:
        lines.append(" ".join(line))
    return lines


def running_head(c, fonts, title, page):
    c.setFont(fonts["italic"], 8)
    c.drawString(MARGIN, PAGE_H - MARGIN + 14, title)
    c.drawRightString(PAGE_W - MARGIN, PAGE_H - MARGIN + 14, str(page))
    c.setLineWidth(0.4)
    c.line(MARGIN, PAGE_H - MARGIN + 10, PAGE_W - MARGIN, PAGE_H - MARGIN + 10)


def dense_text(path, fonts, pages, seed):
    """Two columns of 9/10.5 pt text, a bold heading now and then, one text object per column."""
    prose = Prose(seed)
    c = canvas.Canvas(path, pagesize=letter, pageCompression=1)
    c.setTitle("Dense two-column text")
    size, leading = 9.0, 10.5
    column_w = (PAGE_W - 2 * MARGIN - GUTTER) / 2
    lines_per_column = int((PAGE_H - 2 * MARGIN) // leading)
    queue = []  # (font, line, indent) still to set

    def refill():
        if prose.rng.random() < 0.25:
            queue.append((fonts["bold"], "", 0.0))
            queue.extend((fonts["bold"], line, 0.0) for line in break_lines(prose.heading(), fonts["bold"], 10.5, column_w))
        lines = break_lines(prose.paragraph(), fonts["regular"], size, column_w, first_indent=12.0)
        queue.extend((fonts["regular"], line, 12.0 if i == 0 else 0.0) for i, line in enumerate(lines))

    for page in range(1, pages + 1):
        running_head(c, fonts, "Chapter %d. %s" % ((page - 1) // 12 + 1, "Notes on the course"), page)
        for column in range(2):
            x = MARGIN + column * (column_w + GUTTER)
            text = c.beginText(x, PAGE_H - MARGIN - size)
            text.setLeading(leading)
            current = None
            for _ in range(lines_per_column):
                if not queue:
                    refill()
                font, line, indent = queue.pop(0)
                if font != current:
                    text.setFont(font, 10.5 if font == fonts["bold"] else size, leading)
                    current = font
                if indent:
                    text.moveCursor(indent, 0)
                    text.textLine(line)
                    text.moveCursor(-indent, 0)
                else:
                    text.textLine(line)
            c.drawText(text)
        c.showPage()
    c.save()


def smooth_field(rng, size, cells):
    """A soft colour field: a few random colours blown up with a bicubic filter."""
    small = Image.frombytes("RGB", cells, rng.randbytes(cells[0] * cells[1] * 3))
    return small.resize(size, Image.BICUBIC)


def photo(rng, size, grain):
    """Photo-like: a soft background and blurred blobs for objects, drawn at a quarter of the size and
    blown up (they are soft anyway), then film grain at full size."""
    w, h = size
    small = (max(w // 4, 1), max(h // 4, 1))
    image = smooth_field(rng, small, (6, 5))
    draw = ImageDraw.Draw(image)
    for _ in range(rng.randint(6, 14)):
        cx, cy, r = rng.randrange(small[0]), rng.randrange(small[1]), rng.randint(small[0] // 20 + 1, small[0] // 5 + 2)
        colour = tuple(rng.randrange(256) for _ in range(3))
        draw.ellipse((cx - r, cy - r * 0.7, cx + r, cy + r * 0.7), fill=colour)
    image = image.filter(ImageFilter.GaussianBlur(radius=small[0] / 120)).resize(size, Image.BICUBIC)
    if grain:
        noise = Image.frombytes("L", size, rng.randbytes(w * h)).convert("RGB")
        image = Image.blend(image, noise, grain)
    return image


def jpeg_reader(image, quality):
    data = io.BytesIO()
    image.save(data, "JPEG", quality=quality)
    data.seek(0)
    return ImageReader(data)


def plate_pages(path, title, seed, count, plate):
    """Pages of a 3×2 grid of `count` pictures with captions; plate(rng, index, width, height) gives
    the index-th picture, for a cell of that many points, and what its caption tells of it first."""
    rng = random.Random(seed)
    prose = Prose(seed + 1)
    c = canvas.Canvas(path, pagesize=letter, pageCompression=1)
    c.setTitle(title)
    cell_w = (PAGE_W - 2 * MARGIN - GUTTER) / 2
    cell_h = cell_w * 0.75
    row_h = (PAGE_H - 2 * MARGIN) / 3
    for page in range(1, (count + 5) // 6 + 1):
        running_head(c, BASE14, "Plates", page)
        for slot in range(min(6, count - (page - 1) * 6)):
            row, column = divmod(slot, 2)
            reader, note = plate(rng, (page - 1) * 6 + slot, cell_w, cell_h)
            x = MARGIN + column * (cell_w + GUTTER)
            y = PAGE_H - MARGIN - row * row_h - cell_h - 6
            c.drawImage(reader, x, y, cell_w, cell_h)
            caption = "Plate %d.%d%s. %s" % (page, slot + 1, note, prose.sentence())
            c.setFont("Helvetica-Oblique", 8)
            c.drawString(x, y - 11, break_lines(caption, "Helvetica-Oblique", 8, cell_w)[0])
        c.showPage()
    c.save()


def photos(path, pages, seed):
    """Each page: a 3×2 grid of distinct pictures with captions, each drawn at a half or a third of its
    size at 150 dpi; the left column JPEG (grainy photographs), the right Flate (posterised drawings)."""

    def plate(rng, index, cell_w, cell_h):
        reduction = rng.choice((2, 3))
        px_w = int(cell_w / 72 * 150 * reduction)
        px_h = int(px_w * 0.75)
        if index % 2 == 0:
            return jpeg_reader(photo(rng, (px_w, px_h), grain=0.12), quality=85), ""
        return ImageReader(ImageOps.posterize(photo(rng, (px_w, px_h), grain=0), 4)), ""

    plate_pages(path, "Photo pages", seed, pages * 6, plate)


def scanned_page(rng, prose, size, font, noisy):
    """A page of text as a 200 dpi scanner sees it: slightly turned, paper grey and speckle when noisy."""
    w, h = size
    image = Image.new("L", size, 255)
    draw = ImageDraw.Draw(image)
    margin, line_h, y = 150, 46, 170
    while y < h - margin:
        lines = break_lines(prose.paragraph(), None, None, w - 2 * margin, measure=font.getlength)
        for line in lines:
            if y >= h - margin:
                break
            draw.text((margin, y), line, fill=20, font=font)
            y += line_h
        y += line_h // 2
    image = image.rotate(rng.uniform(-0.6, 0.6), resample=Image.BILINEAR, fillcolor=255)
    if noisy:
        paper = Image.frombytes("L", size, rng.randbytes(w * h)).point(lambda v: 215 + v // 8)
        image = Image.composite(image, paper, image.point(lambda v: 255 if v < 200 else 0))
        image = image.filter(ImageFilter.GaussianBlur(radius=0.7))
    else:
        image = image.point(lambda v: 0 if v < 128 else 255)
    return image


def scan_pages(path, title, seed, pages, page_image):
    """Full-page scans; page_image(index, scan) gives the index-th page's picture and whether it is
    stored as JPEG (else Flate), scan(noisy) taking its text at 200 dpi."""
    rng = random.Random(seed)
    prose = Prose(seed + 1)
    font = ImageFont.truetype(os.path.join(FONT_DIR, "DejaVuSerif.ttf"), 30)
    c = canvas.Canvas(path, pagesize=letter, pageCompression=1)
    c.setTitle(title)
    size = (int(PAGE_W / 72 * 200), int(PAGE_H / 72 * 200))
    for index in range(pages):
        image, jpeg = page_image(index, lambda noisy: scanned_page(rng, prose, size, font, noisy))
        c.drawImage(jpeg_reader(image, quality=75) if jpeg else ImageReader(image), 0, 0, PAGE_W, PAGE_H)
        c.showPage()
    c.save()


def scans(path, pages, seed):
    """Full-page scans, odd pages grey JPEG of a noisy original, even pages grey Flate of a clean one."""

    def page_image(index, scan):
        noisy = index % 2 == 0
        return scan(noisy), noisy

    scan_pages(path, "Scanned pages", seed, pages, page_image)


def spread_scales(index):
    """The (x, y) scales of the index-th spread image: the first nine take each scale once on each axis,
    the first 81 every pair once."""
    count = len(SPREAD_SCALES)
    x, block = index % count, index // count % count
    return SPREAD_SCALES[x], SPREAD_SCALES[(4 * x + block + 2) % count]


def pixels_for(points, scale):
    """Image pixels that `points` of page cover when drawn at `scale` at SPREAD_DPI."""
    return max(int(round(points / 72 * SPREAD_DPI / scale)), 1)


def spread_kind(index):
    """Whether the index-th spread image is grey and whether it is JPEG (else Flate): colour JPEG,
    colour Flate, grey JPEG, grey Flate in turn."""
    return index % 4 >= 2, index % 2 == 0


def spread_photos(path, seed):
    """Plates as on photos.pdf, their pixel sizes chosen so that the 81 pictures together take every
    pair of the spread scales."""

    def plate(rng, index, cell_w, cell_h):
        scale_x, scale_y = spread_scales(index)
        grey, jpeg = spread_kind(index)
        picture = photo(rng, (pixels_for(cell_w, scale_x), pixels_for(cell_h, scale_y)), grain=0.12 if jpeg else 0)
        if grey:
            picture = picture.convert("L")
        reader = jpeg_reader(picture, quality=85) if jpeg else ImageReader(ImageOps.posterize(picture, 4))
        return reader, " (%.2f × %.2f)" % (scale_x, scale_y)

    plate_pages(path, "Plates at many scales", seed, len(SPREAD_SCALES) ** 2, plate)


def spread_scans(path, pages, seed):
    """Full-page scans taken at 200 dpi and stored at the pixel sizes of the spread scales, each axis
    apart; noisy originals in JPEG, clean ones in Flate, grey, and in colour on tinted paper."""

    def page_image(index, scan):
        grey, jpeg = spread_kind(index)
        image = scan(jpeg)
        if not grey:
            image = ImageOps.colorize(image, black=(40, 30, 60), white=(247, 240, 222))
        scale_x, scale_y = spread_scales(index)
        return image.resize((pixels_for(PAGE_W, scale_x), pixels_for(PAGE_H, scale_y)), Image.BILINEAR), jpeg

    scan_pages(path, "Scanned pages at many resolutions", seed, pages, page_image)


PALETTE = ("#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd", "#8c564b")


def chart(c, rng, page, x, y, width, height):
    """A bar, line or pie chart with axes, grid and labels, drawn with plain paths."""
    kind = page % 3
    series = [[rng.uniform(5, 95) for _ in range(8)] for _ in range(3)]
    c.saveState()
    c.setFont("Helvetica", 7)
    if kind == 2:
        values = series[0][:6]
        total, start = sum(values), 90.0
        cx, cy, r = x + width / 2, y + height / 2, height * 0.42
        for i, value in enumerate(values):
            extent = 360.0 * value / total
            c.setFillColor(colors.HexColor(PALETTE[i]))
            c.setStrokeColor(colors.white)
            c.wedge(cx - r, cy - r, cx + r, cy + r, start, extent, stroke=1, fill=1)
            middle = math.radians(start + extent / 2)
            c.setFillColor(colors.black)
            c.drawCentredString(cx + 1.15 * r * math.cos(middle), cy + 1.15 * r * math.sin(middle), "part %d" % (i + 1))
            start += extent
        c.restoreState()
        return
    left, bottom = x + 30, y + 18
    plot_w, plot_h = width - 40, height - 28
    c.setStrokeColor(colors.Color(0.85, 0.85, 0.85))
    c.setLineWidth(0.4)
    for k in range(6):
        gy = bottom + plot_h * k / 5
        c.line(left, gy, left + plot_w, gy)
        c.setFillColor(colors.black)
        c.drawRightString(left - 4, gy - 2.5, "%d" % (k * 20))
    step = plot_w / 8
    for i in range(8):
        c.drawCentredString(left + step * (i + 0.5), bottom - 10, ("Q%d" if kind == 0 else "W%d") % (i + 1))
    for s, values in enumerate(series):
        colour = colors.HexColor(PALETTE[s])
        if kind == 0:
            c.setFillColor(colour)
            bar_w = step / 4
            for i, value in enumerate(values):
                c.rect(left + step * i + bar_w * (s + 0.5), bottom, bar_w, plot_h * value / 100, stroke=0, fill=1)
        else:
            c.setStrokeColor(colour)
            c.setLineWidth(1.5)
            path = c.beginPath()
            for i, value in enumerate(values):
                (path.lineTo if i else path.moveTo)(left + step * (i + 0.5), bottom + plot_h * value / 100)
            c.drawPath(path, stroke=1, fill=0)
    c.setStrokeColor(colors.black)
    c.setLineWidth(0.8)
    c.line(left, bottom, left + plot_w, bottom)
    c.line(left, bottom, left, bottom + plot_h)
    c.restoreState()


def table(c, rng, x, top, width, rows, columns):
    row_h = 13
    cell_w = width / columns
    for r in range(rows):
        y = top - (r + 1) * row_h
        if r % 2 == 0:
            c.setFillColor(colors.Color(0.92, 0.94, 0.97))
            c.rect(x, y, width, row_h, stroke=0, fill=1)
        c.setFillColor(colors.black)
        c.setFont("Helvetica-Bold" if r == 0 else "Helvetica", 8)
        for k in range(columns):
            text = ("Item", "Count", "Mean", "Share", "Change")[k % 5] if r == 0 else (
                "row %d" % r if k == 0 else "%.2f" % rng.uniform(0, 1000))
            c.drawString(x + k * cell_w + 4, y + 4, text)
    c.setLineWidth(0.6)
    c.rect(x, top - rows * row_h, width, rows * row_h, stroke=1, fill=0)


def report(path, pages, seed):
    """Report pages: a gradient title band, a chart, a picture beside text, a table, more text."""
    rng = random.Random(seed)
    prose = Prose(seed + 1)
    c = canvas.Canvas(path, pagesize=letter, pageCompression=1)
    c.setTitle("Quarterly report")
    body_w = PAGE_W - 2 * MARGIN
    for page in range(1, pages + 1):
        c.saveState()
        band = c.beginPath()
        band.rect(0, PAGE_H - 64, PAGE_W, 64)
        c.clipPath(band, stroke=0, fill=0)
        c.linearGradient(0, PAGE_H - 64, PAGE_W, PAGE_H, (colors.HexColor("#12355b"), colors.HexColor("#5c9ead")), extend=False)
        c.restoreState()
        c.setFillColor(colors.white)
        c.setFont("Helvetica-Bold", 16)
        c.drawString(MARGIN, PAGE_H - 42, "Section %d: %s" % (page, prose.heading()))
        c.setFillColor(colors.black)
        y = PAGE_H - 90
        c.setFont("Helvetica", 9.5)
        for line in break_lines(prose.paragraph(), "Helvetica", 9.5, body_w)[:7]:
            c.drawString(MARGIN, y, line)
            y -= 12
        chart(c, rng, page, MARGIN, y - 200, body_w, 190)
        y -= 220
        picture_w = 200.0
        picture = photo(rng, (900, 675), grain=0.1)
        c.drawImage(jpeg_reader(picture, quality=80), MARGIN, y - picture_w * 0.75, picture_w, picture_w * 0.75)
        text_x = MARGIN + picture_w + GUTTER
        c.setFont("Helvetica", 9.5)
        for line in break_lines(prose.paragraph() + " " + prose.paragraph(), "Helvetica", 9.5, body_w - picture_w - GUTTER)[:12]:
            c.drawString(text_x, y - 9, line)
            y -= 12.5
        y = min(y, PAGE_H - 90 - 7 * 12 - 220 - picture_w * 0.75) - 20
        table(c, rng, MARGIN, y, body_w, 8, 5)
        y -= 8 * 13 + 20
        c.setFont("Helvetica", 9.5)
        for line in break_lines(prose.paragraph(), "Helvetica", 9.5, body_w):
            if y < MARGIN:
                break
            c.drawString(MARGIN, y, line)
            y -= 12
        c.setFont("Helvetica", 8)
        c.drawCentredString(PAGE_W / 2, MARGIN / 2, "%d" % page)
        c.showPage()
    c.save()


def code_listing(prose, lines):
    """A short program listing made of the prose's words."""
    rng = prose.rng
    out = ["def %s(%s):" % (rng.choice(prose.words), ", ".join(rng.sample(prose.words, 2)))]
    for _ in range(lines - 2):
        out.append("    %s = %s(%s, %d)" % (rng.choice(prose.words), rng.choice(prose.words), rng.choice(prose.words), rng.randint(0, 99)))
    out.append("    return %s" % rng.choice(prose.words))
    return out


def textbook(path, fonts, pages, seed):
    """Textbook pages, one column: a chapter opening every eighth page, section headings, paragraphs
    (now and then a definition in italic), bullet lists, code listings in the fixed-pitch font, a
    footnote now and then, a running head and page numbers; every line its own text object."""
    prose = Prose(seed)
    rng = prose.rng
    c = canvas.Canvas(path, pagesize=letter, pageCompression=1)
    c.setTitle("Course textbook")
    body_w = PAGE_W - 2 * MARGIN
    size, leading = 10.5, 13.5
    queue = []  # (font, size, line, indent, space above) still to set

    def refill():
        roll = rng.random()
        if roll < 0.15:
            queue.append((fonts["heading"], 12.0, "%d.%d %s" % (rng.randint(1, 9), rng.randint(1, 9), prose.heading()), 0.0, 10.0))
        elif roll < 0.25:
            queue.extend((fonts["code"], 9.0, line, 18.0, 6.0 if i == 0 else 0.0) for i, line in enumerate(code_listing(prose, rng.randint(4, 9))))
        elif roll < 0.35:
            for _ in range(rng.randint(3, 5)):
                lines = break_lines("\u2022 " + prose.sentence(), fonts["regular"], size, body_w - 24.0)
                queue.extend((fonts["regular"], size, line, 14.0 if i == 0 else 24.0, 3.0 if i == 0 else 0.0) for i, line in enumerate(lines))
        else:
            font = fonts["italic"] if roll > 0.9 else fonts["regular"]
            lines = break_lines(prose.paragraph(), font, size, body_w, first_indent=14.0)
            queue.extend((font, size, line, 14.0 if i == 0 else 0.0, 4.0 if i == 0 else 0.0) for i, line in enumerate(lines))

    for page in range(1, pages + 1):
        chapter = (page - 1) // 8 + 1
        running_head(c, fonts, "Chapter %d" % chapter, page)
        y = PAGE_H - MARGIN - size
        if page % 8 == 1:
            c.setFont(fonts["heading"], 20)
            c.drawString(MARGIN, y - 40, "Chapter %d. %s" % (chapter, prose.heading()))
            y -= 90
        footnote = prose.sentence() if rng.random() < 0.4 else None
        bottom = MARGIN + (30 if footnote else 0)
        while True:
            if not queue:
                refill()
            font, line_size, line, indent, above = queue[0]
            if y - above < bottom:
                break
            queue.pop(0)
            y -= above
            c.setFont(font, line_size)
            c.drawString(MARGIN + indent, y, line)
            y -= leading
        if footnote:
            c.setLineWidth(0.4)
            c.line(MARGIN, MARGIN + 22, MARGIN + 120, MARGIN + 22)
            c.setFont(fonts["regular"], 8)
            c.drawString(MARGIN, MARGIN + 12, break_lines("1 " + footnote, fonts["regular"], 8, body_w)[0])
        c.setFont(fonts["regular"], 9)
        c.drawCentredString(PAGE_W / 2, MARGIN / 2, "%d" % page)
        c.showPage()
    c.save()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("out_dir")
    parser.add_argument("--pages", type=int, default=40)
    parser.add_argument("--long-pages", type=int, default=200)
    args = parser.parse_args()
    os.makedirs(args.out_dir, exist_ok=True)
    register_truetype()
    out = lambda name: os.path.join(args.out_dir, name)  # noqa: E731
    dense_text(out("dense-base14.pdf"), BASE14, args.pages, seed=1)
    dense_text(out("dense-truetype.pdf"), TRUETYPE, args.pages, seed=2)
    report(out("report.pdf"), args.pages, seed=3)
    photos(out("photos.pdf"), args.pages, seed=4)
    scans(out("scans.pdf"), args.pages, seed=5)
    dense_text(out("dense-base14-long.pdf"), BASE14, args.long_pages, seed=6)
    dense_text(out("dense-truetype-long.pdf"), TRUETYPE, args.long_pages, seed=7)
    spread_photos(out("spread-photos.pdf"), seed=8)
    spread_scans(out("spread-scans.pdf"), 12, seed=9)
    textbook(out("textbook-times.pdf"), TEXTBOOK_TIMES, 24, seed=10)
    textbook(out("textbook-helvetica.pdf"), TEXTBOOK_HELVETICA, 28, seed=11)


if __name__ == "__main__":
    main()

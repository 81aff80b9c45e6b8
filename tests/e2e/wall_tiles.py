"""Where the panels of a wall sit in the window, and what their compact tiles read (tesseract OCR
of each tile's top row and of its large reading, enlarged), from one screenshot.

The grid area is the window's client area without the header and the footer, reduced by 4 px;
it gets the number of columns whose cells come nearest to 16:10 (on a tie the fewer columns),
and each panel is its cell reduced by 3 px on every side.
"""

import collections
import concurrent.futures
import math
import os
import re
import subprocess

HEADER_HEIGHT = 44
FOOTER_HEIGHT = 38
GRID_INSET = 4
CELL_INSET = 3
CELL_ASPECT = 1.6

# A tile's top row: the panel's number in bold at its left, 16 px high from 4 px below the
# tile's top. Read from the tile's left edge over a part of its width (the source name follows).
TOP_ROW_TOP, TOP_ROW_HEIGHT = 2, 20
NUMBER_SHARE_OF_WIDTH = 0.3
# The large reading, under the top row at the left, over the upper part of what is left (the
# bar is at the foot); "I -23.1" stands right of it, outside the part read.
READING_TOP = TOP_ROW_TOP + TOP_ROW_HEIGHT
READING_SHARE_OF_WIDTH = 0.62
READING_SHARE_OF_HEIGHT = 0.5

ENLARGEMENT_PERCENT = 400
# Light text on the dark tiles: grey levels over this share of white count as text.
TEXT_THRESHOLD_PERCENT = 45
SINGLE_LINE = "7"                 # tesseract's page segmentation: one line of text
OCR_WORKERS = 2
OCR_SECONDS = 60                  # a single tesseract call, on a busy machine

Tile = collections.namedtuple("Tile", "x y width height")
TileText = collections.namedtuple("TileText", "number reading")

MINUS_SIGNS = "-\u2212\u2013\u2014~"
READING_PATTERN = re.compile(r"([%s]?)\s*(\d{1,2})[.,](\d)" % re.escape(MINUS_SIGNS))


def columns_for(count, width, height):
    """The number of columns whose cells come nearest to 16:10."""
    def distance(columns):
        rows = math.ceil(count / columns)
        return abs(math.log((width / columns) / (height / rows) / CELL_ASPECT))
    return min(range(1, count + 1), key=lambda c: (distance(c), c))


def grid_area(client_width, client_height):
    """(x, y, width, height) of the grid in a window's client area."""
    return (GRID_INSET, HEADER_HEIGHT + GRID_INSET, client_width - 2 * GRID_INSET,
            client_height - HEADER_HEIGHT - FOOTER_HEIGHT - 2 * GRID_INSET)


def tiles(count, client_width, client_height):
    """The rectangles of `count` panels in a window of this client size, in panel order."""
    grid_x, grid_y, width, height = grid_area(client_width, client_height)
    columns = columns_for(count, width, height)
    rows = math.ceil(count / columns)
    cell_width, cell_height = width / columns, height / rows
    return [Tile(round(grid_x + (i % columns) * cell_width + CELL_INSET),
                 round(grid_y + (i // columns) * cell_height + CELL_INSET),
                 round(cell_width - 2 * CELL_INSET), round(cell_height - 2 * CELL_INSET))
            for i in range(count)]


def number_region(tile):
    return (tile.x, tile.y + TOP_ROW_TOP, round(tile.width * NUMBER_SHARE_OF_WIDTH), TOP_ROW_HEIGHT)


def reading_region(tile):
    return (tile.x, tile.y + READING_TOP, round(tile.width * READING_SHARE_OF_WIDTH),
            round((tile.height - READING_TOP) * READING_SHARE_OF_HEIGHT))


def large_reading(text):
    """The first reading in the text, such as -23.4, or None."""
    match = READING_PATTERN.search(text)
    if match is None:
        return None
    value = float("%s.%s" % (match.group(2), match.group(3)))
    return -value if match.group(1) else value


def panel_number(text):
    """The number the text begins with, or None."""
    match = re.match(r"\s*(\d+)", text)
    return int(match.group(1)) if match else None


def _crop_arguments(region, path):
    x, y, width, height = region
    return ["(", "mpr:shot", "-crop", "%dx%d+%d+%d" % (width, height, x, y), "+repage",
            "-resize", "%d%%" % ENLARGEMENT_PERCENT, "-colorspace", "Gray", "-negate",
            "-threshold", "%d%%" % TEXT_THRESHOLD_PERCENT, "-write", path, "+delete", ")"]


def _tesseract(path):
    env = dict(os.environ, OMP_THREAD_LIMIT="1")
    result = subprocess.run(["tesseract", path, "-", "--psm", SINGLE_LINE], env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, timeout=OCR_SECONDS)
    return " ".join(result.stdout.decode(errors="replace").split())


def read_tiles(screenshot, tile_list, folder):
    """What each tile of the screenshot reads: (number text, reading text), in tile order. One
    ImageMagick call cuts and prepares every region; tesseract reads each in a few processes."""
    paths, crops = [], []
    for i, tile in enumerate(tile_list):
        for kind, region in (("number", number_region(tile)), ("reading", reading_region(tile))):
            path = os.path.join(folder, "tile%03d-%s.png" % (i + 1, kind))
            paths.append(path)
            crops += _crop_arguments(region, path)
    subprocess.run(["convert", screenshot, "-write", "mpr:shot"] + crops + ["null:"],
                   check=True, timeout=OCR_SECONDS)
    with concurrent.futures.ThreadPoolExecutor(OCR_WORKERS) as pool:
        texts = list(pool.map(_tesseract, paths))
    for path in paths:
        os.remove(path)
    return [TileText(texts[2 * i], texts[2 * i + 1]) for i in range(len(tile_list))]


def read_pixels(screenshot, region):
    """RGB tuples of a region of a screenshot, row by row."""
    x, y, width, height = region
    raw = subprocess.run(["convert", screenshot, "-crop", "%dx%d+%d+%d" % (width, height, x, y), "+repage",
                          "-depth", "8", "rgb:-"], check=True, stdout=subprocess.PIPE, timeout=OCR_SECONDS).stdout
    return [tuple(raw[i:i + 3]) for i in range(0, len(raw) - 2, 3)]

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
TIE_TOLERANCE = 1e-9

# A tile's top row: the panel's number in bold at its left, 16 px high from 4 px below the
# tile's top, and the source name after it, which begins beyond the room three digits take.
TOP_ROW_TOP, TOP_ROW_HEIGHT = 2, 20
NUMBER_WIDTH = 30
# The large reading, between the top row and the bar at the foot, at the left; smaller texts
# stand right of it ("S LUFS", "I -23.1"): the reading is the tallest word read there.
READING_TOP = TOP_ROW_TOP + TOP_ROW_HEIGHT
BAR_HEIGHT = 22

ENLARGEMENT_PERCENT = 400
# Light text on the dark tiles: grey levels over this share of white count as text.
TEXT_THRESHOLD_PERCENT = 45
# tesseract's page segmentation: the number as one line of digits, the middle as sparse text.
NUMBER_OPTIONS = ["--psm", "7", "-c", "tessedit_char_whitelist=0123456789"]
READING_OPTIONS = ["--psm", "11"]
# tesseract reads a list of images in one process (its start, loading the model, costs more
# than reading a small image); a few processes share the lists.
OCR_PROCESSES = 2
OCR_SECONDS = 120                 # one process's list, on a busy machine

Tile = collections.namedtuple("Tile", "x y width height")
# What a tile reads: its number, and the tallest word with a digit in its middle and that
# word's height in the tile's pixels.
TileText = collections.namedtuple("TileText", "number reading reading_height")

MINUS_SIGNS = "-\u2212\u2013\u2014~"
READING_PATTERN = re.compile(r"([%s]?)\s*(\d{1,2})[.,](\d)" % re.escape(MINUS_SIGNS))


def columns_for(count, width, height):
    """The number of columns whose cells come nearest to 16:10; of two as near (within
    rounding), the fewer."""
    best, best_distance = 1, None
    for columns in range(1, count + 1):
        rows = math.ceil(count / columns)
        distance = abs(math.log((width / columns) / (height / rows) / CELL_ASPECT))
        if best_distance is None or distance < best_distance - TIE_TOLERANCE:
            best, best_distance = columns, distance
    return best


def round_half_up(value):
    """As the program rounds a position to whole pixels."""
    return math.floor(value + 0.5)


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
    return [Tile(round_half_up(grid_x + (i % columns) * cell_width + CELL_INSET),
                 round_half_up(grid_y + (i // columns) * cell_height + CELL_INSET),
                 round_half_up(cell_width - 2 * CELL_INSET), round_half_up(cell_height - 2 * CELL_INSET))
            for i in range(count)]


def gutters(tile_list):
    """Points in the gaps between the tiles: right of each tile that has a neighbour there, at
    its middle's height, and under each that has one under it, at its middle."""
    points = []
    for i, tile in enumerate(tile_list):
        right = tile_list[i + 1] if i + 1 < len(tile_list) and tile_list[i + 1].y == tile.y else None
        below = next((other for other in tile_list if other.x == tile.x and other.y > tile.y), None)
        if right is not None:
            points.append(((tile.x + tile.width + right.x) // 2, tile.y + tile.height // 2))
        if below is not None:
            points.append((tile.x + tile.width // 2, (tile.y + tile.height + below.y) // 2))
    return points


def number_region(tile):
    return (tile.x, tile.y + TOP_ROW_TOP, NUMBER_WIDTH, TOP_ROW_HEIGHT)


def reading_region(tile):
    return (tile.x, tile.y + READING_TOP, tile.width, tile.height - READING_TOP - BAR_HEIGHT)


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


def _tesseract_words(paths, options, list_path):
    """The words tesseract reads in each image: for each path, a list of (text, height in the
    screenshot's pixels) in reading order."""
    with open(list_path, "w") as f:
        f.write("".join(path + "\n" for path in paths))
    env = dict(os.environ, OMP_THREAD_LIMIT="1")
    result = subprocess.run(["tesseract", list_path, "-"] + options + ["tsv"], env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, timeout=OCR_SECONDS)
    os.remove(list_path)
    words = [[] for _ in paths]
    for row in result.stdout.decode(errors="replace").splitlines()[1:]:
        fields = row.split("\t")
        if len(fields) < 12 or not fields[11].strip():
            continue
        page = int(fields[1]) - 1
        if 0 <= page < len(paths):
            words[page].append((fields[11].strip(), int(fields[9]) * 100 / ENLARGEMENT_PERCENT))
    return words


def _read_all(paths, options, folder, kind):
    """_tesseract_words of the paths, in OCR_PROCESSES processes at once."""
    shares = [paths[i::OCR_PROCESSES] for i in range(OCR_PROCESSES)]
    with concurrent.futures.ThreadPoolExecutor(OCR_PROCESSES) as pool:
        results = list(pool.map(lambda i: _tesseract_words(shares[i], options,
                                                           os.path.join(folder, "%s-list%d.txt" % (kind, i))),
                                range(OCR_PROCESSES)))
    words = [None] * len(paths)
    for i, result in enumerate(results):
        words[i::OCR_PROCESSES] = result
    return words


def _tallest_with_a_digit(words):
    """(text, height) of the tallest word with a digit, or ("", 0)."""
    return max((w for w in words if any(c.isdigit() for c in w[0])), key=lambda w: w[1], default=("", 0))


def read_tiles(screenshot, tile_list, folder):
    """What each tile of the screenshot reads (TileText), in tile order. One ImageMagick call
    cuts and prepares every region."""
    number_paths = [os.path.join(folder, "tile%03d-number.png" % (i + 1)) for i in range(len(tile_list))]
    reading_paths = [os.path.join(folder, "tile%03d-reading.png" % (i + 1)) for i in range(len(tile_list))]
    crops = []
    for tile, number_path, reading_path in zip(tile_list, number_paths, reading_paths):
        crops += _crop_arguments(number_region(tile), number_path) + _crop_arguments(reading_region(tile), reading_path)
    subprocess.run(["convert", screenshot, "-write", "mpr:shot"] + crops + ["null:"],
                   check=True, timeout=OCR_SECONDS)
    numbers = _read_all(number_paths, NUMBER_OPTIONS, folder, "number")
    readings = _read_all(reading_paths, READING_OPTIONS, folder, "reading")
    for path in number_paths + reading_paths:
        os.remove(path)
    return [TileText(" ".join(text for text, _ in number), *_tallest_with_a_digit(reading))
            for number, reading in zip(numbers, readings)]


class Picture:
    """The pixels of a screenshot."""

    def __init__(self, screenshot):
        ppm = subprocess.run(["convert", screenshot, "-depth", "8", "ppm:-"], check=True, stdout=subprocess.PIPE,
                             timeout=OCR_SECONDS).stdout
        _, width, height, _, self.raw = ppm.split(maxsplit=4)
        self.width, self.height = int(width), int(height)

    def pixel(self, x, y):
        """The RGB tuple at (x, y)."""
        i = 3 * (y * self.width + x)
        return tuple(self.raw[i:i + 3])

    def region(self, x, y, width, height):
        """RGB tuples of a region, row by row."""
        return [self.pixel(x + dx, y + dy) for dy in range(height) for dx in range(width)]

#!/usr/bin/env python3
"""End-to-end test of a wall of stream panels in the real program, in a private X server.

Serves two live HLS streams of pink noise at -23 LUFS on 127.0.0.1 and starts the program with
16 stream panels (`Tarnowell --fresh URL...`) in its 900 x 650 window: 15 on the first stream,
the last on the second. Every panel is then a compact tile, which is read from the screen: each
tile is cut out where the grid puts it (computed from the window's client size) and its number
and large reading are read by tesseract OCR. The second stream's server goes away: that tile
turns the alarm colour and the others do not. A double-click shows a panel alone with its full
layout; Esc returns to the wall. Last, 100 panels on one stream in a 1900 x 1040 window are read
the same way. Usage: wall_test.py PATH_TO_TARNOWELL
"""

import os
import signal
import sys
import time

sys.dont_write_bytecode = True   # leave no cache files in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import reading  # noqa: E402
import xsession  # noqa: E402
import wall_tiles  # noqa: E402
import window_test  # noqa: E402
from live_stream import LiveStream  # noqa: E402
from window_test import check, wait_until  # noqa: E402

SCREEN = "1920x1080x24"
SMALL_WALL_PANELS = 16
LARGE_WALL_PANELS = 100
LARGE_WINDOW = (1900, 1040)
STREAM_SECONDS = 600              # longer than the test
# What a tile must read: its number, and a large reading near the -23 LUFS of the noise.
LOWEST_READING, HIGHEST_READING = -30.0, -16.0
SHARE_READ = 0.9                  # of the tiles, at least
# A large reading stands over a fifth of its tile's height (its font is about a third); the
# smaller ones beside it, a tenth.
LARGE_SHARE = 0.2
# Until the first readings show: a stream's first segments, then 3 s of short-term loudness.
SMALL_WALL_WARM_UP_SECONDS = 15
LARGE_WALL_WARM_UP_SECONDS = 25
READING_ATTEMPTS = 3              # screenshots read before a wall counts as unread
# A stream whose server went away raises the down alarm 30 s after it stopped playing.
ALARM_SECONDS = 75
ALARM_SHARE = 0.5                 # of a tile's pixels, reddish: its background is the alarm colour
CALM_SHARE = 0.02                 # of a tile's pixels, at most reddish: it is not
SHOW_ALONE_SECONDS = 15
FULL_LAYOUT_CAPTIONS = ("LRA", "TP")
DOUBLE_CLICK_DELAY_MS = 80


def reddish(pixel):
    r, g, b = pixel
    return r >= 100 and r > 2 * g and r > 2 * b


def reddish_share(session, window, tile):
    pixels = session.pixels(window, *tile)
    return sum(1 for p in pixels if reddish(p)) / max(1, len(pixels))


def tile_failure(index, tile, text):
    """Why a tile's text is not its number and a large reading; None when it is."""
    number, reading = wall_tiles.panel_number(text.number), wall_tiles.large_reading(text.reading)
    if (number == index + 1 and reading is not None and LOWEST_READING <= reading <= HIGHEST_READING
            and text.reading_height >= LARGE_SHARE * tile.height):
        return None
    return 'tile %d read "%s" / "%s" (%.0f px high of %d)' % (index + 1, text.number, text.reading,
                                                               text.reading_height, tile.height)


def read_wall(session, window, tile_list, workdir):
    """One screenshot's tiles read: the failures (one line each) and the seconds OCR took."""
    shot = session.screenshot(window)
    started = time.monotonic()
    texts = wall_tiles.read_tiles(shot, tile_list, workdir)
    seconds = time.monotonic() - started
    os.remove(shot)
    failures = [tile_failure(i, tile, text) for i, (tile, text) in enumerate(zip(tile_list, texts))]
    failures = [f for f in failures if f is not None]
    return failures, seconds


def check_wall_reads(session, window, tile_list, workdir, what):
    """At least SHARE_READ of the tiles give their number and a large reading, in one of a few
    screenshots; prints the tiles that did not, of the last one read."""
    needed = int(SHARE_READ * len(tile_list) + 0.999)
    for attempt in range(READING_ATTEMPTS):
        failures, seconds = read_wall(session, window, tile_list, workdir)
        read = len(tile_list) - len(failures)
        print("     %s, screenshot %d: %d of %d tiles read in %.1f s of OCR"
              % (what, attempt + 1, read, len(tile_list), seconds), flush=True)
        for failure in failures:
            print("     " + failure)
        if read >= needed:
            break
    return check(read >= needed, "%s: %d of %d tiles give their number and a reading in %g..%g (%d needed)"
                 % (what, read, len(tile_list), LOWEST_READING, HIGHEST_READING, needed))


def double_click(session, window, x, y):
    session._run(["xdotool", "mousemove", "--window", str(window), str(x), str(y),
                  "click", "--repeat", "2", "--delay", str(DOUBLE_CLICK_DELAY_MS), "1"])


def gutter_colours(session, window, tile_list):
    """The colours of the window at the points between the tiles."""
    shot = session.screenshot(window)
    picture = wall_tiles.Picture(shot)
    os.remove(shot)
    return [picture.pixel(*point) for point in wall_tiles.gutters(tile_list)]


def check_show_alone(session, window, tile_list):
    """A double-click on the first tile shows its panel alone over the whole grid (nothing of
    the grid's background is left between the tiles' places) with the full layout's captions;
    Esc brings the wall back."""
    first = tile_list[0]
    background = gutter_colours(session, window, tile_list)[0]
    check(all(colour == background for colour in gutter_colours(session, window, tile_list)),
          "between the tiles the grid's background shows, %s" % (background,))
    double_click(session, window, first.x + first.width // 2, first.y + first.height // 2)

    def spans_the_grid():
        return all(colour != background for colour in gutter_colours(session, window, tile_list))

    def full_layout():
        beyond_first_tile = {w.text for w in session.ocr_words(window)
                             if w.centre_x > first.x + first.width or w.centre_y > first.y + first.height}
        return all(reading.any_word(caption, beyond_first_tile) for caption in FULL_LAYOUT_CAPTIONS)

    check(wait_until(spans_the_grid, SHOW_ALONE_SECONDS, step=1.0),
          "a double-click on tile 1 shows its panel alone: it covers the gaps between the tiles")
    check(wait_until(full_layout, SHOW_ALONE_SECONDS, step=1.0),
          "the panel shown alone has the full layout: %s read beyond the first tile's place"
          % " and ".join('"%s"' % c for c in FULL_LAYOUT_CAPTIONS))

    session.key("Escape")

    def tiles_again():
        if any(colour != background for colour in gutter_colours(session, window, tile_list)):
            return False
        shot = session.screenshot(window)
        numbers = [wall_tiles.panel_number(text.number)
                   for text in wall_tiles.read_tiles(shot, tile_list, session.workdir)]
        os.remove(shot)
        return sum(1 for i, n in enumerate(numbers) if n == i + 1) >= SHARE_READ * len(tile_list)

    check(wait_until(tiles_again, SHOW_ALONE_SECONDS, step=1.0),
          "Esc returns to the wall: the gaps between the tiles again, and the tiles' numbers")


def small_wall(session, program, home, workdir, first, second):
    """16 panels in the opening window: read, one loses its stream, one shown alone."""
    log = open(os.path.join(workdir, "program-16.log"), "wb")
    urls = [first.url] * (SMALL_WALL_PANELS - 1) + [second.url]
    app, window = window_test.start_first_instance(session, program, session.environment(home), log,
                                                   arguments=["--fresh"] + urls)
    if not check(window is not None, 'a window titled "Tarnowell" opens with %d panels' % SMALL_WALL_PANELS):
        return
    size = session.window_size(window)
    check(size == window_test.OPENING_SIZE, "the window is 900 x 650 (is %d x %d)" % size)
    tile_list = wall_tiles.tiles(SMALL_WALL_PANELS, *size)
    print("     tiles of %d x %d px" % tile_list[0][2:], flush=True)

    time.sleep(SMALL_WALL_WARM_UP_SECONDS)
    check_wall_reads(session, window, tile_list, workdir, "%d panels" % SMALL_WALL_PANELS)

    lost, calm = tile_list[-1], tile_list[0]
    check(reddish_share(session, window, lost) < CALM_SHARE, "while its stream plays, tile %d is not the alarm colour"
          % SMALL_WALL_PANELS)
    second.stop()
    started = time.monotonic()
    turned = wait_until(lambda: reddish_share(session, window, lost) >= ALARM_SHARE, ALARM_SECONDS, step=1.0)
    check(turned, "once its server has gone, tile %d turns the alarm colour within %d s (after %.0f s; %.0f %% reddish)"
          % (SMALL_WALL_PANELS, ALARM_SECONDS, time.monotonic() - started, 100 * reddish_share(session, window, lost)))
    check(reddish_share(session, window, calm) < CALM_SHARE, "tile 1, still playing, is not")

    check_show_alone(session, window, tile_list)
    check(window_test.exit_code_after_closing(session, window, app) == 0, "the program ends when its window closes")


def large_wall(session, program, home, workdir, stream):
    """100 panels on one stream in a 1900 x 1040 window, read after a warm-up."""
    log = open(os.path.join(workdir, "program-100.log"), "wb")
    app, window = window_test.start_first_instance(session, program, session.environment(home), log,
                                                   arguments=["--fresh"] + [stream.url] * LARGE_WALL_PANELS)
    if not check(window is not None, 'a window titled "Tarnowell" opens with %d panels' % LARGE_WALL_PANELS):
        return
    if not check(window_test.size_window(session, window, LARGE_WINDOW), "the window takes the size %d x %d" % LARGE_WINDOW):
        return
    tile_list = wall_tiles.tiles(LARGE_WALL_PANELS, *LARGE_WINDOW)
    print("     tiles of %d x %d px" % tile_list[0][2:], flush=True)
    time.sleep(LARGE_WALL_WARM_UP_SECONDS)
    check_wall_reads(session, window, tile_list, workdir, "%d panels" % LARGE_WALL_PANELS)
    check(window_test.exit_code_after_closing(session, window, app) == 0, "the program ends when its window closes")


def run(program, workdir):
    home = os.path.join(workdir, "home")
    os.makedirs(home)
    first = LiveStream(workdir, STREAM_SECONDS, "first")
    second = LiveStream(workdir, STREAM_SECONDS, "second")
    try:
        with xsession.XSession(workdir, screen=SCREEN) as session:
            small_wall(session, program, home, workdir, first, second)
            large_wall(session, program, home, workdir, first)
    finally:
        second.stop()
        first.stop()


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    sys.exit(window_test.main(__doc__, run, ("ffmpeg",), "tarnowell-e2e-wall-"))

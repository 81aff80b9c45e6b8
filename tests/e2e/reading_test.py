#!/usr/bin/env python3
"""The end-to-end tests' reading of OCR text (reading.py) on misreadings seen from tesseract and
on texts that must not pass for one another. Usage: reading_test.py"""

import os
import sys

sys.dont_write_bytecode = True   # leave no cache files in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import reading  # noqa: E402

URL = "http://127.0.0.1:43127/dash/static.mpd"
HLS = "http://127.0.0.1:43127/stream.m3u8"
LINK = "https://www.youtube.com/watch?v=tarnowell"

# (how it is compared, what the window should show, what OCR read, whether they are the same)
CASES = [
    # Misreadings that a person reads through.
    (reading.same, "Stream #2 " + URL, "Stream #2 http://127.0.0.1:43127/dashi/static.mpd", True),
    (reading.same, "Stream #2 " + URL, "Stream #2 http://127.0.0.1:43127/dash/static.rnpd", True),
    (reading.same, "Stream #2 " + URL, "Stream#2 http://127.0.0.1:43127/dash/static.mpd.", True),
    (reading.same, "Stream #2 " + URL, "Stream #2 http:/l127.0.0.1:43127/dash/statlc.mpd", True),
    (reading.same, "Stream #2 " + URL, "Stream #2 http://l27.O.O.l:43127/dash/static.mpd", True),
    (reading.same, "Stream #2 " + LINK, "Stream #2 https:/Iwww.youtube.com/watch?v=tarnowell", True),
    (reading.same, "Stream #2 " + LINK, "Stream #2 https://www.youtube.com/watch?v=tarnowel|", True),
    (reading.same, "Stream #2 " + LINK, "Stream #2 https://www.youtube.com/watch?v=tamowell", True),
    (reading.same, "Stream #1 " + HLS, "Stream #1 http://127.0.0.1:43127/stream.rn3u8", True),
    (reading.same, "Test capture #2", "Test capture #2", True),
    (reading.same, "Test capture #2", "Test capture  #2", True),
    (reading.same, "Test capture #2", "Test captune #2", False),
    (reading.same, "Playing", "Playlng", True),
    (reading.same, "Playing", "‘Playing.", True),
    (reading.same, "Playing", "PLAYING", True),
    (reading.same, "STEREO", "STERE0", True),
    (reading.same, "TARNOWELL", "TARNOWEL|", True),
    (reading.same, "TARNOWELL", "TARN0WELL", True),
    (reading.begins, "Silence", "Silence12s", True),
    (reading.begins, "YouTube error: yt-dlp", "YouTube error: yt-dip failed (exit=1)", True),
    (reading.found, "failed (exit=1)", "YouTube error: yt-dlp failed (exit=1)", True),
    (reading.found, "failed (exit=1)", "YouTube error: yt-dlp failed (exit=l)", True),
    (reading.found, "EBU", "EBU R128 -23", True),
    (reading.found, "Test capture #1", "TARNOWELL\nDevice Test capture #1 ● ×", True),
    (reading.found, "resolving...", "YouTube: resolving…", True),

    # Texts that are not the same, however read.
    (reading.same, "Stream #2 " + URL, "Stream #2 " + HLS, False),
    (reading.same, "Stream #2 " + URL, "Stream #3 " + URL, False),
    (reading.same, "Stream #2 " + URL, "Stream #2 http://127.0.0.2:43127/dash/static.mpd", False),
    (reading.same, "Stream #2 " + URL, "Stream #2 http://127.0.0.1:43128/dash/static.mpd", False),
    (reading.same, "Stream #2 " + URL, "Stream #2 http://127.0.0.1:4312/dash/static.mpd", False),
    (reading.same, "Stream #2 " + URL, "Stream #2 http://127.0.0.1:43127/dash/dynamic.mpd", False),
    (reading.same, "Stream #2 " + URL, "Stream #2 http://127.0.0.1:43127/dash/static2.mpd", False),
    (reading.same, "Stream #2 " + LINK, "Stream #2 https://www.yootube.com/watch?v=tarnowell", False),
    (reading.same, "Stream #2 " + LINK, "Stream #2 https://www.youtube.com/watch?v=tarnowell2", False),
    (reading.same, "Stream #2 " + LINK, "Stream #2 https://www.youtube.com/watch?v=somethingelse", False),
    (reading.same, "Stream #2 " + LINK, "YouTube: resolving...", False),
    (reading.same, "Stream #2 " + LINK, "Stream #2", False),
    (reading.same, "Test capture #1", "Test capture #2", False),
    (reading.same, "Test capture #1", "Test capture #1 #2", False),
    (reading.same, "Playing", "Stopped", False),
    (reading.same, "Playing", "Paying", False),
    (reading.same, "Playing", "Playing2", False),
    (reading.same, "STEREO", "MONO", False),
    (reading.same, "-23.0", "-28.0", False),
    (reading.same, "-23.0", "-23.5", False),
    (reading.same, "-23.0", "23.0", False),
    (reading.same, "#2", "#3", False),
    (reading.begins, "Silence", "Stalled", False),
    (reading.begins, "Playing", "Play", False),
    (reading.begins, "YouTube error: yt-dlp", "YouTube: resolving...", False),
    (reading.found, "failed (exit=1)", "YouTube error: yt-dlp failed (exit=2)", False),
    (reading.found, "LOW", "FLOWER", False),
    (reading.found, "LOW", "SLOW", False),
    (reading.found, "EBU", "Streaming -16", False),
    (reading.found, "-23.0", "M -28.0 S -23.5", False),
    (reading.found, "-23.0", "M -123.0", False),
]


def main():
    failed = 0
    for compare, expected, seen, should_match in CASES:
        matched = compare(expected, seen)
        if matched != should_match:
            failed += 1
            print("FAIL %s(%r, %r) is %s" % (compare.__name__, expected, seen, matched))
    any_word_cases = [(reading.any_word("Playing", ["M", "-23.0", "Playing,"]), True),
                      (reading.any_word("Playing", ["M", "-23.0", "Stalled"]), False)]
    for matched, should_match in any_word_cases:
        if matched != should_match:
            failed += 1
            print("FAIL any_word: %s" % matched)
    total = len(CASES) + len(any_word_cases)
    print("%d passed, %d failed" % (total - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

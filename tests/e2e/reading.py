"""Text read from the screen by OCR, compared with what the window should show as a person
compares it: a title or URL with a letter misread is still that title or URL, a different one
is not.

Both texts are first brought to the letters a reader goes by:
- case does not count, nor blanks (OCR splits and joins words at will);
- letters tesseract takes for one another count as one: l, I, i, 1, | and ! are one letter,
  O, o and 0 are one, "rn" is "m", a comma is a full stop, a dash is a hyphen;
- quotes count for nothing, and neither do stops, colons, brackets and the like at the ends of
  a word ("Playing." is "Playing", "(exit=1)" is "exit=1").
Then a few letters may still differ, by the count of letters added, dropped or changed (the
edit distance): one for each full MIN_LETTERS_PER_EDIT letters of the text, so none in a short
word or title and two in a 45-letter URL.

Numbers are read exactly, and so is the host of a URL (with its port): no such character may be
changed or dropped (beyond the same-looking letters above), nothing may be added right beside
one, and no digit but 0 and 1 (which look like letters) may be added or stand for a letter
anywhere. So "#2" is never "#3", a reading "-23.0" never "-28.0", and 127.0.0.1:8080 never
127.0.0.2:8080. A check whose point is a number itself (a loudness reading, a panel's "#N")
compares the OCR's word exactly instead.
"""

import re

MIN_LETTERS_PER_EDIT = 16

# Which letter each same-looking character counts as (after lower-casing).
_SAME_LOOKING = {"i": "l", "1": "l", "|": "l", "!": "l", "\u0131": "l", "0": "o",
                 ",": ".", "\u2013": "-", "\u2014": "-", "\u2212": "-", "\u2026": "..."}
_QUOTES = set("'\"`\u2018\u2019\u201a\u201b\u201c\u201d\u201e\u00ab\u00bb\u00b4")
# Stray marks at the ends of a word.
_EDGE_MARKS = set(".,:;()[]{}<>*\u2026") | _QUOTES
# Digits that look like no letter.
_HARD_DIGITS = set("23456789")
_HOST = re.compile(r"://([^/\s]+)")
_NEVER = float("inf")


class _Letter:
    __slots__ = ("letter", "exact", "digit")

    def __init__(self, letter, exact, digit):
        self.letter, self.exact, self.digit = letter, exact, digit


def _words(text):
    """The text as a list of words, each a list of _Letter: the letter it counts as, whether it
    is to be read exactly (a digit, or in a URL's host), whether it was written as a digit that
    looks like no letter."""
    text = str(text)
    exact = set()
    for host in _HOST.finditer(text):
        exact.update(range(host.start(1), host.end(1)))
    words = []
    for word in re.finditer(r"\S+", text):
        start, end = word.span()
        while start < end and text[start] in _EDGE_MARKS:
            start += 1
        while end > start and text[end - 1] in _EDGE_MARKS:
            end -= 1
        letters = []
        k = start
        while k < end:
            low = text[k].lower()
            if low in _QUOTES:
                k += 1
                continue
            if low == "r" and k + 1 < end and text[k + 1].lower() == "n":
                letters.append(_Letter("m", k in exact or k + 1 in exact, False))
                k += 2
                continue
            for letter in _SAME_LOOKING.get(low, low):
                letters.append(_Letter(letter, text[k].isdigit() or k in exact, text[k] in _HARD_DIGITS))
            k += 1
        if letters:
            words.append(letters)
    return words


def allowed_edits(expected):
    """How many letters a reading of the expected text may have added, dropped or changed."""
    return sum(len(word) for word in _words(expected)) // MIN_LETTERS_PER_EDIT


def _distance(expected, seen, starts, ends):
    """The fewest edits that turn `expected` into a stretch of `seen` (both lists of _Letter)
    that begins at one of `starts` and ends at one of `ends` (indices into seen)."""
    def adding(i, letter):
        """The cost of adding a seen letter before expected[i]."""
        if letter.digit or (i > 0 and expected[i - 1].exact) or (i < len(expected) and expected[i].exact):
            return _NEVER
        return 1

    row = [0 if j in starts else _NEVER for j in range(len(seen) + 1)]
    for j in range(1, len(seen) + 1):
        row[j] = min(row[j], row[j - 1] + adding(0, seen[j - 1]))
    for i in range(1, len(expected) + 1):
        want = expected[i - 1]
        dropping = _NEVER if want.exact else 1
        next_row = [row[0] + dropping]
        for j in range(1, len(seen) + 1):
            got = seen[j - 1]
            if want.letter == got.letter:
                changing = 0
            elif want.exact or got.digit:
                changing = _NEVER
            else:
                changing = 1
            next_row.append(min(row[j - 1] + changing, row[j] + dropping, next_row[j - 1] + adding(i, got)))
        row = next_row
    return min(row[j] for j in ends)


def _match(expected, seen, anchored_start, anchored_end, whole_words):
    want = [letter for word in _words(expected) for letter in word]
    seen_words = _words(seen)
    got = [letter for word in seen_words for letter in word]
    if not want:
        raise ValueError("nothing to read in %r" % (expected,))
    boundaries = [0]
    for word in seen_words:
        boundaries.append(boundaries[-1] + len(word))
    if anchored_start:
        starts = {0}
    else:
        starts = set(boundaries[:-1]) if whole_words else set(range(len(got) + 1))
    if anchored_end:
        ends = [len(got)]
    else:
        ends = boundaries[1:] if whole_words else range(len(got) + 1)
    if not ends:
        return False
    return _distance(want, got, starts, ends) <= allowed_edits(expected)


def same(expected, seen):
    """Whether the OCR's text `seen` reads as `expected`, the whole of it."""
    return _match(expected, seen, True, True, True)


def begins(expected, seen):
    """Whether the OCR's text `seen` begins with `expected` (more may follow, even in the same
    word: "Silence" in "Silence 12 s" or "Silence12s")."""
    return _match(expected, seen, True, False, False)


def found(expected, seen):
    """Whether `expected` stands in the OCR's text `seen` as whole words, anywhere in it ("EBU"
    in "EBU R128 -23", not "LOW" in "FLOWER")."""
    return _match(expected, seen, False, False, True)


def any_word(expected, words):
    """Whether one of the OCR's words reads as `expected`."""
    return any(same(expected, word) for word in words)

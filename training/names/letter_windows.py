#!/usr/bin/env python3
"""Writes the table of letter windows the recogniser chooses between close
readings of a letter with (src/textrecognition/letters.hpp).

A window is a letter with the letters around it in a word, lower-cased,
with ^ before a word's first letter and $ after its last: two on either
side ("rdős$" in "erdős") and one on either side ("dős"). The table counts,
over the word list of Debian's Latin-script model, in how many words each
window stands, for the letters the recogniser weighs: those beyond ASCII
(marked letters, and letters of their own such as ł or ð), and l and i,
which it reads doubled as ł and ı. Words of the scenes in SCENES_DIR
(tests/scenes) are kept out, as they are out of the training pages, so
that the benchmark reads names the table has never seen either. Windows of
five letters seen in fewer than MIN_FIVE words are left out: they would
double the table and tell little.

    letter_windows.py WORDS.txt SCENES_DIR OUT.bin

The file: "PLW1", the number of windows N (32 bits), their N keys (the
32-bit FNV-1a hash of the window's UTF-8 bytes) in ascending order, then N
counts of 16 bits, capped; all little-endian. Keys that two windows share
add up their counts.

The same table counts, for every two letters beyond ASCII, in how many
words both stand: the key of "a&b", the two in code point order; and, for
rn and for m, in how many words each stands between the same two letters
on either side: "jø[rn]$$" and "jø[m]$$", those of rn seen in fewer than
MIN_FIVE words, and those of m whose rn is left out, left out. So too for
nn, and for mn and nm, which the network reads for it: "ha[nn]el",
"ha[mn]el", "ha[nm]el".
"""

import collections
import re
import struct
import sys
import unicodedata
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from make_pages import scene_words  # noqa: E402

MIN_FIVE = 3
CAP = 0xFFFF


def fnv1a(text):
    h = 0x811C9DC5
    for b in text.encode("utf-8"):
        h ^= b
        h = (h * 0x01000193) & 0xFFFFFFFF
    return h


def lower(c):
    # One letter for one: the recogniser lower-cases letter by letter.
    low = c.lower()
    return low if len(low) == 1 else ("i" if c == "İ" else c)


def main():
    words_file, scenes, out = sys.argv[1:4]
    kept_out = scene_words(scenes)
    words = set()
    with open(words_file, encoding="utf-8") as f:
        for line in f:
            text = unicodedata.normalize("NFC", line.strip())
            for part in re.split(r"[^\w]+|[\d_]+", text):
                if part and part.lower() not in kept_out:
                    words.add("".join(lower(c) for c in part))
    counts = collections.Counter()
    # At label sizes r and n close up into an m: how many words hold rn, and
    # how many m, between the same two letters on either side ("jø[rn]$$",
    # "jø[m]$$").
    rn_m = collections.Counter()
    for word in words:
        s = "^^" + word + "$$"
        for i in range(2, len(s) - 2):
            if s[i] == "m":
                rn_m[s[i - 2:i] + "[m]" + s[i + 1:i + 3]] += 1
            elif s[i:i + 2] == "rn":
                rn_m[s[i - 2:i] + "[rn]" + s[i + 2:i + 4]] += 1
            # One n of two read as an m beside the other ("Hamnele").
            if s[i:i + 2] in ("nn", "mn", "nm"):
                rn_m[s[i - 2:i] + "[" + s[i:i + 2] + "]" + s[i + 2:i + 4]] += 1
            if s[i] < "\x80" and s[i] not in "li":
                continue
            counts[s[i - 1:i + 2]] += 1
            counts[s[i - 2:i + 3]] += 1
    # Pairs of letters beyond ASCII that stand in one word: a reading that
    # never shares a word with another letter of its line ("Frățilä", "Louçă")
    # belongs to another language than the line's.
    for word in words:
        beyond = sorted({c for c in word if c >= "\x80"})
        for i, a in enumerate(beyond):
            for b in beyond[i + 1:]:
                counts[a + "&" + b] += 1
    table = collections.Counter()
    for window, n in counts.items():
        if len(window) == 5 and n < MIN_FIVE:
            continue
        table[fnv1a(window)] += n
    # An m's window is only asked about where rn's is held, an mn's or nm's
    # where nn's is.
    for window, n in rn_m.items():
        held = window.replace("[m]", "[rn]").replace("[mn]", "[nn]").replace("[nm]", "[nn]")
        if rn_m[held] >= MIN_FIVE:
            table[fnv1a(window)] += n
    keys = sorted(table)
    with open(out, "wb") as f:
        f.write(b"PLW1")
        f.write(struct.pack("<I", len(keys)))
        f.write(struct.pack("<%dI" % len(keys), *keys))
        f.write(struct.pack("<%dH" % len(keys), *(min(table[k], CAP) for k in keys)))
    print("%d words, %d windows" % (len(words), len(keys)))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Writes the HTML pages the names model is trained on.

Each page is a 1440 x 3600 window of cells in the styles meeting windows
give their text: name labels on light or dark boxes over "video" tiles,
small white labels with a shadow, panel rows, grey words on a dark theme,
chat and caption lines, status lines under names, in the interface
typefaces Debian packages and four weights. Icons stand before labels,
after them and between a name and its role, and are no part of the text.
Its texts are names made from words of a large word list of Latin-script
languages (three in ten of them drawn letter first, so that letters few words
hold are seen too) and from made-up Vietnamese syllables, roles in
brackets or after a separator, interface words with either apostrophe,
sentences and times. Every word of the scenes in SCENES_DIR (tests/scenes,
which the tests and the benchmark read) is kept out, so that they read
names the model has never seen, and no text is set in a typeface that
SCENES_DIR/held-out.txt names.

    make_pages.py WORDS.txt SCENES_DIR OUT_DIR PAGES SEED

writes OUT_DIR/page-N.html and OUT_DIR/page-N.scale (the device scale to
shoot it at, and the factor to scale the shot by as the capture would), and every text of every page to OUT_DIR/texts.txt. A
script in each page leaves the box of every text, in CSS pixels, with the
text, in <pre id="labels">.
"""

import html
import math
import random
import re
import sys
import unicodedata
from pathlib import Path

# The interface and web typefaces Debian packages (scripts/install-deps.sh
# installs them all), the scenes' two the most often. Lato and Cantarell
# are kept out: tests/scenes/held-out.txt names them, so the benchmark reads
# their scenes as typefaces the model never saw.
FONTS = [("DejaVu Sans", 14), ("Liberation Sans", 14), ("Open Sans", 8), ("Roboto", 8), ("Noto Sans", 8),
         ("Inter", 8), ("Arimo", 5), ("FreeSans", 5), ("Nimbus Sans", 5), ("Clear Sans", 5), ("Oxygen-Sans", 4),
         ("Cabin", 4), ("Karla", 4), ("Carlito", 4), ("Manrope", 4), ("DejaVu Sans Condensed", 2),
         ("Liberation Sans Narrow", 2), ("DejaVu Serif", 2), ("Liberation Serif", 2)]
WEIGHTS = [(400, 52), (500, 14), (600, 14), (700, 20)]
SIZES = [(11, 5), (12, 12), (13, 16), (14, 18), (15, 12), (16, 10), (17, 5), (18, 5), (20, 3), (22, 2)]
# The device scale a page is shot at, and the factor the capture then
# scales it by, resampling the window's own pixels: twice the size up to
# 1440 pixels wide (a 1x window of 1280 or 1440), else to 2880 pixels (a
# 1x window of 1920 or 2560, one at 1.25 or 1.5). Only a 2880-pixel window
# reaches the recogniser as it was drawn.
SCALES = [("1 2", 34), ("2", 34), ("1.25 1.6", 6), ("1.5 1.3333", 6), ("1 1.5", 12), ("1 1.125", 8)]

PARTICLES = ["de", "van", "van der", "van den", "von", "da", "dos", "das", "de la", "del", "di", "du", "le", "la",
             "Ó", "Ní", "Mac", "Nic", "bin", "ben", "al", "El", "ter", "ten", "zu", "y", "e", "Mc", "d'", "O'", "d’", "O’", "D’"]
ROLES = ["Host", "Co-host", "Guest", "me", "Me", "You", "Host, me", "Organizer", "Presenter", "Gast", "Ich",
         "Organisator", "Moderator", "Extern", "Invité", "Moi", "Organisateur", "Animateur", "Gastheer", "Ik",
         "Deelnemer", "Co-organisateur", "Vous", "external", "Teilnehmer", "Hôte", "Ospite", "Relatore",
         "Invitado", "Anfitrión", "Prowadzący", "Gość", "Convidado", "Apresentador"]
# What stands between a name and its role: brackets, or a separator.
SEPARATORS = [(" - ", 3), (" – ", 3), (" — ", 3), (" | ", 4), (" · ", 3), (" • ", 1)]
# Shapes of the icons meeting windows draw beside a label, on a 24-unit
# box: a microphone, the same struck through, a pin, a raised hand, a
# crown, a shield, a star, a screen, a recording dot, signal bars and a
# three-dot menu. None is a letter; the model is taught to read none.
ICONS = [
    "M12 2a3 3 0 0 0-3 3v6a3 3 0 0 0 6 0V5a3 3 0 0 0-3-3zm-7 9h2a5 5 0 0 0 10 0h2a7 7 0 0 1-6 6.9V21h-2v-3.1A7 7 0 0 1 5 11z",
    "M3 4.3 4.3 3 21 19.7 19.7 21l-4.4-4.4A7 7 0 0 1 13 17.9V21h-2v-3.1A7 7 0 0 1 5 11h2a5 5 0 0 0 7 4.6l-1.6-1.6A3 3 0 0 1 9 11v-.7zM12 2a3 3 0 0 1 3 3v5.2L9.1 4.3A3 3 0 0 1 12 2z",
    "M14 2l8 8-2 1-3-1-4 4 1 5-2 2-4-5-5 6-1-1 6-5-5-4 2-2 5 1 4-4-1-3z",
    "M8 4a1.5 1.5 0 0 1 3 0v7h1V2.5a1.5 1.5 0 0 1 3 0V11h1V4a1.5 1.5 0 0 1 3 0v10a8 8 0 0 1-14 5l-3-5a1.5 1.5 0 0 1 2.6-1.5L8 15z",
    "M3 7l5 4 4-7 4 7 5-4-2 11H5zm2 12h14v2H5z",
    "M12 2l8 3v6c0 5-3.5 9.5-8 11-4.5-1.5-8-6-8-11V5z",
    "M12 2l3 7h7l-5.5 4.5 2 7.5-6.5-4.5L5.5 21l2-7.5L2 9h7z",
    "M2 4h20v13H13v2h4v2H7v-2h4v-2H2zm2 2v9h16V6z",
    "M12 5a7 7 0 1 1 0 14 7 7 0 0 1 0-14z",
    "M3 18h3v3H3zm5-5h3v8H8zm5-5h3v13h-3zm5-5h3v18h-3z",
    "M5 10a2 2 0 1 1 0 4 2 2 0 0 1 0-4zm7 0a2 2 0 1 1 0 4 2 2 0 0 1 0-4zm7 0a2 2 0 1 1 0 4 2 2 0 0 1 0-4z",
]
INTERFACE = ["Mute", "Unmute", "Stop Video", "Start Video", "Share Screen", "Participants", "Chat", "Reactions",
             "Raise Hand", "Leave", "End", "More", "Record", "Recording", "Gallery view", "Speaker view",
             "Captions", "Settings", "Invite", "Search", "Type a message", "Everyone", "Waiting room",
             "Couper le micro", "Arrêter la vidéo", "Partager l'écran", "Réactions", "Lever la main", "Quitter",
             "Plus", "Enregistrement", "Mosaïque", "Sous-titres", "Paramètres", "Inviter", "Rechercher",
             "Envoyer un message", "Tout le monde", "Salle d'attente", "Dempen", "Video stoppen", "Delen",
             "Deelnemers", "Chatten", "Reacties", "Hand opsteken", "Meer", "Verlaten", "Opnemen", "Weergave",
             "Stummschalten", "Video beenden", "Teilen", "Teilnehmer", "Reaktionen", "Mehr", "Verlassen",
             "Aufnahme", "Galerieansicht", "Sprecheransicht", "Untertitel", "Einstellungen", "Einladen",
             "Suchen", "Nachricht eingeben", "Warteraum", "Bildschirm freigeben", "Hand heben", "Beenden",
             "Meeting chat", "Live captions", "People", "Camera", "Mic", "Present now", "Apps", "Breakout rooms"]
VIET_ONSETS = ["", "B", "C", "Ch", "D", "Đ", "G", "Gi", "H", "Kh", "L", "M", "N", "Ng", "Nh", "Ph", "Qu", "S", "T",
               "Th", "Tr", "V", "X"]
VIET_VOWELS = ["a", "ă", "â", "e", "ê", "i", "o", "ô", "ơ", "u", "ư", "y", "uy", "ươ", "iê", "oa", "uô", "uyê", "ưa"]
VIET_TONES = ["", "\u0300", "\u0301", "\u0309", "\u0303", "\u0323"]
VIET_CODAS = ["", "", "n", "ng", "nh", "m", "t", "c", "ch", "p", "i", "o", "u"]
COMMA_BELOW = str.maketrans("ŞşŢţ", "ȘșȚț")
MARKED_INITIALS = {"S": "ŞŠŚ", "T": "ŢŤ"}


def pick(weighted, rng):
    total = sum(w for _, w in weighted)
    r = rng.uniform(0, total)
    for value, w in weighted:
        r -= w
        if r <= 0:
            return value
    return weighted[-1][0]


def scene_words(scenes):
    """Every word of the scenes, lower-cased."""
    words = set()
    for page in Path(scenes).glob("*.html"):
        source = page.read_text(encoding="utf-8")
        text = re.sub(r"<[^>]*>", " ", source)
        labels = " ".join(re.findall(r'data-labels="([^"]*)"', source))
        for word in re.findall(r"\w[\w'’-]*", text + " " + labels):
            words.add(word.lower())
    return words


def held_out_typefaces(scenes):
    """The typefaces that SCENES_DIR/held-out.txt keeps out of training."""
    path = Path(scenes) / "held-out.txt"
    lines = path.read_text(encoding="utf-8").splitlines() if path.exists() else []
    return {found.group(1) for found in (re.match(r"\s*typeface\s+(.*\S)\s*$", line) for line in lines) if found}


def viet_syllable(rng):
    vowels = rng.choice(VIET_VOWELS)
    tone = rng.choice(VIET_TONES)
    # The tone mark sits on the last vowel of a pair with a coda, else the first.
    at = len(vowels) - 1 if len(vowels) > 1 and rng.random() < 0.5 else 0
    vowels = vowels[: at + 1] + tone + vowels[at + 1:]
    syllable = rng.choice(VIET_ONSETS) + vowels + rng.choice(VIET_CODAS)
    syllable = unicodedata.normalize("NFC", syllable)
    return syllable[:1].upper() + syllable[1:]


class Texts:
    def __init__(self, words_file, scenes, rng):
        self.rng = rng
        self.banned = banned = scene_words(scenes)
        self.plain, self.marked, self.lower = [], [], []
        for line in open(words_file, encoding="utf-8"):
            word = line.strip()
            if not (2 <= len(word) <= 14) or word.lower() in banned or not word.isalpha():
                continue
            if word[0].isupper() and word[1:].islower():
                (self.plain if word.isascii() else self.marked).append(word)
            elif word.islower() and len(word) <= 10:
                self.lower.append(word)
        # Names of a few languages carry letters the word list holds in few
        # words: Romanian ș and ț, Icelandic Þ, Polish Ż, Hungarian Ő. Some
        # words are drawn by letter first, so that each is learned.
        by_letter = {}
        for word in self.marked:
            for letter in set(word):
                if not letter.isascii():
                    by_letter.setdefault(letter, []).append(word)
        self.by_letter = {letter: words for letter, words in sorted(by_letter.items()) if len(words) >= 5}
        self.letters = list(self.by_letter)

    def viet(self):
        while True:
            syllable = viet_syllable(self.rng)
            if syllable.lower() not in self.banned:
                return syllable

    def name_word(self):
        rng = self.rng
        r = rng.random()
        if r < 0.06:
            return self.viet()
        if r < 0.36:
            word = rng.choice(self.by_letter[rng.choice(self.letters)])
        elif r < 0.6:
            word = rng.choice(self.marked)
        else:
            word = rng.choice(self.plain)
        # The word list spells Romanian with the cedilla letters of old
        # encodings; names are typed with either, and the two must not read
        # as one. Names begin with a marked S or T far more often than the
        # list's words do.
        if word[0] in "ST" and rng.random() < 0.25:
            word = rng.choice(MARKED_INITIALS[word[0]]) + word[1:]
        if rng.random() < 0.5:
            word = word.translate(COMMA_BELOW)
        return word

    def name(self):
        rng = self.rng
        words = [self.name_word(), self.name_word()]
        r = rng.random()
        if r < 0.12:
            words.insert(1, rng.choice(PARTICLES))
        elif r < 0.2:
            words.append(self.name_word())
        elif r < 0.24:
            words[1] = words[1] + "-" + self.name_word()
        elif r < 0.32:
            # Vietnamese names, with a tone mark on most syllables, are
            # common and in no word list.
            words = [self.viet() for _ in range(rng.choice([2, 3, 3]))]
        elif r < 0.34:
            words[1] = words[1].upper()
        text = " ".join(words).replace("' ", "'").replace("’ ", "’")
        if rng.random() < 0.2:
            text += self.role()
        return text

    def role(self):
        """A role after a name, as meeting windows write it."""
        rng = self.rng
        role = rng.choice(ROLES)
        if rng.random() < 0.4:
            return f" ({role})"
        return pick(SEPARATORS, rng) + role

    def sentence(self):
        rng = self.rng
        words = [rng.choice(self.lower) for _ in range(rng.randint(2, 7))]
        if rng.random() < 0.5:
            words[0] = words[0].capitalize()
        if rng.random() < 0.3:
            words.insert(rng.randrange(len(words)), self.name_word())
        text = " ".join(words)
        if rng.random() < 0.5:
            text += rng.choice([".", "?", "!", ",", ":", "…", " :)"])
        return text

    def time(self):
        rng = self.rng
        h, m, s = rng.randrange(24), rng.randrange(60), rng.randrange(60)
        return rng.choice([f"{h}:{m:02d}", f"{h:02d}:{m:02d}", f"{h:02d}:{m:02d}:{s:02d}",
                           f"{h % 12 + 1}:{m:02d} {rng.choice(['AM', 'PM'])}", f"({rng.randint(2, 60)})"])

    def any(self):
        r = self.rng.random()
        if r < 0.62:
            return self.name()
        if r < 0.72:
            word = self.rng.choice(INTERFACE)
            # Typed text has the straight apostrophe, interfaces often the
            # typographic one.
            return word.replace("'", "’") if self.rng.random() < 0.4 else word
        if r < 0.9:
            return self.sentence()
        if r < 0.95:
            return self.time()
        return self.name_word() if self.rng.random() < 0.5 else self.name() + " " + self.time()


def video(rng):
    a = rng.randrange(360)
    b = (a + rng.randrange(40, 120)) % 360
    return (f"radial-gradient(circle at {rng.randrange(20, 80)}% {rng.randrange(20, 70)}%, "
            f"hsl({a}, {rng.randrange(20, 50)}%, {rng.randrange(45, 75)}%) 0 {rng.randrange(12, 30)}%, transparent "
            f"{rng.randrange(31, 40)}%), linear-gradient({rng.randrange(360)}deg, hsl({a}, {rng.randrange(30, 60)}%, "
            f"{rng.randrange(20, 55)}%), hsl({b}, {rng.randrange(30, 60)}%, {rng.randrange(12, 40)}%))")


def grey(level):
    return f"#{level:02x}{level:02x}{level:02x}"


def style(rng):
    """The cell's background and the label's own style."""
    kind = pick([("white-box", 16), ("dark-box", 16), ("shadow", 10), ("light", 18), ("dark", 16),
                 ("faint", 10), ("secondary", 6), ("tinted-box", 8)], rng)
    if kind == "white-box":
        return (video(rng), f"background: rgba(255,255,255,{rng.choice([1, 0.95, 0.9, 0.85])}); "
                f"color: {grey(rng.randrange(0x10, 0x40))}; padding: {rng.randrange(2, 5)}px {rng.randrange(6, 11)}px; "
                f"border-radius: {rng.choice([0, 3, 4, 8, 12])}px;")
    if kind == "dark-box":
        return (video(rng), f"background: rgba(0,0,0,{rng.choice([0.4, 0.5, 0.55, 0.6, 0.7, 0.8])}); "
                f"color: {grey(rng.randrange(0xd0, 0x100))}; padding: {rng.randrange(2, 5)}px {rng.randrange(6, 11)}px; "
                f"border-radius: {rng.choice([0, 3, 4, 6])}px;")
    if kind == "tinted-box":
        return (video(rng), f"background: rgba(32,33,36,{rng.choice([0.6, 0.7, 0.85])}); color: #fff; "
                f"padding: {rng.randrange(3, 6)}px {rng.randrange(8, 12)}px; border-radius: 4px;")
    if kind == "shadow":
        return (video(rng), f"color: #fff; text-shadow: 0 0 {rng.choice([1, 2, 3])}px #000;")
    if kind == "light":
        return (rng.choice(["#ffffff", "#f5f5f7", "#eef0f3", "#f3f2f1", "#fafafa", "#e9ebee"]),
                f"color: {grey(rng.randrange(0x10, 0x48))};")
    if kind == "dark":
        return (rng.choice(["#202124", "#1b1c1f", "#121212", "#25262a", "#2b2b2b", "#1e1f22"]),
                f"color: {grey(rng.randrange(0xc8, 0xf8))};")
    if kind == "faint":
        return (rng.choice(["#121212", "#1b1c1f", "#202124", "#181818"]),
                f"color: {grey(rng.randrange(0x78, 0xa8))};")
    return (rng.choice(["#ffffff", "#f5f5f7", "#fafafa"]), f"color: {grey(rng.randrange(0x60, 0x90))};")


PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><style>
body {{ margin: 0; width: 1440px; height: 3600px; overflow: hidden; background: #888; }}
.row {{ position: absolute; left: 0; width: 1440px; height: 58px; display: flex; gap: 34px; overflow: hidden; }}
.cell {{ position: relative; flex: none; height: 58px; }}
.t {{ position: absolute; left: 10px; bottom: 10px; white-space: nowrap; }}
</style></head><body>
{rows}
<script>
const out = [];
for (const t of document.querySelectorAll(".t")) {{
  const range = document.createRange();
  range.selectNodeContents(t);
  const r = range.getBoundingClientRect();
  const text = t.textContent.replace(/\\s+/g, " ").trim();
  if (r.left >= 4 && r.right <= 1430 && r.bottom <= 3595) out.push([r.x, r.y, r.width, r.height, text].join("\\t"));
}}
const pre = document.createElement("pre");
pre.id = "labels";
pre.style.display = "none";
pre.textContent = out.join("\\n");
document.body.appendChild(pre);
</script>
</body></html>
"""


STATUS = ["Muted", "Speaking", "Presenting", "Camera off", "Host", "Guest", "Co-host", "Joined", "In the lobby",
          "Stumm", "Präsentiert", "Micro coupé", "Présente", "Silenciado", "Presentando", "Wyciszony", "Ospite"]
ICON_COLOURS = ["currentColor", "currentColor", "currentColor", "#e53935", "#d93025", "#43a047", "#f9ab00",
                "#8ab4f8", "#9e9e9e"]


def made_up_shape(rng):
    """A shape no icon set has: a star or a polygon of 3 to 9 corners, or
    a ring round one, so that the model learns no icon by its outline."""
    corners = rng.randint(3, 9)
    turn = rng.uniform(0, 2 * math.pi)
    star = rng.random() < 0.4
    points = []
    for k in range(corners * (2 if star else 1)):
        angle = turn + math.pi * k / corners * (1 if star else 2) + rng.uniform(-0.15, 0.15)
        radius = rng.uniform(4, 6) if star and k % 2 else rng.uniform(7, 11)
        points.append(f"{12 + radius * math.cos(angle):.1f} {12 + radius * math.sin(angle):.1f}")
    path = "M" + "L".join(points) + "z"
    if rng.random() < 0.3:
        path += "M12 1a11 11 0 1 1 0 22 11 11 0 0 1 0-22zm0 2a9 9 0 1 0 0 18 9 9 0 0 0 0-18z"
    return path


def icon(size, rng):
    # Meeting windows draw icons from a little smaller than their text's
    # height to a third larger, in shapes of their own: the ones here,
    # turned and mirrored, and shapes made up for the page.
    side = round(size * rng.uniform(0.75, 1.35))
    gap = round(size * rng.uniform(0.25, 0.5))
    made_up = rng.random() < 0.35
    shape = made_up_shape(rng) if made_up else rng.choice(ICONS)
    turn = rng.choice([0, 0, 0, 45, 90, 180, 270, -45])
    mirror = " scale(-1 1) translate(-24 0)" if rng.random() < 0.3 else ""
    rule = ' fill-rule="evenodd"' if made_up else ""
    return (f'<svg width="{side}" height="{side}" viewBox="0 0 24 24" style="vertical-align: middle; '
            f'margin: 0 {gap}px;"><path fill="{rng.choice(ICON_COLOURS)}"{rule} '
            f'transform="rotate({turn} 12 12){mirror}" d="{shape}"/></svg>')


def label(text, size, rng):
    """The label's markup: its text, with icons where meeting windows put them."""
    name, role = text, ""
    for opener in [" ("] + [sep for sep, _ in SEPARATORS]:
        at = text.rfind(opener)
        if at > 0 and (opener == " (" or text[at + len(opener):] in ROLES):
            name, role = text[:at], text[at:]
            break
    parts = [html.escape(name)]
    r = rng.random()
    if role and r < 0.3:
        parts.append(icon(size, rng))
    parts.append(html.escape(role))
    r = rng.random()
    if r < 0.2:
        parts.insert(0, icon(size, rng))
    elif r < 0.35:
        parts.append(icon(size, rng))
    elif r < 0.42:
        parts.insert(0, icon(size, rng))
        parts.append(icon(size, rng))
    return "".join(parts)


def page(texts, rng, written):
    rows = []
    for r in range(56):
        cells = []
        used = 0
        while used < 1440:
            text = texts.any()
            written.append(text)
            font = pick(FONTS, rng)
            size = pick(SIZES, rng)
            weight = pick(WEIGHTS, rng)
            background, look = style(rng)
            # Room for the label at its widest: narrow tiles clip nothing,
            # since the page only reports labels that fit.
            width = int(len(text) * size * 0.75) + 40 + 3 * size
            face = f"font-family: '{font}'; font-weight: {weight};"
            cell = (f'<span class="t" style="{face} font-size: {size}px; {look}">'
                    f'{label(text, size, rng)}</span>')
            # A participant row or a tile gives a status beneath the name, in
            # smaller grey text, which the line must not take in.
            if size <= 15 and rng.random() < 0.12:
                status = rng.choice(STATUS)
                written.append(status)
                cell = (f'<span class="t" style="{face} font-size: {size}px; bottom: 27px; {look}">'
                        f'{label(text, size, rng)}</span>'
                        f'<span class="t" style="{face} font-size: {size - 2}px; bottom: 6px; {look} '
                        f'opacity: 0.75;">{html.escape(status)}</span>')
            cells.append(f'<div class="cell" style="width: {width}px; background: {background};">{cell}</div>')
            used += width + 34
        rows.append(f'<div class="row" style="top: {4 + r * 64}px; left: {-rng.randrange(0, 30)}px;">'
                    + "".join(cells) + "</div>")
    return PAGE.format(rows="\n".join(rows))


def main():
    words_file, scenes, out, pages, seed = sys.argv[1:6]
    # The benchmark reports the scenes in these apart, as read on what the
    # model never saw: a page in one would make that untrue.
    drawn = held_out_typefaces(scenes) & {font for font, _ in FONTS}
    if drawn:
        sys.exit(f"make_pages.py: held-out.txt keeps {', '.join(sorted(drawn))} out of training")
    rng = random.Random(int(seed))
    texts = Texts(words_file, scenes, rng)
    out = Path(out)
    out.mkdir(parents=True, exist_ok=True)
    written = []
    for n in range(int(pages)):
        (out / f"page-{n}.html").write_text(page(texts, rng, written), encoding="utf-8")
        (out / f"page-{n}.scale").write_text(str(pick(SCALES, rng)))
    (out / "texts.txt").write_text("\n".join(written) + "\n", encoding="utf-8")


if __name__ == "__main__":
    main()

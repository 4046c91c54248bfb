#!/usr/bin/env python3
"""How often the names thread parts a name from its role at the dash the
window drew, on labels that headless Chromium draws in the sans-serif
typefaces of the training pages (training/names/make_pages.py), at 11 to
16 px, regular and bold, in windows of 1440 and 1920 pixels.

Half the labels read "Name – Host" (an en dash, which parts a role) and
half "Name — Guest" (an em dash, which does not): an en-dash label whose
name is not confirmed, or an em-dash label whose name is, is a dash taken
for the other, or a name misread. Every name is drawn once.

    dash_widths.py BENCH_NAMES [WORK_DIR]

BENCH_NAMES is the bench_names binary of a release build; WORK_DIR, when
given, keeps the pages and shots.
"""

import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "training" / "names"))
from make_pages import FONTS, held_out_typefaces  # noqa: E402

SCENES = Path(__file__).resolve().parents[2] / "tests" / "scenes"
FIRST = ["Anna", "Marek", "Sofia", "Jonas", "Lena", "Pedro", "Clara", "Hugo", "Mia", "Tomas", "Nora", "Felix",
         "Greta", "Oskar", "Paula", "Ruben", "Selma", "Victor", "Wanda", "Yannick", "Bruno", "Carmen", "Dario",
         "Elena", "Fabian", "Helga", "Igor", "Julia", "Karin", "Lukas"]
LAST = ["Kowalska", "Nowak", "Rossi", "Berg", "Hoffmann", "Alves", "Dumont", "Lambert", "Jensen", "Wrona",
        "Becker", "Costa", "Fischer", "Moreau", "Santos", "Vogel", "Weber", "Bauer", "Keller", "Novak", "Peters",
        "Richter", "Schmidt", "Torres", "Vidal", "Wagner", "Zimmer", "Lindqvist", "Marino", "Ferraro"]
WINDOWS = [(1440, 900), (1920, 1080)]
PER_PAGE = 60


def pages(rng):
    held_out = held_out_typefaces(SCENES)
    faces = [font for font, _ in FONTS if font not in held_out and "Serif" not in font]
    names = [f"{first} {last}" for first in FIRST for last in LAST]
    rng.shuffle(names)
    labels = []
    for face in faces:
        for size in (11, 12, 13, 14, 15, 16):
            for weight in (400, 700):
                for dash, role in (("\u2013", "Host"), ("\u2014", "Guest")):
                    labels.append((face, size, weight, names.pop(), dash, role))
    rng.shuffle(labels)
    for start in range(0, len(labels), PER_PAGE):
        yield labels[start:start + PER_PAGE]


def html(labels):
    cells = []
    for i, (face, size, weight, name, dash, role) in enumerate(labels):
        column, row = divmod(i, 20)
        cells.append(f'<div style="position:absolute;left:{20 + column * 470}px;top:{15 + row * 44}px;'
                     f"font:{weight} {size}px '{face}';color:#222\">{name} {dash} {role}</div>")
    return '<html><body style="margin:0;background:#fff">' + "".join(cells) + "</body></html>"


def shoot(page, png, width, height, home):
    subprocess.run(["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                    "--disable-background-networking", "--disable-component-update", "--disable-sync",
                    f"--user-data-dir={home}/profile", "--hide-scrollbars", f"--window-size={width},{height}",
                    f"--screenshot={png}", f"file://{page}"],
                   env=dict(os.environ, HOME=home, DBUS_SESSION_BUS_ADDRESS="disabled:"),
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)


def main():
    bench = sys.argv[1]
    keep = len(sys.argv) > 2
    work = Path(sys.argv[2]) if keep else Path(tempfile.mkdtemp(prefix="dash-widths-"))
    work.mkdir(parents=True, exist_ok=True)
    home = tempfile.mkdtemp(prefix="dash-widths-home-")
    try:
        report(bench, work, home)
    finally:
        shutil.rmtree(home, ignore_errors=True)
        if not keep:
            shutil.rmtree(work, ignore_errors=True)


def report(bench, work, home):
    tally = {(w, dash): [0, 0] for w, _ in WINDOWS for dash in ("\u2013", "\u2014")}
    for number, labels in enumerate(pages(random.Random(7))):
        page = work / f"page{number:02d}.html"
        page.write_text(html(labels), encoding="utf-8")
        for width, height in WINDOWS:
            png = work / f"page{number:02d}-{width}.png"
            shoot(page, png, width, height, home)
            # Two passes over the same window: a name seen in both is confirmed.
            out = subprocess.run([bench, "--json", "--window", str(png), str(png)], capture_output=True, text=True,
                                 check=True).stdout
            confirmed = set(json.loads(out)["confirmed"])
            for _, _, _, name, dash, _ in labels:
                tally[(width, dash)][0] += name in confirmed
                tally[(width, dash)][1] += 1
    print("window  labels with       names confirmed   dashes taken for the other or names misread")
    wrong = total = 0
    for width, _ in WINDOWS:
        for dash, what in (("\u2013", "en dash (parts)"), ("\u2014", "em dash (not)")):
            confirmed, n = tally[(width, dash)]
            bad = n - confirmed if dash == "\u2013" else confirmed
            wrong += bad
            total += n
            print(f"{width:5}   {what:16}  {confirmed:4} of {n:4}      {bad:4} = {100.0 * bad / n:5.1f} %")
    print(f"all                                          {wrong:4} of {total} = {100.0 * wrong / total:5.1f} %")


if __name__ == "__main__":
    main()

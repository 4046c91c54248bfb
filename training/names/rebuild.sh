#!/bin/bash
# Rebuilds the names model from Debian's Latin-script model by the chain of
# training runs that made src/textrecognition/model/names.traineddata, and
# the table of letter windows beside it (letters.bin):
#
#   training/names/rebuild.sh WORK_DIR [--dry-run]
#
# Each run writes its own pages with its own seed, all listed below, in
# WORK_DIR/<stage>, and the next goes on from the model it wrote; the last
# model is copied to WORK_DIR/names.traineddata and the table written to
# WORK_DIR/letters.bin, to go in place of the committed ones. The pages
# come from today's page writer, which has changed since the first runs,
# so the model is not the committed one byte for byte: bench_names, with
# it in place and then the committed one, tells whether it reads as many
# names. Its characters are those of the first stage's pages, which may
# differ from the committed model's by a few rare letters that no scene of
# tests/scenes holds.
#
# A stage whose model is already there is not run again, so an interrupted
# rebuild goes on where it stopped. --dry-run only checks every stage's
# arguments with train.sh.
#
# Needs the packages of scripts/install-deps.sh; it builds the line tool in
# build-release itself. By train.sh's measures (half an hour per 160 pages
# to render on eight cores, 25 lines a second to train on one) its 1,540
# pages and 269,000 lines take some eight hours on eight cores.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
if [ $# -lt 1 ] || [ $# -gt 2 ] || { [ $# -eq 2 ] && [ "$2" != --dry-run ]; }; then
  sed -n 's/^#   //p' "$0" >&2
  exit 2
fi
work=$(realpath -m "$1")
dry_run=()
[ "${2:-}" != --dry-run ] || dry_run=(--dry-run)

if [ ${#dry_run[@]} -eq 0 ]; then
  cmake -S "$root" -B "$root/build-release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPLINTHORA_TESTS=OFF >/dev/null
  cmake --build "$root/build-release" --target names_training_lines >/dev/null
fi

# stage NAME [train.sh arguments, WORK_DIR left out]: trains in WORK_DIR/NAME.
# $last is the model the previous stage wrote.
last=
stage() {
  local name=$1
  shift
  local dir=$work/$name
  if [ ${#dry_run[@]} -ne 0 ] || [ ! -s "$dir/names.traineddata" ]; then
    if [ -n "$last" ]; then
      "$here/train.sh" "${dry_run[@]}" --from "$last" "$dir" "$@"
    else
      "$here/train.sh" "${dry_run[@]}" "$dir" "$@"
    fi
  fi
  last=$dir/names.traineddata
}

# The network of the Latin model, taking lines 36 rows high, on 160 pages
# of seed 7 (train.sh's own): 41,000 lines at 0.0005, then 45,000 at 0.0001
# (commit 90fc07e).
stage 1-latin 160 41000 45000
# Commit 993cc1b went on in two runs made before train.sh had its --from
# road, on pages of the new page writer: 30,000 lines, then 9,000 more
# after Romanian capitals were added to the writer (today's writer always
# draws them). The history gives their lines but not their pages or seeds:
# these are train.sh's usual 160 pages and two new seeds. The second run's
# rate, 0.0001, is the one its model records; the first's is --from's own.
stage 2-new-writer 160 11 30000 0.0002
stage 3-romanian-capitals 160 13 9000 0.0001
# Commit 91c4f78: 240 new pages of seed 23, 30,000 lines at 0.0002.
stage 4-further 240 23 30000 0.0002
# Fifteen more interface typefaces in four weights, icons beside labels,
# roles after every common separator, the typographic apostrophe, status
# lines under names and pages scaled as the capture scales a 1x window:
# 220 pages of seed 31, 19,100 lines at 0.0002. The dashes, the bar and ’
# become outputs of their own here.
stage 5-typefaces 220 31 19100 0.0002
# Icons from a little smaller than the text to a third larger, turned,
# mirrored and in made-up shapes, and more often after a label: 160 pages
# of seed 37, 22,800 lines at 0.0001.
stage 6-icons 160 37 22800 0.0001
# Two more runs on new pages of the same writer: 120 pages of seed 41 and
# 160 of seed 43, 24,000 lines at 0.0001 each.
stage 7-more 120 41 24000 0.0001
stage 8-more 160 43 24000 0.0001
# Three in ten name words drawn letter first instead of a fifth, so that
# the rare marked letters come more often: 160 pages of seed 47, 24,000
# lines at 0.0001.
stage 9-letters 160 47 24000 0.0001
# Pages drawn at 1x doubled, as the capture doubles a 1280- or 1440-pixel
# window, and those at 1.25 and 1.5 scaled to 2880 pixels: 200 pages of
# seed 61, 24,000 lines at 0.0001.
stage 10-capture-scales 200 61 24000 0.0001

if [ ${#dry_run[@]} -eq 0 ]; then
  cp "$last" "$work/names.traineddata"
  echo "rebuild.sh: wrote $work/names.traineddata"
  # The letter windows the recogniser weighs close readings with, from the
  # word list train.sh took out of the Latin model: the same bytes as the
  # committed table for the same Debian package and scenes.
  python3 "$here/letter_windows.py" "$(dirname "$last")/words.txt" "$root/tests/scenes" "$work/letters.bin"
  echo "rebuild.sh: wrote $work/letters.bin"
fi

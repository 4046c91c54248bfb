#!/bin/bash
# Trains the text model the recogniser reads meeting windows with, on
# lines Chromium renders in the styles of meeting windows:
#
#   training/names/train.sh [--dry-run] WORK_DIR [PAGES] [ITERATIONS] [SLOW_ITERATIONS]
#   training/names/train.sh [--dry-run] --from MODEL WORK_DIR PAGES SEED ITERATIONS [RATE]
#
# The first trains from Debian's Latin-script model. The second goes on
# training MODEL (a traineddata this script wrote, as the one in
# src/textrecognition/model/) on PAGES new pages, written with SEED: its
# characters stay the network's outputs, and every other character of the
# new pages becomes one more. --dry-run checks the arguments, says what would be trained and
# stops, so that a chain of runs (rebuild.sh) can be checked in seconds.
#
# Needs a release build in build-release (for names_training_lines) and the
# packages of scripts/install-deps.sh. Rendering the pages and writing the
# features of their lines take some half an hour per 160 pages on eight
# cores; lstmtraining goes through some 25 lines a second on one core.
# Writes WORK_DIR/names.traineddata; copy it to src/textrecognition/model/.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
usage() {
  sed -n 's/^#   //p' "$0" >&2
  exit 2
}
# number NAME VALUE: a whole number, or with RATE a decimal one.
number() {
  local pattern='^[0-9]+$'
  [ "$1" != RATE ] || pattern='^[0-9]*\.?[0-9]+$'
  [[ $2 =~ $pattern ]] || {
    echo "train.sh: $1 must be a number, not '$2'" >&2
    exit 2
  }
}
dry_run=
if [ "${1:-}" = --dry-run ]; then
  dry_run=1
  shift
fi
start=
if [ "${1:-}" = --from ]; then
  if [ $# -lt 6 ] || [ $# -gt 7 ]; then usage; fi
  # A dry run of a chain names models that earlier runs have yet to write.
  if [ -n "$dry_run" ]; then start=$(realpath -m "$2"); else start=$(realpath "$2"); fi
  work=$(realpath -m "$3")
  pages=$4 seed=$5 iterations=$6 rate=${7:-0.0002}
  number RATE "$rate"
else
  if [ $# -lt 1 ] || [ $# -gt 4 ]; then usage; fi
  work=$(realpath -m "$1")
  pages=${2:-160} seed=7
  iterations=${3:-41000} rate=0.0005
  slow_iterations=${4:-45000} slow_rate=0.0001
  number SLOW_ITERATIONS "$slow_iterations"
fi
number PAGES "$pages"
number SEED "$seed"
number ITERATIONS "$iterations"
if [ -n "$dry_run" ]; then
  if [ -n "$start" ]; then
    echo "train.sh: would go on from $start in $work: $pages pages of seed $seed, $iterations lines at $rate"
  else
    echo "train.sh: would train from Latin in $work: $pages pages of seed $seed, $iterations lines at $rate" \
      "and $slow_iterations at $slow_rate"
  fi
  exit 0
fi
jobs=$(nproc)
tool=$root/build-release/training/names/names_training_lines
tessdata=/usr/share/tesseract-ocr/5/tessdata
mkdir -p "$work"

# Names and words come from the word list of Debian's Latin-script model.
# Tesseract writes a line's features only with some model loaded: the same
# one, without that word list, starts in a tenth of a second.
if [ ! -s "$work/words.txt" ]; then
  mkdir -p "$work/latin"
  combine_tessdata -u "$tessdata/Latin.traineddata" "$work/latin/Latin." >/dev/null
  dawg2wordlist "$work/latin/Latin.lstm-unicharset" "$work/latin/Latin.lstm-word-dawg" "$work/words.txt" \
    >/dev/null 2>&1
  rm "$work/latin/Latin.lstm-word-dawg"
  combine_tessdata "$work/latin/Latin." >/dev/null
  ln -sfn "$tessdata/configs" "$work/latin/configs"
fi

if [ ! -d "$work/lines" ]; then
  python3 "$here/make_pages.py" "$work/words.txt" "$root/tests/scenes" "$work/pages" "$pages" "$seed"
  mkdir -p "$work/lines.part"
  ls "$work"/pages/*.html | xargs -P "$jobs" -I{} "$here/render.sh" {} "$tool" "$work/lines.part"
  mv "$work/lines.part" "$work/lines"
fi

# Tesseract's own line features, one file per line.
find "$work/lines" -name '*.pgm' | sed 's/\.pgm$//' | xargs -P "$jobs" -I{} sh -c \
  '[ -s {}.lstmf ] || tesseract {}.pgm {} --psm 7 -l Latin --tessdata-dir "$0" lstm.train >/dev/null 2>&1' \
  "$work/latin"

# One line in fifty is kept out of training to watch the error rate on.
find "$work/lines" -name '*.lstmf' | sort | awk -v t="$work/train.list" -v e="$work/eval.list" \
  'NR % 50 == 0 { print > e; next } { print > t }'

mkdir -p "$work/out"
: >"$work/training.log"
# stage NAME FROM RATE ITERATIONS [lstmtraining options]
stage() {
  local name=$1 from=$2 rate=$3 count=$4
  shift 4
  local status=0
  OMP_THREAD_LIMIT=1 lstmtraining --traineddata "$outputs" \
    --continue_from "$from" --learning_rate "$rate" --model_output "$work/out/$name" \
    --train_listfile "$work/train.list" --eval_listfile "$work/eval.list" \
    --max_iterations "$count" --debug_interval 0 "$@" >>"$work/training.log" 2>&1 || status=$?
  # lstmtraining has been seen to crash on its way out after its last
  # checkpoint was written; the run itself is whole then, and an hour of
  # pages and training is not thrown away for it.
  if [ "$status" -ne 0 ]; then
    if [ -s "$work/out/${name}_checkpoint" ] && grep -v '^$' "$work/training.log" | tail -1 | grep -q '^Finished!'; then
      echo "train.sh: lstmtraining ended with status $status after finishing; its last checkpoint is kept" >&2
    else
      echo "train.sh: lstmtraining failed with status $status; see $work/training.log" >&2
      exit "$status"
    fi
  fi
}

# The network's outputs as one traineddata: a character set of its own
# (WORK_DIR/unicharset) with no word lists, which lstmtraining is given as
# what the network writes.
starter_outputs() {
  mkdir -p "$work/langdata" "$work/starter"
  echo "# Latin script: no radicals" >"$work/langdata/radical-stroke.txt"
  combine_lang_model --input_unicharset "$work/unicharset" --script_dir "$work/langdata" \
    --output_dir "$work/starter" --lang names --pass_through_recoder >/dev/null 2>&1
  outputs=$work/starter/names/names.traineddata
}

if [ -n "$start" ]; then
  # The model's network as floats, the form lstmtraining goes on from.
  mkdir -p "$work/start"
  combine_tessdata -e "$start" "$work/start/start.lstm" >/dev/null
  python3 "$here/int_to_float.py" "$work/start/start.lstm" "$work/start/start-float.lstm"
  # Characters of the new pages that MODEL cannot write become outputs of
  # their own: lstmtraining maps the old outputs onto the larger set and
  # learns the new ones from their lines.
  combine_tessdata -u "$start" "$work/start/start." >/dev/null
  unicharset_extractor --output_unicharset "$work/pages.unicharset" --norm_mode 1 "$work/pages/texts.txt" \
    >/dev/null 2>&1
  merge_unicharsets "$work/start/start.lstm-unicharset" "$work/pages.unicharset" "$work/unicharset" >/dev/null 2>&1
  if [ "$(head -1 "$work/unicharset")" = "$(head -1 "$work/start/start.lstm-unicharset")" ]; then
    outputs=$start
    remap=()
  else
    starter_outputs
    remap=(--old_traineddata "$start")
  fi
  # Without --reset_learning_rate the network would go on at the rate MODEL
  # was last trained at, whatever RATE says, remapped or not.
  stage more "$work/start/start-float.lstm" "$rate" "$iterations" "${remap[@]}" --reset_learning_rate
  last=$work/out/more_checkpoint
else
  # The characters of every text, each one output of the network.
  unicharset_extractor --output_unicharset "$work/unicharset" --norm_mode 1 "$work/pages/texts.txt" >/dev/null 2>&1
  starter_outputs

  # The network starts from Debian's Latin-script model, as floats, and
  # learns the lines of meeting windows from there: its convolution and
  # LSTMs already know the script, where a network trained from nothing
  # still reads one character in sixteen wrong after some 50,000 lines. It
  # takes lines 36 rows high, as prepare_line gives them, instead of the
  # script model's 48: a quarter fewer columns to read, for the same names.
  combine_tessdata -e "$work/latin/Latin.traineddata" "$work/latin/Latin.lstm" >/dev/null
  python3 "$here/int_to_float.py" "$work/latin/Latin.lstm" "$work/latin/Latin-float.lstm" 36
  stage fast "$work/latin/Latin-float.lstm" "$rate" "$iterations" \
    --old_traineddata "$work/latin/Latin.traineddata"
  # Then more slowly, to settle.
  stage slow "$work/out/fast_checkpoint" "$slow_rate" "$slow_iterations" --reset_learning_rate
  last=$work/out/slow_checkpoint
fi
lstmtraining --stop_training --convert_to_int --continue_from "$last" --traineddata "$outputs" \
  --model_output "$work/names.traineddata"

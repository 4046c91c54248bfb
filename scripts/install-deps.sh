#!/usr/bin/env bash
# Installs what the build, the tests and the benchmarks need on Debian 12.
# Idempotent: asks apt-get only for packages that are missing and runs
# npm ci only where node_modules is missing or older than its lock file.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  # toolchain and test frameworks
  g++ cmake ninja-build make pkg-config libgtest-dev libgmock-dev libbenchmark-dev
  # libFuzzer targets and their runtime
  clang libclang-rt-14-dev
  # formatting check
  clang-format
  # libraries
  libasio-dev libcurl4-openssl-dev nlohmann-json3-dev libicu-dev
  # platform bindings: audio, windows and frames, text recognition, desktop shell
  libpulse-dev libx11-dev libxcomposite-dev libxdamage-dev
  libtesseract-dev libleptonica-dev libopencv-imgproc-dev
  # what training/names/train.sh trains the names model from: the Latin-script
  # model, Tesseract's training tools, and Python for its page writer
  tesseract-ocr-script-latn tesseract-ocr python3
  # what bench_names times the recogniser against: plain Tesseract's command line with its English model
  tesseract-ocr-eng
  libgtk-3-dev libwebkit2gtk-4.1-dev
  # benchmark-only comparison
  libspeexdsp-dev
  # test servers and tools
  sox pulseaudio pulseaudio-utils espeak-ng xvfb openbox xdotool imagemagick x11-utils
  # the fonts of the rendered meeting scenes that the names tests and benchmark
  # read, and the interface typefaces the names model is trained on
  fonts-dejavu-core fonts-liberation fonts-open-sans fonts-roboto-unhinted fonts-lato fonts-noto-core
  fonts-inter fonts-cantarell fonts-croscore fonts-crosextra-carlito fonts-freefont-ttf fonts-urw-base35
  fonts-clear-sans fonts-cabin fonts-karla fonts-manrope fonts-oxygen
  chromium
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# The tus test server needs Node >= 20.19; the machine image brings it. Fall
# back to Debian's packages only where there is no node at all.
if ! command -v node >/dev/null 2>&1; then missing+=(nodejs); fi
if ! command -v npm >/dev/null 2>&1; then missing+=(npm); fi

if ((${#missing[@]})); then
  echo "install-deps: installing ${missing[*]}"
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm packages of the test peers and of the browser tests, pinned by their lock files.
for dir in tests/peers tests/browser; do
  if [ -f "$dir/package-lock.json" ]; then
    if [ ! -d "$dir/node_modules" ] || [ "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]; then
      echo "install-deps: npm ci in $dir"
      (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
    fi
  fi
done

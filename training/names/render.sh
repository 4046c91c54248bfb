#!/bin/bash
# Shoots one training page with headless Chromium at its device scale, dumps
# its text boxes, and cuts it into training lines, after scaling the shot as
# the capture scales a window when the page asks for it:
#   render.sh PAGE.html LINES_TOOL OUT_DIR
set -euo pipefail
page=$1 tool=$2 out=$3
base=${page%.html}
name=$(basename "$base")
read -r scale resample <"$base.scale" || true
resample=${resample:-1}
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
chrome() {
  env HOME="$home" DBUS_SESSION_BUS_ADDRESS=disabled: chromium --headless --no-sandbox --disable-gpu \
    --disable-quic --no-first-run --disable-background-networking --disable-component-update --disable-sync \
    --user-data-dir="$home/profile" --hide-scrollbars --window-size=1440,3600 "$@" 2>/dev/null
}
chrome --force-device-scale-factor="$scale" --screenshot="$base.png" "file://$page" >/dev/null
chrome --dump-dom "file://$page" >"$base.dom"
python3 - "$base.dom" "$base.tsv" <<'EOF'
import html, re, sys
dom = open(sys.argv[1], encoding="utf-8").read()
found = re.search(r'<pre id="labels"[^>]*>(.*?)</pre>', dom, re.S)
open(sys.argv[2], "w", encoding="utf-8").write(html.unescape(found.group(1)) + "\n" if found else "")
EOF
"$tool" "$base.png" "$base.tsv" "$scale" "$out/$name" "$resample" >/dev/null
rm -f "$base.dom"

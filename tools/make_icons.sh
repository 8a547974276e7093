#!/usr/bin/env bash
# Draws the page's PNG icons from scripts/icon.svg with headless Chromium (the SVG is the one to
# edit; the PNGs are committed, so nothing is drawn at build time). Writes into scripts/:
#   icon-192.png, icon-512.png   the rounded icon, for the manifest ("any")
#   icon-maskable-512.png        the star on a full square, inside the safe zone ("maskable")
#   icon-180.png                 the full square, for iOS's home screen (apple-touch-icon)
# Usage: tools/make_icons.sh
set -euo pipefail
cd "$(dirname "$0")/.."
chromium=${CHROMIUM:-$(command -v chromium)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
star=$(sed -n 's/.*\(<path[^>]*>\).*/\1/p' scripts/icon.svg)
sandbox=()
[[ $(id -u) -eq 0 ]] && sandbox=(--no-sandbox)

box='viewBox="0 0 64 64"'
draw() { # size, svg, out
  printf '<!DOCTYPE html><style>html,body{margin:0;background:transparent}svg{display:block}</style>%s' \
    "${2/"$box"/"$box width=\"$1\" height=\"$1\""}" >"$work/icon.html"
  "$chromium" --headless "${sandbox[@]}" --disable-gpu --hide-scrollbars --default-background-color=00000000 \
    --force-device-scale-factor=1 --window-size="$1,$1" --screenshot="$3" "file://$work/icon.html" >/dev/null 2>&1
  echo "wrote $3"
}

rounded=$(cat scripts/icon.svg)
square="<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 64 64\"><rect width=\"64\" height=\"64\" fill=\"#4f46e5\"/>$star</svg>"
maskable="<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 64 64\"><rect width=\"64\" height=\"64\" fill=\"#4f46e5\"/><g transform=\"translate(32 32) scale(0.72) translate(-32 -31)\">$star</g></svg>"
draw 192 "$rounded" scripts/icon-192.png
draw 512 "$rounded" scripts/icon-512.png
draw 512 "$maskable" scripts/icon-maskable-512.png
draw 180 "$square" scripts/icon-180.png

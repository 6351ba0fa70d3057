#!/usr/bin/env bash
# Captures dialog_1920x1080.png: the GTK widget factory filling the left monitor of the test
# desktop. Run it from the repository root as: scripts/with-desktop tests/data/ocr/capture_dialog.sh
set -euo pipefail
out=$(dirname "$0")/dialog_1920x1080.png
GTK_THEME=Adwaita gtk3-widget-factory &
app=$!
trap 'kill $app 2>/dev/null || true; wait $app 2>/dev/null || true' EXIT
for _ in $(seq 1 100); do
    win=$(xdotool search --sync --onlyvisible --pid "$app" 2>/dev/null | head -1) && [[ -n "$win" ]] && break
    sleep 0.1
done
xdotool windowmove "$win" 0 0 windowsize "$win" 1920 1080
sleep 2
/usr/bin/python3 -c "
import os, sys
from PIL import ImageGrab
ImageGrab.grab(bbox=(0, 0, 1920, 1080), xdisplay=os.environ['DISPLAY']).convert('RGB').save(sys.argv[1])
" "$out"
echo "wrote $out"

#!/usr/bin/env bash
# Renders docs/main-window.png from the real program: a release build of
# varnis4 runs on the demo pool on a private X server (xvfb-run), with a
# temporary home so that no settings of the user are read or written; once
# its main window is shown and painted, varnis_window_shot saves it and asks
# it to close. Another configured build tree may be named:
#   scripts/main-window-screenshot.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/release}"
if [ "$build" = build/release ]; then make build-release; fi
cmake --build "$build" -j "$(nproc)" --target varnis4 varnis_window_shot varnis_demo_pool_data
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/runtime" && chmod 700 "$home/runtime"
# The info CD's folder is set, so the first start asks nothing.
mkdir -p "$home/.local/share/Ortelan/Varnis4"
printf '[OPTIONEN]\r\nHBGINFOPATH=%s/\r\n' "$(cd "$build/demo-pool" && pwd)" \
  > "$home/.local/share/Ortelan/Varnis4/Varnis4.INI"
HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/runtime" XDG_DOCUMENTS_DIR="$home/Documents" \
TMPDIR="$home" QT_QPA_PLATFORM=xcb BUILD="$build" \
  xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
    scripts/run-varnis.sh "$BUILD" &
    program=$!
    "$BUILD"/platform/testing/varnis_window_shot "Varnis 4.0" docs/main-window.png 6000 180000
    wait $program'
echo "written: docs/main-window.png"

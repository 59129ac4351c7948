#!/usr/bin/env bash
# Renders the demo form of the visual components offscreen into
# build/controls-demo.png.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARNIS_BUILD_TESTS=OFF
cmake --build build/release -j "$(nproc)" --target varnis_controls_demo
QT_QPA_PLATFORM=offscreen QT_QPA_FONTDIR=/usr/share/fonts/truetype/dejavu \
  build/release/controls/varnis_controls_demo build/controls-demo.png
echo "written: build/controls-demo.png"

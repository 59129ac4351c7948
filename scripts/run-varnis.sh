#!/usr/bin/env bash
# Starts Varnis4 of a build on a data folder (the folder that holds Data/
# and SysData/; the build's demo pool when none is given):
#   scripts/run-varnis.sh BUILD_DIR [DATA_FOLDER]
# The data folder is the variable GlobalData of the SET file beside the
# program (BUILD_DIR/app/Varnis4.set), which is written here; the program
# takes the SET file beside it before any other.
set -euo pipefail
build="${1:?usage: scripts/run-varnis.sh BUILD_DIR [DATA_FOLDER]}"
data="${2:-$build/demo-pool}"
if [ ! -d "$data/Data" ]; then
  echo "no data folder: $data (it must hold Data/ and SysData/)" >&2
  exit 1
fi
data="$(cd "$data" && pwd)"
printf 'GlobalData #@# %s\r\n' "$data" > "$build/app/Varnis4.set"
exec "$build/app/varnis4"

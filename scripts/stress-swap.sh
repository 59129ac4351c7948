#!/usr/bin/env bash
# The long run of the table-swap tests: a process killed at random moments
# of repeated optimises and alterations, and processes that only open the
# table while another optimises it. After every kill the next open must
# find the table whole, with no working or set-aside files left. The test
# command runs a short one. Not part of the test command.
#
#   scripts/stress-swap.sh [rounds]
#
# rounds   kills, and optimises against the openers (default 400)
# VARNIS_STRESS_BUILD  build tree (default build/asan, the sanitizer build)
#
# Ends after at most VARNIS_STRESS_TIMEOUT seconds (default 1800).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VARNIS_STRESS_BUILD:-$root/build/asan}"

bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVARNIS_SANITIZE=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target korvex_core_tests

export KORVEX_SWAP_ROUNDS="${1:-400}"
echo "swap stress: $KORVEX_SWAP_ROUNDS rounds"
timeout "${VARNIS_STRESS_TIMEOUT:-1800}" "$build/engine/core/korvex_core_tests" \
  --gtest_filter='TableSwap.*'

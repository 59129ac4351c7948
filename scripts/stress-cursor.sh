#!/usr/bin/env bash
# The long run of the cursor's multi-process stress test: several writer
# processes append, change and delete records of one table at the same
# time; the table must end as the log of acknowledged writes says (no lost
# update) and verify clean. The test command runs a short one. Not part of
# the test command.
#
#   scripts/stress-cursor.sh [rounds] [writers] [seed]
#
# rounds   rounds of one operation per writer (default 3000)
# writers  writer processes (default 6)
# seed     of the random operations (default: the time)
# VARNIS_STRESS_BUILD  build tree (default build/asan, the sanitizer build)
#
# Ends after at most VARNIS_STRESS_TIMEOUT seconds (default 1800).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VARNIS_STRESS_BUILD:-$root/build/asan}"

bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVARNIS_SANITIZE=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target korvex_core_tests

export KORVEX_STRESS_ROUNDS="${1:-3000}"
export KORVEX_STRESS_WRITERS="${2:-6}"
export KORVEX_STRESS_SEED="${3:-$(date +%s)}"
echo "stress: $KORVEX_STRESS_ROUNDS rounds, $KORVEX_STRESS_WRITERS writers, seed $KORVEX_STRESS_SEED"
timeout "${VARNIS_STRESS_TIMEOUT:-1800}" "$build/engine/core/korvex_core_tests" \
  --gtest_filter='CursorStress.*'

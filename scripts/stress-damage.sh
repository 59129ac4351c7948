#!/usr/bin/env bash
# The long run of the seeded damage test of whole tables: bits, bytes and
# 32-bit words of the data, index and BLOB files of three tables (plain
# memos, compressed memos, encrypted) are damaged, and each table is
# verified, read, repaired, verified again and read again under the address
# and undefined-behaviour sanitizers. Every case must end found and
# repaired, harmless, or in a clean engine error, never in a stopped
# process. The test command runs a short one. Not part of the test command.
#
#   scripts/stress-damage.sh [cases] [seed]
#
# cases  damages per table and file (default 120: 1080 cases)
# seed   of the damages (default: the time)
# KORVEX_DAMAGE_ONLY=n  runs case n of the seed alone (its log shows what it
#        found)
# VARNIS_STRESS_BUILD  build tree (default build/asan, the sanitizer build)
#
# Each case is named on standard error before it runs, so a stop shows which
# one it was; the counts of the end states close the run. Ends after at most
# VARNIS_STRESS_TIMEOUT seconds (default 3600).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VARNIS_STRESS_BUILD:-$root/build/asan}"

bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVARNIS_SANITIZE=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target korvex_core_tests

export KORVEX_DAMAGE_CASES="${1:-120}"
export KORVEX_DAMAGE_SEED="${2:-$(date +%s)}"
echo "damage: $KORVEX_DAMAGE_CASES cases per table and file, seed $KORVEX_DAMAGE_SEED"
timeout "${VARNIS_STRESS_TIMEOUT:-3600}" "$build/engine/core/korvex_core_tests" \
  --gtest_filter='DamagedTables.*'

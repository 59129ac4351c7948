#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer in a build tree of their
# own and runs one of them for a while. Not part of the test command.
#
#   scripts/fuzz.sh [seconds] [target]
#
# seconds  how long to fuzz (default 60)
# target   fuzz target (default exp_deserialize_fuzz): exp_deserialize_fuzz,
#          exp_parser_fuzz (engine/expr), sql_statement_fuzz (engine/sql),
#          remote_message_fuzz, remote_reply_fuzz (engine/core),
#          exchange_stream_fuzz (app: the exchange records' stream reader)
# VARNIS_FUZZ_BUILD  build tree (default build/fuzz); the corpus lives in
#                    its corpus/<target> folder, findings in findings/<target>.
#
# Installs what it needs first (clang and libFuzzer among them).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-60}"
target="${2:-exp_deserialize_fuzz}"
build="${VARNIS_FUZZ_BUILD:-$root/build/fuzz}"

bash "$root/scripts/install-deps.sh" --fuzz

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DVARNIS_SANITIZE=ON -DVARNIS_FUZZ=ON -DVARNIS_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j4 --target "$target"

corpus="$build/corpus/$target"
findings="$build/findings/$target"
mkdir -p "$corpus" "$findings"

# One valid record as a seed: an integer constant 42 with no operands.
if [ "$target" = exp_deserialize_fuzz ] && [ -z "$(ls -A "$corpus")" ]; then
  item() { printf "$1"; }
  {
    item '\x00\x00\x00\x00'                                   # text
    item '\x01\x00\x00\x00\x06'                               # kind
    item '\x01\x00\x00\x00\x00'                               # code
    item '\x01\x00\x00\x00\x00'                               # optimisation level
    item '\x00\x00\x00\x00'                                   # name
    item '\x02\x00\x00\x00\x00\x00'                           # field number
    item '\x04\x00\x00\x00\x04\x00\x00\x00'                   # size
    item '\x04\x00\x00\x00\x2a\x00\x00\x00'                   # value
    item '\x01\x00\x00\x00\x00'                               # NULL flag
    item '\x04\x00\x00\x00\x00\x00\x00\x00'                   # prefix length
    item '\x01\x00\x00\x00\x00'                               # case flag
    item '\x01\x00\x00\x00\x00'                               # reserved
    item '\x01\x00\x00\x00\x06'                               # type
    item '\x01\x00\x00\x00\x00'                               # subtype
    item '\x01\x00\x00\x00\x00'                               # scale
    item '\x04\x00\x00\x00\x00\x00\x00\x00'                   # left offset
    item '\x04\x00\x00\x00\x00\x00\x00\x00'                   # right offset
    item '\x04\x00\x00\x00\x00\x00\x00\x00'                   # argument count
    item '\x04\x00\x00\x00\x00\x00\x00\x00'                   # arguments offset
  } >"$corpus/seed-constant"
fi

# Statements of every kind as seeds of the statement parser.
if [ "$target" = sql_statement_fuzz ] && [ -z "$(ls -A "$corpus")" ]; then
  n=0
  while IFS= read -r statement; do
    n=$((n + 1))
    printf '%s' "$statement" >"$corpus/seed-$n"
  done <<'SEEDS'
SELECT DISTINCT t.a, COUNT(*), SUM(b) s, a + 1 FROM t x LEFT JOIN u ON x.k = u.k WHERE a IN (SELECT c FROM v) AND b LIKE 'a%' GROUP BY a HAVING COUNT(a) > 1 ORDER BY 1 DESC NOCASE TOP 5 LOCALE CODE 1031
SELECT a INTO x FROM t UNION ALL (SELECT b FROM u) EXCEPT SELECT c FROM v ORDER BY 1 ENCRYPTED WITH 'p' NOJOINOPTIMIZE
SELECT @@IDENTITY
INSERT INTO t (a, b) SELECT x, ? FROM u COMMIT INTERVAL 10 FLUSH
UPDATE t x SET a = ? FROM t x JOIN u ON x.k = u.k WHERE b = 1 COMMIT FLUSH JOINOPTIMIZECOSTS
DELETE FROM t WHERE a IN (SELECT b FROM u WHERE c LIKE 'x%')
CREATE TABLE IF NOT EXISTS "t" (a INTEGER NOT NULL DEFAULT 5, b VARCHAR(20) UNIQUE, c MEMO, PRIMARY KEY (a) TEXT INDEX (c) STOP WORDS 'a b' INDEX PAGE SIZE 8192 USER MAJOR VERSION 2)
ALTER TABLE t ADD c INTEGER AT 1, REDEFINE d e CHAR(5) NOT NULL, DROP f, DROP PRIMARY KEY NOBACKUP
CREATE UNIQUE NOCASE INDEX i ON t (a DESC, b) COMPRESS FULL NOKEYSTATS
EXPORT TABLE t EXCLUSIVE TO [out.txt] DELIMITER ';' WITH HEADERS COLUMNS (a, b) DATE 'dd.mm.yyyy' DECIMAL ','
OPTIMIZE TABLE IF EXISTS t ON i NOBACKUP
RENAME TABLE a TO b
DROP INDEX t.i
START TRANSACTION WITH a, b
COMMIT WORK FLUSH
SEEDS
fi

# One plain message with one item "ab", behind the option byte 1 (the
# target puts the signature digest in front): total length 40, compression
# byte 0, code 0, payload length 6, then seven bytes of padding.
if [ "$target" = remote_message_fuzz ] && [ -z "$(ls -A "$corpus")" ]; then
  printf '\x01\x28\x00\x00\x00\x00\x00\x00\x06\x00\x00\x00\x02\x00\x00\x00ab' >"$corpus/seed-plain"
  printf '\x00\x00\x00\x00\x00\x00\x00' >>"$corpus/seed-plain"
fi

# Records of the planning-program exchange: a hazard record with one text
# and a project with an address list, each behind its record byte.
if [ "$target" = exchange_stream_fuzz ] && [ -z "$(ls -A "$corpus")" ]; then
  printf '\x00TPF0\x10TOT_SiGeExchange\x00\x06Gefahr\x06\x07Absturz\x00\x00' >"$corpus/seed-sige"
  printf '\x03TPF0\x17TOT_ProjectDataExchange\x00\x08AdrOwner\x06\x0b1;"A B";x y' >"$corpus/seed-project"
  printf '\x11Addresses.Strings\x01\x06\x08AdrOwner\x00\x00\x00' >>"$corpus/seed-project"
fi

# Each target is built in the folder of the code it fuzzes.
binary=$(find "$build/engine" "$build/app" -type f -name "$target" -perm -u+x 2>/dev/null | head -n 1)
[ -n "$binary" ] || { echo "fuzz target $target not found under $build/engine or $build/app" >&2; exit 1; }

cd "$findings"
"$binary" -max_total_time="$seconds" -max_len=65536 "$corpus"

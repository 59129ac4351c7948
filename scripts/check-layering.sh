#!/usr/bin/env bash
# Checks the include graph against the order of the folders ("rooms"):
#
#   platform/core < platform/ui < base < controls < app, help, service
#   platform/core < engine/support < engine/expr < engine/core < engine/sql
#                 < engine/components < engine/server
#   engine/bench (the benchmark program) uses engine/sql and below
#   purgent uses base and platform only
#
# A file may include headers of its own room and of the rooms below it; the
# top rooms app, help and service use each other and every engine room but
# the server. Qt may be included only by platform/ui, platform/testing, base,
# controls, app, help, service and purgent: platform/core and the engine are
# Qt-free. A room's private headers (its src/ folder) are its own. A file in
# a tests/ folder may also include platform/testing. Includes that climb
# with "../" are refused, as they hide which room they reach.
#
# Usage: check-layering.sh [SOURCE_ROOT]   (default: the repository)
# Prints one line per offending include and exits 1 when there is any.
set -euo pipefail

root=${1:-"$(cd "$(dirname "$0")/.." && pwd)"}
cd "$root"

files=$(find . \( -path ./build -o -path ./.git \) -prune -o -type f \
          \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.cc' -o -name '*.in' \) -print |
        sed 's|^\./||' | sort)
[ -n "$files" ] || exit 0

# grep prints "file:line:text"; files without includes print nothing.
printf '%s\n' "$files" | tr '\n' '\0' |
  xargs -0 grep -HnE '^[[:space:]]*#[[:space:]]*include' /dev/null |
  awk '
function room_of(path,    parts, n) {
  n = split(path, parts, "/")
  if (n >= 2 && (parts[1] == "platform" || parts[1] == "engine")) return parts[1] "/" parts[2]
  return parts[1]
}
function allows(room, target,    list, n, i) {
  n = split(uses[room], list, " ")
  for (i = 1; i <= n; i++) if (list[i] == target) return 1
  return 0
}
BEGIN {
  uses["platform/core"] = "platform/core"
  uses["platform/ui"] = "platform/core platform/ui"
  uses["platform/testing"] = "platform/core platform/ui platform/testing"
  uses["base"] = "platform/core platform/ui base"
  uses["controls"] = "platform/core platform/ui base controls"
  top = "platform/core platform/ui base controls engine/support engine/expr engine/core engine/sql engine/components app help service"
  uses["app"] = top; uses["help"] = top; uses["service"] = top
  uses["purgent"] = "platform/core platform/ui base purgent"
  uses["engine/support"] = "platform/core engine/support"
  uses["engine/expr"] = uses["engine/support"] " engine/expr"
  uses["engine/core"] = uses["engine/expr"] " engine/core"
  uses["engine/sql"] = uses["engine/core"] " engine/sql"
  uses["engine/components"] = uses["engine/sql"] " engine/components"
  uses["engine/server"] = uses["engine/components"] " engine/server"
  uses["engine/bench"] = uses["engine/sql"] " engine/bench"
  split("platform/ui platform/testing base controls app help service purgent", q, " ")
  for (i in q) qt[q[i]] = 1
  bad = 0
}
{
  file = $0; sub(/:.*/, "", file)
  rest = substr($0, length(file) + 2)
  line = rest; sub(/:.*/, "", line)
  text = substr(rest, length(line) + 2)
  room = room_of(file)
  if (!(room in uses)) next
  if (!match(text, /[<"][^>"]*[>"]/)) next
  target = substr(text, RSTART + 1, RLENGTH - 2)
  why = ""
  if (index(target, "../") > 0) {
    why = "climbs out with ../"
  } else if (target ~ /^Qt[A-Za-z]*\// || target ~ /^Q[A-Za-z0-9]+$/ || target ~ /^q[a-z0-9_]+\.h$/) {
    if (!(room in qt)) why = room " is Qt-free"
  } else {
    troom = room_of(target)
    if (troom in uses) {
      inTests = (file ~ /(^|\/)tests\//)
      if (!allows(room, troom) && !(inTests && troom == "platform/testing"))
        why = room " may not use " troom
      else if (troom != room && target ~ /\/src\//)
        why = "private header of " troom
    }
  }
  if (why != "") {
    printf "%s:%s: includes %s (%s)\n", file, line, target, why
    bad = 1
  }
}
END { exit bad }
'

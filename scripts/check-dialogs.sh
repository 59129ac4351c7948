#!/usr/bin/env bash
# Checks the dialog rule: the program asks the user in a standard box only
# through the message-box facade (base/message_boxes.h), which shows every
# box under the modal rule of base/dialogs.h. Code anywhere else that names
# Qt's own message or input boxes (QMessageBox, QInputDialog, QErrorMessage:
# an include, a type, a static call) is refused. Comments and string
# literals do not count.
#
# Usage: check-dialogs.sh [SOURCE_ROOT]   (default: the repository)
# Prints one line per offending use and exits 1 when there is any.
set -euo pipefail

root=${1:-"$(cd "$(dirname "$0")/.." && pwd)"}
cd "$root"

# The facade itself.
allowed=$'base/message_boxes.h\nbase/src/message_boxes.cpp'
pattern='QMessageBox|QInputDialog|QErrorMessage'

# Only files that name one of the classes at all are read closely.
candidates=$(find . \( -path ./build -o -path ./.git \) -prune -o -type f \
               \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.cc' -o -name '*.in' \) -print |
             sed 's|^\./||' | sort | tr '\n' '\0' |
             xargs -0 grep -lE "$pattern" /dev/null || true)
candidates=$(printf '%s\n' "$candidates" | grep -vxF "$allowed" | sed '/^$/d' || true)
[ -n "$candidates" ] || exit 0

printf '%s\n' "$candidates" | tr '\n' '\0' | xargs -0 awk '
FNR == 1 { inBlock = 0 }
{
  src = $0
  # The target of an include counts although it stands in quotes.
  isInclude = (src ~ /^[ \t]*#[ \t]*include/)
  code = ""; inText = 0; n = length(src); i = 1
  while (i <= n) {
    c = substr(src, i, 1); c2 = substr(src, i, 2)
    if (inBlock) { if (c2 == "*/") { inBlock = 0; i += 2 } else i++; continue }
    if (inText) {
      if (c == "\\") { i += 2; continue }
      if (c == quote) inText = 0
      i++; continue
    }
    if (c2 == "//") break
    if (c2 == "/*") { inBlock = 1; i += 2; continue }
    if (!isInclude && (c == "\"" || c == "\047")) { inText = 1; quote = c; code = code " "; i++; continue }
    code = code c; i++
  }
  if (match(code, /(^|[^A-Za-z0-9_])(QMessageBox|QInputDialog|QErrorMessage)([^A-Za-z0-9_]|$)/)) {
    printf "%s:%d: %s (only base/message_boxes.h shows message and input boxes)\n", FILENAME, FNR, src
    bad = 1
  }
}
END { exit bad }
'

#!/usr/bin/env bash
# Proves that the source checks refuse what they are there to refuse: a small
# tree that keeps every rule passes both checks; the same tree with planted
# offending files fails the check meant for them, which names each of them.
set -euo pipefail

scripts="$(cd "$(dirname "$0")/.." && pwd)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

put() {  # put TREE PATH TEXT
  local target="$1/$2"
  [ -d "${target%/*}" ] || mkdir -p "${target%/*}"
  printf '%s\n' "$3" > "$target"
}

# A tree that keeps every rule, including uses that look close to a breach.
clean="$work/clean"
put "$clean" platform/core/clock.h '#include <cstdint>'
put "$clean" platform/ui/clipboard.h $'#include <QClipboard>\n#include "platform/core/clock.h"'
put "$clean" base/dialogs.h '// Showing a QMessageBox or a QInputDialog directly is a defect.'
put "$clean" base/message_boxes.h '#include <QMessageBox>'
put "$clean" base/src/message_boxes.cpp 'void f() { QMessageBox::information(nullptr, "a", "b"); }'
put "$clean" base/src/paths.cpp $'#include "base/src/path_text.h"\n#include "platform/ui/clipboard.h"'
put "$clean" base/tests/paths_test.cpp $'#include "platform/testing/test_env.h"\n#include "base/dialogs.h"'
put "$clean" controls/src/button.cpp $'#include "base/dialogs.h"\nconst char* k = "QInputDialog"; /* QErrorMessage\n QMessageBox */'
put "$clean" engine/support/os_files.h '#include "platform/core/clock.h"'
put "$clean" engine/expr/exp_token.h '#include "engine/support/os_files.h"'
put "$clean" engine/core/engine.h $'#include "engine/support/os_files.h"\n#include "engine/expr/exp_token.h"'
put "$clean" engine/core/tests/engine_test.cpp '#include "platform/testing/test_env.h"'
put "$clean" engine/sql/statement.h '#include "engine/core/engine.h"'
put "$clean" engine/server/server.cpp '#include "engine/sql/statement.h"'
put "$clean" app/main_window.cpp $'#include "controls/container.h"\n#include "engine/components/table.h"\n#include "help/help_frame.h"'
put "$clean" help/help_frame.cpp '#include "service/splash.h"'
put "$clean" purgent/main.cpp $'#include "base/startup.h"\n#include <QApplication>'

for check in layering dialogs; do
  if ! out=$(bash "$scripts/check-$check.sh" "$clean" 2>&1); then
    echo "FAIL: check-$check refuses the clean tree:"; echo "$out"; failures=$((failures + 1))
  fi
done

# check | file | text
cases=(
  "layering|base/src/style.cpp|#include \"controls/container.h\""
  "layering|base/tests/style_test.cpp|#include \"controls/container.h\""
  "layering|base/style.h|#include \"../controls/container.h\""
  "layering|platform/core/text.h|#include <QString>"
  "layering|platform/ui/opener.h|#include \"base/paths.h\""
  "layering|engine/support/text.cpp|#include <QtCore/QString>"
  "layering|engine/core/log.cpp|#include \"base/debug_log.h\""
  "layering|engine/core/tests/log_test.cpp|#include \"app/main_window.h\""
  "layering|engine/support/lock.h|#include \"engine/core/engine.h\""
  "layering|engine/support/filter.h|#include \"engine/expr/exp_token.h\""
  "layering|engine/expr/exp_cursor.h|#include \"engine/core/engine.h\""
  "layering|engine/sql/table.h|#include \"engine/components/table.h\""
  "layering|purgent/clean.cpp|#include \"controls/container.h\""
  "layering|purgent/engine.cpp|#include \"engine/core/engine.h\""
  "layering|app/server.cpp|#include \"engine/server/server.h\""
  "layering|controls/label.cpp|#include \"base/src/path_text.h\""
  "dialogs|app/ask.cpp|void f() { QMessageBox::question(nullptr, \"a\", \"b\"); }"
  "dialogs|controls/edit.h|#include <QInputDialog>"
  "dialogs|help/tests/help_test.cpp|#include \"QMessageBox\""
  "dialogs|base/src/dialogs.cpp|auto* box = new QErrorMessage(parent); // shown at once"
  "dialogs|service/order.cpp|const char* t = \"x\"; QString s = QInputDialog::getText(p, t, t);"
)
# Each check gets the clean tree with all its planted files at once; it must
# name each of them once and nothing else.
for check in layering dialogs; do
  tree="$work/$check"
  cp -r "$clean" "$tree"
  planted=()
  for c in "${cases[@]}"; do
    IFS='|' read -r kind file text <<< "$c"
    [ "$kind" = "$check" ] || continue
    put "$tree" "$file" "$text"
    planted+=("$file")
  done
  if out=$(bash "$scripts/check-$check.sh" "$tree" 2>&1); then
    echo "FAIL: check-$check passes a tree with planted offences"; failures=$((failures + 1))
  fi
  for file in "${planted[@]}"; do
    if [ "$(grep -c "^$file:" <<< "$out")" -ne 1 ]; then
      echo "FAIL: check-$check does not name $file once"; failures=$((failures + 1))
    fi
  done
  if [ "$(grep -c . <<< "$out")" -ne "${#planted[@]}" ]; then
    echo "FAIL: check-$check names more than the planted files:"; echo "$out"; failures=$((failures + 1))
  fi
done

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "source checks: ${#cases[@]} planted files refused, clean tree passed"

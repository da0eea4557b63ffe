#!/usr/bin/env bash
# The walls check over small trees: every spelling of an include past a
# wall (angle brackets, indented, "../", through a macro, a file a folder
# down) is refused naming its line, and a tree within its walls passes.
#   walls_test.sh SOURCE_DIR
set -u
check="$1/cmake/check_walls.py"
work="$(mktemp -d /tmp/board-walls-XXXXXX)"
trap 'rm -rf "$work"' EXIT
passed=0
failed=0

# A tree of a few rooms, as walls.txt has them, and one file of its own.
tree() {
  rm -rf "$work/tree"
  mkdir -p "$work/tree"/{host,record,editor,board/base,board/store,board/net}
  printf 'host\nrecord host\neditor host record\nboard/base\nboard/store board/base record host\nboard/net board/base board/store record host\n' \
    >"$work/tree/walls.txt"
  echo '#pragma once' >"$work/tree/host/pex.h"
  echo '#pragma once' >"$work/tree/board/base/file_io.h"
  printf '#pragma once\n#include "board/base/file_io.h"\n' >"$work/tree/board/store/user_store.h"
  printf '#pragma once\n#include "board/store/user_store.h"\n' >"$work/tree/board/net/node.h"
  printf '#include "host/pex.h"\n' >"$work/tree/editor/editor_main.cpp"
}

case_of() {  # WHAT FILE TEXT WANT (WANT empty: the check passes)
  tree
  mkdir -p "$(dirname "$work/tree/$2")"
  printf '%b' "$3" >"$work/tree/$2"
  out="$(python3 "$check" "$work/tree" 2>&1)"
  status=$?
  if [ -z "$4" ]; then
    [ "$status" = 0 ] && { echo "ok   [$1]"; passed=$((passed + 1)); return; }
  elif [ "$status" != 0 ] && grep -qF -- "$4" <<<"$out"; then
    echo "ok   [$1]"
    passed=$((passed + 1))
    return
  fi
  echo "FAIL [$1]: status $status:"$'\n'"$out"
  failed=$((failed + 1))
}

case_of "angle brackets, in board/store" board/store/bad.cpp '#include <board/net/node.h>\n' \
  "board/store/bad.cpp:1: board/store may not include board/net/node.h"
case_of "the host program from a plug-in" editor/bad.cpp '#include "host/pex.h"\n#include <board/store/user_store.h>\n' \
  "editor/bad.cpp:2: editor may not include board/store/user_store.h"
case_of "indented" board/store/bad.cpp '// first\n  #include "board/net/node.h"\n' \
  "board/store/bad.cpp:2: board/store may not include board/net/node.h"
case_of "a path up a folder" board/store/bad.cpp '#include "../net/node.h"\n' \
  "board/store/bad.cpp:1: board/store may not include board/net/node.h"
case_of "through a macro" board/store/bad.cpp '#define WHERE "board/net/node.h"\n#include WHERE\n' \
  "board/store/bad.cpp:1: board/store may not include board/net/node.h"
case_of "a header a folder down" board/store/deep/bad.h '#pragma once\n#include "board/net/node.h"\n' \
  "board/store/deep/bad.h:2: board/store may not include board/net/node.h"
case_of "a header reached through an allowed one" board/net/fine.cpp '#include "board/net/node.h"\n' ""
case_of "within the walls" board/store/fine.cpp '#include "board/store/user_store.h"\n#include <string>\n' ""

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]

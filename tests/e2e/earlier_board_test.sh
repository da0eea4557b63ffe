#!/usr/bin/env bash
# Boards of different builds share one journal: what this board writes (new
# users as the runs of their records that are not zeros) the board of an
# earlier commit reads as entries, names and all, checks clean and undoes;
# and this board reads that board's lines back.
#   earlier_board_test.sh BOARD EARLIER_BOARD
set -u
board="$1"
earlier="$2"
work="$(mktemp -d /tmp/board-earlier-XXXXXX)"
trap 'rm -rf "$work"' EXIT
users="$work/users.dat"
fail() {
  echo "FAIL: $*"
  exit 1
}

"$board" --make-demo "$users" >/dev/null || fail "cannot make the demo file"
records=$(($(stat -c %s "$users") / 1024))
printf 'name,city,level,flags\nAnn Able,Oslo,10,A\nBob Baker,Rome,20,\nCy Cole,,30,XYZ\n' >"$work/in.csv"
"$board" users import --users "$users" "$work/in.csv" >"$work/import" || fail "import: $(cat "$work/import")"
import=$(sed -n 's/.*(operation \([0-9]*\);.*/\1/p' "$work/import")
"$board" users set --users "$users" --where "user>$records" level+=1 >/dev/null || fail "set"
# Written as runs: the name's part, then pieces, never one line of hex.
adds=$(grep -c ' add [0-9]* ' "$users.journal")
[ "$adds" = 3 ] || fail "$adds adds in the journal"
grep ' add ' "$users.journal" | grep -qv ' 0:-:[0-9a-f]\{80,\},[0-9].* [0-9a-f]\{8\}$' &&
  fail "an add not in runs: $(grep ' add ' "$users.journal" | head -1)"

# The earlier board: every line an entry, each new user named once.
out="$("$earlier" journal --users "$users" 2>&1)" || fail "earlier journal: $out"
grep -qi damaged <<<"$out" && fail "earlier journal: $out"
[ "$(wc -l <<<"$out")" = 10 ] || fail "earlier journal, $(wc -l <<<"$out") lines: $out"
n=$((records + 1))
for name in "Ann Able" "Bob Baker" "Cy Cole"; do
  grep -q "user $n: added, name: \"$name\"; added" <<<"$out" || fail "earlier journal, user $n: $out"
  n=$((n + 1))
done
[ "$(grep -o 'name: "' <<<"$out" | wc -l)" = 3 ] || fail "a name read out of a later run: $out"
out="$("$earlier" check --users "$users" 2>&1)" || fail "earlier check: $out"
[ "$out" = "$users: $((records + 3)) records, no problems" ] || fail "earlier check: $out"

# Its undo of the import (it marks the users deleted), which this board reads.
out="$("$earlier" undo --users "$users" --operation "$import" --force 2>&1)" || fail "earlier undo: $out"
grep -q "^3 of 3 entries undone" <<<"$out" || fail "earlier undo: $out"
out="$("$board" check --users "$users" 2>&1)" || fail "check: $out"
out="$("$board" journal --users "$users" 2>&1)" || fail "journal: $out"
grep -qi damaged <<<"$out" && fail "journal: $out"
[ "$(grep -c 'added, name: "' <<<"$out")" = 3 ] || fail "journal: $out"
[ "$(grep -c '(deleted)' <<<"$out")" = 3 ] || fail "journal: $out"
echo "ok"

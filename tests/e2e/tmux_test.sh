#!/usr/bin/env bash
# End-to-end: the real board on a real terminal (tmux, 80 x 24), driven by
# keys and read back from the pane.
#   tmux_test.sh BUILD_DIR [SOURCE_DIR]
set -u
build="$1"
source_dir="${2:-}"
board="$build/board"
work="$(mktemp -d /tmp/board-e2e-XXXXXX)"
sock="qv-e2e-$$"
T() { tmux -L "$sock" "$@"; }
trap 'T kill-server 2>/dev/null; rm -rf "$work"' EXIT

passed=0
failed=0
current=""
fail() { echo "FAIL [$current]: $*"; failed=$((failed + 1)); current=""; }
pass() { [ -n "$current" ] && { echo "ok   [$current]"; passed=$((passed + 1)); }; current=""; }
screen() { T capture-pane -p -t e2e; }
row() { screen | sed -n "${1}p"; }
# Waits up to 15 s for a text on the screen.
wait_for() {
  for _ in $(seq 150); do
    screen | grep -qF -- "$1" && return 0
    sleep 0.1
  done
  fail "never saw '$1'"$'\n'"$(screen)"
  return 1
}
keys() { T send-keys -t e2e "$@"; sleep 0.15; }
# Starts a command in a fresh 80 x 24 pane; the pane records the terminal
# mode before and after, and the exit status.
start() {
  T kill-server 2>/dev/null
  rm -f "$work/stty.before" "$work/stty.after" "$work/status"
  T new-session -d -x 80 -y 24 -s e2e \
    "stty -g > '$work/stty.before'; $*; echo \$? > '$work/status'; stty -g > '$work/stty.after'; sleep 30"
  T pipe-pane -t e2e -o "cat >> '$work/sent'"
}
wait_ended() {
  for _ in $(seq 150); do
    [ -s "$work/stty.after" ] && return 0
    sleep 0.1
  done
  fail "the board did not end"
  return 1
}
sane_terminal() {
  cmp -s "$work/stty.before" "$work/stty.after" || fail "terminal mode not restored"
}

# Record 1's city (bytes 1024 + 0x96 on) became "Tromso" and its terminator,
# and no other byte of the file changed since $work/before.dat.
city_is_tromso() {
  local city=$((1024 + 0x96)) offset
  for offset in $(cmp -l "$work/before.dat" "$1" | awk '{print $1 - 1}'); do
    [ "$offset" -ge "$city" ] && [ "$offset" -lt $((city + 7)) ] || fail "byte $offset changed outside the city"
  done
  [ "$(dd if="$1" bs=1 skip=$city count=7 2>/dev/null | od -An -c | tr -s ' ')" = " T r o m s o \\0" ] ||
    fail "city bytes: $(dd if="$1" bs=1 skip=$city count=7 2>/dev/null | od -An -c)"
}

"$board" --make-demo "$work/demo.dat" >/dev/null || { echo "cannot make the demo file"; exit 1; }
# In the editor on user 1: the next user, C, "Tromso", Enter, Q.
edit_city_of_user_2() {
  wait_for "Current User Number : 1" || return 1
  keys ']'
  wait_for "Current User Number : 2"
  keys c
  wait_for "Enter NEW User City"
  keys "Tromso" Enter
  wait_for "[C] City  : Tromso"
  keys q
}

users() { cp "$work/demo.dat" "$work/users.dat"; echo "$work/users.dat"; }

# ---------------------------------------------------------------------
current="the demo starts with the frame and record 1"
if [ -n "$source_dir" ] && [ "$(basename "$build")" = dev ]; then
  start "cd '$source_dir' && ./run"
else
  start "'$board' --users '$(users)' --resident RAVLOKEY --run 'RAVLO 1'"
fi
wait_for "Quorvane User Editor 3.0" && {
  [ "$(row 1)" = "$(printf '─%.0s' $(seq 79))" ] || fail "row 1 is not the rule: $(row 1)"
  row 4 | grep -q '^\[N\] Name  : Sam Sysop  ' || fail "row 4: $(row 4)"
  [ "$(row 20 | sed 's/ *$//')" = "Current User Number : 1" ] || fail "row 20: $(row 20)"
  row 22 | grep -qF "(Press ? for Commands) Command :" || fail "row 22: $(row 22)"
  keys q
  wait_for "G to log off" && keys g && wait_ended && sane_terminal
}
pass

# ---------------------------------------------------------------------
current="a field edit reaches the file byte-exact"
file="$(users)"
cp "$file" "$work/before.dat"
start "'$board' --users '$file' --run 'RAVLO 1'"
edit_city_of_user_2 && {
  wait_ended && {
    city_is_tromso "$file"
    [ "$(stat -c %s "$file")" = "$(stat -c %s "$work/before.dat")" ] || fail "file size changed"
    sane_terminal
  }
}
pass

# ---------------------------------------------------------------------
current="the launcher: Alt-E, the greeting, the editor, Q, I'm back!, G"
rm -f "$work/sent"
start "'$board' --users '$(users)' --resident RAVLOKEY"
wait_for "Press Alt-E for the user editor, G to log off:" && {
  keys M-e
  wait_for "Quorvane User Editor 3.0"
  grep -qF "Hang on " "$work/sent" && grep -qF "Sam Sysop" "$work/sent" || fail "no greeting was sent"
  keys q
  wait_for "I'm back!"
  wait_for "G to log off"
  keys g
  wait_for "Goodbye!"
  wait_ended && sane_terminal
  [ "$(cat "$work/status")" = 0 ] || fail "exit status $(cat "$work/status")"
}
pass

# ---------------------------------------------------------------------
current="Alt-E inside a running editor opens no second editor; Q, a key, G"
file="$(users)"
rm -f "$work/alt-e.log"
start "'$board' --users '$file' --log '$work/alt-e.log' --resident RAVLOKEY --run 'RAVLO 1 CS'"
wait_for "Current User Number : 1" && {
  keys M-e
  keys 1
  wait_for "You cannot edit this field."
  keys Enter
  keys q
  wait_for "G to log off"
  keys x
  keys g
  wait_for "Goodbye!"
  wait_ended && sane_terminal
  [ "$(cat "$work/status")" = 0 ] || fail "exit status $(cat "$work/status")"
  grep -qF "board ended" "$work/alt-e.log" || fail "no 'board ended' in the log"
  [ "$(grep -c 'Ran the User Editor' "$work/alt-e.log")" = 1 ] || fail "more than one run"
  cmp -s "$work/demo.dat" "$file" || fail "the user file changed"
}
pass

# ---------------------------------------------------------------------
current="a search finds a user by name"
start "'$board' --users '$(users)' --run 'RAVLO 1'"
wait_for "Current User Number : 1" && {
  keys = ; keys 7 Enter
  wait_for "Current User Number : 7"
  name="$(row 4 | cut -c13-37 | sed 's/ *$//')"
  keys C-b
  wait_for "Current User Number : 1"
  keys C-u
  wait_for "Enter search string :"
  keys "$name" Enter
  wait_for "Current User Number : 7"
  [ "$(row 4 | cut -c13-37 | sed 's/ *$//')" = "$name" ] || fail "found $(row 4)"
  keys q
  wait_ended && sane_terminal
}
pass

# ---------------------------------------------------------------------
current="the terminal is sane after SIGTERM"
file="$(users)"
start "'$board' --users '$file' --run 'RAVLO 1'"
wait_for "Current User Number : 1" && {
  keys n
  wait_for "Enter NEW User Name"
  pkill -TERM -f "board --users $file" || fail "no board to stop"
  wait_ended && sane_terminal
  cmp -s "$work/demo.dat" "$file" || fail "the user file changed"
}
pass

# ---------------------------------------------------------------------
current="telnet: a real client logs in, Alt-E, an edit stored byte-exact, Q, G"
if command -v telnet >/dev/null; then
  file="$(users)"
  cp "$file" "$work/before.dat"
  rm -f "$work/telnet.out"
  "$board" telnet --listen 127.0.0.1:0 --users "$file" --log "$work/telnet.log" >"$work/telnet.out" 2>&1 &
  listener=$!
  for _ in $(seq 50); do grep -q listening "$work/telnet.out" 2>/dev/null && break; sleep 0.1; done
  port="$(grep -o '127.0.0.1:[0-9]*' "$work/telnet.out" | cut -d: -f2)"
  start "telnet 127.0.0.1 $port"
  wait_for "Name:" && {
    keys "Sam Sysop" Enter
    wait_for "Password:"
    keys demo Enter
    wait_for "G to log off"
    keys M-e
    edit_city_of_user_2
    wait_for "I'm back!"
    keys g
    wait_for "Goodbye!"
    city_is_tromso "$file"
    grep -q "Sam Sysop logged in from 127.0.0.1 (UTF-8)" "$work/telnet.log" || fail "no UTF-8 login in the log: $(cat "$work/telnet.log")"
  }
  kill -TERM "$listener" 2>/dev/null
  wait "$listener" || fail "the listener did not end cleanly"
fi
pass

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]

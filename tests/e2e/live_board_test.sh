#!/usr/bin/env bash
# End-to-end: the live board over the real binary and real clients. Callers
# on inetutils' telnet and OpenSSH's ssh (each in a tmux pane of 80 x 24)
# while the sysop runs board who, say, kick and block beside them.
#   live_board_test.sh BUILD_DIR
set -u
build="$1"
board="$build/board"
work="$(mktemp -d /tmp/board-live-XXXXXX)"
chmod 755 "$work"
sock="qv-live-$$"
listener=""
# Whatever of ours outlived its pane (a sanitizer's exit once hung on the
# closed terminal of a who --watch) goes too: only processes that name this
# test's own folder.
trap 'T kill-server 2>/dev/null; [ -n "$listener" ] && kill -TERM "$listener" 2>/dev/null; pkill -KILL -f -- "$work/" 2>/dev/null; rm -rf "$work"' EXIT

source "$(dirname "$0")/panes.sh"
# Waits up to 20 s for a command's output to hold a text.
wait_output() {
  local want="$1"
  shift
  for _ in $(seq 200); do
    "$@" 2>&1 | grep -qF -- "$want" && return 0
    sleep 0.1
  done
  fail "'$*' never said '$want':"$'\n'"$("$@" 2>&1)"
  return 1
}

"$board" --make-demo "$work/demo.dat" >/dev/null || { echo "cannot make the demo file"; exit 1; }
ssh_opts="-o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR"
users="$work/users.dat"
cp "$work/demo.dat" "$users"
"$board" serve --telnet 127.0.0.1:0 --ssh 127.0.0.1:0 --users "$users" --nodes 4 >"$work/serve.out" 2>&1 &
listener=$!
started "$work/serve.out" "host key"
telnet_port="$(grep -o "^telnet 127.0.0.1:[0-9]*" "$work/serve.out" | cut -d: -f2)"
ssh_port="$(grep -o '^ssh 127.0.0.1:[0-9]*' "$work/serve.out" | cut -d: -f2)"
log="$work/board.log"
telnet_in() {  # PANE NAME: logged in at the prompt on the telnet line
  pane "$1" "telnet 127.0.0.1 $telnet_port"
  wait_for "$1" "Name:" || return 1
  keys "$1" "$2" Enter
  wait_for "$1" "Password:" || return 1
  keys "$1" demo Enter
  wait_for "$1" "G to log off"
}
ssh_in() {  # PANE NAME
  pane "$1" "sshpass -p demo ssh $ssh_opts -p $ssh_port -l '$2' 127.0.0.1"
  wait_for "$1" "G to log off"
}

# ---------------------------------------------------------------------
current="who: a telnet and an SSH caller with their names, lines and places; ps shows neither"
telnet_in tel "Marco Okafor" && ssh_in sh "Sam Sysop" && {
  keys sh M-e
  wait_for sh "Current User Number : 1"
  wait_output "editor" "$board" who --users "$users"
  out="$("$board" who --users "$users")"
  head -1 <<<"$out" | grep -q "^Node  PID  *Line  *Name  *Address  *Since  *Idle  *Where" || fail "heading: $out"
  grep -Eq "^1  +[0-9]+  +telnet  +Marco Okafor  +127\.0\.0\.1 .* prompt$" <<<"$out" || fail "telnet row: $out"
  grep -Eq "^2  +[0-9]+  +ssh  +Sam Sysop  +127\.0\.0\.1 .* editor$" <<<"$out" || fail "ssh row: $out"
  json="$("$board" who --users "$users" --json)"
  grep -q '"node": 2, "pid": [0-9]*, "line": "ssh", "name": "Sam Sysop", "address": "127.0.0.1"' <<<"$json" ||
    fail "json: $json"
  for pid in $(awk 'NR > 1 {print $2}' <<<"$out"); do
    title="$(ps -o args= -p "$pid")"
    grep -Eq "^board: node [12] (telnet prompt|ssh editor)$" <<<"$title" || fail "title of $pid: $title"
  done
  [ "$(ps -o args= -p "$listener")" = "board: listening (4 nodes)" ] || fail "listener: $(ps -o args= -p "$listener")"
}
pass

# ---------------------------------------------------------------------
current="say --all: at the prompt at once, above it; in the editor only once back at the prompt"
before="$(screen sh)"
"$board" say --users "$users" --all "The board goes down in 5 minutes." >"$work/say.out" 2>&1 ||
  fail "say: $(cat "$work/say.out")"
wait_for tel "The board goes down in 5 minutes." && {
  shown="$(screen tel | grep -n . | tail -2)"
  grep -q "The board goes down in 5 minutes.$" <<<"$(sed -n 1p <<<"$shown")" || fail "not above the prompt: $shown"
  grep -q "G to log off:" <<<"$(sed -n 2p <<<"$shown")" || fail "no prompt below: $shown"
}
sleep 1
[ "$(screen sh)" = "$before" ] || fail "the editor's screen was drawn over"
keys sh q
wait_for sh "The board goes down in 5 minutes." && wait_for sh "G to log off"
grep -q "said to every node: The board goes down in 5 minutes." "$log" || fail "not logged: $(tail -3 "$log")"
# The node as a word or as --node, as kick takes it; a TEXT missing is said.
"$board" say --users "$users" 1 "One for node 1." >/dev/null 2>&1 || fail "say 1 TEXT"
wait_for tel "One for node 1."
"$board" say --users "$users" --node 1 "Again for node 1." >/dev/null 2>&1 || fail "say --node 1 TEXT"
wait_for tel "Again for node 1."
out="$("$board" say --users "$users" 1 2>&1)"
[ $? = 2 ] && [ "$out" = "board say: say NODE TEXT, --node NODE TEXT or --all TEXT (board say --help)" ] ||
  fail "say without TEXT: $out"
pass

# ---------------------------------------------------------------------
current="watch: the watcher's screen is the caller's after each key, on telnet and SSH; Q ends it, the caller is told"
same_screens() {  # CALLER WATCHER WHAT: the two panes show the same, within 5 s
  for _ in $(seq 50); do [ "$(screen "$1")" = "$(screen "$2")" ] && return 0; sleep 0.1; done
  fail "$3: the watcher's screen is not the caller's:"$'\n'"$(screen "$1")"$'\n'"---"$'\n'"$(screen "$2")"
}
for pair in "tel 1" "sh 2"; do
  caller="${pair% *}" node="${pair#* }"
  pane watch "'$board' watch --users '$users' $node; echo watch-ended"
  wait_for "$caller" "The sysop is watching this call." && same_screens "$caller" watch "$caller: at the start"
  if [ "$caller" = sh ]; then
    # Each key, its effect on the caller's screen awaited, then the two compared.
    for step in "M-e|Current User Number : 1" "]|Current User Number : 2" "c|Enter NEW User City" \
      "Enter|Current User Number : 2" "q|G to log off"; do
      keys sh "${step%%|*}"
      wait_for sh "${step#*|}" && wait_for watch "${step#*|}" && same_screens sh watch "sh: after ${step%%|*}"
    done
  fi
  keys watch q
  wait_for watch "watch-ended"
  wait_for "$caller" "The sysop is no longer watching this call."
done
grep -q "node 1 (Marco Okafor) watched by " "$log" || fail "the watch is not logged"
out="$("$board" watch --users "$users" 3 2>&1 </dev/null)"
[ $? = 2 ] && [ "$out" = "board watch: needs a terminal" ] || fail "watch without a terminal: $out"
pass

# ---------------------------------------------------------------------
current="watch in the editor: the caller is told on the row under its frame, never over it"
keys sh M-e
wait_for sh "Current User Number : 1" && {
  editor="$(screen sh | sed -n 1,23p)"
  row24() { screen sh | sed -n 24p | sed 's/ *$//'; }
  pane watch "'$board' watch --users '$users' 2; echo watch-ended"
  wait_for sh "The sysop is watching this call." && same_screens sh watch "sh: in the editor"
  [ "$(row24)" = "The sysop is watching this call." ] || fail "row 24 at the start: $(row24)"
  [ "$(screen sh | sed -n 1,23p)" = "$editor" ] || fail "the editor was drawn over:"$'\n'"$(screen sh)"
  keys watch q
  wait_for watch "watch-ended"
  wait_for sh "The sysop is no longer watching this call."
  [ "$(row24)" = "The sysop is no longer watching this call." ] || fail "row 24 at the end: $(row24)"
  [ "$(screen sh | sed -n 1,23p)" = "$editor" ] || fail "the editor was drawn over:"$'\n'"$(screen sh)"
  # The editor goes on taking keys, and back at the prompt neither line comes again.
  keys sh "]" && wait_for sh "Current User Number : 2"
  keys sh q && wait_for sh "G to log off"
  n="$(screen sh | grep -c "watching this call")"
  [ "$n" -le 1 ] || fail "the watch's lines came again at the prompt:"$'\n'"$(screen sh)"
}
pass

# ---------------------------------------------------------------------
current="chat: each types on their half, arrows never end it, Esc alone does; the caller back where they were"
before="$(screen tel)"
pane chat "'$board' chat --users '$users' 1; echo chat-ended"
wait_for tel "Chat with the sysop (Esc ends it)" && wait_for chat "Chat with the sysop (Esc ends it)" && {
  keys chat "Hello there" && wait_for tel "Hello there"
  keys tel "Hi sysop" && wait_for chat "Hi sysop"
  keys tel Up Down Left Right "!" && wait_for chat "Hi sysop!"
  screen tel | sed -n 2p | grep -q "^Hello there" || fail "the sysop's line is not on row 2: $(screen tel | sed -n 2p)"
  screen tel | sed -n 13p | grep -q "^Hi sysop!" || fail "the caller's line is not on row 13: $(screen tel | sed -n 13p)"
  [ "$(screen tel)" = "$(screen chat | sed 's/^chat-ended$//')" ] || fail "the two see different chats"
  keys tel Escape
  wait_for chat "chat-ended"
  for _ in $(seq 50); do [ "$(screen tel)" = "$before" ] && break; sleep 0.1; done
  [ "$(screen tel)" = "$before" ] || fail "the caller is not back as they were:"$'\n'"$(screen tel)"
}
# In the editor, over SSH: it begins at once, the sysop's Esc ends it, the
# editor's screen comes back exactly.
keys sh M-e
wait_for sh "Current User Number : 1" && {
  before="$(screen sh)"
  pane chat "'$board' chat --users '$users' 2; echo chat-ended"
  wait_for sh "Chat with the sysop (Esc ends it)" && {
    keys chat "A word" && wait_for sh "A word"
    keys chat Escape
    wait_for chat "chat-ended"
    for _ in $(seq 50); do [ "$(screen sh)" = "$before" ] && break; sleep 0.1; done
    [ "$(screen sh)" = "$before" ] || fail "the editor is not drawn back exactly:"$'\n'"$(screen sh)"
  }
  keys sh q
  wait_for sh "G to log off"
}
# A caller on a larger terminal gets the chat at their own size.
pane big "telnet 127.0.0.1 $telnet_port" 100 30
wait_for big "Name:" && keys big "Bruno Moreau" Enter && wait_for big "Password:" && keys big demo Enter &&
  wait_for big "G to log off" && {
  pane chat "'$board' chat --users '$users' 3; echo chat-ended"
  wait_for big "Chat with the sysop (Esc ends it)" && {
    keys chat "Wide" && wait_for big "Wide"
    [ "$(screen big | sed -n 15p)" = "$(printf '\u2500%.0s' $(seq 100))" ] ||
      fail "no rule of 100 columns on row 15 of 30: $(screen big | sed -n 15p)"
    keys big Escape
    wait_for chat "chat-ended"
  }
  keys big g
}
grep -q "node 1 (Marco Okafor) chatted with by " "$log" || fail "the chat is not logged"
grep -q "node 1: chat with the sysop ended" "$log" || fail "the chat's end is not logged"
grep -q "Hello there" "$log" && fail "the chat's words reached the log"
pass

# ---------------------------------------------------------------------
current="kick: a caller at the prompt reads why, the node ends within a second"
"$board" kick --users "$users" 1 --why "Maintenance." >"$work/kick.out" 2>&1 || fail "kick: $(cat "$work/kick.out")"
wait_for tel "The sysop has ended your call." && wait_for tel "Maintenance."
ended tel || fail "the telnet client did not end"
grep -q "node 1 ended by root (uid 0): Maintenance.\|node 1 ended by .*: Maintenance." "$log" || fail "not logged"
out="$("$board" who --users "$users")"
grep -q "Marco Okafor" <<<"$out" && fail "still listed: $out"
pass

current="kick: a caller in the middle of an edit; the record is as before"
keys sh M-e
wait_for sh "Current User Number : 1" && {
  keys sh c
  wait_for sh "Enter NEW User City"
  keys sh "Tromso"
  "$board" kick --users "$users" 2 >/dev/null 2>&1 || fail "kick in the editor"
  wait_for sh "The sysop has ended your call."
  ended sh || fail "ssh did not end"
  cmp -s "$work/demo.dat" "$users" || fail "the user file changed"
}
for form in "3" "--node 3"; do
  # shellcheck disable=SC2086  # the form is two words or one
  out="$("$board" kick --users "$users" $form 2>&1)"
  [ $? = 1 ] && [ "$out" = "board kick: no caller is on node 3" ] || fail "kick $form of no one: $out"
done
out="$("$board" kick --users "$users" 3 --node 3 2>&1)"
[ $? = 2 ] && grep -q "say which node, as NODE or --node NODE" <<<"$out" || fail "kick with both forms: $out"
pass

# ---------------------------------------------------------------------
current="block: an address is closed before Name:, logged once a minute"
"$board" block --users "$users" 127.0.0.2 --why "tests" >/dev/null || fail "block"
for try in 1 2; do
  pane far "telnet -b 127.0.0.2 127.0.0.1 $telnet_port"
  ended far || fail "not closed"
  screen far | grep -q "Name:" && fail "a prompt was shown"
done
[ "$(grep -c "connection from 127.0.0.2 closed: the address is blocked" "$log")" = 1 ] || fail "logged: $(grep blocked "$log")"
telnet_in tel "Marco Okafor" || fail "127.0.0.1 was blocked too"
"$board" kick --users "$users" 1 >/dev/null 2>&1
pass

current="block: a name (and its pattern) cannot log in on telnet nor SSH"
"$board" block --users "$users" --name "elena *" --for 1h >/dev/null || fail "block --name"
pane tel "telnet 127.0.0.1 $telnet_port"
wait_for tel "Name:" && keys tel "Elena Horvat" Enter && wait_for tel "Password:" && keys tel demo Enter
wait_for tel "This name cannot log in here."
# (OpenSSH shows a server's banner at its default log level only.)
pane sh "sshpass -p demo ssh -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -p $ssh_port -l 'ELENA   HORVAT' 127.0.0.1"
wait_for sh "This name cannot log in here."
ended sh
grep -q 'as "ELENA   HORVAT" refused: the name is blocked' "$log" || fail "not logged"
out="$("$board" block --users "$users" list)"
grep -q '^name "elena \*", until 20' <<<"$out" && grep -q "^address 127.0.0.2, until removed: tests$" <<<"$out" ||
  fail "list: $out"
"$board" block --users "$users" remove --name "Elena *" >/dev/null || fail "remove"
telnet_in tel "Elena Horvat" || fail "still blocked after remove"
pass

# ---------------------------------------------------------------------
current="who: only the board's user, root and the file's group may ask, whatever the socket's mode"
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null; then
  chmod 0666 "$users".live-*
  out="$(setpriv --reuid=nobody --regid=nogroup --clear-groups "$board" who --users "$users" 2>&1)"
  [ $? = 1 ] || fail "exit status for nobody"
  grep -q "only the board's own user, root or the user file's group may ask this board" <<<"$out" || fail "nobody: $out"
  grep -q "refused nobody (uid [0-9]*) a look at the nodes" "$log" || fail "refusal not logged"
  grep -q "Elena" <<<"$out" && fail "nobody saw a caller"
fi
pass

# ---------------------------------------------------------------------
current="two boards on one file: their nodes as PID:N, a bare N refused, PID:N kicked"
"$board" serve --telnet 127.0.0.1:0 --users "$users" --nodes 2 >"$work/second.out" 2>&1 &
second=$!
started "$work/second.out" "^telnet"
second_port="$(grep -o '^telnet 127.0.0.1:[0-9]*' "$work/second.out" | cut -d: -f2)"
telnet_in tel "Marco Okafor" && {
  pane far "telnet 127.0.0.1 $second_port"
  wait_for far "Name:" && keys far "Carla Anders" Enter && wait_for far "Password:" && keys far demo Enter
  wait_for far "G to log off"
  wait_output "$second:1" "$board" who --users "$users"
  out="$("$board" who --users "$users")"
  grep -Eq "^$listener:1 .*Marco Okafor" <<<"$out" && grep -Eq "^$second:1 .*Carla Anders" <<<"$out" || fail "who: $out"
  out="$("$board" kick --users "$users" 1 2>&1)"
  [ $? = 2 ] && grep -q "several boards serve .*: say PID:N (board who shows them)" <<<"$out" || fail "a bare 1: $out"
  "$board" kick --users "$users" "$second:1" >/dev/null || fail "kick $second:1"
  wait_for far "The sysop has ended your call."
  "$board" kick --users "$users" "$listener:1" >/dev/null || fail "kick $listener:1"
  wait_for tel "The sysop has ended your call."
}
kill -TERM "$second"
wait "$second"
pass

# ---------------------------------------------------------------------
current="who --watch: the callers full screen, K kicks the node asked for, Q restores the terminal"
telnet_in tel "Marco Okafor" && {
  pane watch "stty -g > '$work/stty.before'; '$board' who --users '$users' --watch; stty -g > '$work/stty.after'"
  wait_for watch "Who is on $users" && wait_for watch "Marco Okafor" && {
    screen watch | sed -n 2p | grep -Eq "^Today: [0-9]+ calls?, [0-9]+ new users?, [0-9]+ failed logins?\. Now: 1 caller, the longest [0-9]+m[0-9]+s\.$" ||
      fail "row 2: $(screen watch | sed -n 2p)"
    screen watch | sed -n 3p | grep -q "^Node  PID  *Line  *Name" || fail "row 3: $(screen watch | sed -n 3p)"
    screen watch | sed -n 24p | grep -q "^K kick  W watch  C chat  S say  N/P pages  Q quit" || fail "row 24"
    keys watch w
    wait_for watch "Watch which node?"
    keys watch 1 Enter
    wait_for tel "The sysop is watching this call." && same_screens tel watch "W in who --watch"
    keys watch q
    wait_for watch "The watch of node 1 is over." && wait_for watch "Who is on $users"
    keys watch k
    wait_for watch "Kick which node?"
    keys watch 1 Enter
    wait_for watch "Why (Enter for no reason)?"
    keys watch Enter
    wait_for watch "The call on node 1 is ended."
    wait_for tel "The sysop has ended your call."
    keys watch q
    ended watch || fail "the view did not end"
    cmp -s "$work/stty.before" "$work/stty.after" || fail "terminal mode not restored"
  }
}
pass

# ---------------------------------------------------------------------
current="who --watch on smaller terminals: laid out for the size, redrawn when it changes"
telnet_in tel "Marco Okafor" && {
  for size in "80 20" "60 15"; do
    set -- $size
    pane small "'$board' who --users '$users' --watch" "$1" "$2"
    wait_for small "Marco Okafor" || continue
    screen small | sed -n 3p | grep -q "^Node  PID  *Line  *Name" || fail "$size: row 3: $(screen small | sed -n 3p)"
    screen small | sed -n 4p | grep -q "Marco Okafor" || fail "$size: row 4: $(screen small | sed -n 4p)"
    screen small | sed -n 1p | grep -q "^Who is on " || fail "$size: row 1: $(screen small | sed -n 1p)"
    screen small | sed -n "${2}p" | grep -q "^K kick" || fail "$size: last row: $(screen small | sed -n "${2}p")"
    [ "$(screen small | wc -l)" -le "$2" ] || fail "$size: more rows than the terminal"
  done
  T resize-window -t small -x 30 -y 6
  wait_for small "Needs 40 x 7 at least."
  T resize-window -t small -x 80 -y 20
  wait_for small "K kick  W watch  C chat  S say  N/P pages  Q quit"
  screen small | sed -n 3p | grep -q "^Node  PID  *Line  *Name" || fail "after the resize: $(screen small | sed -n 3p)"
  keys small q
  ended small || fail "the view did not end"
}
pass

kill -TERM "$listener"
wait "$listener" || fail "the listener did not end cleanly"
listener=""
out="$("$board" who --users "$users" 2>&1)"
[ $? = 1 ] && grep -q "no board is serving .* on this machine" <<<"$out" || fail "who with no board: $out"
ls "$users".live-* >/dev/null 2>&1 && fail "the socket was left behind"

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]

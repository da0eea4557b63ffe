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
# The server's socket lives in the scratch folder and goes with it.
export TMUX_TMPDIR="$work"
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
# sized COLUMNS ROWS COMMAND: COMMAND in a new server's only pane of that
# size, its exit status in $work/status.
sized() {
  local columns="$1" rows="$2"
  shift 2
  T kill-server 2>/dev/null
  # The old server is gone before a new one starts: a session made while
  # it is still going down would be lost with it.
  for _ in $(seq 50); do T has-session 2>/dev/null || break; sleep 0.1; done
  rm -f "$work/stty.before" "$work/stty.after" "$work/status"
  for _ in 1 2 3; do
    T new-session -d -x "$columns" -y "$rows" -s e2e \
      "stty -g > '$work/stty.before'; $*; echo \$? > '$work/status'; stty -g > '$work/stty.after'; sleep 30" &&
      T has-session -t e2e 2>/dev/null && break
    sleep 0.2
  done
  T pipe-pane -t e2e -o "cat >> '$work/sent'"
}
start() { sized 80 24 "$@"; }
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
current="init makes a new board's file; the console editor opens on its sysop"
rm -f "$work/new.dat"
printf 'secret1\n' | "$board" init --users "$work/new.dat" --sysop "Ann Sysop" --alias Boss >/dev/null ||
  fail "init: exit $?"
[ "$(stat -c '%a %s' "$work/new.dat")" = "600 1024" ] || fail "made $(stat -c '%a %s' "$work/new.dat")"
out="$(printf 'secret1\n' | "$board" init --users "$work/new.dat" --sysop "Other" 2>&1)"
[ $? = 2 ] && grep -q "exists: board init never replaces a user file" <<<"$out" || fail "a second init: $out"
start "'$board' --users '$work/new.dat' --run 'RAVLO 1'"
wait_for "Current User Number : 1" && {
  row 4 | grep -q '^\[N\] Name  : Ann Sysop  ' || fail "row 4: $(row 4)"
  screen | grep -q "Level *: 255" || screen | grep -q "255" || fail "no level 255 on the screen"
  keys q
  wait_ended && sane_terminal
}
out="$("$board" --users "$work/none.dat" 2>&1)"
grep -qF "no such file: board init --users $work/none.dat --sysop NAME makes one" <<<"$out" || fail "no file: $out"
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
  for _ in $(seq 600); do grep -q 127.0.0.1 "$work/telnet.out" 2>/dev/null && break; sleep 0.1; done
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
    grep -q "Sam Sysop logged in from 127.0.0.1 by telnet (UTF-8)" "$work/telnet.log" || fail "no UTF-8 login in the log: $(cat "$work/telnet.log")"
  }
  kill -TERM "$listener" 2>/dev/null
  wait "$listener" || fail "the listener did not end cleanly"
fi
pass

# ---------------------------------------------------------------------
# SSH: the real OpenSSH client, the password given by sshpass.
ssh_opts=(-o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR)
# Starts board serve with an SSH line on $1 (the user file) and more options;
# sets $listener, $ssh_port and $fingerprint.
serve_ssh() {
  local file="$1"
  shift
  rm -f "$work/serve.out" "$work/ssh.log"
  "$board" serve --ssh 127.0.0.1:0 --users "$file" --log "$work/ssh.log" "$@" >"$work/serve.out" 2>&1 &
  listener=$!
  for _ in $(seq 600); do grep -q "host key" "$work/serve.out" 2>/dev/null && break; sleep 0.1; done
  ssh_port="$(grep -o '^ssh 127.0.0.1:[0-9]*' "$work/serve.out" | cut -d: -f2)"
  fingerprint="$(grep -o 'SHA256:[^ ]*' "$work/serve.out")"
  [ -n "$ssh_port" ] || fail "no SSH line: $(cat "$work/serve.out")"
}
stop_serving() {
  kill -TERM "$listener" 2>/dev/null
  wait "$listener" || fail "the listener did not end cleanly"
}
ssh_as() {  # NAME [PASSWORD] [ssh options...]
  local name="$1" password="${2:-demo}"
  shift 2 || shift
  start "sshpass -p '$password' ssh ${ssh_opts[*]} -p $ssh_port -l '$name' $* 127.0.0.1"
}

current="ssh: the sysop logs in, Alt-E, an edit stored byte-exact, Q, G, ssh exits 0"
if command -v ssh >/dev/null && command -v sshpass >/dev/null; then
  file="$(users)"
  cp "$file" "$work/before.dat"
  serve_ssh "$file"
  key="$file.ssh_host_ed25519_key"
  [ "$(stat -c %a "$key")" = 600 ] || fail "host key mode $(stat -c %a "$key")"
  [ "$(ssh-keygen -lf "$key" | awk '{print $2}')" = "$fingerprint" ] || fail "fingerprint $fingerprint is not ssh-keygen's"
  ssh_as "Sam Sysop"
  wait_for "Press Alt-E for the user editor, G to log off:" && {
    keys M-e
    edit_city_of_user_2
    wait_for "I'm back!"
    keys g
    wait_for "Goodbye!"
    wait_ended
    [ "$(cat "$work/status")" = 0 ] || fail "ssh exit status $(cat "$work/status")"
    screen | grep -qi "broken pipe" && fail "the client saw a broken pipe"
    city_is_tromso "$file"
    grep -q "Sam Sysop logged in from 127.0.0.1 by ssh" "$work/ssh.log" || fail "no SSH login in the log"
  }
  stop_serving
  pass

  current="ssh and the console on a 60 x 20 terminal: Alt-E and the editor say why, the prompt still serves"
  serve_ssh "$file"
  start "sshpass -p demo ssh ${ssh_opts[*]} -p $ssh_port -l 'Sam Sysop' 127.0.0.1"
  T resize-window -t e2e -x 60 -y 20 2>/dev/null || T resize-pane -t e2e -x 60 -y 20
  wait_for "G to log off" && {
    keys M-e
    wait_for "The editor needs a terminal of at least 80 x 24; this one is"  # 60 columns: the rest wraps
    wait_for "60 x 20."
    wait_for "G to log off"
    keys g
    wait_ended
  }
  stop_serving
  sized 60 20 "'$board' --users '$file' --run 'RAVLO 1'"
  wait_for "The editor needs a terminal of at least 80 x 24; this one is" && wait_for "60 x 20."
  for _ in $(seq 50); do [ -s "$work/status" ] && break; sleep 0.1; done
  [ "$(cat "$work/status" 2>/dev/null)" = 2 ] || fail "the console's exit status $(cat "$work/status" 2>/dev/null)"
  pass

  current="ssh: the host key and its fingerprint are the same at the next start"
  before_key="$(sha256sum <"$key")"
  before_print="$fingerprint"
  serve_ssh "$file"
  [ "$fingerprint" = "$before_print" ] || fail "fingerprint changed: $before_print -> $fingerprint"
  [ "$(sha256sum <"$key")" = "$before_key" ] || fail "the host key file changed"
  [ "$(stat -c %a "$key")" = 600 ] || fail "host key mode $(stat -c %a "$key")"
  pass

  current="ssh: three wrong passwords end the connection, each one counted"
  start "ssh ${ssh_opts[*]} -p $ssh_port -l 'Sam Sysop' 127.0.0.1"
  wait_for "Password:" && for try in 1 2 3; do
    keys "wrong$try" Enter
    # Its answer (a name answers once every 2 s): the next prompt, or the end.
    for _ in $(seq 200); do
      [ "$(screen | grep -c 'Password:')" -gt "$try" ] || [ -s "$work/stty.after" ] && break
      sleep 0.1
    done
  done
  wait_ended && [ "$(cat "$work/status")" = 255 ] || fail "ssh exit status $(cat "$work/status" 2>/dev/null)"
  [ "$(grep -c 'login failed from 127.0.0.1 as "Sam Sysop"' "$work/ssh.log")" = 3 ] || fail "failures logged: $(grep -c 'login failed' "$work/ssh.log")"
  grep -q "given up after 3 tries" "$work/ssh.log" || fail "no 'given up' in the log"
  grep -q "wrong[123]" "$work/ssh.log" && fail "a password reached the log"
  pass

  current="ssh: a deleted user cannot log in"
  ssh_as "Bruno Costa"
  wait_ended && [ "$(cat "$work/status")" = 5 ] || fail "sshpass status $(cat "$work/status" 2>/dev/null) (5: refused)"
  grep -q 'login failed from 127.0.0.1 as "Bruno Costa"' "$work/ssh.log" || fail "no failure logged"
  pass

  current="ssh: exec, sftp and a SHA-1 key exchange are refused"
  out="$(sshpass -p demo ssh "${ssh_opts[@]}" -p "$ssh_port" -l "Sam Sysop" 127.0.0.1 cat /etc/passwd 2>&1)"
  [ $? = 255 ] && ! grep -q root: <<<"$out" || fail "exec: $out"
  out="$(sshpass -p demo sftp "${ssh_opts[@]}" -P "$ssh_port" "Sam Sysop@127.0.0.1" </dev/null 2>&1)"
  [ $? = 255 ] || fail "sftp: $out"
  grep -q 'SSH subsystem "sftp" refused' "$work/ssh.log" || fail "no sftp refusal logged"
  out="$(ssh -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o KexAlgorithms=diffie-hellman-group14-sha1 -p "$ssh_port" -l "Sam Sysop" 127.0.0.1 2>&1 </dev/null)"
  grep -q "no matching key exchange" <<<"$out" || fail "SHA-1 key exchange: $out"
  stop_serving
  pass

  current="ssh: a caller who never asks for a shell is hung up at the login deadline"
  file="$(users)"
  serve_ssh "$file" --login-seconds 3
  started=$(date +%s)
  timeout 20 sshpass -p demo ssh "${ssh_opts[@]}" -N -p "$ssh_port" -l "Sam Sysop" 127.0.0.1 </dev/null >/dev/null 2>&1
  took=$(($(date +%s) - started))
  [ "$took" -le 6 ] || fail "held the node for $took s"
  grep -q "caller gone: no login in time" "$work/ssh.log" || fail "no deadline in the log: $(cat "$work/ssh.log")"
  stop_serving
  pass

  current="ssh: a co-sysop gets the editor restricted"
  file="$(users)"
  serve_ssh "$file" --cosysop-level 50
  ssh_as "bruno moreau"  # the name without regard to case
  wait_for "Press Alt-E for the user editor, G to log off:" && {
    keys M-e
    wait_for "Current User Number :"
    keys 1
    wait_for "You cannot edit this field."
    keys Enter q
    wait_for "I'm back!"
    keys g
    wait_ended
    cmp -s "$work/demo.dat" "$file" || fail "the user file changed"
  }
  stop_serving
  pass

  current="ssh: a listed key logs in only the user its comment names"
  file="$(users)"
  rm -f "$work/id" "$work/id.pub"
  ssh-keygen -q -t ed25519 -N '' -f "$work/id"
  {
    echo "$(cat "$work/id.pub" | cut -d' ' -f1,2) Sam Sysop"
    echo "no-pty $(cat "$work/id.pub" | cut -d' ' -f1,2) Bruno Moreau"
  } >"$work/keys"
  chmod 600 "$work/keys"
  serve_ssh "$file" --authorized-keys "$work/keys"
  key_opts="-i $work/id -o IdentitiesOnly=yes -o PreferredAuthentications=publickey -o BatchMode=yes"
  start "ssh ${ssh_opts[*]} $key_opts -p $ssh_port -l 'Sam Sysop' 127.0.0.1"
  wait_for "Press Alt-E for the user editor, G to log off:" && keys g && wait_ended
  [ "$(cat "$work/status")" = 0 ] || fail "key login exit status $(cat "$work/status")"
  out="$(ssh "${ssh_opts[@]}" $key_opts -p "$ssh_port" -l "Bruno Moreau" 127.0.0.1 2>&1 </dev/null)"
  grep -q "Permission denied" <<<"$out" || fail "the key logged in another user: $out"
  grep -q "line 2: refused: key options are not supported" "$work/ssh.log" || fail "the options line was not refused in the log"
  grep -q 'login failed' "$work/ssh.log" && fail "an unlisted key counted as a failed try"
  chmod 666 "$work/keys"  # anyone could add a key: no key logs in
  out="$(ssh "${ssh_opts[@]}" $key_opts -p "$ssh_port" -l "Sam Sysop" 127.0.0.1 2>&1 </dev/null)"
  grep -q "Permission denied" <<<"$out" || fail "a key from a file others may write logged in: $out"
  grep -q "no SSH key logs in: users other than its owner may write it" "$work/ssh.log" || fail "no refusal logged"
  stop_serving
  pass
fi

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]

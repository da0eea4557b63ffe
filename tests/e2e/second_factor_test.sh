#!/usr/bin/env bash
# End-to-end: the second factor over the real binary and real clients, with
# oathtool as the authenticator: enrolment (its QR code read back by zbarimg),
# logins over telnet and OpenSSH's ssh (each in a tmux pane, since a code is
# a second prompt), wrong, replayed and recovery codes, the sysops it holds
# back from the editor, and the secrets' file refused when others may read it.
#   second_factor_test.sh BUILD_DIR
set -u
build="$1"
board="$build/board"
work="$(mktemp -d /tmp/board-totp-XXXXXX)"
sock="qv-totp-$$"
listener=""
trap 'T kill-server 2>/dev/null; [ -n "$listener" ] && kill -TERM "$listener" 2>/dev/null; rm -rf "$work"' EXIT

source "$(dirname "$0")/panes.sh"

"$board" --make-demo "$work/users.dat" >/dev/null || { echo "cannot make the demo file"; exit 1; }
users="$work/users.dat"
log="$work/board.log"
ssh_opts="-o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR"

# ---------------------------------------------------------------------
current="enroll: the secret only to a terminal or a 0600 file; its QR code reads back as the URI"
out="$("$board" totp --users "$users" enroll "Sam Sysop" 2>&1 | cat)"
grep -q "shown only on a terminal or with --to FILE" <<<"$out" || fail "into a pipe: $out"
"$board" totp --users "$users" enroll "Sam Sysop" --to "$work/enrolled" >/dev/null || fail "enroll"
[ "$(stat -c %a "$work/enrolled")" = 600 ] || fail "mode $(stat -c %a "$work/enrolled")"
uri="$(grep -o 'otpauth://[^ ]*' "$work/enrolled")"
secret="$(sed 's/.*secret=\([A-Z2-7]*\).*/\1/' <<<"$uri")"
[[ "$uri" == "otpauth://totp/Quorvane%20BBS:Sam%20Sysop?secret=$secret&issuer=Quorvane%20BBS"* ]] || fail "uri: $uri"
[ "${#secret}" = 32 ] || fail "a secret of ${#secret} characters (160 bits are 32)"
# The half blocks back to modules, as a PBM a camera would see, to zbarimg.
# (from a file, or the standard input with only the output named)
cat >"$work/to_pbm.py" <<'PY'
import sys
source = open(sys.argv[1], encoding="utf-8") if len(sys.argv) > 2 else sys.stdin
rows = [l.rstrip("\n") for l in source if any(c in l for c in "\u2588\u2580\u2584")]
width = max(len(r) for r in rows)
lit = []
for r in rows:
    r = r.ljust(width)
    lit.append([c in "\u2588\u2580" for c in r])
    lit.append([c in "\u2588\u2584" for c in r])
scale = 6
with open(sys.argv[-1], "w") as out:
    out.write("P1\n%d %d\n" % (width * scale, len(lit) * scale))
    for row in lit:
        line = " ".join("0" if on else "1" for on in row for _ in range(scale))
        for _ in range(scale):
            out.write(line + "\n")
PY
python3 "$work/to_pbm.py" "$work/enrolled" "$work/qr.pbm"
[ "$(zbarimg --quiet --raw "$work/qr.pbm" 2>/dev/null)" = "$uri" ] ||
  fail "the QR code reads $(zbarimg --quiet --raw "$work/qr.pbm" 2>&1)"
mapfile -t recovery < <(grep -E '^  [A-Z2-7]{4}-[A-Z2-7]{4}-[A-Z2-7]{4}$' "$work/enrolled" | tr -d ' ')
[ "${#recovery[@]}" = 8 ] || fail "${#recovery[@]} recovery codes"
# Live only once a first code from it is given: a wrong one enrolls nothing.
grep -q "$secret" "$users.totp" 2>/dev/null && fail "the secret is live before its first code"
grep -q "$secret" "$users.totp-pending" || fail "the secret is not waiting in FILE.totp-pending"
out="$("$board" totp --users "$users" confirm "Sam Sysop" 000000 2>&1)"
[ $? = 1 ] && grep -q "that code is not the new secret's: not enrolled" <<<"$out" || fail "a wrong first code: $out"
# The code of the step before (the window takes it): the next step's is the login's own.
"$board" totp --users "$users" confirm "Sam Sysop" \
  "$(oathtool --totp -b "$secret" -N "@$(( ($(date +%s) / 30 - 1) * 30 ))")" >/dev/null || fail "confirm"
grep -q "$secret" "$users.totp" || fail "the secret is not in FILE.totp"
grep -q "$secret" "$users.totp-pending" && fail "the secret still waits after its first code"
for code in "${recovery[@]}"; do grep -q "$code" "$users.totp" && fail "a recovery code is kept in the clear"; done
grep -q "$secret" "$log" "$users" && fail "the secret reached the log or the user file"
grep -q "totp: a second factor for Sam Sysop enrolled by" "$log" || fail "not logged"
[ "$("$board" totp --users "$users" list)" = "user 1 Sam Sysop: since $(date +%Y-%m-%d) $(grep -o 'since [0-9-]* [0-9:]*' <<<"$("$board" totp --users "$users" list)" | cut -d' ' -f3), 8 recovery codes left" ] ||
  fail "list: $("$board" totp --users "$users" list)"
pass

"$board" serve --telnet 127.0.0.1:0 --ssh 127.0.0.1:0 --users "$users" --require-second-factor-level 100 \
  >"$work/serve.out" 2>&1 &
listener=$!
started "$work/serve.out" "host key"
telnet_port="$(grep -o '^telnet 127.0.0.1:[0-9]*' "$work/serve.out" | cut -d: -f2)"
ssh_port="$(grep -o '^ssh 127.0.0.1:[0-9]*' "$work/serve.out" | cut -d: -f2)"
telnet_try() {  # NAME PASSWORD CODE: the pane after the code
  pane tel "telnet 127.0.0.1 $telnet_port"
  wait_for tel "Name:" && keys tel "$1" Enter && wait_for tel "Password:" && keys tel "$2" Enter &&
    wait_for tel "Code:" && keys tel "$3" Enter
}
# $code: a code of a step of its own (the one before was taken).
next_code() {
  local step=$(($(date +%s) / 30))
  while [ "$step" = "${last_step:-}" ]; do sleep 1; step=$(($(date +%s) / 30)); done
  last_step=$step
  code="$(oathtool --totp -b "$secret" -N "@$((step * 30))")"
}

# ---------------------------------------------------------------------
current="telnet: a code after the password, right or wrong; a replay and a used recovery code refused"
telnet_try "Sam Sysop" wrong 123456 && wait_for tel "Wrong name or password."
next_code
telnet_try "Sam Sysop" demo "$code" && wait_for tel "Press Alt-E for the user editor, G to log off:" && keys tel g
telnet_try "Sam Sysop" demo "$code" && wait_for tel "Wrong name or password."
telnet_try "Sam Sysop" demo "$(tr 'A-Z' 'a-z' <<<"${recovery[0]}")" && wait_for tel "Press Alt-E" && keys tel g
telnet_try "Sam Sysop" demo "${recovery[0]}" && wait_for tel "Wrong name or password."
[ "$(grep -c 'login failed from 127.0.0.1 as "Sam Sysop"' "$log")" -ge 3 ] || fail "wrong codes not counted as failures"
pane tel "telnet 127.0.0.1 $telnet_port"
wait_for tel "Name:" && keys tel "Marco Okafor" Enter && wait_for tel "Password:" && keys tel demo Enter
wait_for tel "The editor needs a second factor: ask the sysop to enroll one." && wait_for tel "Press G to log off:"
screen tel | grep -q "Code:" && fail "a code was asked of a user without a second factor"
grep -q "user 5 let in as a plain caller: no second factor" "$log" || fail "not logged"
keys tel g
pass

# ---------------------------------------------------------------------
current="ssh: a right password, then the code by keyboard-interactive; a password-only client refused"
pane sh "ssh $ssh_opts -p $ssh_port -l 'Sam Sysop' 127.0.0.1"
wait_for sh "Password:" && keys sh demo Enter
next_code
wait_for sh "Code:" && keys sh "$code" Enter
wait_for sh "Press Alt-E for the user editor, G to log off:" && keys sh g
out="$(sshpass -p demo ssh $ssh_opts -o PreferredAuthentications=password -p "$ssh_port" -l "Sam Sysop" 127.0.0.1 2>&1 </dev/null)"
grep -q "Permission denied" <<<"$out" || fail "a password alone let in: $out"
pass

# ---------------------------------------------------------------------
current="ssh: a wrong password for a name with a second factor is asked for the code all the same; the log says which failed"
pane sh "ssh $ssh_opts -p $ssh_port -l 'Sam Sysop' 127.0.0.1"
wait_for sh "Password:" && keys sh wrong1 Enter
wait_for sh "Code:" && keys sh 000000 Enter
# Refused after the code: the login begins again with a new password prompt.
for _ in $(seq 200); do [ "$(screen sh | grep -c "Password:")" -ge 2 ] && break; sleep 0.1; done
[ "$(screen sh | grep -c "Password:")" -ge 2 ] || fail "no password asked again after the code:"$'\n'"$(screen sh)"
grep -q 'login failed from 127.0.0.1 as "Sam Sysop": a wrong password' "$log" || fail "the log does not say the password failed"
pass

# ---------------------------------------------------------------------
current="F at the prompt: one's own second factor replaced over SSH with the present one's code, never over telnet"
telnet_try "Sam Sysop" demo "${recovery[1]}" && wait_for tel "Press Alt-E" && {
  keys tel f
  wait_for tel "Over telnet a second factor is never replaced: it would go in the clear."
  keys tel g
}
pane sh "ssh $ssh_opts -p $ssh_port -l 'Sam Sysop' 127.0.0.1"
wait_for sh "Password:" && keys sh demo Enter
wait_for sh "Code:" && keys sh "${recovery[2]}" Enter
wait_for sh "G to log off" && {
  keys sh f
  wait_for sh "A code from your present one:" && keys sh "${recovery[3]}" Enter
  wait_for sh "Scan it with your authenticator app, then press Enter:" && {
    # The whole code on the screen, as a phone's camera sees it, reads back as the address.
    screen sh | python3 "$work/to_pbm.py" "$work/new.pbm"
    zbarimg --quiet --raw "$work/new.pbm" 2>/dev/null | grep -q "^otpauth://totp/Quorvane%20BBS:Sam%20Sysop?secret=" ||
      fail "the new code does not read back: $(zbarimg --quiet --raw "$work/new.pbm" 2>&1)"
    keys sh Enter
  }
  wait_for sh "A code from the new one, to make it live:"
  fresh="$(awk '$1 == "totp" && $2 == 0 {print $4}' "$users.totp-pending")"
  [ -n "$fresh" ] && ! grep -q "$fresh" "$users.totp" || fail "the new secret is live before its first code"
  keys sh "$(oathtool --totp -b "$fresh")" Enter
  wait_for sh "Your new second factor is live; the old one works no more."
  grep -q "$fresh" "$users.totp" || fail "the new secret is not live"
  grep -q "Sam Sysop replaced their second factor over ssh" "$log" || fail "not logged"
  secret="$fresh"
  keys sh g
}
pass

kill -TERM "$listener"
wait "$listener"
listener=""

# ---------------------------------------------------------------------
current="--sysop-keys-only: a sysop's password refused over SSH uncounted, a listed key takes them in"
ssh-keygen -q -t ed25519 -N '' -f "$work/id"
echo "$(cut -d' ' -f1,2 "$work/id.pub") Sam Sysop" >"$work/keys"
chmod 600 "$work/keys"
"$board" totp --users "$users" remove 1 >/dev/null || fail "remove"
"$board" serve --ssh 127.0.0.1:0 --users "$users" --sysop-keys-only --authorized-keys "$work/keys" >"$work/serve.out" 2>&1 &
listener=$!
started "$work/serve.out" "host key"
ssh_port="$(grep -o '^ssh 127.0.0.1:[0-9]*' "$work/serve.out" | cut -d: -f2)"
failures_before="$(grep -c 'login failed' "$log")"
out="$(sshpass -p demo ssh $ssh_opts -o PreferredAuthentications=password -p "$ssh_port" -l "Sam Sysop" 127.0.0.1 2>&1 </dev/null)"
grep -q "Permission denied" <<<"$out" || fail "a sysop's password let in: $out"
grep -q 'SSH password of "Sam Sysop" refused: sysops log in with a key here' "$log" || fail "not logged"
[ "$(grep -c 'login failed' "$log")" = "$failures_before" ] || fail "counted as a guess"
pane sh "ssh $ssh_opts -i $work/id -o IdentitiesOnly=yes -o PreferredAuthentications=publickey -p $ssh_port -l 'Sam Sysop' 127.0.0.1"
wait_for sh "Press Alt-E for the user editor, G to log off:" && keys sh g
pass

current="the secrets' file is refused when others may read it"
live="$(cat "$users.totp")"
"$board" totp --users "$users" enroll 1 --to "$work/again" >/dev/null
# A new secret waiting for its first code: the live one holds meanwhile.
[ "$(cat "$users.totp")" = "$live" ] || fail "a new enrolment changed the live secrets before its first code"
chmod 644 "$users.totp"
out="$("$board" totp --users "$users" list 2>&1)"
[ $? = 1 ] && grep -q "refused: other users of this machine can read it" <<<"$out" || fail "list: $out"
chmod 600 "$users.totp"
mv "$users.totp" "$work/elsewhere.totp"
ln -s "$work/elsewhere.totp" "$users.totp"
out="$("$board" totp --users "$users" list 2>&1)"
[ $? = 2 ] && grep -q "it is a symbolic link" <<<"$out" || fail "a link: $out"
pass

kill -TERM "$listener"
wait "$listener"
listener=""
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]

# Sourced by the end-to-end tests of several callers at once: named tmux
# panes of 80 x 24 (T, on the caller's own server $sock), what each shows,
# the keys typed in it, and the count of cases that passed and failed.
# The caller sets $work (a scratch folder) and $sock first.
T() { tmux -L "$sock" "$@"; }
# The server's socket lives in the scratch folder and goes with it. The
# server outlives its sessions: with tmux's default a pane made right after
# the only other was killed met the server on its way down ("server exited
# unexpectedly"), the more often the busier the machine.
export TMUX_TMPDIR="$work"
T start-server \; set -g exit-empty off
passed=0
failed=0
failed_before=0
current=""
fail() { echo "FAIL [$current]: $*"; failed=$((failed + 1)); }
pass() {
  [ "$failed" = "$failed_before" ] && { echo "ok   [$current]"; passed=$((passed + 1)); }
  failed_before=$failed
}
screen() { T capture-pane -p -t "$1"; }
# Waits up to 20 s for a text in pane $1.
wait_for() {
  for _ in $(seq 200); do
    screen "$1" | grep -qF -- "$2" && return 0
    sleep 0.1
  done
  fail "never saw '$2' in $1:"$'\n'"$(screen "$1")"
  return 1
}
keys() { T send-keys -t "$@"; }
# NAME COMMAND [COLUMNS ROWS]: a fresh pane (80 x 24 unless given), its
# command's exit status in $work/NAME.status.
pane() {
  T kill-session -t "$1" 2>/dev/null
  for _ in $(seq 50); do T has-session -t "$1" 2>/dev/null || break; sleep 0.1; done
  rm -f "$work/$1.status"
  T new-session -d -x "${3:-80}" -y "${4:-24}" -s "$1" "$2; echo \$? > '$work/$1.status'; sleep 60"
}
# FILE TEXT: a board's start, seen in its output; up to 60 s, for a loaded
# machine (a sanitizer's build beside a busy one starts slowly).
started() {
  for _ in $(seq 600); do grep -q -- "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  fail "the board did not start: never saw '$2' in $1:"$'\n'"$(cat "$1" 2>&1)"
  return 1
}
# NAME: the pane's command ended within 10 s.
ended() {
  for _ in $(seq 100); do [ -s "$work/$1.status" ] && return 0; sleep 0.1; done
  return 1
}

#!/usr/bin/env bash
# Runs every fuzz target for a short fixed time on its seed corpus, all at
# once (each is one process on one core), and reports them in order.
#   fuzz/run_all.sh BUILD_DIR [SECONDS]
# New inputs go to a scratch folder, never into the repository's corpus.
set -u
build="$1"
seconds="${2:-8}"
here="$(cd "$(dirname "$0")" && pwd)"
scratch="$(mktemp -d /tmp/board-fuzz-run-XXXXXX)"
trap 'rm -rf "$scratch"' EXIT
targets=(key_reader screen_writer line_input record user_commands gateway web_request authorized_keys journal_line
  block_list)
for target in "${targets[@]}"; do
  mkdir -p "$scratch/$target/new" "$scratch/$target/found"
  (
    TMPDIR="$scratch/$target" "$build/fuzz/${target}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$scratch/$target/found/" "$scratch/$target/new" "$here/corpus/$target" \
      >"$scratch/$target.log" 2>&1
    echo $? >"$scratch/$target.rc"
  ) &
done
wait
passed=0
failed=0
for target in "${targets[@]}"; do
  if [ "$(cat "$scratch/$target.rc")" = 0 ]; then
    echo "ok   fuzz $target ($(grep -o 'Done [0-9]* runs' "$scratch/$target.log" | head -1))"
    passed=$((passed + 1))
  else
    echo "FAIL fuzz $target"
    tail -40 "$scratch/$target.log"
    for f in "$scratch/$target/found"/*; do
      [ -e "$f" ] && echo "  input: $(od -An -tx1 "$f" | tr -d '\n' | head -c 400)"
    done
    failed=$((failed + 1))
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]

#!/usr/bin/env bash
# Runs every fuzz target for a short fixed time on its seed corpus.
#   fuzz/run_all.sh BUILD_DIR [SECONDS]
# New inputs go to a scratch folder, never into the repository's corpus.
set -u
build="$1"
seconds="${2:-8}"
here="$(cd "$(dirname "$0")" && pwd)"
scratch="$(mktemp -d /tmp/board-fuzz-run-XXXXXX)"
trap 'rm -rf "$scratch"' EXIT
passed=0
failed=0
for target in key_reader screen_writer line_input record user_commands gateway; do
  mkdir -p "$scratch/$target"
  if "$build/fuzz/${target}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$scratch/" "$scratch/$target" "$here/corpus/$target" >"$scratch/$target.log" 2>&1; then
    echo "ok   fuzz $target ($(grep -o 'Done [0-9]* runs' "$scratch/$target.log" | head -1))"
    passed=$((passed + 1))
  else
    echo "FAIL fuzz $target"
    tail -40 "$scratch/$target.log"
    ls "$scratch"/crash-* "$scratch"/leak-* "$scratch"/timeout-* 2>/dev/null | while read -r f; do
      echo "  input: $(od -An -tx1 "$f" | tr -d '\n' | head -c 400)"
    done
    failed=$((failed + 1))
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]

#!/bin/sh
# The walls between the rooms of board/: which rooms each may include from.
# Run by the build; any #include past a wall fails it, naming the line.
#   room         may use (besides itself)
walls='
base
terminal     base
store        base record
users        base record
plugin_host  base terminal store record host
net          base terminal store plugin_host record
commands     base terminal store users plugin_host net record host
'
root=${1:-.}
cd "$root" || exit 2
bad=0
for room in base terminal store users plugin_host net commands; do
  allowed=$(printf '%s\n' "$walls" | awk -v r="$room" '$1 == r { $1 = ""; print }')
  for file in board/$room/*.h board/$room/*.cpp; do
    [ -f "$file" ] || continue
    grep -n '^#include "' "$file" | while IFS= read -r line; do
      target=$(printf '%s' "$line" | sed 's/^[0-9]*:#include "\([^"]*\)".*/\1/')
      case "$target" in
        board/*/*) to=$(printf '%s' "$target" | cut -d/ -f2) ;;
        record/*) to=record ;;
        host/*) to=host ;;
        *) continue ;;
      esac
      ok=no
      [ "$to" = "$room" ] && ok=yes
      for a in $allowed; do [ "$a" = "$to" ] && ok=yes; done
      if [ $ok = no ]; then
        echo "$file:${line%%:*}: board/$room may not include $target (the walls: board/include_walls.sh)" >&2
        echo x
      fi
    done
  done
done | grep -q x && exit 1
exit 0

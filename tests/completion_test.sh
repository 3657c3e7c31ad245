#!/usr/bin/env bash
# The completion offers exactly the commands `hexmend-kit --help` lists, and
# for each command exactly the options its --help lists.
set -u
completion=$1 kit=$2
# shellcheck source=/dev/null
source "$completion"

offered() { # WORDS...: what the completion offers after them
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _hexmend_kit
  printf '%s\n' "${COMPREPLY[@]}" | sed 's/=.*//' | sort -u
}
status=0
commands=$("$kit" --help | sed -n 's/^  hexmend-kit \([a-z]*\).*/\1/p' | sort -u)
if [ "$(offered hexmend-kit '' | grep -v '^-')" != "$commands" ]; then
  echo "the completion's commands are not those --help lists:"
  diff <(offered hexmend-kit '' | grep -v '^-') <(echo "$commands")
  status=1
fi
for command in $commands; do
  listed=$("$kit" "$command" --help | grep -E '^  +-' | grep -oE '(^|[ ,])-(-[a-z-]+|[a-zA-Z])' |
    sed 's/^[ ,]*//; s/\[.*//' | sort -u)
  if [ "$(offered hexmend-kit "$command" -)" != "$listed" ]; then
    echo "the completion of $command offers other options than its --help lists:"
    diff <(offered hexmend-kit "$command" -) <(echo "$listed")
    status=1
  fi
done
exit $status

#!/usr/bin/env bash
# Attacks a run by root from an unprivileged user who may write the target's
# directory, with the run slowed at its rename (strace's delay injection), so
# the attacker's move lands at every stage of the replacement:
#   copy: the attacker moves the working copy aside and puts a file of its own
#         under the working copy's name;
#   dir:  the attacker swaps the target's directory for a symbolic link to
#         another directory that holds a file of the same name.
# In every try the target must end exactly old or exactly patched, the
# attacker's file must never take its place, and no other file may change.
# The run goes through either front of the engine: hexmend (the default),
# or hexmend-kit apply --yes.
# Usage: race_attack.sh copy|dir BINARY [hexmend|apply]
set -uo pipefail
# shellcheck source=tests/sweep_calls.sh
. "$(dirname "$0")/sweep_calls.sh"
mode=$1
tool=$2
work_copy='(hexme).$1$'
[ "$(id -u)" = 0 ] || { echo "skipped: needs root to run as root and attack as nobody"; exit 77; }
command -v strace >/dev/null || { echo "skipped: strace is not installed"; exit 77; }
command -v setpriv >/dev/null || { echo "skipped: setpriv is not installed"; exit 77; }
id nobody >/dev/null 2>&1 || { echo "skipped: no user nobody"; exit 77; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/hexmend-race.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
chmod 0755 "$scratch"
cd "$scratch" || exit 1
printf y >yes
use_front "${3:-hexmend}" "$tool" "$scratch/yes" || exit 2
head -c 65536 /dev/urandom >original
write_one_byte_patch p.hxp original shared/d/T.BIN Race '' 0 30000 65535

reset_dirs() {
  rm -rf shared elsewhere
  mkdir -p shared/d elsewhere
  chmod 0777 shared shared/d
  cp original shared/d/T.BIN
  cp original elsewhere/T.BIN
}
reset_dirs
(cd "$scratch" && "${front_run[@]}" p.hxp <"$front_input" >/dev/null) || { echo "the clean run failed"; exit 1; }
cp shared/d/T.BIN patched
cmp -s original patched && { echo "the patch changed nothing"; exit 1; }

# The attacker waits until the working copy appears, then `pause` seconds,
# then strikes once.
attack() {
  local pause=$1
  setpriv --reuid=nobody --regid=nogroup --clear-groups -- bash -c '
    cd "$1" || exit 1
    for _ in $(seq 1 2000); do [ -e "shared/d/$2" ] && break; sleep 0.005; done
    sleep "$3"
    if [ "$4" = copy ]; then
      mv -f "shared/d/$2" shared/d/stolen 2>/dev/null
      printf EVIL >"shared/d/$2"
    else
      mv shared/d shared/moved && ln -s ../elsewhere shared/d
    fi' attacker "$scratch" "$work_copy" "$pause" "$mode" &
  attacker=$!
}

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
state_of() {
  if cmp -s "$1" original; then echo old
  elif cmp -s "$1" patched; then echo patched
  else echo other; fi
}

tries=0
for pause in 0 0.02 0.05 0.1 0.2 0.3 0.4; do
  reset_dirs
  attack "$pause"
  strace -f -qq -o "${RACE_TRACE:-/dev/null}" -e inject=renameat2:delay_enter=500000 "${front_run[@]}" p.hxp <"$front_input" >out 2>&1
  status=$?
  wait "$attacker"
  tries=$((tries + 1))
  what="pause $pause s (exit $status: $(tail -n 1 out))"
  # The file that was the target: moved with its directory in the dir attack.
  target=shared/d/T.BIN
  [ "$mode" = dir ] && [ -d shared/moved ] && target=shared/moved/T.BIN
  state=$(state_of "$target")
  [ "$state" = other ] && fail "$what: the target is neither old nor patched"
  [ "$(state_of elsewhere/T.BIN)" = old ] || fail "$what: a file in another directory changed"
  [ -e "elsewhere/$work_copy" ] && fail "$what: a working copy appeared in another directory"
  if [ "$mode" = copy ] && [ -e "shared/d/$work_copy" ] && [ "$(cat "shared/d/$work_copy")" != EVIL ]; then
    fail "$what: a working copy was left behind"
  fi
  [ "$status" = 0 ] && [ "$state" != patched ] && fail "$what: success reported, target $state"
  echo "pause $pause s: target $state, exit $status"
done
echo "$tries attacks checked, $failures failed"
[ "$failures" = 0 ]

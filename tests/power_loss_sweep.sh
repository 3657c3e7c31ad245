#!/usr/bin/env bash
# Cuts the power under a run at each of its system calls in turn: the run
# works on a small ext4 file system in a loop-mounted image, is killed at the
# call (strace's signal injection), and the image is copied at that instant,
# which keeps only what had reached the disk. The copy is repaired with
# fsck.ext4 -fy, mounted, and its target must be exactly old or exactly
# patched, and exactly patched for a run that had exited 0. The run goes
# through either front of the engine: hexmend (the default), or hexmend-kit
# apply --yes.
# Usage: power_loss_sweep.sh BINARY [hexmend|apply]
set -uo pipefail
# shellcheck source=tests/sweep_calls.sh
. "$(dirname "$0")/sweep_calls.sh"
tool=$1
skip() { echo "skipped: $*"; exit 77; }
[ "$(id -u)" = 0 ] || skip "needs root to mount a loop device"
for command in strace mkfs.ext4 fsck.ext4 mount umount; do
  command -v "$command" >/dev/null || skip "$command is not installed"
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/hexmend-power.XXXXXX")
mnt=$scratch/mnt
cleanup() {
  mountpoint -q "$mnt" && umount "$mnt"
  rm -rf "$scratch"
}
trap cleanup EXIT
cd "$scratch" || exit 1
mkdir mnt
printf y >yes
use_front "${2:-hexmend}" "$tool" "$scratch/yes" || exit 2

head -c 307200 /dev/urandom >original
write_one_byte_patch p.hxp original T.BIN Power '' 0 65536 307199

# The image as every cut starts from: the target and the patch on the disk.
truncate -s 16M pristine.img
mkfs.ext4 -q -F pristine.img || skip "mkfs.ext4 failed"
mount -o loop pristine.img "$mnt" 2>/dev/null || skip "loop devices cannot be set up here"
cp original p.hxp "$mnt"/ && mv "$mnt/original" "$mnt/T.BIN" && sync
umount "$mnt"

start_run() { cp pristine.img image.img && mount -o loop image.img "$mnt"; }
# Copies the image as the disk holds it now, repairs and mounts the copy.
cut_power() {
  cp image.img cut.img
  umount "$mnt"
  fsck.ext4 -fy cut.img >fsck.log 2>&1
  [ $? -lt 4 ] || return 1
  mount -o loop cut.img "$mnt"
}
target_state() {
  if cmp -s "$mnt/T.BIN" original; then echo old
  elif cmp -s "$mnt/T.BIN" patched; then echo patched
  else echo broken; fi
}

start_run
(cd "$mnt" && strace -qq -o "$scratch/trace" -e trace="$sweep_calls" "${front_run[@]}" p.hxp <"$front_input" >/dev/null) ||
  { echo "the clean run failed"; exit 1; }
cp "$mnt/T.BIN" patched
umount "$mnt"
cmp -s original patched && { echo "the patch changed nothing"; exit 1; }
list_tool_calls trace names || { echo "no system calls traced"; exit 1; }

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
checked=0
total=$(wc -l <names)
for k in $(seq 1 "$total") end; do
  start_run
  if [ "$k" = end ]; then
    what="after the run exited"
    (cd "$mnt" && "${front_run[@]}" p.hxp <"$front_input" >/dev/null 2>&1)
  else
    read -r name nth <<<"$(call_occurrence "$k" trace names)"
    what="cut at call $k ($name #$nth)"
    (cd "$mnt" && strace -qq -o /dev/null -e trace="$name" -e inject="$name:signal=KILL:when=$nth" \
      "${front_run[@]}" p.hxp <"$front_input" >/dev/null 2>&1) 2>/dev/null
  fi
  status=$?
  if ! cut_power; then
    fail "$what: fsck could not repair the image"
    continue
  fi
  checked=$((checked + 1))
  state=$(target_state)
  [ "$state" = broken ] && fail "$what: the target is neither old nor patched"
  [ "$status" = 0 ] && [ "$state" != patched ] && fail "$what: exit 0 but the disk holds the target $state"
  cmp -s "$mnt/p.hxp" p.hxp || fail "$what: the patch file changed"
  umount "$mnt"
done
echo "$checked cut points checked, $failures failed"
[ "$failures" = 0 ]

#!/usr/bin/env bash
# Runs one confirmed multi-record patch of a few hundred KiB under strace and,
# for every system call the tool makes from its start to its end, either
# kills it there and runs the tool again (crash modes), or makes that call
# fail with each error it can meet (fault mode). Each point is judged by what
# is on disk: the target exactly the original or exactly the patched bytes, a
# failure status only with the original and no working copy left, status 0
# only with the patched target. The crash modes also run on a target of
# another user, as root (crash-owned), and on a target with a second hard
# link (crash-linked): the run after a kill never stops on what it left.
# fault-sealed fails each call of a sealed patch's run, which also reads the
# target and the copy whole for their sums. The run goes through either
# front of the engine: hexmend (the default), or hexmend-kit apply --yes.
# Usage: strace_sweep.sh crash|crash-owned|crash-linked|fault|fault-sealed BINARY [hexmend|apply]
set -uo pipefail
# shellcheck source=tests/sweep_calls.sh
. "$(dirname "$0")/sweep_calls.sh"
mode=$1
tool=$2
sealed=false
if [ "$mode" = fault-sealed ]; then mode=fault sealed=true; fi
command -v strace >/dev/null || { echo "skipped: strace is not installed"; exit 77; }
work_copy='(hexme).$1$'

scratch=$(mktemp -d "${TMPDIR:-/tmp}/hexmend-sweep.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1
printf y >yes
use_front "${3:-hexmend}" "$tool" "$scratch/yes" || exit 2

head -c 307200 /dev/urandom >original
write_one_byte_patch p.hxp original T.BIN Sweep Applying 0 4096 65536 200000 307199
cp p.hxp p.original

mkdir clean && cp original clean/T.BIN && cp p.hxp clean/
(cd clean && "${front_run[@]}" p.hxp <"$front_input" >/dev/null) || { echo "the clean run failed"; exit 1; }
cp clean/T.BIN patched
cmp -s original patched && { echo "the patch changed nothing"; exit 1; }
if $sealed; then
  sums="#sha256 before: $(sha256sum <original | cut -c1-64)\r\n#sha256 after: $(sha256sum <patched | cut -c1-64)\r\n#records: 5\r\n"
  { head -c "$(head -n 4 p.original | wc -c)" p.original; printf "$sums"; tail -n +5 p.original; } >p.hxp
  cp p.hxp p.original
  mkdir sealed && cp original sealed/T.BIN && cp p.hxp sealed/
  (cd sealed && "${front_run[@]}" p.hxp <"$front_input" >/dev/null) && cmp -s sealed/T.BIN patched ||
    { echo "the clean sealed run failed"; exit 1; }
fi

reset_dir() {
  rm -rf run && mkdir run && cp original run/T.BIN && cp p.hxp run/
  case $mode in
    crash-owned) chown nobody run/T.BIN && chmod 0666 run/T.BIN ;;
    crash-linked) ln run/T.BIN run/T.LINK ;;
  esac
}
if [ "$mode" = crash-owned ]; then
  [ "$(id -u)" = 0 ] || { echo "skipped: needs root to give the target to another user"; exit 77; }
  id nobody >/dev/null 2>&1 || { echo "skipped: no user nobody"; exit 77; }
fi
reset_dir
(cd run && strace -qq -o ../trace -e trace="$sweep_calls" "${front_run[@]}" p.hxp <"$front_input" >/dev/null)
list_tool_calls trace names || { echo "no system calls traced"; exit 1; }

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

target_state() {
  if cmp -s run/T.BIN original; then echo old
  elif cmp -s run/T.BIN patched; then echo new
  else echo broken; fi
}

errors_for() {
  case $1 in
    openat) echo "EACCES EMFILE EINTR EEXIST" ;;
    read | pread64) echo "EIO EINTR" ;;
    write | pwrite64) echo "EIO ENOSPC EFBIG EINTR" ;;
    copy_file_range) echo "EIO ENOSPC EINTR" ;;
    fsync | close | ftruncate) echo "EIO EINTR" ;;
    renameat2) echo "EINVAL EACCES EPERM" ;;
    flock | poll) echo "EINTR" ;;
    ioctl) echo "EIO EINTR" ;;
    *) echo "EIO" ;;
  esac
}
errno_of() {
  case $1 in
    EIO) echo 5 ;; EINTR) echo 4 ;; EACCES) echo 13 ;; EMFILE) echo 24 ;; ENOSPC) echo 28 ;;
    EFBIG) echo 27 ;; EPERM) echo 1 ;; EINVAL) echo 22 ;; EEXIST) echo 17 ;;
  esac
}

# apply's end, in the kit's words: patched (0), with a warning for a step
# after the replacement; else refused before anything was written (2), or a
# fault of the kit (3): a failed call, a patch or output it cannot use.
judge_apply() {
  local what=$1 status=$2 state=$3 last=$4
  case $status in
    0)
      [ "$state" = new ] || fail "$what: success reported, target $state"
      if grep -q ' is patched, but ' out; then
        grep -qE '^hexmend-kit: T\.BIN is patched, but (checking the replacement|deleting the old copy|flushing its directory) failed: .+$' out ||
          fail "$what: warned \"$(grep ' is patched, but ' out)\""
      elif [ "$last" != 'patched T.BIN: 5 records, 5 bytes changed' ] &&
        ! printf '%s\n' "$last" | grep -qE '^hexmend-kit: cannot write standard output: .+$'; then
        fail "$what: success said \"$last\""
      fi
      if [ -e "run/$work_copy" ] && ! grep -qE 'but (deleting the old copy|checking the replacement) failed' out; then
        fail "$what: success left a working copy"
      fi ;;
    2 | 3)
      printf '%s\n' "$last" | grep -qE '^(hexmend-kit: .+|verdict: .+)$' || fail "$what: ended $status with \"$last\"" ;;
    *) fail "$what: exit status $status with \"$last\"" ;;
  esac
}

total=$(wc -l <names)
checked=0
landed=0
for k in $(seq 1 "$total"); do
  read -r name nth <<<"$(call_occurrence "$k" trace names)"
  if [ "$mode" != fault ]; then
    reset_dir
    (cd run && strace -qq -o /dev/null -e trace="$name" -e inject="$name:signal=KILL:when=$nth" \
      "${front_run[@]}" p.hxp <"$front_input" >/dev/null 2>&1) 2>/dev/null
    state=$(target_state)
    checked=$((checked + 1))
    [ "$state" = new ] && landed=$((landed + 1))
    cmp -s run/p.hxp p.original || fail "crash at call $k ($name): the patch file changed"
    case $state in
      old) expect_status=0 expect_state=new ;;
      new) expect_status=1 expect_state=new ;;
      *) fail "crash at call $k ($name): the target is neither old nor new"; continue ;;
    esac
    (cd run && "${front_run[@]}" p.hxp <"$front_input" >../again 2>&1)
    status=$?
    [ "$status" = "$expect_status" ] || fail "crash at call $k ($name), target $state: the next run ended with $status"
    [ "$(target_state)" = "$expect_state" ] || fail "crash at call $k ($name): the next run left the target $(target_state)"
    if [ "$state" = new ]; then
      tail -n 1 again | grep -qxF "$front_applied" || fail "crash at call $k ($name): the next run said $(tail -n 1 again)"
    fi
    # apply refuses a patched target before anything is written: what the
    # killed run left at the copy's name waits for a run that applies.
    if [ -e "run/$work_copy" ] && ! [ "$front$state" = applynew ]; then
      fail "crash at call $k ($name): the next run left a working copy"
    fi
    if [ "$mode" = crash-linked ] && ! cmp -s run/T.LINK original; then
      fail "crash at call $k ($name): the target's other link changed"
    fi
    continue
  fi
  for error in $(errors_for "$name"); do
    reset_dir
    (cd run && strace -qq -o /dev/null -e trace="$name" -e inject="$name:error=$error:when=$nth" \
      "${front_run[@]}" p.hxp <"$front_input" >../out 2>&1)
    status=$?
    state=$(target_state)
    checked=$((checked + 1))
    what="$error at call $k ($name #$nth)"
    last=$(tail -n 1 out)
    cmp -s run/p.hxp p.original || fail "$what: the patch file changed"
    [ "$state" = broken ] && { fail "$what: the target is neither old nor new"; continue; }
    # A call of the loader's, loading libcrypto for the sums, failed: the
    # library cannot be had (ELIBACC), whatever the call's own error; apply
    # names the library and the loader's reason.
    if $sealed && [ "$front$status" = apply3 ] && [ "$last" != "${last#hexmend-kit: cannot use libcrypto}" ]; then
      [ "$state" = old ] || fail "$what: exit status 3, target $state"
      [ -e "run/$work_copy" ] && fail "$what: exit status 3 left a working copy"
      continue
    fi
    if $sealed && [ "$status" = 79 ] && [ "$last" != "${last%Runtime error 079 at 0002:*}" ]; then
      [ "$state" = old ] || fail "$what: exit status 79, target $state"
      [ -e "run/$work_copy" ] && fail "$what: exit status 79 left a working copy"
      continue
    fi
    # An injected error skips the call, so an interrupted close leaves its
    # descriptor open, as Linux never does: apply's check then still holds
    # the target's lock, and the engine finds the target held, as it finds
    # one another run holds.
    if [ "$error" = EINTR ] && [ "$front$name" = applyclose ] && [ "$status" = 2 ]; then
      [ "$state" = old ] || fail "$what: exit status 2, target $state"
      continue
    fi
    if [ "$error" = EINTR ] && { [ "$status" != 0 ] || [ "$state" != new ]; }; then
      fail "$what: an interruption was not retried (status $status: $last)"
      continue
    fi
    if [ "$status" != 0 ]; then
      [ "$state" = old ] || fail "$what: exit status $status, target $state"
      [ -e "run/$work_copy" ] && fail "$what: exit status $status left a working copy"
    fi
    if [ "$front" = apply ]; then
      judge_apply "$what" "$status" "$state" "$last"
      continue
    fi
    if printf '%s\n' "$last" | grep -qE 'Runtime error [0-9]{3} at [0-9A-F]{4}:[0-9A-F]{4}\.$'; then
      number=$(errno_of "$error")
      { [ "$status" = "$number" ] || [ "$status" = 101 ]; } || fail "$what: exit status $status"
      # The report ends the output, after whatever part of a line came before it.
      printf '%s\n' "$last" | grep -qE "Runtime error $(printf '%03d' "$status") at [0-9A-F]{4}:[0-9A-F]{4}\.$" ||
        fail "$what: reported \"$last\""
      continue
    fi
    case $status in
      0)
        [ "$state" = new ] || fail "$what: success reported, target $state"
        # Past the replacement a failed step is a warning; the old target is
        # left under the copy's name only where it could not be deleted, or
        # the name could not be proved to hold it.
        if printf '%s\n' "$last" | grep -q '^Warning: '; then
          printf '%s\n' "$last" | grep -qE '^Warning: T\.BIN is patched, but (closing the patch file|checking the replacement|deleting the old copy|flushing its directory) failed: .+$' ||
            fail "$what: warned \"$last\""
        fi
        if [ -e "run/$work_copy" ] && ! printf '%s\n' "$last" | grep -qE 'but (deleting the old copy|checking the replacement) failed'; then
          fail "$what: success left a working copy"
        fi ;;
      1)
        printf '%s\n' "$last" | grep -qE '(!!!|space\?)$' || fail "$what: refused with \"$last\"" ;;
      *) fail "$what: exit status $status with \"$last\"" ;;
    esac
  done
done

if [ "$mode" != fault ]; then
  echo "$checked crash points checked ($landed after the patch had landed), $failures failed"
else
  echo "$checked faults checked, $failures failed"
fi
[ "$failures" = 0 ]

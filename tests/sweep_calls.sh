# Sourced by the sweeps and attacks: the patch they apply, which system calls
# of a run they cut or fail, and how to name the k-th of them to strace.
# shellcheck shell=bash

sweep_calls="openat,read,pread64,write,pwrite64,copy_file_range,ioctl,poll,fsync,ftruncate,flock,renameat2,unlinkat,close,newfstatat,fstat,fchmod,fchown,readlinkat,flistxattr,fgetxattr,fsetxattr,fremovexattr,fcntl,lseek,statx"

# The two fronts of the one engine that a sweep runs its patch through:
# hexmend, its question answered by the file ANSWER, and hexmend-kit apply
# --yes. use_front FRONT BINARY ANSWER sets front_run (the command, to be
# followed by the patch's name) and front_input (its standard input), the
# tool's first own call in a trace, where it first asks about its standard
# input (front_start), and the last line of a run on a patched target
# (front_applied).
use_front() {
  front=$1
  case $front in
    hexmend)
      front_run=("$2") front_input=$3 front_start='ioctl(0, TCGETS'
      front_applied='Bytes not match!!!' ;;
    apply)
      front_run=("$2" apply --yes) front_input=/dev/null front_start='fcntl(0, F_GETFD'
      front_applied='verdict: already applied' ;;
    *) echo "unknown front $front" >&2; return 1 ;;
  esac
}
front_start='ioctl(0, TCGETS'

# Writes to NAMES the name of each traced call in TRACE from the tool's own
# start, one a line.
list_tool_calls() {
  local trace=$1 names=$2
  sed -n "/^$front_start/,\$p" "$trace" | sed -n 's/^\([a-z0-9_]*\)(.*/\1/p' >"$names"
  [ -s "$names" ]
}

# "NAME N": the name of call K and its occurrence among the calls of that
# name over the whole trace, loader included, as strace's when= counts.
call_occurrence() {
  local k=$1 trace=$2 names=$3 name before
  name=$(sed -n "${k}p" "$names")
  before=$(grep -c "^${name}(" <(sed -n "1,/^$front_start/p" "$trace" | sed '$d'))
  echo "$name $((before + $(head -n "$k" "$names" | grep -cx "$name")))"
}

# Writes the patch PATCH for the file ORIGINAL, named TARGET in the patch,
# with the DESCRIPTION, a comment line COMMENT after the header unless it is
# empty, and one record at each OFFSET that adds one to the byte there.
write_one_byte_patch() {
  local patch=$1 original=$2 target=$3 description=$4 comment=$5 offset old
  shift 5
  local records="HEXMEND patch\r\n$description\r\n$target\r\n$(stat -c %s "$original")\r\n"
  [ -z "$comment" ] || records+="#$comment\r\n"
  for offset in "$@"; do
    old=$(od -An -tx1 -j "$offset" -N 1 "$original" | tr -d ' ')
    records+="OFS: $(printf '%X' "$offset")\r\nOLD: $old\r\nNEW: $(printf '%02x' $(((16#$old + 1) % 256)))\r\n"
  done
  printf "$records" >"$patch"
}

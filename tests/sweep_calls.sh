# Sourced by the sweeps and attacks: the patch they apply, which system calls
# of a run they cut or fail, and how to name the k-th of them to strace.
# shellcheck shell=bash

sweep_calls="openat,read,pread64,write,pwrite64,copy_file_range,ioctl,poll,fsync,ftruncate,flock,renameat2,unlinkat,close,newfstatat,fstat,fchmod,fchown,readlinkat,flistxattr,fgetxattr,fsetxattr,fremovexattr,fcntl,lseek,statx"

# Writes to NAMES the name of each traced call in TRACE from the tool's own
# start, where it first asks about its standard input, one a line.
list_tool_calls() {
  local trace=$1 names=$2
  sed -n '/^ioctl(0, TCGETS/,$p' "$trace" | sed -n 's/^\([a-z0-9_]*\)(.*/\1/p' >"$names"
  [ -s "$names" ]
}

# "NAME N": the name of call K and its occurrence among the calls of that
# name over the whole trace, loader included, as strace's when= counts.
call_occurrence() {
  local k=$1 trace=$2 names=$3 name before
  name=$(sed -n "${k}p" "$names")
  before=$(grep -c "^${name}(" <(sed -n '1,/^ioctl(0, TCGETS/p' "$trace" | sed '$d'))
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

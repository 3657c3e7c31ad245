# Sourced by the sweeps: which system calls of a run they cut or fail, and
# how to name the k-th of them to strace.
# shellcheck shell=bash

sweep_calls="openat,read,pread64,write,pwrite64,copy_file_range,ioctl,poll,fsync,ftruncate,flock,renameat2,unlinkat,close,newfstatat,fstat,fchmod,fchown,readlinkat,flistxattr,fgetxattr,fsetxattr,fremovexattr,fcntl"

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

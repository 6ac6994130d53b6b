#!/bin/sh
# Runs a command while another program keeps the disk busy: 2 GB written with
# a flush at its end, over and over, into FOLDER (put it on the file system the
# command writes to), on its own core. Usage:
#   bench/busy_disk.sh FOLDER CORE command [args...]
set -eu
folder=$1
core=$2
shift 2
mkdir -p "$folder"
setsid taskset -c "$core" sh -c 'while :; do dd if=/dev/zero of="$1/busy_disk.bin" bs=1M count=2048 conv=fsync status=none; done' \
    busy_disk "$folder" &
writer=$!
sleep 2   # under way before the command starts
status=0
"$@" || status=$?
kill -- "-$writer"   # the loop and its dd: a process group of their own
wait "$writer" 2>/dev/null || true
rm -f "$folder/busy_disk.bin"
exit "$status"

#!/bin/sh
# Runs tests/consumer/unload.c's program on the DLL, in a new folder, and checks that it said
# only that the process went on without the library: a thread left running in the DLL's code
# after FreeLibrary faults, which ends the process, or under Wine starts its debugger, whose
# report comes out with the program's.
# Arguments: the DLL, then the program's command (a launcher such as wine first, if any).
set -eu
dll=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
"$@" "$dll" "$work" >"$work/said" 2>&1 || status=$?
tr -d '\r' <"$work/said" >"$work/output"
printf 'unload: the process went on without the library\n' >"$work/expected"
if [ "$status" -ne 0 ] || ! cmp -s "$work/expected" "$work/output"; then
  echo "$*: exit status $status, and said:" >&2
  cat "$work/output" >&2
  exit 1
fi

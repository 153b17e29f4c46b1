#!/bin/sh
# Runs the consumer (tests/consumer/consumer.c, built against the library) on an archive of two
# entries (docs/format.md), 3 bytes at 36, the end of the table, and 2 at 39, and checks what it
# says: the library's version and ABI, then the two entries. The archive's folder has letters
# outside ASCII in its name, which a Windows program must take from its command line as UTF-16.
# Arguments: the version and ABI the library must report, then the consumer's command (a
# launcher such as wine first, if any).
set -eu
version=$1 abi=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/två ü"
{
  printf '\002\000\000\000'                                     # the entry count
  printf '\000\000\000\000\000\000\000\000'                     # the skip block
  printf '\003\000\000\000\044\000\000\000\007\000\000\000'     # size, offset, opaque word
  printf '\002\000\000\000\047\000\000\000\000\000\000\000'
  printf 'abcde'
} >"$work/två ü/two.arc"
printf 'arcpatch %s, ABI %s\nentry 0: 3 bytes at 36\nentry 1: 2 bytes at 39\n' "$version" "$abi" \
  >"$work/expected"
status=0
"$@" "$version" "$work/två ü/two.arc" >"$work/output" || status=$?
# A Windows program's standard output ends its lines with CR LF.
tr -d '\r' <"$work/output" >"$work/said"
if [ "$status" -ne 0 ] || ! cmp -s "$work/expected" "$work/said"; then
  echo "$*: exit status $status, and said:" >&2
  cat "$work/said" >&2
  exit 1
fi

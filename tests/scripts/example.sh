#!/bin/sh
# The README's walk-through: make the sample, patch it, and see the lines it promises.
set -eu
# The arguments after the source folder are the command that runs arcpatch, a launcher such as
# wine first for a Windows build.
source_dir=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
python3 "$source_dir/examples/make_sample.py" sample >/dev/null
cd sample
expected='Inserting 00001.raw
entry 1 (00001.raw): append at offset 256, 29 bytes, 88 zero bytes before, 227 after
Inserting 00003.raw
ISMOV
entry 3 (00003.raw): rewrite in place at offset 104, 64 bytes of 64'
actual=$("$@" -v sample.arc)
[ "$actual" = "$expected" ] || { printf 'got:\n%s\n' "$actual"; exit 1; }
[ "$(wc -c < sample.arc)" -eq 512 ]

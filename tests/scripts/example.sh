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
# The patch of the two edits, applied to a pristine copy and taken back out: the copy passes a
# store's file check again, its SHA-256 that of the pristine archive.
cd "$work"
python3 "$source_dir/examples/make_sample.py" shared >/dev/null
cd shared
"$@" --make-patch de.arcpatch sample.arc >/dev/null
mv sample.arc pristine.arc
cp pristine.arc sample.arc
"$@" --apply de.arcpatch sample.arc >/dev/null
[ "$(wc -c < sample.arc)" -eq 512 ]
actual=$("$@" --revert de.arcpatch sample.arc)
expected='de.arcpatch: sample.arc is cut from 512 to 168 bytes: the new data it appended ended it
Inserting de.arcpatch:00003.raw
ISMOV'
[ "$actual" = "$expected" ] || { printf 'got:\n%s\n' "$actual"; exit 1; }
[ "$(sha256sum < sample.arc)" = "$(sha256sum < pristine.arc)" ]

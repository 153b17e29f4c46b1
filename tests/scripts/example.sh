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

# The round trip of a patch, with the manifest of the archive as it shipped: --status before and
# after the apply, and --verify naming the entries the patch changed. Then the patch is taken
# back out: the copy passes a store's file check again, its SHA-256 that of the pristine archive,
# and --verify finds the release entry for entry.
cd "$work"
python3 "$source_dir/examples/make_sample.py" shared >/dev/null
cd shared
check() {
  expected=$1
  shift
  actual=$("$@" 2>&1) && status=0 || status=$?
  [ "$actual" = "$expected" ] || { printf 'got:\n%s\nexpected:\n%s\n' "$actual" "$expected"; exit 1; }
}
check 'Writing v1.0.apm: 4 entries, 169 bytes' "$@" --make-manifest v1.0.apm --description 'as shipped' sample.arc
check 'Adding 00001.raw
Adding 00003.raw
ISMOV
Writing de.arcpatch: 2 entries, 351 bytes' "$@" --make-patch de.arcpatch --description 'German text for entry 1, new movie' sample.arc
rm 00001.raw 00003.raw
cp sample.arc pristine.arc
check 'de.arcpatch: not applied: 2 entries' "$@" --status de.arcpatch sample.arc
check 'all 4 entries match' sh -c "\"\$@\" --verify v1.0.apm sample.arc | sed -n 's/^v1.0 (as shipped): //p'" sh "$@"
"$@" --apply de.arcpatch sample.arc >/dev/null
check 'de.arcpatch: applied: 2 entries' "$@" --status de.arcpatch sample.arc
check 'entry 1 differs: 29 bytes, the release had 12
entry 3 differs: 64 bytes, the release had 64
v1.0 (as shipped): 2 of 4 entries differ: 1, 3
327 bytes no entry points to
arcpatch: sample.arc: 2 of 4 entries differ from the release v1.0 (as shipped): 1, 3' "$@" --verify v1.0.apm sample.arc
[ "$status" -eq 1 ]
actual=$("$@" --revert de.arcpatch sample.arc)
expected='de.arcpatch: sample.arc is cut from 512 to 168 bytes: the new data it appended ended it
Inserting de.arcpatch:00003.raw
ISMOV'
[ "$actual" = "$expected" ] || { printf 'got:\n%s\n' "$actual"; exit 1; }
[ "$(sha256sum < sample.arc)" = "$(sha256sum < pristine.arc)" ]
check 'de.arcpatch: not applied: 2 entries' "$@" --status de.arcpatch sample.arc
check 'all 4 entries match' sh -c "\"\$@\" --verify v1.0.apm sample.arc | sed -n 's/^v1.0 (as shipped): //p'" sh "$@"

#!/bin/sh
# An install puts the program in bin/ and the manual in share/man/man1/.
set -eu
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$1" --prefix "$prefix" >/dev/null
"$prefix/bin/arcpatch" --version | grep -q '^arcpatch '
[ -s "$prefix/share/man/man1/arcpatch.1" ]

#!/bin/sh
# An install puts the program in bin/ and the manual in share/man/man1/.
set -eu
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
# Arguments: the build folder, the program's file name, and a launcher such as wine, if any.
build_dir=$1 program=$2
shift 2
cmake --install "$build_dir" --prefix "$prefix" >/dev/null
"$@" "$prefix/bin/$program" --version | grep -q '^arcpatch '
[ -s "$prefix/share/man/man1/arcpatch.1" ]

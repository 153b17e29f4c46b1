#!/bin/sh
# Every mode of the installed library, as a new user calls it from docs/library.md: installs into
# a temporary prefix, builds every_mode.c with that prefix's pkg-config file, and runs it and
# every_mode.py (the installed Python module on the installed shared library), each on an archive
# it makes.
set -eu
# Arguments: the build folder, the library folder and the Python modules' folder under the prefix
# (CMAKE_INSTALL_LIBDIR, ARCPATCH_INSTALL_PYTHONDIR) and the C compiler.
build_dir=$1 libdir=$2 pythondir=$3 cc=$4
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

prefix=$work/prefix
cmake --install "$build_dir" --prefix "$prefix" >/dev/null
export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
# shellcheck disable=SC2046 # pkg-config's flags are words
"$cc" -std=c99 -Wall -Wextra -Werror -pedantic -o "$work/every_mode" "$here/every_mode.c" \
  $(pkg-config --cflags --libs arcpatch) -Wl,-rpath,"$prefix/$libdir"
mkdir "$work/c"
"$work/every_mode" "$work/c"

# The installed module finds the library installed with it, with nothing in the environment to
# name it.
library=$prefix/$libdir/libarcpatch.so.1
mkdir "$work/python"
env -u ARCPATCH_LIBRARY PYTHONPATH="$prefix/$pythondir" python3 "$here/every_mode.py" \
  "$work/python" "$library"

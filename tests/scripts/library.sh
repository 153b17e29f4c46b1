#!/bin/sh
# The library as its users get it from an install: the files and links, the SONAME, a table of
# exports that holds the C API alone, and the consumer (tests/consumer/) built against it with
# pkg-config, shared and static, and with find_package, shared and static, each then run on an
# archive (consumer_check.sh).
set -eu
# Arguments: the build folder, the library folder under the prefix (CMAKE_INSTALL_LIBDIR), the
# project's version, the consumer's folder, and the CMake generator and C compiler to build it
# with.
build_dir=$1 libdir=$2 version=$3 consumer=$4 generator=$5 cc=$6
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "$*" >&2
  exit 1
}

prefix=$work/prefix
cmake --install "$build_dir" --prefix "$prefix" >/dev/null
header=$prefix/include/arcpatch.h
lib=$prefix/$libdir
abi=$(sed -n 's/^#define ARCPATCH_ABI_VERSION \([0-9][0-9]*\)$/\1/p' "$header")
[ -n "$abi" ] || fail "$header: no ARCPATCH_ABI_VERSION"

# libarcpatch.so (for the link) -> libarcpatch.so.ABI (the SONAME) -> libarcpatch.so.VERSION.
[ "$(readlink "$lib/libarcpatch.so")" = "libarcpatch.so.$abi" ] || fail "libarcpatch.so: wrong link"
[ "$(readlink "$lib/libarcpatch.so.$abi")" = "libarcpatch.so.$version" ] ||
  fail "libarcpatch.so.$abi: wrong link"
shared=$lib/libarcpatch.so.$version
if [ ! -f "$shared" ] || [ -L "$shared" ]; then fail "$shared: not a file"; fi
for source_header in "$consumer"/../../include/*; do
  [ -f "$prefix/include/${source_header##*/}" ] || fail "${source_header##*/}: not installed"
done
for file in libarcpatch.a pkgconfig/arcpatch.pc cmake/arcpatch/arcpatchConfig.cmake \
  cmake/arcpatch/arcpatchConfigVersion.cmake; do
  [ -s "$lib/$file" ] || fail "$lib/$file: not installed"
done
soname=$(readelf -d "$shared" | sed -n 's/.*(SONAME).*\[\(.*\)\]$/\1/p')
[ "$soname" = "libarcpatch.so.$abi" ] || fail "SONAME is '$soname', not libarcpatch.so.$abi"

# Exported: functions of the header, each of the ABI's version node, and that node itself.
nm -D --defined-only "$shared" | awk '{ print $NF }' >"$work/exports"
grep -q '^arcpatch_version@@' "$work/exports" || fail "arcpatch_version is not exported"
if grep -vxE "arcpatch_[a-z0-9_]+@@arcpatch_$abi|arcpatch_$abi" "$work/exports"; then
  fail "$shared exports more than the C API (above)"
fi
# Each function the header declares is exported, and no other.
sed -n 's/@@.*//p' "$work/exports" | sort >"$work/exported"
sed -nE 's/^ARCPATCH_API [^(]*[ *](arcpatch_[a-z0-9_]+)\(.*/\1/p' "$header" | sort >"$work/declared"
[ -s "$work/declared" ] || fail "$header: no ARCPATCH_API functions read"
diff "$work/declared" "$work/exported" >&2 || fail "declared (<) and exported (>) differ"

# The consumer checks that the library it runs with is the installed one, and lists an archive.
check_run() {
  sh "$(dirname "$0")/consumer_check.sh" "$version" "$abi" "$1"
}
needs_shared() {
  readelf -d "$1" | grep -qF "Shared library: [libarcpatch.so.$abi]"
}

# pkg-config, C99 with every warning an error: the header is C99.
export PKG_CONFIG_PATH="$lib/pkgconfig"
[ "$(pkg-config --modversion arcpatch)" = "$version" ] || fail "pkg-config: wrong version"
c_flags="-std=c99 -Wall -Wextra -Wpedantic -Werror"
# shellcheck disable=SC2046,SC2086 # the flags are lists of words
"$cc" $c_flags $(pkg-config --cflags arcpatch) -o "$work/pc_shared" "$consumer/consumer.c" \
  $(pkg-config --libs arcpatch) -Wl,-rpath,"$(pkg-config --variable=libdir arcpatch)"
needs_shared "$work/pc_shared" || fail "pc_shared does not load libarcpatch.so.$abi"
check_run "$work/pc_shared"
# A static link as docs/library.md gives it: the archive named in place of -larcpatch, which
# would find the shared library, and the rest of the --static libraries, zstd and the C++ runtime.
# shellcheck disable=SC2046,SC2086
"$cc" $c_flags $(pkg-config --cflags arcpatch) -o "$work/pc_static" "$consumer/consumer.c" \
  "$(pkg-config --variable=libdir arcpatch)/libarcpatch.a" \
  $(pkg-config --static --libs arcpatch | sed 's/-larcpatch//')
! needs_shared "$work/pc_static" || fail "pc_static loads the shared library"
check_run "$work/pc_static"
# Linked into a shared library of a user's own, a plugin say, the static library's names stay
# inside it with --exclude-libs, as docs/library.md tells: the plugin exports its own alone.
# shellcheck disable=SC2046,SC2086
"$cc" $c_flags -fPIC -shared -Dmain=consumer_main $(pkg-config --cflags arcpatch) \
  -o "$work/plugin.so" "$consumer/consumer.c" \
  "$(pkg-config --variable=libdir arcpatch)/libarcpatch.a" \
  $(pkg-config --static --libs arcpatch | sed 's/-larcpatch//') \
  -Wl,--exclude-libs,libarcpatch.a -Wl,--no-undefined
nm -D --defined-only "$work/plugin.so" | awk '{ print $NF }' >"$work/plugin_exports"
[ "$(cat "$work/plugin_exports")" = consumer_main ] ||
  fail "the plugin exports more than its own consumer_main: $(cat "$work/plugin_exports")"

# find_package(arcpatch VERSION EXACT): arcpatch::arcpatch and arcpatch::arcpatch_static, and
# arcpatch::arcpatch from C++17 through <arcpatch.hpp>.
cmake -S "$consumer" -B "$work/cmake" -G "$generator" -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_PREFIX_PATH="$prefix" -DARCPATCH_VERSION="$version" >"$work/cmake.log" 2>&1 ||
  fail "$(cat "$work/cmake.log")"
cmake --build "$work/cmake" >"$work/build.log" 2>&1 || fail "$(cat "$work/build.log")"
needs_shared "$work/cmake/consumer" || fail "consumer does not load libarcpatch.so.$abi"
check_run "$work/cmake/consumer"
! needs_shared "$work/cmake/consumer_static" || fail "consumer_static loads the shared library"
check_run "$work/cmake/consumer_static"
needs_shared "$work/cmake/consumer_cxx" || fail "consumer_cxx does not load libarcpatch.so.$abi"
check_run "$work/cmake/consumer_cxx"

# A prefix with a space, a letter outside ASCII and a # in its name. pkg-config's flags for it
# keep the path whole only where arcpatch.pc writes the space and the # escaped, as pkg-config
# reads them: the shell then takes them through eval, as make's command lines and CMake's
# FindPkgConfig do.
odd_prefix="$work/a prefix ü #2"
cmake --install "$build_dir" --prefix "$odd_prefix" >/dev/null
export PKG_CONFIG_PATH="$odd_prefix/$libdir/pkgconfig"
[ "$(pkg-config --modversion arcpatch)" = "$version" ] || fail "pkg-config: wrong version"
eval "\"\$cc\" $c_flags -o \"\$work/odd_shared\" \"\$consumer/consumer.c\" \
  $(pkg-config --cflags --libs arcpatch) -Wl,-rpath,$(pkg-config --variable=libdir arcpatch)" ||
  fail "no shared link with pkg-config's flags for '$odd_prefix'"
check_run "$work/odd_shared"
eval "\"\$cc\" $c_flags -o \"\$work/odd_static\" \"\$consumer/consumer.c\" \
  $(pkg-config --cflags arcpatch) $(pkg-config --variable=libdir arcpatch)/libarcpatch.a \
  $(pkg-config --static --libs arcpatch | sed 's/-larcpatch//')" ||
  fail "no static link with pkg-config's flags for '$odd_prefix'"
! needs_shared "$work/odd_static" || fail "odd_static loads the shared library"
check_run "$work/odd_static"

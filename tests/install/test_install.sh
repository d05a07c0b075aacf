#!/usr/bin/env bash
# Installs the built library into a scratch prefix, builds a small host against
# that copy with find_package and with pkg-config, and runs both on a fixture.
# Usage: test_install.sh BUILD_DIR MEDIA_FILE
set -euo pipefail

build=$1
media=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null

# The layout a host's build and loader expect.
[ -f "$prefix/include/mediameta.h" ] || fail "header not installed"
library=$(find "$prefix" -name 'libmediameta.so.*.*.*' -type f)
[ -n "$library" ] || fail "library not installed"
libdir=$(dirname "$library")
[ "$(readlink "$libdir/libmediameta.so")" = libmediameta.so.0 ] || fail "libmediameta.so does not link to the soname"
[ -e "$libdir/libmediameta.so.0" ] || fail "no libmediameta.so.0"
readelf -d "$library" | grep -q 'SONAME.*\[libmediameta\.so\.0\]' || fail "soname is not libmediameta.so.0"

# The command and its manual, which names every option --help lists.
command=$prefix/bin/mediameta
manual=$prefix/share/man/man1/mediameta.1
[ -x "$command" ] || fail "mediameta command not installed"
[ -f "$manual" ] || fail "manual page not installed"
LD_LIBRARY_PATH="$libdir" "$command" --version | grep -q "^mediameta " || fail "installed command does not run"
for option in $(LD_LIBRARY_PATH="$libdir" "$command" --help | grep -oE -- '--[a-z][a-z-]*' | sort -u); do
    # Not grep -q: quitting at the first match would end sed with SIGPIPE, which pipefail counts.
    sed 's/\\//g' "$manual" | grep -e "$option" >/dev/null || fail "manual page lacks $option"
done

# The .pc file names its directories from where it lies (../ and all): the
# flags, with each directory's ../ resolved.
pc_flags() {
    local flag resolved=()
    for flag in $(PKG_CONFIG_PATH=$1 pkg-config --cflags --libs mediameta); do
        case $flag in -I* | -L*) flag=${flag:0:2}$(realpath -ms "${flag:2}") ;; esac
        resolved+=("$flag")
    done
    echo "${resolved[*]}"
}
pc_said=$(pc_flags "$libdir/pkgconfig")
[ "$pc_said" = "-I$prefix/include -L$libdir -lmediameta" ] || fail "pkg-config says: $pc_said"
export PKG_CONFIG_PATH=$libdir/pkgconfig
read -r -a pkg_flags <<<"$(pkg-config --cflags --libs mediameta)"
[ -z "$(pkg-config --print-requires --print-requires-private mediameta)" ] || fail "the .pc requires other packages"

# C with warnings as errors, and the header seen from C++ too. A sanitized
# library needs hosts built with the same runtime (MEDIAMETA_HOST_FLAGS).
read -r -a host_flags <<<"${MEDIAMETA_HOST_FLAGS:-}"
flags=(-std=c99 -Wall -Wextra -Wpedantic -Werror "${host_flags[@]}")
c++ -std=c++17 -Wall -Wextra -Wpedantic -Werror -fsyntax-only -x c++ "$prefix/include/mediameta.h"

cmake -S "$here/host" -B "$work/cmake-host" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_FLAGS="${flags[*]}" >/dev/null
cmake --build "$work/cmake-host" >/dev/null
cc "${flags[@]}" -o "$work/pkg-config-host" "$here/host/host.c" "${pkg_flags[@]}"

expected="matroska,webm 320x180 audio 1
MetadataExtractor::GetLength(): 0 5
length 5
title=Test pattern
thumbnail 1, band bytes set 0, centre alpha 255"

check_host() {
    local name=$1
    shift
    local loaded
    loaded=$("$@" ldd "$work/$name" | awk '/libmediameta/ {print $3}')
    [ "$loaded" = "$libdir/libmediameta.so.0" ] || fail "$name loads '$loaded', not the installed copy"
    local output
    output=$("$@" "$work/$name" "$media") || fail "$name exited with $?"
    [ "$output" = "$expected" ] || fail "$name printed:
$output"
    echo "$name: ok"
}
check_host cmake-host/host env
check_host pkg-config-host env LD_LIBRARY_PATH="$libdir"

# A prefix moved after installing still holds for pkg-config.
moved=$work/moved
mv "$prefix" "$moved"
pc_said=$(pc_flags "$moved/${libdir#"$prefix"/}/pkgconfig")
[ "$pc_said" = "-I$moved/include -L$moved/${libdir#"$prefix"/} -lmediameta" ] || fail "moved, pkg-config says: $pc_said"
echo "moved prefix: ok"

#!/usr/bin/env bash
# Builds the Debian package mediameta_VERSION_ARCH.deb into $OUT_DIR (default
# build-package/) and prints its path. Release build, tests left out.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh dpkg-dev file
build_dir=${BUILD_DIR:-build-package}
out_dir=${OUT_DIR:-$build_dir}

# The library loads FFmpeg's files by name, of whichever series a machine has:
# depend, for each of the five libraries, on one of the packages that hold its
# files, newest series first, each with the version floor its own shlibs file
# asks of linkers. Packages of the series this machine lacks are read from
# Debian's registry (their control files only, cached).
source scripts/lib/debian-suite.sh
shlibs_cache=$suite_cache/shlibs
mkdir -p "$shlibs_cache"
# The shlibs line of PACKAGE for the soname NAME.so.MAJOR: "PACKAGE (>= VERSION)".
shlibs_entry() {
    local package=$1 name=$2 major=$3 shlibs
    shlibs=$(compgen -G "/var/lib/dpkg/info/$package:*.shlibs" || compgen -G "/var/lib/dpkg/info/$package.shlibs") ||
        shlibs=$shlibs_cache/$package.shlibs
    if [ ! -s "$shlibs" ]; then
        [ -n "${SUITE_APT+set}" ] || { suite_apt_options && suite_apt_update; }
        local scratch
        scratch=$(mktemp -d)
        (cd "$scratch" && suite_apt_get download -q "$package" >/dev/null 2>&1) ||
            { echo "package.sh: $package is in no Debian suite" >&2; rm -rf "$scratch"; return 1; }
        dpkg-deb --ctrl-tarfile "$scratch"/*.deb | tar -xO ./shlibs >"$shlibs.new" && mv "$shlibs.new" "$shlibs"
        rm -rf "$scratch"
    fi
    awk -v lib="$name" -v major="$major" '$1 == lib && $2 == major && !/^udeb:/ { $1 = $2 = ""; print; exit }' "$shlibs" |
        sed 's/^ *//'
}
declare -A alternatives=()
libraries=()
while read -r series _; do
    for soname in $(cmake -D MEDIAMETA_PRINT=linux -D MEDIAMETA_SERIES="$series" -P cmake/MediaLibraries.cmake); do
        name=${soname%%.so.*} major=${soname##*.so.}
        # Debian names a library's package after its soname: libavformat.so.61 in libavformat61.
        entry=$(shlibs_entry "$name$major" "$name" "$major")
        [ -n "$entry" ] || { echo "package.sh: no shlibs line for $soname" >&2; exit 1; }
        [ -n "${alternatives[$name]:-}" ] || libraries+=("$name")
        alternatives[$name]+="${alternatives[$name]:+ | }$entry"
    done
done < <(cmake -D MEDIAMETA_PRINT=series -P cmake/MediaLibraries.cmake)
depends=()
for name in "${libraries[@]}"; do depends+=("${alternatives[$name]}"); done
# A walk takes files by the MIME type of their names, from the shared MIME database.
depends+=(shared-mime-info)
depends_line=$(IFS=,; echo "${depends[*]}" | sed 's/,/, /g')

cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DMEDIAMETA_BUILD_TESTS=OFF -DCMAKE_INSTALL_PREFIX=/usr \
    -DMEDIAMETA_DEBIAN_PACKAGE=ON -DMEDIAMETA_DEB_DEPENDS="$depends_line" >&2
cmake --build "$build_dir" -j"${JOBS:-$(nproc)}" >&2
mkdir -p "$out_dir"
out_dir=$(realpath "$out_dir")
rm -f "$out_dir"/mediameta_*.deb
(cd "$build_dir" && cpack -G DEB -B "$out_dir" >&2)
rm -rf "$out_dir/_CPack_Packages"
ls "$out_dir"/mediameta_*.deb
scripts/package-wheel.sh "$build_dir/libmediameta.so.0" "$out_dir"
scripts/windows/package.sh "$out_dir" | tail -n1

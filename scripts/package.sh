#!/usr/bin/env bash
# Builds the Debian package mediameta_VERSION_ARCH.deb into $OUT_DIR (default
# build-package/) and prints its path. Release build, tests left out.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh dpkg-dev file
build_dir=${BUILD_DIR:-build-package}
out_dir=${OUT_DIR:-$build_dir}

# The library loads FFmpeg's files by name: depend on the packages that hold
# those files, with the version floor their own shlibs files ask of linkers.
depends=()
for soname in $(cmake -D MEDIAMETA_PRINT=linux -P cmake/MediaLibraries.cmake); do
    path=$(ldconfig -p | awk -v name="$soname" '$1 == name && /x86-64/ && !found { print $NF; found = 1 }')
    [ -n "$path" ] || { echo "package.sh: $soname is not installed" >&2; exit 1; }
    owner=$(dpkg-query -S "$(readlink -f "$path")" | sed -n "1s/:.*//p")
    shlibs=$(compgen -G "/var/lib/dpkg/info/$owner:*.shlibs" || compgen -G "/var/lib/dpkg/info/$owner.shlibs")
    name=${soname%%.so.*} major=${soname##*.so.}
    entry=$(awk -v lib="$name" -v major="$major" '$1 == lib && $2 == major && !/^udeb:/ { $1 = $2 = ""; print; exit }' "$shlibs")
    depends+=("$(echo "$entry" | sed 's/^ *//')")
done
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

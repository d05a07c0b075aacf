#!/usr/bin/env bash
# Builds the Python wheel that carries libmediameta (and nothing of FFmpeg,
# which the library binds at run time from the system): the package of python/
# with LIBRARY as mediameta/libmediameta.so.0, tagged manylinux for the glibc
# of this machine, which the library was built against. Offline, with Debian's
# python3, setuptools and wheel; reproducible (SOURCE_DATE_EPOCH is the commit's
# time). Prints the wheel's path.
# Usage: scripts/package-wheel.sh LIBRARY OUT_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -eq 2 ] || { echo "usage: $0 LIBRARY OUT_DIR" >&2; exit 2; }
library=$(realpath "$1")
out_dir=$(realpath "$2")
python=/usr/bin/python3  # Debian's: its setuptools and wheel build offline
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || echo 315532800)}

scratch=$(mktemp -d)
trap 'rm -rf -- "$scratch"' EXIT
cp -rL python "$scratch/source"  # the package's link to the list of FFmpeg series, as a file
rm -rf "$scratch/source/mediameta/__pycache__"
cp "$library" "$scratch/source/mediameta/libmediameta.so.0"
"$python" -m pip wheel -q --no-deps --no-build-isolation --no-index -w "$scratch/pure" "$scratch/source" >&2

# The library makes the wheel one of this platform: its tag, and no longer pure.
glibc=$("$python" -c 'import os; print(os.confstr("CS_GNU_LIBC_VERSION").split()[1].replace(".", "_"))')
tag=py3-none-manylinux_${glibc}_$(uname -m)
"$python" -m wheel unpack -d "$scratch/unpacked" "$scratch"/pure/*.whl >&2
unpacked=$(echo "$scratch"/unpacked/*)
wheel_file=$(echo "$unpacked"/*.dist-info/WHEEL)
sed -i -e 's/^Root-Is-Purelib: true$/Root-Is-Purelib: false/' -e "s/^Tag: .*/Tag: $tag/" "$wheel_file"
# The files' modes as git has them, whatever the umask of the checkout.
find "$unpacked" -type f -exec chmod 644 {} + && chmod 755 "$unpacked/mediameta/libmediameta.so.0"
mkdir -p "$out_dir"
rm -f "$out_dir"/mediameta-*.whl
"$python" -m wheel pack -d "$out_dir" "$unpacked" >&2
ls "$out_dir"/mediameta-*.whl

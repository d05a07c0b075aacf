#!/usr/bin/env bash
# Builds the packages (scripts/package.sh) and checks them. The Debian package:
# its file list and Depends from a scratch root (dpkg -x); as root, installed by
# apt into Debian 12 and 13 chroots, where the command and GNOME's factory draw
# and apt removes it; then,
# on this machine without mediameta installed, `apt-get install
# ./mediameta_*.deb`, the desktop tests against the installed command (GNOME's
# factory in its bubblewrap sandbox where the machine allows it), and `apt-get
# remove mediameta`. The wheel: pip installs it into a bare venv here and in
# Debian 13's chroot, where it reads tags and draws. The Windows zip:
# scripts/windows/test-zip.sh.
# MEDIAMETA_PACKAGE_APT=0 stops after the checks that need no root.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh dpkg-dev file
artefacts=$(scripts/package.sh)
deb=$(grep '\.deb$' <<<"$artefacts")
wheel=$(grep '\.whl$' <<<"$artefacts")
windows_zip=$(grep '\.zip$' <<<"$artefacts")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The file list, exactly.
root=$scratch/root
dpkg -x "$deb" "$root"
expected=$(cat <<'LIST'
./usr/bin/mediameta
./usr/include/mediameta.h
./usr/lib/python3/dist-packages/mediameta/__init__.py
./usr/lib/python3/dist-packages/mediameta/_animated.py
./usr/lib/python3/dist-packages/mediameta/_library.py
./usr/lib/python3/dist-packages/mediameta/_png.py
./usr/lib/python3/dist-packages/mediameta/_previews.py
./usr/lib/python3/dist-packages/mediameta/entry_point_list.h
./usr/lib/python3/dist-packages/mediameta/installed-library
./usr/lib/python3/dist-packages/mediameta/preview_page.html
./usr/lib/x86_64-linux-gnu/cmake/mediameta/mediametaConfig.cmake
./usr/lib/x86_64-linux-gnu/cmake/mediameta/mediametaConfigVersion.cmake
./usr/lib/x86_64-linux-gnu/cmake/mediameta/mediametaTargets-release.cmake
./usr/lib/x86_64-linux-gnu/cmake/mediameta/mediametaTargets.cmake
./usr/lib/x86_64-linux-gnu/libmediameta.so
./usr/lib/x86_64-linux-gnu/libmediameta.so.0
./usr/lib/x86_64-linux-gnu/libmediameta.so.0.1.0
./usr/lib/x86_64-linux-gnu/mediameta/mediameta-desktop.so
./usr/lib/x86_64-linux-gnu/mediameta/mediameta-images.so
./usr/lib/x86_64-linux-gnu/mediameta/mediameta-mime.so
./usr/lib/x86_64-linux-gnu/mediameta/mediameta-sheets.so
./usr/lib/x86_64-linux-gnu/pkgconfig/mediameta.pc
./usr/share/doc/mediameta/changelog.gz
./usr/share/doc/mediameta/copyright
./usr/share/man/man1/mediameta.1.gz
./usr/share/mediameta/plyr/LICENSE.md
./usr/share/mediameta/plyr/plyr.css
./usr/share/mediameta/plyr/plyr.min.js
./usr/share/mediameta/plyr/plyr.svg
./usr/share/mediameta/sample.mkv
./usr/share/thumbnailers/mediameta.thumbnailer
LIST
)
actual=$(cd "$root" && find . ! -type d | sort)
[ "$actual" = "$expected" ] || fail "file list differs:
$(diff <(echo "$expected") <(echo "$actual"))"
[ "$(readlink "$root/usr/lib/x86_64-linux-gnu/libmediameta.so.0")" = libmediameta.so.0.1.0 ] || fail "soname link"
readelf -d "$root/usr/lib/x86_64-linux-gnu/libmediameta.so.0.1.0" | grep -q 'SONAME.*\[libmediameta.so.0\]' ||
    fail "library lacks its soname"
! readelf -d "$root/usr/lib/x86_64-linux-gnu/libmediameta.so.0.1.0" | grep -E 'NEEDED.*lib(av|sw)' ||
    fail "library links FFmpeg"
includedir=$(PKG_CONFIG_PATH="$root/usr/lib/x86_64-linux-gnu/pkgconfig" pkg-config --variable=includedir mediameta)
[ "$(realpath "$includedir")" = "$root/usr/include" ] || fail "pkg-config names $includedir"
grep -q '^Exec=mediameta .*%o.*%i' "$root/usr/share/thumbnailers/mediameta.thumbnailer" || fail ".thumbnailer Exec"

# Depends: for each of the five FFmpeg libraries the library loads, one of
# every series' packages, newest first; plus exactly what dpkg-shlibdeps finds
# for the command, its picture plug-ins and the library, and the shared MIME
# database a walk reads.
packages() { tr ',' '\n' | sed -E 's/^ *//; s/ .*//' | grep . | sort -u; }
depends=$(dpkg-deb -f "$deb" Depends)
mkdir -p "$scratch/shlibdeps/debian"
touch "$scratch/shlibdeps/debian/control"
dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./shlibs >"$scratch/shlibdeps/debian/shlibs.local"  # the library's own
found=$(cd "$scratch/shlibdeps" && dpkg-shlibdeps -O -l"$root/usr/lib/x86_64-linux-gnu" \
    "$root/usr/bin/mediameta" "$root"/usr/lib/x86_64-linux-gnu/mediameta/*.so \
    "$root/usr/lib/x86_64-linux-gnu/libmediameta.so.0.1.0" 2>"$scratch/shlibdeps.log" |
    sed 's/^shlibs:Depends=//')
ffmpeg_items=$(echo "$depends" | tr ',' '\n' | grep '|' | sed -E 's/ \([^)]*\)//g; s/^ *//')
wanted_items=$(for position in 1 2 3 4 5; do
    while read -r series _; do
        cmake -D MEDIAMETA_PRINT=linux -D MEDIAMETA_SERIES="$series" -P cmake/MediaLibraries.cmake |
            sed -n "${position}p" | sed -E 's/\.so\.//'
    done < <(cmake -D MEDIAMETA_PRINT=series -P cmake/MediaLibraries.cmake) | paste -sd'|' | sed 's/|/ | /g'
done)
[ "$ffmpeg_items" = "$wanted_items" ] || fail "FFmpeg's Depends: $ffmpeg_items
wanted: $wanted_items"
others=$(echo "$depends" | tr ',' '\n' | grep -v '|' | packages)
want=$(printf '%s, shared-mime-info\n' "$found" | packages | grep -vx mediameta)
[ "$others" = "$want" ] || fail "Depends: $depends
wanted beside FFmpeg: $(echo $want)"
echo "package $(basename "$deb"): $(echo "$actual" | wc -l) files; Depends: $depends"

# The Windows zip: its DLLs straight from the unzipped folders under Wine, and a
# C host built against its header and import libraries.
scripts/windows/test-zip.sh "$windows_zip" || fail "the Windows zip"

# The wheel in a bare venv (no system site packages, no installed library): here,
# with Debian's python3, and in Debian 13's chroot with its own.
wheel_test=$PWD/build-package/wheel-test
rm -rf "$wheel_test" && mkdir -p "$wheel_test"
cp "$wheel" tests/install/wheel_probe.py samples/sample.mkv "$wheel_test/"
wheel_in_venv() {
    "$@" sh -c 'cd "$1" && python3 -m venv venv && venv/bin/pip install -q --no-index ./*.whl &&
        env -u MEDIAMETA_LIBRARY -u PYTHONPATH venv/bin/python wheel_probe.py sample.mkv thumbnail.png' sh "$wheel_test"
}
answer=$(PATH=/usr/bin:/bin wheel_in_venv env) || fail "the wheel in a venv"
echo "wheel $(basename "$wheel"), Debian 12: $answer"
rm -rf "$wheel_test/venv"
if [ "$(id -u)" -eq 0 ]; then
    answer=$(wheel_in_venv scripts/series/run-in-chroot.sh trixie "$wheel_test") || fail "the wheel in Debian 13's venv"
    echo "wheel, Debian 13: $answer"
fi

[ "${MEDIAMETA_PACKAGE_APT:-1}" = 1 ] || exit 0
[ "$(id -u)" -eq 0 ] || { echo "not root: apt install and remove skipped" >&2; exit 0; }
dpkg-query -W -f='${Status}' mediameta 2>/dev/null | grep -q "install ok installed" &&
    fail "mediameta is installed on this machine already; not touching it"

# Debian 12 and 13: apt installs the package and what it depends on into a fresh
# chroot (with GNOME's thumbnail factory); there the command draws with the
# release's FFmpeg, `--desktop enable` makes the factory draw through the entry,
# and apt removes the package.
source scripts/lib/debian-suite.sh
scripts/install-deps.sh mmdebstrap
cp tests/install/factory_probe.py "$wheel_test/"
deb_in_chroot() {
    local suite=$1 series=$2 root=$scratch/$1 start
    start=$(date +%s)
    mmdebstrap --variant=apt --aptopt='Acquire::Check-Valid-Until "false"' --dpkgopt='path-exclude=/usr/share/doc/*' \
        --customize-hook="copy-in '$deb' /tmp" \
        --customize-hook="chroot \"\$1\" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
            /tmp/$(basename "$deb") python3-gi gir1.2-gnomedesktop-4.0 shared-mime-info" \
        "$suite" "$root" "$(suite_mirror_line "$suite")" >"$scratch/$suite.log" 2>&1 ||
        { tail -n 30 "$scratch/$suite.log" >&2; fail "apt install in $suite"; }
    grep -q '^    mediameta --desktop enable' "$scratch/$suite.log" || fail "$suite: postinst does not say how a user enables it"
    # The factory's bubblewrap sandbox needs namespaces a chroot's root cannot nest: it runs without.
    in_root() { scripts/series/run-in-chroot.sh -e SNAP_NAME=mediameta-test "$root" "$wheel_test" "$@"; }
    in_root mediameta --version | grep -qx "FFmpeg .* (libavformat $series)" || fail "$suite: the command binds no libavformat $series"
    in_root mediameta --quiet --thumbnail "$wheel_test/$suite.png" /usr/share/mediameta/sample.mkv >/dev/null &&
        [ "$(head -c 4 "$wheel_test/$suite.png" | od -An -c | tr -d ' ')" = "211PNG" ] || fail "$suite: no thumbnail"
    in_root mediameta --desktop enable >"$scratch/$suite-desktop.log" 2>&1 ||
        { cat "$scratch/$suite-desktop.log" >&2; fail "$suite: --desktop enable"; }
    drawn=$(in_root python3 "$wheel_test/factory_probe.py" /usr/share/mediameta/sample.mkv) || fail "$suite: GNOME's factory"
    in_root env DEBIAN_FRONTEND=noninteractive apt-get remove -y -q mediameta >"$scratch/$suite-remove.log" 2>&1 &&
        [ ! -e "$root/usr/bin/mediameta" ] && [ ! -e "$root/usr/lib/x86_64-linux-gnu/libmediameta.so.0" ] ||
        fail "$suite: apt remove"
    echo "$suite: apt install, a thumbnail with libavformat $series, $drawn, apt remove: $(( $(date +%s) - start )) s"
    rm -rf "$root"
}
deb_in_chroot bookworm 59
deb_in_chroot trixie 61

apt_get() { DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 -y -q "$@"; }
trap 'apt_get purge mediameta >/dev/null 2>&1 || true; rm -rf "$scratch"' EXIT
# A package an earlier run removed but kept the state of would be configured as an upgrade.
apt_get purge mediameta >/dev/null 2>&1 || true
start=$(date +%s)
apt_get install "$deb" >"$scratch/install.log" || { cat "$scratch/install.log" >&2; fail "apt-get install"; }
echo "apt-get install: $(( $(date +%s) - start )) s"
grep -q '^    mediameta --desktop enable' "$scratch/install.log" || fail "postinst does not say how a user enables it"
[ "$(command -v mediameta)" = /usr/bin/mediameta ] || fail "mediameta not on PATH after install"
mediameta --version | grep -qx "mediameta 0.1.0" || fail "installed command does not run"
mediameta --quiet >/dev/null || fail "installed command does not show the bundled sample"
(cd / && /usr/bin/python3 -c 'import mediameta; assert mediameta.open("/usr/share/mediameta/sample.mkv").has_video') ||
    fail "Debian's python3 does not find the installed package's mediameta module"
# Preview pages: the installed command and the installed Python package find the installed player.
mediameta --quiet --previews "$scratch/previews" /usr/share/mediameta/sample.mkv >/dev/null &&
    cmp /usr/share/mediameta/plyr/plyr.min.js "$scratch/previews/plyr/plyr.min.js" ||
    fail "installed command's previews"
(cd / && /usr/bin/python3 -c 'import mediameta, sys; mediameta.open("/usr/share/mediameta/sample.mkv").write_previews(sys.argv[1])' \
    "$scratch/python-previews") && cmp "$scratch/previews/sample.mkv.vtt" "$scratch/python-previews/sample.mkv.vtt" &&
    [ -f "$scratch/python-previews/plyr/plyr.min.js" ] || fail "installed Python package's previews"

# The desktop's clients against the installed command and entry.
scripts/make-fixtures.sh "$scratch/fixtures" >/dev/null
MEDIAMETA_THUMBNAILER=/usr/share/thumbnailers/mediameta.thumbnailer \
    tests/desktop/run.sh /usr/bin/mediameta "$scratch/fixtures" -rA | grep -E "passed|failed|sandbox|^(FAILED|ERROR)"
status=${PIPESTATUS[0]}
[ "$status" -eq 0 ] || fail "desktop tests against the installed package"

start=$(date +%s)
apt_get remove mediameta >"$scratch/remove.log" || { cat "$scratch/remove.log" >&2; fail "apt-get remove"; }
echo "apt-get remove: $(( $(date +%s) - start )) s"
[ ! -e /usr/bin/mediameta ] && [ ! -e /usr/share/thumbnailers/mediameta.thumbnailer ] &&
    [ ! -e /usr/lib/x86_64-linux-gnu/libmediameta.so.0 ] || fail "files left after apt-get remove"
dpkg --purge mediameta >/dev/null  # also dpkg's record of the removed package
echo "package test passed"

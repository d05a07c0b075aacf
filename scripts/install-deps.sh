#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need; a no-op when all are there.
# The one script that installs packages: the others name what they need beyond these.
# A package of another architecture (wine32:i386) adds that architecture to dpkg first.
# --update refreshes apt's lists even when nothing is missing (after new apt sources).
# --command installs only what the library, the command and its plug-ins need to build and
# run (scripts/run.sh); --player adds the web player's npm (scripts/run.sh --previews).
# Usage: scripts/install-deps.sh [--update] [--command [--player]] [extra-package ...]
set -euo pipefail

update=0 command_only=0 player=1
while [ $# -gt 0 ]; do
    case $1 in
        --update) update=1 ;;
        --command) command_only=1 player=0 ;;
        --player) player=1 ;;
        *) break ;;
    esac
    shift
done

# The library's build (its FFmpeg headers are in the tree; the -dev packages bring the
# suite's runtime libraries, whichever series it ships), the command's and its plug-ins'.
packages=(
    build-essential cmake pkg-config
    libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev
    libcli11-dev nlohmann-json3-dev libpng-dev libmd-dev
    libjpeg62-turbo-dev libwebp-dev libpango1.0-dev libcairo2-dev fonts-dejavu-core fontconfig
    # A walk tells media by the name's MIME type, from the shared MIME database.
    shared-mime-info
)
[ $command_only -eq 1 ] || packages+=(
    # The test media are made by Debian's ffmpeg.
    ffmpeg
    libgtest-dev libgmock-dev
    libbenchmark-dev
    # The Python package's tests, and the desktop's clients in tests/desktop, run by Debian's python3.
    python3-pytest python3-numpy python3-pil python3-dask python3-distributed python3-venv python3-setuptools python3-wheel python3-pip
    python3-gi gir1.2-gnomedesktop-4.0 gir1.2-gdkpixbuf-2.0 bubblewrap
    gsettings-desktop-schemas shared-mime-info tumbler dbus-daemon libglib2.0-bin
    # Thumbnailers a stock desktop has beside ours: what `mediameta --desktop enable` must win over.
    ffmpegthumbnailer totem
    # The preview page is tested in Debian's Chromium through Selenium, served as README says
    # (python3-rangehttpserver), the WebVTT track read back by webvtt-py.
    python3-webvtt chromium chromium-driver python3-selenium python3-rangehttpserver
)
packages+=("$@")
# Seek-bar previews: the web player comes from npm at build time.
if [ $player -eq 1 ]; then
    packages+=(nodejs)
    # A nodejs built elsewhere may carry npm itself, and conflicts with Debian's npm then.
    command -v npm >/dev/null || packages+=(npm)
fi

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && [ $update -eq 0 ] && exit 0

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
for package in "${missing[@]}"; do
    case $package in
        *:*) architecture=${package##*:}
             [ "$architecture" = "$(dpkg --print-architecture)" ] ||
                 dpkg --print-foreign-architectures | grep -x "$architecture" >/dev/null ||
                 "${as_root[@]}" dpkg --add-architecture "$architecture" ;;
    esac
done
"${as_root[@]}" apt-get -o DPkg::Lock::Timeout=600 update -q
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}" >&2
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${missing[@]}"

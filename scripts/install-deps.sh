#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need; a no-op when all are there.
# Usage: scripts/install-deps.sh [extra-package ...]
set -euo pipefail

packages=(
    build-essential cmake pkg-config ffmpeg
    libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev
    libgtest-dev libgmock-dev
    libbenchmark-dev
    libcli11-dev nlohmann-json3-dev libpng-dev
    libjpeg62-turbo-dev libwebp-dev libpango1.0-dev libcairo2-dev fonts-dejavu-core fontconfig
    python3-pytest python3-numpy python3-pil python3-dask python3-distributed python3-venv python3-setuptools python3-wheel python3-pip
    "$@"
)

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
echo "installing: ${missing[*]}" >&2
"${as_root[@]}" apt-get -o DPkg::Lock::Timeout=600 update -q
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${missing[@]}"

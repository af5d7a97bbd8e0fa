#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Foliobind needs.
# Only packages that are missing are installed, so a second run costs a few dpkg queries.
set -euo pipefail

packages=(
  build-essential cmake pkg-config ninja-build
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev
  libzip-dev zipcmp zipmerge ziptool zlib1g-dev libdeflate-dev
  libpugixml-dev libxml2-dev nettle-dev uuid-dev libzstd-dev
  libgtest-dev libgmock-dev
  epubcheck default-jre-headless
  xvfb xauth xdotool imagemagick libx11-dev
  chromium
  fonts-liberation2
  zip unzip time
  desktop-file-utils appstream lintian
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"

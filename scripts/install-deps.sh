#!/usr/bin/env bash
# Installs every Debian package the project builds, tests and runs with. Idempotent and
# non-interactive; nothing is fetched from anywhere but the Debian archive.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config ccache clang-format
    clang lld libclang-rt-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    zlib1g-dev libsqlite3-dev libssl-dev openssl
    nlohmann-json3-dev libsecret-1-dev tzdata libcpp-httplib-dev
    libpango1.0-dev libcairo2-dev libpng-dev libjpeg-dev libgif-dev
    fonts-noto-cjk fonts-liberation2 fonts-dejavu-core
    libcurl4-openssl-dev libpcre2-dev duktape-dev libpsl-dev publicsuffix tinyproxy libexpat1-dev libglib2.0-dev
    libsdl2-dev xvfb libxtst-dev
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
    echo "install-deps: all ${#packages[@]} packages present"
    exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"

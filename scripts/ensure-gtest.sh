#!/usr/bin/env bash
# Installs GoogleTest from Debian's packages when its CMake package is missing.
set -euo pipefail
if ls /usr/lib/*/cmake/GTest/GTestConfig.cmake >/dev/null 2>&1 \
    || ls /usr/lib/cmake/GTest/GTestConfig.cmake >/dev/null 2>&1; then
    exit 0
fi
if ! command -v apt-get >/dev/null 2>&1; then
    echo "GoogleTest is missing and there is no apt-get to install it: install libgtest-dev." >&2
    exit 1
fi
sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi
echo "Installing GoogleTest (libgtest-dev)..."
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq libgtest-dev >/dev/null

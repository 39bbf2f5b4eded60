#!/usr/bin/env bash
# Builds and tests the C++ core on the toolchains of the platforms Python
# users have, from this Linux machine. Rows (all by default):
#
#   libcxx-14   Clang 14 with libc++ 14, which has no floating-point
#               from_chars: the C library conversion is the one tested
#   libcxx-22   Clang 22 with libc++ 22 (the newest Debian offers), which
#               has it
#   mingw       a MinGW-w64 cross build for 64-bit Windows, tests run under
#               Wine
#   macos       compiles and links the core for x86_64 and arm64 macOS at
#               the wheels' deployment target, with Apple's availability
#               rules on (zig c++ from PyPI)
#
# (GCC with libstdc++, the first row, is the build scripts/test.sh tests.)
# Every row builds with warnings as errors. Usage: scripts/platforms.sh
# [ROW...]. Installs what it needs from Debian's packages and PyPI; libc++
# versions conflict as packages, so theirs are unpacked under build/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

macos_target=11.0 # MACOSX_DEPLOYMENT_TARGET of the wheels (pyproject.toml)
rows=("$@")
[ ${#rows[@]} -gt 0 ] || rows=(libcxx-14 libcxx-22 mingw macos)

if ! [ -x .venv/bin/cmake ] || ! .venv/bin/python -c "import ziglang" 2>/dev/null; then
    scripts/setup.sh test platforms
fi
export PATH="$root/.venv/bin:$PATH"
jobs="$(nproc)"
toolchains="$root/build/toolchains"

# Debian packages unpacked into a folder of their own, once.
unpack() { # folder, packages...
    local folder="$1"
    shift
    [ -e "$folder/.unpacked" ] && return
    rm -rf "$folder"
    mkdir -p "$folder/debs"
    if ! (cd "$folder/debs" && apt-get download "$@" 2>/dev/null); then
        apt-get update -qq
        (cd "$folder/debs" && apt-get download "$@")
    fi
    for deb in "$folder"/debs/*.deb; do
        dpkg-deb -x "$deb" "$folder"
    done
    touch "$folder/.unpacked"
}

# Configures, builds and runs the core tests in build/platform-NAME.
# CTEST_EXTRA holds further ctest arguments for a row.
core_tests() { # name, CMake arguments...
    local dir="build/platform-$1"
    shift
    cmake -S . -B "$dir" -G Ninja -Wno-deprecated -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRELVAN_WERROR=ON \
        -DBRELVAN_GTEST_SOURCE=/usr/src/googletest "$@" >/dev/null
    cmake --build "$dir" --parallel "$jobs" >/dev/null
    # shellcheck disable=SC2086
    if ! ctest --test-dir "$dir" --parallel "$jobs" --output-on-failure ${CTEST_EXTRA:-} \
        >"$dir/ctest.log" 2>&1; then
        tail -n 60 "$dir/ctest.log"
        return 1
    fi
    grep -E "tests passed|\(Skipped\)" "$dir/ctest.log"
}

# Which conversion an object file of the core calls: from_chars, or the C
# library's strtod in the C locale.
conversion_in() { # object file, expected: from_chars or strtod
    local symbols
    symbols="$(llvm-nm-22 -u "$1")"
    local found=strtod
    if grep -q "from_chars" <<<"$symbols"; then
        found=from_chars
    fi
    if [ "$found" != "$2" ]; then
        echo "$1 converts decimals with $found, not $2" >&2
        return 1
    fi
    echo "decimal conversion: $found"
}

libcxx_row() { # LLVM version, the conversion it must use
    local version="$1" llvm
    scripts/ensure-debian-packages.sh "clang-$version" llvm-22 googletest
    unpack "$toolchains/libcxx-$version" "libc++-$version-dev" "libc++abi-$version-dev"
    llvm="$toolchains/libcxx-$version/usr/lib/llvm-$version"
    core_tests "libcxx-$version" -DCMAKE_C_COMPILER="clang-$version" -DCMAKE_CXX_COMPILER="clang++-$version" \
        -DCMAKE_CXX_FLAGS="-nostdinc++ -isystem $llvm/include/c++/v1" -DCMAKE_EXE_LINKER_FLAGS=-nostdlib++ \
        -DCMAKE_CXX_STANDARD_LIBRARIES="$llvm/lib/libc++.a $llvm/lib/libc++abi.a -lpthread"
    conversion_in "build/platform-libcxx-$version/core/CMakeFiles/brelvan_core.dir/number/decimal_conversion.cpp.o" "$2"
}

mingw_row() {
    scripts/ensure-debian-packages.sh g++-mingw-w64-x86-64-posix wine64 googletest
    export WINEPREFIX="$toolchains/wine" WINEDEBUG=-all
    mkdir -p "$toolchains" # wineboot makes the prefix, not the folders above it
    if ! [ -e "$WINEPREFIX/system.reg" ]; then
        /usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1
    fi
    # Wine's server now and then drops a test process ("wine client error:
    # recvmsg: Connection reset by peer"): a test that fails is run once more,
    # and fails the row only if it fails again.
    CTEST_EXTRA="--repeat until-pass:2" core_tests mingw -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
        -DCMAKE_CROSSCOMPILING_EMULATOR=/usr/lib/wine/wine64 -Dgtest_disable_pthreads=ON
}

# zig's libc++ is built without Apple's availability markup; turning it on
# makes the headers refuse what the deployment target's system library
# lacks, as Apple's own do.
macos_row() {
    scripts/ensure-debian-packages.sh llvm-22 file
    local dir=build/platform-macos
    mkdir -p "$dir"
    for arch in x86_64 aarch64; do
        local flags=(-target "$arch-macos.$macos_target" -std=c++17 -O2 -ffp-contract=off -fno-fast-math
            -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Werror
            -U_LIBCPP_HAS_VENDOR_AVAILABILITY_ANNOTATIONS -D_LIBCPP_HAS_VENDOR_AVAILABILITY_ANNOTATIONS=1 -Icore)
        python -m ziglang c++ "${flags[@]}" core/*/*.cpp tests/platform/link_check.cpp -o "$dir/link_check-$arch"
        python -m ziglang c++ "${flags[@]}" -c core/number/decimal_conversion.cpp -o "$dir/decimal_conversion-$arch.o"
        echo "$arch-macos $macos_target: $(file -b "$dir/link_check-$arch" | cut -d, -f1)"
        conversion_in "$dir/decimal_conversion-$arch.o" strtod
    done
}

for row in "${rows[@]}"; do
    echo "== Platform row: $row"
    case "$row" in
        libcxx-14) libcxx_row 14 strtod ;;
        libcxx-22) libcxx_row 22 from_chars ;;
        mingw) mingw_row ;;
        macos) macos_row ;;
        *)
            echo "Unknown row '$row' (rows: libcxx-14 libcxx-22 mingw macos)" >&2
            exit 2
            ;;
    esac
done

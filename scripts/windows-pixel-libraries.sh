#!/usr/bin/env bash
# Builds libyuv and libjpeg-turbo (static, with their TurboJPEG API) for
# 64-bit Windows with mingw-w64, from Debian's own source packages, into
# PREFIX: what the Windows build links the converters against. Done once;
# a prefix that holds both libraries is left as it is.
#
#   scripts/windows-pixel-libraries.sh PREFIX WORK_DIR
#
# libjpeg-turbo's SIMD needs nasm, which is installed when missing; libyuv's
# SIMD is inline assembly that mingw's GCC compiles.
set -euo pipefail
prefix=$(realpath -m "$1")
work=$(realpath -m "$2")
toolchain=$(realpath "$(dirname "$0")/../cmake/toolchain-mingw64.cmake")
if [ -f "$prefix/lib/libyuv.a" ] && [ -f "$prefix/lib/libturbojpeg.a" ]; then
  exit 0
fi
if ! command -v nasm >/dev/null; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends nasm
fi

# Debian's sources, through a list of our own so the machine's is untouched.
sources="$work/sources"
rm -rf "$sources"
mkdir -p "$sources/lists/partial"
echo "deb-src http://deb.debian.org/debian bookworm main" >"$sources/sources.list"
apt_src=(-q -o Dir::Etc::SourceList="$sources/sources.list" -o Dir::Etc::SourceParts=/dev/null
         -o Dir::State::Lists="$sources/lists")
(cd "$sources" && apt-get "${apt_src[@]}" update >/dev/null &&
  apt-get "${apt_src[@]}" source libyuv libjpeg-turbo >/dev/null 2>&1)
libyuv_src=$(find "$sources" -maxdepth 1 -type d -name 'libyuv-*' | head -n1)
turbo_src=$(find "$sources" -maxdepth 1 -type d -name 'libjpeg-turbo-*' | head -n1)

# libjpeg-turbo: the static libraries only (no programs, no DLLs).
cmake -S "$turbo_src" -B "$work/libjpeg-turbo" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DENABLE_SHARED=OFF \
  -DENABLE_STATIC=ON -DWITH_TURBOJPEG=ON -DWITH_JAVA=OFF -DREQUIRE_SIMD=ON \
  -DCMAKE_POLICY_VERSION_MINIMUM=3.5 >/dev/null
cmake --build "$work/libjpeg-turbo" -j "${JOBS:-2}" --target turbojpeg-static jpeg-static
install -d "$prefix/lib" "$prefix/include"
cp "$work/libjpeg-turbo/libturbojpeg.a" "$prefix/lib/libturbojpeg.a"
cp "$turbo_src/turbojpeg.h" "$prefix/include/"

# libyuv: its static library, without the JPEG support (the converters
# decode JPEG through TurboJPEG) and without its tools.
cmake -S "$libyuv_src" -B "$work/libyuv" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_DISABLE_FIND_PACKAGE_JPEG=ON -DCMAKE_POLICY_VERSION_MINIMUM=3.5 \
  >/dev/null
cmake --build "$work/libyuv" -j "${JOBS:-2}" --target yuv
cp "$work/libyuv/libyuv.a" "$prefix/lib/libyuv.a"
cp -r "$libyuv_src/include/." "$prefix/include/"

#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the build and the tests need and this machine
# lacks. Usage: install-deps.sh [native|windows|fuzz|all]   (default: all)
set -euo pipefail

native=(cmake g++ make zlib1g-dev libgtest-dev libcli11-dev nlohmann-json3-dev
        libcpp-httplib-dev libboost-dev libgumbo-dev libsqlite3-dev dpkg-dev file zip unzip p7zip-full chromium python3
        doxygen osslsigncode openssl python3-sphinx python3-sphinxcontrib.htmlhelp)
# wine32 runs the i686 images, the deliverables; wine64 the x86_64 ones.
windows=(g++-mingw-w64-i686 g++-mingw-w64-x86-64 libz-mingw-w64-dev binutils-mingw-w64-i686
         binutils-mingw-w64-x86-64 wine wine64 wine32:i386 xvfb xauth python3-pefile)
fuzz=(clang libclang-rt-14-dev)

case "${1:-all}" in
  native) wanted=("${native[@]}") ;;
  windows) wanted=("${native[@]}" "${windows[@]}") ;;
  fuzz) wanted=("${native[@]}" "${fuzz[@]}") ;;
  all) wanted=("${native[@]}" "${windows[@]}" "${fuzz[@]}") ;;
  *) echo "usage: $0 [native|windows|fuzz|all]" >&2; exit 2 ;;
esac

missing=()
for package in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q '^install ok installed$' ||
    missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
# Packages for 32-bit x86 (wine32:i386) need the architecture known to dpkg first.
if printf '%s\n' "${missing[@]}" | grep -q ':i386$' &&
    ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
fi
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"

#!/bin/sh
# Makes the Debian package of a build's installation, installs it on this machine, runs the
# example with the installed programs, and removes the package again:
#
#   tests/bind/deb_test.sh <build folder>
#
# vesker compiles examples/site, `vesk bind` puts the package into the installed launcher image
# (found by vesk itself in /usr/share/vesk), `vesk verify` reads it back from the copy; Sphinx's
# builder `vesk` (sphinxcontrib.vesk) packs a one-page project; a CMake project builds with the
# installed package config (tests/clients/cmake_test.py). The man pages, both launcher images and
# the package config must be installed, and the package's dependencies computed.
# Needs root (dpkg); refuses to touch a vesk package that was installed before it.
set -eu

build=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/vesk-deb.XXXXXX")
installed=0
cleanup() {
  [ "$installed" = 1 ] && dpkg -r vesk >/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "deb_test: $*" >&2
  exit 1
}

[ "$(id -u)" -eq 0 ] || fail "needs root to install the package"
# One install at a time on this machine, whichever build folder runs the test.
exec 9>"${TMPDIR:-/tmp}/vesk-deb-test.lock"
flock -w 600 9 || fail "another run of this test holds ${TMPDIR:-/tmp}/vesk-deb-test.lock"
if dpkg-query -W -f='${Status}' vesk 2>/dev/null | grep -q 'ok installed'; then
  fail "a vesk package is installed already; remove it first (dpkg -r vesk)"
fi

(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" >cpack.log 2>&1) ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls "$work"/vesk_*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
echo "$depends" | grep -q 'libc6' || fail "dependencies not computed: '$depends'"
dpkg-deb -f "$deb" Description | grep -q 'launcher' || fail "no description"
dpkg-deb -f "$deb" Suggests | grep -q 'python3-sphinxcontrib.htmlhelp' || fail "no Suggests"

dpkg -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg -i failed"; }
installed=1
for file in /usr/bin/vesker /usr/bin/vesk /usr/bin/vesk-hhc /usr/share/vesk/veskstub.exe \
    /usr/share/vesk/veskstub-x86_64.exe /usr/share/man/man1/vesker.1 /usr/share/man/man1/vesk.1 \
    /usr/share/man/man1/vesk-hhc.1 /usr/lib/python3/dist-packages/sphinxcontrib/vesk/__init__.py \
    /usr/lib/cmake/vesk/vesk-config.cmake /usr/lib/cmake/vesk/vesk-config-version.cmake \
    /usr/lib/cmake/vesk/VeskFunctions.cmake; do
  dpkg -L vesk | grep -qx "$file" || fail "the package does not install $file"
done

/usr/bin/vesker "$root/examples/site/site.hhp" "$work/site.vesk" >"$work/vesker.log" ||
  fail "vesker failed: $(cat "$work/vesker.log")"
/usr/bin/vesk bind "$work/site.vesk" -o "$work/site.exe" ||
  fail "vesk bind failed"
/usr/bin/vesk verify "$work/site.exe" || fail "vesk verify failed on the copy"
# vesk found the installed i686 image by itself.
mkdir "$work/explicit"
/usr/bin/vesk bind "$work/site.vesk" -o "$work/explicit/site.exe" \
  --stub /usr/share/vesk/veskstub.exe || fail "vesk bind --stub failed"
cmp "$work/site.exe" "$work/explicit/site.exe" || fail "vesk bind did not take /usr/share/vesk/veskstub.exe"
# Doxygen's help compiler: 1 for a complete package.
status=0
/usr/bin/vesk-hhc "$root/examples/site/site.hhp" "$work/hhc.vesk" >"$work/hhc.log" || status=$?
[ "$status" = 1 ] || fail "vesk-hhc exited $status: $(cat "$work/hhc.log")"
cmp "$work/site.vesk" "$work/hhc.vesk" || fail "vesk-hhc did not write vesker's package"
# Doxygen with HHC_LOCATION naming the installed vesk-hhc.
/usr/bin/python3 "$root/tests/clients/doxygen_test.py" /usr/bin/vesk-hhc /usr/bin/vesk \
  >"$work/doxygen.log" 2>&1 || fail "Doxygen with the installed vesk-hhc: $(cat "$work/doxygen.log")"
# Sphinx's builder from the installed extension, with no vesk on PATH: it takes /usr/bin/vesk,
# beside the extension. No bytecode, or dpkg -r would leave the extension's folder behind.
mkdir "$work/sphinx"
printf "extensions = ['sphinxcontrib.vesk']\nhtmlhelp_basename = 'ferry'\n" >"$work/sphinx/conf.py"
printf 'Ferry\n=====\n' >"$work/sphinx/index.rst"
env -i PATH="$work" PYTHONDONTWRITEBYTECODE=1 \
  /usr/bin/sphinx-build -q -b vesk "$work/sphinx" "$work/sphinx-out" >"$work/sphinx.log" 2>&1 ||
  fail "sphinx-build -b vesk failed: $(cat "$work/sphinx.log")"
/usr/bin/vesk verify "$work/sphinx-out/ferry.vesk" >/dev/null || fail "Sphinx's package is not sound"
# find_package(vesk) in a project of its own, against the installation in /usr.
/usr/bin/python3 "$root/tests/clients/cmake_test.py" --prefix /usr >"$work/cmake.log" 2>&1 ||
  { cat "$work/cmake.log" >&2; fail "a CMake project could not use the installed package config"; }
echo "deb_test: $(basename "$deb") installed, the example bound and verified, removed again"

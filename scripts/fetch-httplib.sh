#!/usr/bin/env bash
# Fetches the whole source of cpp-httplib, the version Debian installs as libcpp-httplib-dev,
# from Debian's source package, for the Windows builds of vesk (Debian's own header is only the
# declaration half of a shared library built for Linux). Writes DEST/httplib.h and
# DEST/LICENSE; does nothing when DEST/httplib.h is already there.
#
# The machine's apt sources list binary packages only: the source list is made for this run
# from the entries of this release, in a folder of its own, and the system's apt setup is left
# as it was. Needs dpkg-dev (dpkg-source). Usage: fetch-httplib.sh DEST
set -euo pipefail

dest=${1:?usage: fetch-httplib.sh DEST}
[ -f "$dest/httplib.h" ] && exit 0

version=$(dpkg-query -W -f='${source:Version}' libcpp-httplib-dev 2>/dev/null || true)
if [ -z "$version" ]; then
  echo "fetch-httplib.sh: libcpp-httplib-dev is not installed: run scripts/install-deps.sh" >&2
  exit 1
fi
codename=$(. /etc/os-release && echo "$VERSION_CODENAME")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"  # apt downloads as its own user when run as root
mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/parts" "$work/src"
chmod 777 "$work/src"

# deb822 files: each paragraph of type deb for this release, as deb-src.
for file in /etc/apt/sources.list.d/*.sources; do
  [ -f "$file" ] || continue
  awk -v codename="$codename" '
    BEGIN { RS = ""; ORS = "\n\n" }
    /(^|\n)Types:[^\n]*deb/ && $0 ~ ("(^|\n)Suites:[^\n]*" codename) {
      sub(/Types:[^\n]*/, "Types: deb-src"); print
    }' "$file" >>"$work/parts/release.sources"
done
# One-line files: each deb line of this release, as deb-src.
{ cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null || true; } |
  awk -v codename="$codename" '$1 == "deb" && $0 ~ (" " codename "[ -]") { $1 = "deb-src"; print }' \
    >"$work/sources.list"

apt_options=(-o "Dir::Etc::SourceList=$work/sources.list" -o "Dir::Etc::SourceParts=$work/parts"
             -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache" -o "Debug::NoLocking=1")
apt-get "${apt_options[@]}" -qq update
(cd "$work/src" && apt-get "${apt_options[@]}" -qq source --download-only "cpp-httplib=$version")
dpkg-source --no-check -x "$work"/src/cpp-httplib_*.dsc "$work/src/tree" >/dev/null

mkdir -p "$dest"
cp "$work/src/tree/LICENSE" "$dest/LICENSE"
cp "$work/src/tree/httplib.h" "$dest/httplib.h.part"
mv "$dest/httplib.h.part" "$dest/httplib.h"
echo "cpp-httplib $version: $dest/httplib.h"

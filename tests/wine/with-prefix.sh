#!/bin/sh
# Runs a command inside a fresh Wine prefix of its own:
#
#   tests/wine/with-prefix.sh <command> [arguments...]
#
# The prefix is made in a temporary folder and initialised before the command
# runs; WINEPREFIX names it for the command. Mono and Gecko are never
# installed (no network here), Wine's debug output is off unless WINEDEBUG
# is set. At the end, whatever happened, that prefix's wineserver is killed
# and the folder removed (kept when VESK_KEEP_WINEPREFIX=1, for debugging).
# The command's exit status is passed on.
set -u

prefix=$(mktemp -d "${TMPDIR:-/tmp}/vesk-wine.XXXXXX") || exit 1
export WINEPREFIX="$prefix"
export WINEARCH=win64
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEDEBUG="${WINEDEBUG:--all}"

cleanup() {
  wineserver -k >/dev/null 2>&1
  wineserver -w >/dev/null 2>&1
  if [ "${VESK_KEEP_WINEPREFIX:-0}" = 1 ]; then
    echo "with-prefix: kept $prefix" >&2
  else
    rm -rf "$prefix"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A server that stays up until the end: otherwise every wine call after a
# pause of a few seconds starts the server and the prefix's services anew.
wineserver -p
# The first start of a prefix sets it up (tens of seconds); do it here so that
# the command's own timings do not include it.
if ! wine wineboot --init >/dev/null 2>&1; then
  echo "with-prefix: wineboot failed in $prefix" >&2
  exit 1
fi

"$@"
exit $?

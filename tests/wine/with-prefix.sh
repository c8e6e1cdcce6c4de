#!/bin/sh
# Runs a command inside a fresh Wine prefix of its own:
#
#   tests/wine/with-prefix.sh [--arch i686|x86_64] <command> [arguments...]
#
# The prefix is made in a temporary folder and initialised before the command
# runs; WINEPREFIX names it for the command. It is a 64-bit prefix, which runs
# both architectures' images (the i686 ones through its 32-bit side). Mono and
# Gecko are never installed (no network here), Wine's debug output is off
# unless WINEDEBUG is set. At the end, whatever happened, that prefix's
# wineserver is killed and the folder removed (kept when
# VESK_KEEP_WINEPREFIX=1, for debugging). The command's exit status is passed
# on.
#
# --arch names the architecture of the images the command runs (default
# x86_64). Wine's 32-bit loader is started once first: for i686 the machine
# must run 32-bit x86 programs. Where the kernel cannot execute it (no IA-32
# emulation) an i686 command is not run and the exit status is 77, which CTest
# reports as a skip; an x86_64 command then gets a `wine` that starts the
# 64-bit loader directly. A 32-bit loader that is missing (for i686) or fails
# otherwise is an error.
set -u

arch=x86_64
if [ "${1:-}" = --arch ]; then
  arch=${2:-}
  shift 2 || exit 2
fi
case "$arch" in
  i686 | x86_64) ;;
  *) echo "with-prefix: unknown architecture '$arch' (i686 or x86_64)" >&2; exit 2 ;;
esac

# Debian's loaders. Once wine32:i386 is installed, its `wine` command starts
# the 32-bit one for every program, 64-bit ones too. VESK_WINE32_LOADER names
# another file, to try a machine that cannot execute it.
loader32=${VESK_WINE32_LOADER:-/usr/lib/wine/wine}
loader64=/usr/lib/wine/wine64
runs_32bit=missing
if [ -f "$loader32" ]; then
  # bash, not sh: sh would read a file the kernel refuses as a shell script.
  # bash exits with 126 when execve fails (an Exec format error here).
  reason=$(bash -c 'exec "$0" --version' "$loader32" 2>&1 >/dev/null)
  status=$?
  reason=$(printf '%s\n' "$reason" | head -n 1)
  if [ $status -eq 0 ]; then
    runs_32bit=yes
  elif [ $status -eq 126 ]; then
    runs_32bit=no
  else
    echo "with-prefix: $loader32 --version failed ($status): $reason" >&2
    exit 1
  fi
fi
case "$arch,$runs_32bit" in
  i686,missing)
    echo "with-prefix: $loader32 is missing:" \
         "install wine32:i386 (scripts/install-deps.sh windows)" >&2
    exit 1 ;;
  i686,no)
    echo "SKIP: this machine cannot run 32-bit x86 programs, so no i686 image: $reason" >&2
    exit 77 ;;
esac

work=$(mktemp -d "${TMPDIR:-/tmp}/vesk-wine.XXXXXX") || exit 1
prefix="$work/prefix"
mkdir "$prefix" || exit 1
if [ "$runs_32bit" = no ]; then
  mkdir "$work/bin" || exit 1
  printf '#!/bin/sh\nexport WINELOADER=%s\nexec %s "$@"\n' "$loader64" "$loader64" \
    >"$work/bin/wine"
  chmod +x "$work/bin/wine"
  export PATH="$work/bin:$PATH"
fi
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
    rm -rf "$work"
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

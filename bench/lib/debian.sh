# shellcheck shell=bash
# Sourced by the benchmarks' scripts: what they need from Debian, installed when missing.

# Installs those of the Debian packages named that are not installed (as root, or with sudo).
# --node first adds Node and npm, each only when its command is missing: a node that brings its
# own npm conflicts with Debian's npm package.
install_missing() {
  local missing=() package
  if [ "${1:-}" = --node ]; then
    shift
    command -v node >/dev/null || missing+=(nodejs)
    command -v npm >/dev/null || missing+=(npm)
  fi
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q '^install ok installed$' ||
      missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}" >&2
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
    "${missing[@]}"
}

# shellcheck shell=bash
# Sourced by scripts/test.sh and scripts/demo.sh: ensure_packages PACKAGE... installs those of
# the named Debian packages that are missing, with apt-get as root or through sudo otherwise.
# Where neither works, it prints the exact command to run as root and stops the calling script.
# On a system without dpkg it only names the packages and goes on.

ensure_packages() {
  if ! command -v dpkg-query > /dev/null; then
    echo "== not a Debian system: make sure these (Debian names) are installed: $*" >&2
    return 0
  fi
  local missing=() package
  for package in "$@"; do
    if [ "$(dpkg-query -W -f='${Status}' "$package" 2> /dev/null)" != "install ok installed" ]; then
      missing+=("$package")
    fi
  done
  [ "${#missing[@]}" -eq 0 ] && return 0

  local command="apt-get update && apt-get install -y --no-install-recommends ${missing[*]}"
  local as_root=()
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo > /dev/null; then
      echo "Missing packages: ${missing[*]}. Install them as root with:" >&2
      echo "  $command" >&2
      exit 1
    fi
    as_root=(sudo)
  fi
  echo "== installing ${missing[*]}"
  if ! "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq ||
    ! "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
      apt-get install -y -qq --no-install-recommends "${missing[@]}"; then
    echo "Could not install ${missing[*]}. Install them as root with:" >&2
    echo "  $command" >&2
    exit 1
  fi
}

# Sourced by the build scripts: installs Debian packages that are missing, when run as root.

# ensure_packages PACKAGE...: installs the packages of the list that are not installed yet.
ensure_packages() {
  local missing=()
  local package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages: ${missing[*]} (run as root to install them)" >&2
    return 1
  fi
  if [ -z "${TABMEND_APT_UPDATED:-}" ]; then
    apt-get -o DPkg::Lock::Timeout=900 update -qq >/dev/null
    export TABMEND_APT_UPDATED=1
  fi
  echo "installing ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive DEBCONF_NOWARNINGS=yes apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

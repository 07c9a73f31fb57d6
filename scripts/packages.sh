# Sourced by the scripts that set up a machine or a lane: `install_packages NAME...` installs the Debian
# packages of those named that are missing (through sudo unless root), refreshing the package lists
# when they are missing or older than a day. Safe to run again.
install_packages() {
  local p missing=() sudo=""
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  if [ -z "$(find /var/lib/apt/lists -maxdepth 1 -name '*Packages*' -mmin -1440 2>/dev/null | head -n 1)" ]; then
    $sudo apt-get update -q
  fi
  # Another lane may be installing at the same time: wait for dpkg's lock instead of failing.
  $sudo apt-get install -y -q --no-install-recommends -o DPkg::Lock::Timeout=600 "${missing[@]}"
}

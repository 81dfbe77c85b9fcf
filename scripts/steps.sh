# shellcheck shell=bash
# Sourced by the scripts beside it: moves to the repository's root and offers their shared steps.

set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

# Lets every clone of the repository use the same compiler cache.
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1

step() { printf '\n==> [%d:%02d] %s\n' $((SECONDS / 60)) $((SECONDS % 60)) "$*"; }

as_root() { if ((EUID == 0)); then "$@"; else sudo "$@"; fi; }

install_debian_packages() {
  local wanted missing
  wanted=$(grep -Ev '^(#|$)' scripts/packages.txt | sort -u)
  mapfile -t missing < <(comm -23 - <(dpkg-query -Wf '${db:Status-Status} ${Package}\n' |
    sed -n 's/^installed //p' | sort -u) <<<"$wanted")
  ((${#missing[@]})) || return 0
  step "Installing ${#missing[@]} Debian packages"
  as_root apt-get update -q
  as_root env DEBIAN_FRONTEND=noninteractive \
    apt-get install -qy --no-install-recommends "${missing[@]}"
}

install_npm_packages() {
  local installed=node_modules/.installed-lock.json
  if cmp -s package-lock.json $installed; then return 0; fi
  if ! node -e 'process.exit(parseInt(process.versions.node) < 20 ? 1 : 0)' 2>/dev/null; then
    echo "Pelmora needs Node.js 20 or later, with npm." >&2
    exit 1
  fi
  step "Installing npm packages"
  npm ci --ignore-scripts
  cp package-lock.json $installed
}

set_up() {
  install_debian_packages
  install_npm_packages
}

# build <preset> [target...]
build() {
  local preset=$1
  shift
  step "Building the $preset preset"
  [[ -f build/$preset/build.ninja ]] || cmake --preset "$preset" --log-level=WARNING
  cmake --build --preset "$preset" ${1:+--target "$@"}
}

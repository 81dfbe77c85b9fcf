# shellcheck shell=bash
# Sourced by the scripts beside it: moves to the repository's root and offers their shared steps.

set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

# Lets every clone of the repository use the same compiler cache.
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1

step() { printf '\n==> [%d:%02d] %s\n' $((SECONDS / 60)) $((SECONDS % 60)) "$*"; }

as_root() { if ((EUID == 0)); then "$@"; else sudo "$@"; fi; }

# The installed packages as scripts/packages.txt names them: one from Debian's backports also as
# NAME/bookworm-backports, by the "~bpo12" that Debian gives the versions of that suite.
installed_debian_packages() {
  dpkg-query -Wf '${db:Status-Status} ${Package} ${Version}\n' | awk '$1 == "installed" {
    print $2
    if ($3 ~ /~bpo12\+/) print $2 "/bookworm-backports"
  }' | sort -u
}

install_debian_packages() {
  local wanted missing package plain=() backports=()
  wanted=$(grep -Ev '^(#|$)' scripts/packages.txt | sort -u)
  mapfile -t missing < <(comm -23 - <(installed_debian_packages) <<<"$wanted")
  ((${#missing[@]})) || return 0
  for package in "${missing[@]}"; do
    if [[ $package == */bookworm-backports ]]; then backports+=("${package%/*}"); else plain+=("$package"); fi
  done
  step "Installing ${#missing[@]} Debian packages"
  as_root apt-get update -q
  if ((${#plain[@]})); then
    as_root env DEBIAN_FRONTEND=noninteractive \
      apt-get install -qy --no-install-recommends "${plain[@]}"
  fi
  if ((${#backports[@]})); then
    enable_backports
    as_root env DEBIAN_FRONTEND=noninteractive \
      apt-get install -qy --no-install-recommends -t bookworm-backports "${backports[@]}"
  fi
}

# The Signed-By field of entry NUMBER of apt's sources FILE, as one field of a deb822 stanza, or
# nothing when the entry names no keyring of its own. In a .sources file the entries are the
# stanzas, and a Signed-By field may hold the key itself on the lines that follow it; in a .list
# file they are the lines, with the keyring among the options in brackets.
signed_by_of_source() {
  local file=$1 number=$2
  if [[ $file == *.sources ]]; then
    awk -v want="$number" 'BEGIN { RS = "" } {
      text = ""; n = split($0, lines, "\n")
      for (i = 1; i <= n; i++) if (lines[i] !~ /^#/) text = text lines[i] "\n"
      if (text != "" && ++stanza == want) { printf "%s", text; exit }
    }' "$file" | awk 'tolower($0) ~ /^signed-by:/ { keep = 1; print; next }
      keep && /^[ \t]/ { print; next } { keep = 0 }'
  else
    sed -n "${number}s/^[^[]*\[\([^]]*\)\].*/\1/p" "$file" | tr -s '[:blank:]' '\n' |
      sed -n 's/^signed-by=\(.*\)/Signed-By: \1/p'
  fi
}

# Adds Debian's bookworm-backports suite to apt's sources unless a source has it already: one
# deb822 file, with the mirror and keyring of the system's own Debian 12 source. apt gives backports
# a low priority, so only what is asked for with -t comes from there. Runs after an `apt-get
# update`, whose release files tell which source is Debian's own.
enable_backports() {
  local parts mirror entry signed_by
  # shellcheck disable=SC2016 # $(…) are apt's own fields here
  if apt-get indextargets --no-release-info --format '$(RELEASE)' 'Identifier: Packages' |
    grep -qx bookworm-backports; then
    return 0
  fi
  # shellcheck disable=SC2016
  read -r mirror entry < <(apt-get indextargets --format '$(REPO_URI) $(SOURCESENTRY)' \
    'Identifier: Packages' 'Origin: Debian' 'Label: Debian' 'Codename: bookworm') || {
    echo "apt knows no source of Debian 12 (bookworm), so its backports suite cannot be added." >&2
    exit 1
  }
  signed_by=$(signed_by_of_source "${entry%:*}" "${entry##*:}")
  eval "$(apt-config shell parts Dir::Etc::sourceparts/d)"
  step "Adding Debian's bookworm-backports suite for ngtcp2 1.x, from $mirror: ${parts}bookworm-backports.sources"
  printf 'Types: deb\nURIs: %s\nSuites: bookworm-backports\nComponents: main\n%s' \
    "$mirror" "${signed_by:+$signed_by$'\n'}" | as_root tee "${parts}bookworm-backports.sources" >/dev/null
  as_root apt-get update -q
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

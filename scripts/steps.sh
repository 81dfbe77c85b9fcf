# shellcheck shell=bash
# Sourced by the scripts beside it: moves to the repository's root and offers their shared steps.

set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

# Lets every clone of the repository use the same compiler cache.
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1

# Each step is one line: when it started, what it does and how long it took. What its command
# prints goes to build/logs/ alone; a failure prints the part of that log which tells why.
#
#   logged [-k ninja|ctest|vitest] <title> <command> [argument...]
#
# -k names what the command runs, which tells its progress and summary lines apart in its log.
# Where STAGE is set, the line has a column for it after the time.
LOGS=build/logs

# The time since the script started, as in "1:05".
clock() { printf '%d:%02d' $((SECONDS / 60)) $((SECONDS % 60)); }

# A line of its own, for what is not a logged command.
step() { printf '[%s] %s\n' "$(clock)" "$*"; }

# "4.2 s" under a minute, else "3:05".
duration() {
  local tenths=$(($1 / 100000))
  if ((tenths < 600)); then
    printf '%d.%d s' $((tenths / 10)) $((tenths % 10))
  else
    printf '%d:%02d' $((tenths / 600)) $((tenths / 10 % 60))
  fi
}

microseconds() { echo $((${EPOCHREALTIME/./})); }

plain_text() { sed -e 's/\x1b\[[0-9;?]*[A-Za-z]//g' -e 's/\r$//'; }

# How far a running command has got, as its log shows it, or nothing.
progress() {
  local kind=$1 log=$2
  case $kind in
    ninja) grep -ao '^\[[0-9]*/[0-9]*\]' "$log" | tail -n 1 | tr -d '[]' ;;
    ctest) grep -aoE '^ *[0-9]+/[0-9]+ Test' "$log" | tail -n 1 | awk '{print $1 " tests"}' ;;
    vitest) plain_text <"$log" | grep -acE '^ [✓×↓] ' | awk '$1 > 0 {print $1 " files"}' ;;
  esac
}

# The runner's own closing lines, which stay in the output when all passed.
summary() {
  local kind=$1 log=$2
  case $kind in
    ctest) plain_text <"$log" | grep -aE 'tests passed, [0-9]+ tests failed out of|^Total Test time' ;;
    vitest) plain_text <"$log" | grep -aE '^ *(Test Files|Tests|Duration) ' ;;
  esac
}

# What tells why the command failed: the failed commands of a build, the output of the failed tests
# with the list of them, or the failures that vitest lists at its end; a test runner's closing lines
# come last, however long the failures are.
failure() {
  local kind=$1 log=$2
  case $kind in
    ninja) plain_text <"$log" | grep -av '^\[[0-9]*/[0-9]*\] ' | sed -n '/^FAILED: /,$p' | head -n 150 ;;
    ctest)
      plain_text <"$log" | awk '
        /^ *Start +[0-9]+: / { next }
        / Test +#[0-9]+: / { shown = / Passed +[0-9.]+ sec$/ ? 0 : ++failed <= 3; lines = 0 }
        /^Label Time Summary:/ { label = 1 }
        label && /^$/ { label = 0; next }
        /tests passed, [0-9]+ tests failed out of/ { tail = 1; shown = 0 }
        (shown && ++lines <= 60) || (tail && !label)'
      ;;
    vitest)
      plain_text <"$log" | sed -n '/Failed Tests\|Failed Suites\|Unhandled Errors/,$p' |
        grep -avE '^ *(Test Files|Tests|Start at|Duration) ' | head -n 150
      summary vitest "$log"
      ;;
  esac
}

# Adds the figure of progress to <line> until the step or the script ends: on a terminal as it
# changes, in a log file once a minute. The sleep's output is not the script's, so that a pipe from
# the script closes as soon as the script ends.
show_progress() {
  local kind=$1 log=$2 line=$3 every=60
  if [[ -t 1 ]]; then every=1; fi
  while sleep $every &>/dev/null && kill -0 $$ 2>/dev/null; do
    if [[ -t 1 ]]; then
      printf '\r%s … %s\e[K' "$line" "$(progress "$kind" "$log")"
    else
      printf ' … %s' "$(progress "$kind" "$log")"
    fi
  done
}

logged() {
  local kind=""
  if [[ $1 == -k ]]; then kind=$2 && shift 2; fi
  local title=$1 name
  shift
  name=${title,,}
  name=${name//[^a-z0-9]/-}
  local log=$LOGS/${name:0:80}.log line start rc watcher="" erase="" digest
  mkdir -p $LOGS
  start=$(microseconds)
  line=$(printf '[%s] %s%s' "$(clock)" "${STAGE+$(printf '%-8s' "$STAGE")}" "$title")
  printf '%s' "$line"
  # On a terminal, the line is written anew with the result.
  if [[ -t 1 ]]; then erase=$'\r'$line; fi
  if [[ $kind ]]; then
    show_progress "$kind" "$log" "$line" &
    watcher=$!
  fi
  set +e
  (
    set -e
    NO_COLOR=1 "$@"
  ) </dev/null >"$log" 2>&1
  rc=$?
  set -e
  if [[ $watcher ]]; then
    kill "$watcher" 2>/dev/null
    wait "$watcher" 2>/dev/null || true
  fi
  if ((rc == 0)); then
    printf '%s … %s%s\n' "$erase" "$(duration $(($(microseconds) - start)))" "${erase:+$'\e[K'}"
    summary "$kind" "$log" || true
    return 0
  fi
  printf '%s … failed after %s%s\n\n' "$erase" "$(duration $(($(microseconds) - start)))" \
    "${erase:+$'\e[K'}"
  digest=$(failure "$kind" "$log") || true
  if [[ $digest ]]; then echo "$digest"; else plain_text <"$log" | tail -n 60; fi | sed '/./,$!d' | cat -s
  printf '\nThe whole log: %s\n' "$log"
  if [[ ${STAGE-} ]]; then printf 'This stage alone: %s %s\n' "$0" "$STAGE"; fi
  exit $rc
}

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
  # A password is asked for here, before the output goes to the logs.
  ((EUID == 0)) || sudo -v
  logged "Updating the lists of Debian packages" as_root apt-get update -q
  if ((${#plain[@]})); then
    logged "Installing ${#plain[@]} Debian packages" as_root env DEBIAN_FRONTEND=noninteractive \
      apt-get install -qy --no-install-recommends "${plain[@]}"
  fi
  if ((${#backports[@]})); then
    enable_backports
    logged "Installing ${#backports[@]} Debian packages from bookworm-backports" \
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
  logged "Adding Debian's bookworm-backports suite for ngtcp2 1.x, from $mirror: ${parts}bookworm-backports.sources" \
    add_apt_source "${parts}bookworm-backports.sources" \
    "$(printf 'Types: deb\nURIs: %s\nSuites: bookworm-backports\nComponents: main\n%s' \
      "$mirror" "${signed_by:+$signed_by$'\n'}")"
}

# add_apt_source <file> <text>: writes the source and reads the lists anew.
add_apt_source() {
  printf '%s\n' "$2" | as_root tee "$1" >/dev/null
  as_root apt-get update -q
}

install_npm_packages() {
  local installed=node_modules/.installed-lock.json
  if cmp -s package-lock.json $installed; then return 0; fi
  if ! node -e 'process.exit(parseInt(process.versions.node) < 20 ? 1 : 0)' 2>/dev/null; then
    echo "Pelmora needs Node.js 20 or later, with npm." >&2
    exit 1
  fi
  logged "Installing npm packages" npm ci --ignore-scripts
  cp package-lock.json $installed
}

set_up() {
  install_debian_packages
  install_npm_packages
}

configure() {
  [[ -f build/$1/build.ninja ]] || logged "Configuring the $1 preset" cmake --preset "$1" --log-level=WARNING
}

# build <preset> [target...]
build() {
  local preset=$1
  shift
  configure "$preset"
  logged -k ninja "Building the $preset preset${1:+: $*}" cmake --build --preset "$preset" ${1:+--target "$@"}
}

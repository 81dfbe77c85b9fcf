#!/usr/bin/env bash
# Runs the link's namespace tests for a user who is not root: in a user namespace of their own they
# are root over fresh network and mount namespaces, so the whole topology lives inside it. /run gets
# a private tmpfs there, because `ip netns` keeps its mounts in /run/netns.
#
#   tests/p2p/unprivileged.sh [vitest options]
set -euo pipefail
cd "$(dirname "$0")/../.."
if [ "$(id -u)" = 0 ]; then
  exec npx vitest run --project e2e tests/p2p/link.test.ts "$@"
fi
exec unshare --user --map-root-user --net --mount sh -euc '
  mount -t tmpfs tmpfs /run
  mkdir /run/netns
  ip link set lo up
  exec npx vitest run --project e2e tests/p2p/link.test.ts "$@"' sh "$@"

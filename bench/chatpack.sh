#!/usr/bin/env bash
# Seals a 1 GiB chat package and opens it again, beside `tar | age` and `age -d | tar` on the same
# files. Fails when the process's peak memory passes what scrypt needs by 64 MiB or more.
set -euo pipefail
bin=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
password='benchmark password'

mkdir -p "$work/payload/blobs" "$work/payload/portable"
for i in 1 2 3 4; do head -c 256M /dev/urandom >"$work/payload/blobs/part$i"; done
echo '{}' >"$work/payload/portable/conversation.json"

figures=$("$bin/pelmora-chatpack-bench" "$work/payload" "$work/ours.age" "$work/ours" "$password")
echo "Pelmora: $figures"

# age reads a passphrase only from a terminal.
on_terminal() { printf '%s\n' "$password" "$password" | script -qec "$1" /dev/null >/dev/null; }
start=$(date +%s.%N)
on_terminal "sh -c 'tar -cf - -C \"$work/payload\" . | age -p -o \"$work/theirs.age\"'"
sealed=$(date +%s.%N)
mkdir "$work/theirs"
on_terminal "sh -c 'age -d \"$work/theirs.age\" | tar -xf - -C \"$work/theirs\"'"
opened=$(date +%s.%N)
awk -v a="$start" -v b="$sealed" -v c="$opened" \
  'BEGIN { printf "tar | age: seal %.2f s, open %.2f s\n", b - a, c - b }'

peak=$(sed -E 's/.*"peakKiB":([0-9]+).*/\1/' <<<"$figures")
scrypt=$(sed -E 's/.*"scryptKiB":([0-9]+).*/\1/' <<<"$figures")
if ((peak >= scrypt + 64 * 1024)); then
  echo "Peak memory $peak KiB passes scrypt's $scrypt KiB by 64 MiB or more" >&2
  exit 1
fi

#!/usr/bin/env bash
# Installs the Debian packages listed in scripts/packages/*.txt that are missing.
#   scripts/deps.sh           everything: build, tests, fuzzers, benchmarks
#   scripts/deps.sh --demo    only what building the plug-in and its tools needs
#                             (leaves out scripts/packages/tests-only.txt)
set -euo pipefail
cd "$(dirname "$0")/.."

listed() {
  cat "$@" | sed 's/#.*//' | tr -s ' \t' '\n' | sed '/^$/d' | sort -u
}

case "${1:-}" in
  "") wanted="$(listed scripts/packages/*.txt)" ;;
  --demo)
    wanted="$(comm -23 <(listed scripts/packages/*.txt) <(listed scripts/packages/tests-only.txt))" ;;
  *) echo "usage: scripts/deps.sh [--demo]" >&2; exit 2 ;;
esac

missing=()
for pkg in $wanted; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done
[ ${#missing[@]} -gt 0 ] || exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "deps: missing ${missing[*]}; run this as root (or install sudo) to install them" >&2
    exit 1
  fi
  SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
echo "deps: installing ${missing[*]} (a few minutes on a fresh machine)"
echo "deps: updating the package index"
$SUDO apt-get update -qq
# apt's own output is long: one line per package set up, counted against the
# total the dry run names.
total="$($SUDO apt-get install -s --no-install-recommends "${missing[@]}" 2>/dev/null | grep -c '^Inst ' || true)"
errors="$(mktemp)"
trap 'rm -f "$errors"' EXIT
if ! $SUDO apt-get install -y -q --no-install-recommends -o Dpkg::Use-Pty=0 "${missing[@]}" 2>"$errors" |
  awk -v total="$total" '
    /^Need to get / { print "deps: " $0 " (" total " packages)"; fflush() }
    /^Get:/ { got++; if (got % 20 == 0 || got == total) { printf "deps: downloaded %d of %d\n", got, total; fflush() } }
    /^Setting up / { set++; printf "deps: [%d/%d] set up %s\n", set, total, $3; fflush() }'; then
  # Without network apt names every archive it could not fetch: a few say enough.
  awk '/^E: Failed to fetch / { if (++n > 3) next } { print }
       END { if (n > 3) printf "E: ... and %d more archives not fetched\n", n - 3 }' "$errors" >&2
  echo "deps: could not install ${missing[*]}" >&2
  echo "deps: apt-get could not fetch or install them (no network, or no Debian package source reachable?);" \
    "install them by hand, then run this again" >&2
  exit 1
fi
cat "$errors" >&2
echo "deps: done"

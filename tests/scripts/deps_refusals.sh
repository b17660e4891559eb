#!/usr/bin/env bash
# scripts/deps.sh where nothing is installed: without network it must fail
# with a line that says what it could not install and why, and without root
# or sudo it must say so before calling apt-get.
set -euo pipefail
DEPS="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/nosudo"
cat >"$work/bin/dpkg-query" <<'STUB'
#!/bin/sh
exit 1
STUB
# apt-get as it answers without network: update only warns, install fails on
# every archive.
cat >"$work/bin/apt-get" <<'STUB'
#!/bin/sh
case " $* " in
  *" update "*) echo "W: Some index files failed to download." >&2; exit 0 ;;
  *" -s "*) echo "Inst cmake"; exit 0 ;;
esac
echo "Need to get 1 MB of archives."
for i in 1 2 3 4 5 6 7 8 9 10; do
  echo "E: Failed to fetch http://deb.example/pool/p$i.deb  Temporary failure resolving" >&2
done
echo "E: Unable to fetch some archives, maybe run apt-get update or try with --fix-missing?" >&2
exit 100
STUB
cat >"$work/bin/sudo" <<'STUB'
#!/bin/sh
exec "$@"
STUB
chmod +x "$work/bin/"*
fail=0

status=0
PATH="$work/bin:$PATH" bash "$DEPS" --demo >"$work/out" 2>&1 || status=$?
if [ "$status" -eq 0 ] || ! grep -q '^deps: could not install .*cmake' "$work/out" ||
   ! grep -q 'no network' "$work/out" || [ "$(grep -c 'Failed to fetch' "$work/out")" -gt 3 ]; then
  echo "FAIL without network (exit $status):"; cat "$work/out"; fail=1
fi

# Not root and no sudo on the path: a plain refusal naming the packages.
if [ "$(id -u)" -ne 0 ]; then
  ln -s "$(command -v dirname)" "$(command -v sed)" "$(command -v sort)" "$(command -v tr)" \
    "$(command -v cat)" "$(command -v comm)" "$(command -v grep)" "$(command -v id)" "$work/nosudo/"
  ln -s "$work/bin/dpkg-query" "$work/nosudo/"
  status=0
  PATH="$work/nosudo" "$BASH" "$DEPS" --demo >"$work/out" 2>&1 || status=$?
  if [ "$status" -eq 0 ] || ! grep -q 'run this as root' "$work/out"; then
    echo "FAIL without root or sudo (exit $status):"; cat "$work/out"; fail=1
  fi
fi
[ "$fail" -eq 0 ] && echo "deps refusals: PASS"
exit "$fail"

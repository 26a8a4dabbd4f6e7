#!/usr/bin/env bash
# Installs the named Debian packages that are not installed yet, as root or
# through sudo, and says what it installs and how big that is. Quiet when
# everything is already there. A NAME:i386 package adds the i386
# architecture first. Another apt or dpkg holding the package lock is waited
# for (up to 15 minutes), not taken as a failure.
set -euo pipefail

missing=()
for package in "$@"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  echo "install-packages: need root or sudo to install: ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive

lock_wait_seconds=900
# apt waits for dpkg's lock by itself (DPkg::Lock::Timeout); the lists lock
# that `apt-get update` takes is retried here.
apt_get() {
  local started log status
  started=$(date +%s)
  log=$(mktemp)
  while true; do
    status=0
    "${as_root[@]}" apt-get -o DPkg::Lock::Timeout="$lock_wait_seconds" "$@" >"$log" 2>&1 || status=$?
    if [ "$status" -ne 0 ] && grep -q 'Could not get lock\|Unable to lock' "$log" &&
      [ $(($(date +%s) - started)) -lt "$lock_wait_seconds" ]; then
      [ -n "${waiting:-}" ] || echo "install-packages: another apt or dpkg holds the package lock; waiting" >&2
      waiting=1
      sleep 5
      continue
    fi
    cat "$log"
    rm -f "$log"
    return "$status"
  done
}

for package in "${missing[@]}"; do
  if [[ $package == *:i386 ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    echo "install-packages: adding the i386 architecture for ${package}" >&2
    "${as_root[@]}" dpkg --add-architecture i386
  fi
done

echo "Installing Debian packages: ${missing[*]}" >&2
apt_get update -qq >/dev/null
output=$(apt_get install -y --no-install-recommends "${missing[@]}") || {
  echo "$output" >&2
  exit 1
}
# apt's own account of the size: packages with their dependencies, download
# and disk space.
grep -E '^[0-9]+ upgraded, [0-9]+ newly installed|^Need to get |^After this operation' <<<"$output" |
  sed 's/^/  /' >&2 || true

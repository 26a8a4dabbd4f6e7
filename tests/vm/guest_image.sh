#!/usr/bin/env bash
# The vm.guest test: makes (or finds up to date) the guest image, then
# chooses how QEMU runs it. KVM is taken only when a probe boot under it
# reaches the guest's init; otherwise, and wherever /dev/kvm is missing,
# QEMU's TCG runs the guest, slower but the same everywhere.
#
#   guest_image.sh OUT_DIR HARDWARE_PROGRAM UDEV_RULE INIT_SCRIPT QEMU EMULATED_PROGRAM CLAIM_PROBE
set -euo pipefail
out=$1 program=$2 rule=$3 init=$4 qemu=$5 emulated=$6 probe=$7
here=$(cd "$(dirname "$0")" && pwd)

missing=()
for tool in "$qemu" busybox apt-get apt-cache dpkg-deb readelf gzip timeout; do
  command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "SKIPPED: the guest needs ${missing[*]} (./test.sh installs them)"
  [ -n "${CI:-}" ] && exit 1
  exit 77
fi

"$here/make_guest.sh" "$out" "$program" "$rule" "$init" "$emulated" "$probe"

inputs=$(cat "$out/inputs")
if [ "$(cat "$out/accelerator.inputs" 2>/dev/null)" = "$inputs" ] && [ -f "$out/accelerator" ]; then
  echo "guest image up to date; QEMU runs it with $(cat "$out/accelerator")"
  exit 0
fi
# The probe's verdict is the machine's, for this kernel and this QEMU: kept
# in the tests' cache folder, where a fresh clone's build finds it.
cache=$("$here/../../scripts/test-cache.sh" accelerators)
verdict=$cache/$( { sha256sum < "$out/vmlinuz"; "$qemu" --version | head -n1; uname -r; ls -l /dev/kvm 2>&1; } |
  sha256sum | cut -c1-16)
if [ -f "$verdict" ]; then
  cp "$verdict" "$out/accelerator"
  echo "$inputs" > "$out/accelerator.inputs"
  echo "guest image ready; QEMU runs it with $(cat "$out/accelerator") (this machine's verdict, kept)"
  exit 0
fi
accelerator=tcg
if [ -r /dev/kvm ] && [ -w /dev/kvm ]; then
  # A KVM that cannot boot this kernel stops early and stays stopped.
  if timeout -s KILL 15 "$qemu" -accel kvm -m 256 -nodefaults -no-user-config -display none -no-reboot \
      -kernel "$out/vmlinuz" -initrd "$out/guest.cpio.gz" -append "console=ttyS0 quiet loglevel=1 panic=-1 no_timer_check" \
      -serial stdio </dev/null 2>/dev/null | grep -q '^@@ done'; then
    accelerator=kvm
  fi
fi
echo "$accelerator" > "$out/accelerator"
echo "$inputs" > "$out/accelerator.inputs"
cp "$out/accelerator" "$verdict.$$" && mv "$verdict.$$" "$verdict"
echo "guest image ready; QEMU runs it with $accelerator"

#!/usr/bin/env bash
# Builds the guest the real-kernel tests boot, from Debian packages only:
# the kernel of linux-image-amd64 and its USB modules, busybox, Debian's
# udev, OpenOCD, UrJTAG and the libraries of every program that goes in,
# fetched with apt-get download and unpacked with dpkg-deb (nothing is
# installed on the host). The Linux hardware build and the packaged udev
# rule come from this tree.
#
#   make_guest.sh OUT_DIR HARDWARE_PROGRAM UDEV_RULE INIT_SCRIPT EMULATED_PROGRAM CLAIM_PROBE
#
# The emulated build goes in as a yardstick: the same program on the same
# emulated CPU and guest clock, without the USB stack between; the claim
# probe (claim_rules_probe.cpp) to ask the kernel what it allows a program
# that transfers without claiming.
#
# Leaves OUT_DIR/vmlinuz and OUT_DIR/guest.cpio.gz. Downloads and unpacked
# packages are kept in OUT_DIR; the image is rebuilt only when a package
# version, an input file or this script changes.
set -euo pipefail

out=$1 program=$2 rule=$3 init=$4 emulated=$5 probe=$6
# The packages are kept in the tests' cache folder (PPC405_TEST_CACHE), where
# a fresh clone's build finds them: each file is one version of a package.
debs=$("$(dirname "$0")/../../scripts/test-cache.sh" guest-packages)
mkdir -p "$out"
out=$(cd "$out" && pwd)

modules=(usb-common usbcore xhci-hcd xhci-pci usbserial ftdi_sio)
tools=(busybox-static udev openocd urjtag)

say() { echo "make_guest: $*" >&2; }

# The versioned kernel package that linux-image-amd64 stands for.
kernel_package() {
  apt-cache depends linux-image-amd64 2>/dev/null | sed -n 's/^ *Depends: \(linux-image-[0-9].*\)$/\1/p' | head -n1
}

# The tools and, recursively, the libraries they depend on (other
# dependencies are for installing, which this never does); one apt call per
# level of dependencies, as each call reads the whole package list.
resolve() {
  local -A seen=()
  local queue=("${tools[@]}") next dep p
  packages=()
  while [ ${#queue[@]} -gt 0 ]; do
    for p in "${queue[@]}"; do seen[$p]=1; packages+=("$p"); done
    next=()
    while read -r dep; do
      case $dep in lib*) [ -z "${seen[$dep]:-}" ] && { seen[$dep]=1; next+=("$dep"); } ;; esac
    done < <(apt-cache depends --no-recommends --no-suggests --no-conflicts --no-breaks --no-replaces \
      --no-enhances "${queue[@]}" 2>/dev/null | sed -n 's/^ *|\{0,1\}\(Pre\)\{0,1\}Depends: \([^<> ]*\)$/\2/p' | sort -u)
    for p in "${next[@]+"${next[@]}"}"; do unset "seen[$p]"; done
    queue=("${next[@]+"${next[@]}"}")
  done
  # The hardware build's own libraries.
  packages+=(libftdi1-2 libusb-1.0-0 libstdc++6 libgcc-s1 libc6)
  # Exact file names, versions included: what is cached and what the image
  # is made from.
  apt-get download --print-uris "$kernel" "${packages[@]}" 2>/dev/null | awk '{print $2}' | sort -u
}

lists_state() { { echo "${tools[*]}"; ls -l --time-style=+%s /var/lib/apt/lists 2>/dev/null; } | sha256sum | cut -d' ' -f1; }

# The package files, resolved and downloaded into the cache folder above. The
# resolution holds for as long as apt's package lists stay the same.
fetch() {
  local lists f missing=() names=()
  lists=$(lists_state)
  if [ "$(cat "$out/resolved.lists" 2>/dev/null)" = "$lists" ] && [ -s "$out/resolved" ]; then
    files=$(cat "$out/resolved")
    kernel=$(echo "$files" | sed -n 's/^\(linux-image-[0-9][^_]*\)_.*/\1/p' | head -n1)
  else
    kernel=$(kernel_package)
    [ -n "$kernel" ] || { say "apt-cache cannot resolve linux-image-amd64"; return 1; }
    files=$(resolve)
    [ -n "$files" ] || { say "apt-get cannot locate the packages for $kernel ${tools[*]}"; return 1; }
    echo "$files" > "$out/resolved"
    echo "$lists" > "$out/resolved.lists"
  fi
  for f in $files; do [ -f "$debs/$f" ] || missing+=("$f"); done
  [ ${#missing[@]} -eq 0 ] && return 0
  say "downloading ${#missing[@]} packages"
  for f in "${missing[@]}"; do names+=("${f%%_*}"); done
  ( cd "$debs" && apt-get -o APT::Sandbox::User=root download "${names[@]}" >/dev/null ) || return 1
  for f in "${missing[@]}"; do [ -f "$debs/$f" ] || { say "apt-get download left out $f"; return 1; }; done
}

# Lists that are missing or old (a mirror drops superseded versions, the
# kernel's among the first) are brought up to date once.
if ! fetch; then
  say "apt-get update, then again"
  apt-get update -qq >&2
  rm -f "$out/resolved" "$out/resolved.lists"
  fetch
fi

inputs=$( { echo "$files"; sha256sum "$program" "$emulated" "$probe" "$rule" "$init" "$0"; } | sha256sum | cut -d' ' -f1)
if [ -f "$out/guest.cpio.gz" ] && [ -f "$out/vmlinuz" ] && [ "$(cat "$out/inputs" 2>/dev/null)" = "$inputs" ]; then
  exit 0
fi
say "building the guest image"

# Everything but the kernel unpacked into one tree to pick files from, and
# the kernel's own files; both kept for as long as the packages stay the same.
sysroot=$out/sysroot
unpacked=$(echo "$files" | sha256sum | cut -d' ' -f1)
if [ "$(cat "$out/unpacked" 2>/dev/null)" != "$unpacked" ]; then
  rm -rf "$sysroot" "$out/kernel" "$out/unpacked"
  mkdir -p "$sysroot" "$out/kernel"
  for f in $files; do
    case $f in
      "$kernel"_*)
        dpkg-deb --fsys-tarfile "$debs/$f" | tar -x -C "$out/kernel" --wildcards './boot/vmlinuz-*' \
          './lib/modules/*/kernel/drivers/usb/*' ;;
      *) dpkg-deb -x "$debs/$f" "$sysroot" ;;
    esac
  done
  echo "$unpacked" > "$out/unpacked"
fi

rm -rf "$out/root"
root=$out/root
mkdir -p "$root"/{usr/bin,usr/sbin,usr/lib/x86_64-linux-gnu,usr/lib64,etc,proc,sys,dev,run,tmp,home/jtag,modules}
ln -s usr/bin "$root/bin"
ln -s usr/sbin "$root/sbin"
ln -s usr/lib "$root/lib"
ln -s usr/lib64 "$root/lib64"
chmod 1777 "$root/tmp"

# A path inside the sysroot with its symbolic links followed inside it
# (their absolute targets name the package's own tree, not the host's).
inside() {
  local path=$1 hops=0 target
  while [ -L "$sysroot$path" ] && [ $hops -lt 20 ]; do
    target=$(readlink "$sysroot$path")
    case $target in /*) path=$target ;; *) path=$(dirname "$path")/$target ;; esac
    hops=$((hops + 1))
  done
  # usrmerge: a file may sit under /lib or /usr/lib in the package.
  if [ ! -e "$sysroot$path" ]; then
    case $path in
      /usr/*) [ -e "$sysroot${path#/usr}" ] && path=${path#/usr} ;;
      *) [ -e "$sysroot/usr$path" ] && path=/usr$path ;;
    esac
  fi
  echo "$path"
}

declare -A placed=()
# Copies an ELF file into the image at `dest` and, recursively, the
# libraries it needs, resolved in the sysroot as the guest's loader will.
place_elf() {
  local source=$1 dest=$2 lib dir found runpath
  mkdir -p "$(dirname "$root$dest")"
  cp "$source" "$root$dest"
  runpath=$(readelf -d "$source" | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]/\2/p' | tr ':' ' ')
  for lib in $(readelf -d "$source" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    [ -n "${placed[$lib]:-}" ] && continue
    found=
    for dir in $runpath /lib/x86_64-linux-gnu /usr/lib/x86_64-linux-gnu /lib /usr/lib; do
      local p
      p=$(inside "$dir/$lib")
      if [ -f "$sysroot$p" ]; then found=$p; break; fi
    done
    [ -n "$found" ] || { say "$source needs $lib, which no package here provides"; exit 1; }
    placed[$lib]=1
    place_elf "$sysroot$found" "/usr/lib/x86_64-linux-gnu/$lib"
  done
}

place_elf "$sysroot$(inside /usr/lib64/ld-linux-x86-64.so.2)" /usr/lib64/ld-linux-x86-64.so.2
placed[ld-linux-x86-64.so.2]=1
place_elf "$sysroot$(inside /bin/busybox)" /usr/bin/busybox
for applet in $("$sysroot$(inside /bin/busybox)" --list); do
  [ -e "$root/usr/bin/$applet" ] || ln -s busybox "$root/usr/bin/$applet"
done
place_elf "$sysroot$(inside /bin/udevadm)" /usr/bin/udevadm
ln -s ../bin/udevadm "$root/usr/sbin/systemd-udevd"
mkdir -p "$root/usr/lib/udev/rules.d" "$root/etc/udev/rules.d"
cp "$sysroot$(inside /lib/udev/rules.d/50-udev-default.rules)" "$root/usr/lib/udev/rules.d/"
place_elf "$sysroot$(inside /usr/bin/openocd)" /usr/bin/openocd
mkdir -p "$root/usr/share/openocd/scripts/interface/ftdi"
cp "$sysroot/usr/share/openocd/scripts/interface/ftdi/um232h.cfg" "$root/usr/share/openocd/scripts/interface/ftdi/"
place_elf "$sysroot$(inside /usr/bin/jtag)" /usr/bin/jtag
cp -r "$sysroot/usr/share/urjtag" "$root/usr/share/"
place_elf "$program" /usr/bin/ppc405_jtag_idcode_eng
place_elf "$emulated" /usr/bin/ppc405_jtag_idcode_eng_emulated
place_elf "$probe" /usr/bin/claim_rules_probe

# The packaged rule, kept aside: the cases decide when udev gets it.
mkdir -p "$root/usr/share/ppc405"
cp "$rule" "$root/usr/share/ppc405/"

# The kernel and its USB modules, each after those it depends on (the
# package has no modules.dep: depmod makes it when installing).
cp "$out"/kernel/boot/vmlinuz-* "$out/vmlinuz.new"
declare -A loaded=()
: > "$root/modules/order"
add_module() {
  local name=${1//_/-} file dep
  [ -n "${loaded[$name]:-}" ] && return
  file=$(find "$out/kernel/lib/modules" -name "$name.ko*" -o -name "${name//-/_}.ko*" | head -n1)
  [ -n "$file" ] || { say "module $name not in $kernel"; exit 1; }
  case $file in
    *.xz) xz -dc "$file" > "$root/modules/$name.ko" ;;
    *.zst) zstd -qdc "$file" > "$root/modules/$name.ko" ;;
    *) cp "$file" "$root/modules/$name.ko" ;;
  esac
  for dep in $(tr '\0' '\n' < "$root/modules/$name.ko" | sed -n 's/^depends=//p' | tr ',' ' '); do
    add_module "$dep"
  done
  loaded[$name]=1
  echo "$name.ko" >> "$root/modules/order"
}
for m in "${modules[@]}"; do add_module "$m"; done

cat > "$root/etc/passwd" <<'PASSWD'
root:x:0:0:root:/root:/bin/sh
jtag:x:1000:1000:bench user:/home/jtag:/bin/sh
PASSWD
cat > "$root/etc/group" <<'GROUP'
root:x:0:
plugdev:x:46:jtag
jtag:x:1000:
GROUP
chown 1000:1000 "$root/home/jtag"
cp "$init" "$root/init"
chmod 755 "$root/init"

( cd "$root" && find . | LC_ALL=C sort | busybox cpio -o -H newc 2>/dev/null ) | gzip -1 > "$out/guest.cpio.gz.new"
mv "$out/guest.cpio.gz.new" "$out/guest.cpio.gz"
mv "$out/vmlinuz.new" "$out/vmlinuz"
echo "$inputs" > "$out/inputs"
say "guest image: $(du -h "$out/guest.cpio.gz" | cut -f1)"

#!/bin/sh
# PID 1 of the test guest: brings up the USB stack and udevd, then runs the
# batch of cases in /cases one after the other, each on the device the
# usbredir server plugs in for it, and reports each on the console
# (ttyS0) in lines starting "@@ ". The server is asked for each case's
# device over the second serial port (ttyS1). Powers off when done.
export PATH=/usr/bin:/usr/sbin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mount -t tmpfs -o mode=755 run /run
mount -t tmpfs -o mode=1777 tmp /tmp
# Only our own lines on the console.
echo 1 > /proc/sys/kernel/printk

say() { echo "@@ $*"; }
stop() {
  say "done $*"
  sync
  poweroff -f
}

# Hundredths of a second since boot.
now() { read -r up _ < /proc/uptime; echo "${up%.*}${up#*.}"; }

# Sends each line of a file to the console as "@@ KIND NAME BASE64".
report() {
  base64 "$3" | while read -r line; do say "$1 $2 $line"; done
}

# FTDI devices the kernel has enumerated, and their interfaces bound to a
# driver (ftdi_sio at first): waits until there are `$1` of each.
ftdi_devices() { grep -l '^0403$' /sys/bus/usb/devices/*/idVendor 2>/dev/null | wc -l; }
bound_interfaces() {
  n=0
  for d in /sys/bus/usb/devices/*:1.0; do
    [ -e "$d/driver" ] && [ "$(cat "$d/../idVendor" 2>/dev/null)" = 0403 ] && n=$((n + 1))
  done
  echo $n
}
# A bench's console cable (/cases/console) stays plugged in beside each
# case's device: counted in `base`.
base=0
wait_devices() {
  tries=0
  while [ "$(ftdi_devices)" != "$((base + $1))" ] || [ "$(bound_interfaces)" != "$((base + $1))" ]; do
    tries=$((tries + 1))
    [ $tries -gt 400 ] && return 1
    usleep 25000
  done
}

if [ -x /usr/sbin/systemd-udevd ]; then
  systemd-udevd --daemon >/dev/null 2>&1 || say "udevd failed"
fi
for m in $(cat /modules/order); do
  insmod "/modules/$m" || stop "insmod $m failed"
done

say "ready $(now)"
# By hand (vm.shell on the kernel command line): a shell on the console,
# with the USB stack and udevd up.
if grep -qw vm.shell /proc/cmdline; then
  setsid cttyhack sh
  stop
fi
# A guest with no batch only shows that it boots.
[ -f /cases/list ] || stop

stty -F /dev/ttyS1 raw -echo
exec 3<>/dev/ttyS1
ask() {
  echo "$1" >&3
  read -t 30 -r reply <&3 || reply="(no answer)"
  reply=$(echo "$reply" | tr -d '\r')
}
# The console cable's server answers on ttyS2.
ask_console() {
  echo "$1" >&4
  read -t 30 -r reply <&4 || reply="(no answer)"
  reply=$(echo "$reply" | tr -d '\r')
}
# String descriptor reads so far: of the case's device, and of the console's.
string_reads() {
  ask requests
  adapter=${reply##*strings=}
  console=-
  if [ $base = 1 ]; then
    ask_console requests
    console=${reply##*strings=}
  fi
  echo "$adapter $console"
}
if [ -f /cases/console ]; then
  stty -F /dev/ttyS2 raw -echo
  exec 4<>/dev/ttyS2
  base=1
  wait_devices 0 || stop "the console cable did not enumerate"
fi
for c in $(cat /cases/list); do
  dir=/cases/$c
  name=$(cat "$dir/name")
  ask "case $name"
  [ "$reply" = "detached $name" ] || { say "broken $name server said: $reply"; continue; }
  wait_devices 0 || { say "broken $name the old device stayed"; continue; }
  ask attach
  case $reply in
    "attached 0") want=0 ;;
    "attached 1") want=1 ;;
    *) say "broken $name server said: $reply"; continue ;;
  esac
  wait_devices $want || { say "broken $name no device enumerated"; continue; }
  udevadm settle -t 10 2>/dev/null
  for step in prepare run check; do
    : > /tmp/$step.out
    : > /tmp/$step.err
  done
  [ -f "$dir/prepare" ] && sh "$dir/prepare" > /tmp/prepare.out 2>&1
  set -- $(string_reads)
  started=$(now)
  cd /home/jtag
  timeout -s KILL 60 sh "$dir/run" > /tmp/run.out 2> /tmp/run.err < /dev/null
  status=$?
  ended=$(now)
  cd /
  reads_before_adapter=$1 reads_before_console=$2
  set -- $(string_reads)
  console_reads=-
  [ $base = 1 ] && console_reads=$(($2 - reads_before_console))
  [ -f "$dir/check" ] && sh "$dir/check" > /tmp/check.out 2>&1
  report prepare "$name" /tmp/prepare.out
  report stdout "$name" /tmp/run.out
  report stderr "$name" /tmp/run.err
  report check "$name" /tmp/check.out
  say "strings $name adapter=$(($1 - reads_before_adapter)) console=$console_reads"
  say "case $name status=$status centiseconds=$((ended - started))"
done
stop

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
# The control channels (the case server's on ttyS1, the console cable's on
# ttyS2): a question goes out as "ask N QUESTION" and its answer comes back
# as "answer N REPLY", a line each, N counting the questions of the boot.
# The answer is read a byte at a time: the shell's `read` of a whole line
# drops what it had read when a signal interrupts it, and this shell, PID 1,
# takes SIGCHLD whenever an orphan ends (a case's background reader, say).
# A question without a whole answer after two seconds of silence is asked
# again with its number, which the server answers with the answer it gave,
# without acting again. After `ask_tries` tries the question has failed; what
# came back is in /tmp/heard, byte for byte.
asked=0
ask_on() {
  fd=$1
  asked=$((asked + 1))
  question="ask $asked $2"
  : > /tmp/heard
  try=0
  while [ $try -lt $ask_tries ]; do
    try=$((try + 1))
    echo "$question" >&$fd
    line=
    while IFS= read -r -n 1 -t 2 c <&$fd; do
      if [ -n "$c" ]; then
        line=$line$c
        printf '%s' "$c" >> /tmp/heard
        continue
      fi
      echo >> /tmp/heard
      case $line in
        "answer $asked "*) reply=${line#"answer $asked "}; return 0 ;;
      esac
      line=
    done
  done
  reply=
  return 1
}
ask() { ask_on 3 "$1"; }
ask_console() { ask_on 4 "$1"; }
# Says why case $1 could not run: question $2 got no whole answer.
unanswered() {
  say "broken $1 no whole answer to \"$2\" (question $asked, asked $try times)"
  report heard "$1" /tmp/heard
}
# String descriptor reads so far, of the case's device (adapter_reads) and
# of the console's (console_reads, - without one).
string_reads() {
  ask requests || { unanswered "$name" requests; return 1; }
  adapter_reads=${reply##*strings=}
  console_reads=-
  if [ -f /cases/console ]; then
    ask_console requests || { unanswered "$name" "requests (console)"; return 1; }
    console_reads=${reply##*strings=}
  fi
}
ask_tries=15
if [ -f /cases/console ]; then
  stty -F /dev/ttyS2 raw -echo
  exec 4<>/dev/ttyS2
  base=1
  wait_devices 0 || stop "the console cable did not enumerate"
fi
# A station's fixtures (/cases/fixtures: how many), plugged in for the
# whole boot beside the rest, without a channel of their own.
if [ -f /cases/fixtures ]; then
  base=$((base + $(cat /cases/fixtures)))
  wait_devices 0 || stop "the fixtures did not enumerate"
fi
for c in $(cat /cases/list); do
  dir=/cases/$c
  name=$(cat "$dir/name")
  ask_tries=15
  [ -f "$dir/tries" ] && ask_tries=$(cat "$dir/tries")
  ask "case $name" || { unanswered "$name" "case $name"; continue; }
  [ "$reply" = "detached $name" ] || { say "broken $name server said: $reply"; continue; }
  wait_devices 0 || { say "broken $name the old device stayed"; continue; }
  ask attach || { unanswered "$name" attach; continue; }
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
  string_reads || continue
  reads_before_adapter=$adapter_reads reads_before_console=$console_reads
  started=$(now)
  cd /home/jtag
  timeout -s KILL 60 sh "$dir/run" > /tmp/run.out 2> /tmp/run.err < /dev/null
  status=$?
  ended=$(now)
  cd /
  string_reads || continue
  [ -f /cases/console ] && console_reads=$((console_reads - reads_before_console))
  [ -f "$dir/check" ] && sh "$dir/check" > /tmp/check.out 2>&1
  report prepare "$name" /tmp/prepare.out
  report stdout "$name" /tmp/run.out
  report stderr "$name" /tmp/run.err
  report check "$name" /tmp/check.out
  say "strings $name adapter=$((adapter_reads - reads_before_adapter)) console=$console_reads"
  say "case $name status=$status centiseconds=$((ended - started))"
done
stop

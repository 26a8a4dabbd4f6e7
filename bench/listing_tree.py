#!/usr/bin/env python3
"""Writes, in DIR, a bench of N FT232H devices for the stand-in libusb (the
scenario, in DIR/scenario) and the tree that shows them as the kernel's sysfs
would (DIR/usb-devices), for timing the listing of the libftdi1 build made
with its sysfs root at ./usb-devices (ppc405_jtag_idcode_eng_local_sysfs).
bench/measure.py uses it for its figures per listed device.

Device i hangs on bus 1 behind hub port 1 + i // 15, at port 1 + i % 15, so
its folder is 1-A.B and its address 2 + i, as the stand-in gives them.

Usage: bench/listing_tree.py DIR N
Then, in DIR: FT232H_EMU_SCENARIO="$(cat scenario)" LD_PRELOAD=.../libusb_ft232h_emu.so \\
              .../ppc405_jtag_idcode_eng_local_sysfs
"""
import os
import sys

# The stand-in refuses more than 126 devices on a bus; the root hub has the
# first address.
MOST_DEVICES = 120


def uevent_text(bus, address, vendor, product, release):
    """A USB device's uevent as the kernel writes it: the bus number and
    address in decimal with three digits, the IDs and release in hex without
    leading zeros."""
    return ("MAJOR=189\nMINOR=%d\nDEVNAME=bus/usb/%03d/%03d\nDEVTYPE=usb_device\nDRIVER=usb\n"
            "PRODUCT=%x/%x/%x\nTYPE=0/0/0\nBUSNUM=%03d\nDEVNUM=%03d\n") % (
                (bus - 1) * 128 + address - 1, bus, address, vendor, product, release, bus, address)


def write_device_folder(folder, bus, address, product, serial):
    """The folder of an FT232H at `bus` and `address` as sysfs shows it: its
    attributes and its uevent."""
    os.makedirs(folder, exist_ok=True)
    for name, text in (("busnum", "%d\n" % bus), ("devnum", "%d\n" % address), ("idVendor", "0403\n"),
                       ("idProduct", "6014\n"), ("bcdDevice", "0900\n"), ("product", product + "\n"),
                       ("serial", serial + "\n"), ("uevent", uevent_text(bus, address, 0x0403, 0x6014, 0x0900))):
        with open(os.path.join(folder, name), "w") as f:
            f.write(text)


def write_bench(directory, count, bus_item="bus transfer_us=125"):
    """Writes the scenario and the tree; returns the scenario's text."""
    if not 1 <= count <= MOST_DEVICES:
        raise ValueError("from 1 to %d devices" % MOST_DEVICES)
    root = os.path.join(directory, "usb-devices")
    os.makedirs(root, exist_ok=True)
    items = []
    for i in range(count):
        hub, port = 1 + i // 15, 1 + i % 15
        items.append("device location=0x1%X%X serial=FT5BENCH%d" % (hub, port, i))
        write_device_folder(os.path.join(root, "1-%d.%d" % (hub, port)), 1, 2 + i, "Single RS232-HS",
                            "FT5BENCH%d" % i)
    scenario = "\n".join(items + ([bus_item] if bus_item else []))
    with open(os.path.join(directory, "scenario"), "w") as f:
        f.write(scenario + "\n")
    return scenario


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    try:
        write_bench(sys.argv[1], int(sys.argv[2]))
    except ValueError as e:
        sys.exit("listing_tree: N: %s" % e)


if __name__ == "__main__":
    main()

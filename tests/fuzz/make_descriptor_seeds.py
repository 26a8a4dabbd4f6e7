#!/usr/bin/env python3
"""Writes the descriptor fuzzer's seed corpus: one input per kind of device
and transfer, laid out as descriptor_run.h describes the input. Run it after
changing the layout; the fuzzer finds the rest from these."""
import os

ONE, TWO = 0, 1
FT232H, FT2232H, UNKNOWN = 0, 1, 7
UNREADABLE, NO_PERMISSION, OWN_CONFIG = 0x08, 0x10, 0x20
HS, FS = 0x00, 0x01  # packet size bytes: 512, 64
RAW_LANGUAGES, RAW_PRODUCT, RAW_SERIAL = 1, 2, 4
BULK, INTERRUPT = 2, 3


def text(s):
    return [len(s)] + list(s.encode("latin-1"))


def raw(b):
    return [len(b)] + b


def usual_strings():
    return [0] + text("Single RS232-HS") + text("FT5JTAG1")


def device(flags=FT232H, size=HS, strings=None):
    return [flags, size] + (strings if strings is not None else usual_strings())


def configured(flags, interfaces, endpoints, strings=None):
    out = [flags | OWN_CONFIG, interfaces, len(endpoints)]
    for address, attributes, size in endpoints:
        out += [address, attributes, size & 0xFF, size >> 8]
    return out + (strings if strings is not None else usual_strings())


def transfer(data, completion=0, fours=False, claim=False):
    header = completion | (0x04 if fours else 0) | (0x80 if claim else 0)
    length = len(data) // 4 if fours else len(data)
    return [header, length] + data


def packet(data):
    return [0x32, 0x60] + data


replies = transfer(packet([0xFA, 0xAA])) + transfer(packet([])) + transfer(packet([0x49, 0x50]))
seeds = {
    "ft232h_replies": [ONE] + device() + replies,
    "ft2232h": [ONE] + device(FT2232H) + replies,
    "full_speed_packets": [ONE] + device(size=FS) + transfer(packet(list(range(62))) + packet([1, 2]) + [0x32, 0x60, 9, 9], fours=True),
    "error_then_data": [ONE] + device() + transfer(packet([1]), completion=3) + transfer(packet([2]), completion=2),
    "claims_beyond_buffer": [ONE] + device() + transfer(packet([1, 2, 3]), claim=True) + transfer(packet([4])),
    "one_byte_packet": [ONE] + device() + transfer([0x32]) + transfer(packet([5])),
    "product_length_0": [ONE] + device(strings=[RAW_PRODUCT] + raw([0, 3, ord("S"), 0, ord("i"), 0]) + text("FT5JTAG1")),
    "product_length_1": [ONE] + device(strings=[RAW_PRODUCT] + raw([1, 3, ord("S"), 0, ord("i"), 0]) + text("FT5JTAG1")),
    "product_length_3": [ONE] + device(strings=[RAW_PRODUCT] + raw([3, 3, ord("S"), 0, ord("i"), 0]) + text("FT5JTAG1")),
    "product_beyond_sent": [ONE] + device(strings=[RAW_PRODUCT] + raw([200, 3, ord("S"), 0]) + text("FT5JTAG1")),
    "product_not_a_string": [ONE] + device(strings=[RAW_PRODUCT] + raw([4, 1, ord("S"), 0]) + text("FT5JTAG1")),
    "product_wide_units": [ONE] + device(strings=[RAW_PRODUCT] + raw([8, 3, ord("A"), 1, 0xE9, 0, 0, 0]) + text("FT5JTAG1")),
    # A, a surrogate pair, B, a lone high surrogate, C: listed "A?BC".
    "product_surrogates": [ONE] + device(strings=[RAW_PRODUCT] + raw([14, 3, 0x41, 0, 0x3D, 0xD8, 0x00, 0xDE, 0x42, 0, 0x00, 0xD8, 0x43, 0]) + text("FT5JTAG1")),
    "serial_odd": [ONE] + device(strings=[RAW_SERIAL] + text("Single RS232-HS") + raw([5, 3, ord("F"), 0, ord("T")])),
    "serial_longer_than_field": [ONE] + device(strings=[0] + text("D" * 79) + text("S" * 40)),
    "languages_empty": [ONE] + device(strings=[RAW_LANGUAGES] + raw([2, 3]) + text("Single RS232-HS") + text("FT5JTAG1")),
    "languages_short": [ONE] + device(strings=[RAW_LANGUAGES] + raw([3, 3, 9]) + text("Single RS232-HS") + text("FT5JTAG1")),
    "languages_zero": [ONE] + device(strings=[RAW_LANGUAGES] + raw([4, 3, 0, 0]) + text("Single RS232-HS") + text("FT5JTAG1")),
    "strings_unreadable": [ONE] + device(FT232H | UNREADABLE) + replies,
    "no_permission": [ONE] + device(FT232H | NO_PERMISSION) + replies,
    "packet_size_0": [ONE] + [FT232H, 0x80, 0] + usual_strings() + replies,
    "packet_size_513": [ONE] + [FT232H, 0x82, 0x01] + usual_strings() + replies,
    "packet_size_100": [ONE] + [FT232H, 0x80, 100] + usual_strings() + transfer(packet(list(range(98))) + packet([7]), fours=False),
    "two_interfaces_on_ft232h": [ONE] + configured(FT232H, 2, [(0x81, BULK, 512), (0x02, BULK, 512)]) + replies,
    "no_bulk_endpoints": [ONE] + configured(FT232H, 1, [(0x81, INTERRUPT, 64), (0x02, INTERRUPT, 64)]) + replies,
    "in_endpoint_elsewhere": [ONE] + configured(UNKNOWN, 1, [(0x83, BULK, 512), (0x04, BULK, 512)]) + replies,
    "unknown_release_three_interfaces": [ONE] + configured(UNKNOWN, 3, [(0x81, BULK, 64), (0x02, BULK, 64)]) + replies,
    "first_of_two_unusable": [TWO] + [FT232H, 0x80, 0] + usual_strings() + device() + replies,
}

here = os.path.dirname(os.path.abspath(__file__))
corpus = os.path.join(here, "descriptor_corpus")
os.makedirs(corpus, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(corpus, name), "wb") as f:
        f.write(bytes(data))

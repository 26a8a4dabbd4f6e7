#!/usr/bin/env python3
"""Writes the fuzzer's seed corpus: one input per kind of board behaviour,
laid out as fuzzed_d2xx.h describes the tape. Run it after changing the
tape's layout; the fuzzer finds the rest from these."""
import os

OK = 0x00
GONE = 0xFF
# Status bytes: 0xE0 + index into the failure table of fuzzed_d2xx.cpp.
STATUS_3, STATUS_4 = 0xE2, 0xE3
STATUS_0X80000004, STATUS_MINUS_1 = 0xFB, 0xFE

enumerate_one = [OK, 0]          # FT_CreateDeviceInfoList: one device
detail_ft232h = [OK, 0]          # FT_GetDeviceInfoDetail: an FT232H's values
open_ok = [OK, 0]                # FT_Open
init_ok = [OK] * 9               # reset .. purge
write_ok = [OK, 0, 0]            # status, all taken, healthy reply
poll_all = [OK, 0, 0]            # FT_GetQueueStatus: everything arrives, true count
read_all = [OK, 0]               # FT_Read: as much as asked
opened = enumerate_one + detail_ft232h + open_ok
initialised = opened + init_ok
synchronised = initialised + write_ok + poll_all + read_all
before_scan = synchronised + write_ok * 3   # set-up and the two TMS moves
scanned = before_scan + write_ok + poll_all + read_all

seeds = {
    "good_run": [],
    "no_device": [OK, 4],
    "two_devices_without_eeprom": [OK, 1, OK, 1, OK, 1],
    "unterminated_texts": [OK, 0, OK, 6] + [ord("D")] * 64 + [ord("S")] * 16,
    "open_fails": enumerate_one + detail_ft232h + [STATUS_3, 0],
    "gone_at_reset": opened + [GONE],
    "latency_timer_fails_negative": opened + [OK] * 4 + [STATUS_MINUS_1],
    "silent_adapter": initialised + [OK, 0, 1],
    "sync_echo_wrong": initialised + [OK, 0, 4, 1, 0x55],
    "sync_write_short": initialised + [OK, 1],
    "sync_in_pieces": initialised + write_ok + [OK, 2, 0] + read_all + [OK, 2, 0] + read_all,
    "queue_reports_more": initialised + write_ok + [OK, 0, 2, 5] + read_all,
    "sync_read_error_negative": initialised + write_ok + poll_all + [STATUS_0X80000004, 0],
    "scan_cut": before_scan + [OK, 0, 2, 3],
    "scan_bit31_set": before_scan + [OK, 0, 4, 4, 0x80],
    "scan_even": before_scan + [OK, 0, 4, 0, 0x48],
    "sync_reply_extra": initialised + [OK, 0, 3, 1, 0x00],
    "return_to_idle_fails": scanned + [STATUS_4],
    "close_fails": scanned + write_ok + [STATUS_4],
}

corpus = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
os.makedirs(corpus, exist_ok=True)
for name, tape in seeds.items():
    with open(os.path.join(corpus, name), "wb") as seed:
        seed.write(bytes(tape))

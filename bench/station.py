#!/usr/bin/env python3
"""A station with several fixtures: the wall time of four runs of the Linux
hardware build started at once, each given its own adapter by
PPC405_JTAG_ADAPTER, against one run alone, paired round by round.

All runs go through the stand-in libusb on its bus model (every transfer
takes its bus time, an empty bulk IN is held for the chip's latency timer),
on a bench of four FT232H adapters whose targets differ, so each run's
report says whose board it read and is checked whole. Each process has a
bus of its own there: what four runs at once share is the host's CPUs and
its scheduler, not a USB bus.

A round runs both contenders once, in turn, the order swapped from round to
round; the ratio is taken within each round, so slow drift of the machine
lands on both alike. A group's wall time runs from the first spawn to the
last exit.

Writes a Markdown section on stdout.
"""

import argparse
import os
import platform
import statistics
import subprocess
import sys
import time

FIXTURES = 4
BUS_ITEM = "bus transfer_us=125"


def idcode_of(n):
    return 0x02955049 + 0x10000000 * n


def scenario():
    items = [f"device serial=FT5JTAG{n}; tap idcode=0x{idcode_of(n):08X}" for n in range(1, FIXTURES + 1)]
    return "; ".join(items) + "\n" + BUS_ITEM


def selection(n):
    # Half by serial number, half by port path (fixture n is at port 1-n).
    return f"serial=FT5JTAG{n}" if n % 2 == 1 else f"port=1-{n}"


def environment(args, n):
    env = {k: v for k, v in os.environ.items() if not k.startswith("FT232H_EMU_") and k != "PPC405_JTAG_ADAPTER"}
    env["FT232H_EMU_SCENARIO"] = scenario()
    env["PPC405_JTAG_ADAPTER"] = selection(n)
    env["LD_PRELOAD"] = args.standin
    return env


def expected_tail(n):
    return f"Raw IDCODE      : 0x{idcode_of(n):08X}\n"


def run_group(args, fixtures):
    """Starts one run per fixture at once; the wall seconds to the last exit."""
    started = time.monotonic()
    runs = [
        (n, subprocess.Popen([args.program], env=environment(args, n), stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=args.workdir))
        for n in fixtures
    ]
    outputs = [(n, run.communicate(timeout=60), run.returncode) for n, run in runs]
    seconds = time.monotonic() - started
    for n, (out, err), status in outputs:
        text = out.decode("latin-1")
        want_status = 0 if idcode_of(n) == 0x12955049 else 2
        if status != want_status or err or expected_tail(n) not in text or f"- FT5JTAG{n} " not in text:
            sys.exit(f"fixture {n} ({selection(n)}): status {status}, stderr {err!r}, stdout {text!r}")
    return seconds


def spread(values):
    return f"{statistics.median(values):.3f} ({min(values):.3f}-{max(values):.3f})"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--standin", required=True)
    parser.add_argument("--workdir", required=True)
    parser.add_argument("--rounds", type=int, default=20)
    parser.add_argument("--warmup", type=int, default=2)
    args = parser.parse_args()
    args.program = os.path.abspath(args.program)
    args.standin = os.path.abspath(args.standin)
    os.makedirs(args.workdir, exist_ok=True)

    everyone = list(range(1, FIXTURES + 1))
    for _ in range(args.warmup):
        run_group(args, everyone)
        run_group(args, [1])
    together, alone, ratios = [], [], []
    for round_number in range(args.rounds):
        if round_number % 2 == 0:
            t = run_group(args, everyone)
            a = run_group(args, [1])
        else:
            a = run_group(args, [1])
            t = run_group(args, everyone)
        together.append(t)
        alone.append(a)
        ratios.append(t / a)

    print("## A station: four runs at once against one alone")
    print()
    print(f"{args.rounds} alternating rounds after {args.warmup} warm-up rounds; {len(os.sched_getaffinity(0))} CPUs, "
          f"{platform.machine()}, Linux {platform.release()}.")
    print(f"Bench: {FIXTURES} FT232H on the stand-in's bus model (`{BUS_ITEM}`), each with its own target;")
    print("half the runs select by serial number, half by port path. Seconds: median (min-max).")
    print()
    print("| | Wall time, s |")
    print("|---|---|")
    print(f"| one run alone (`serial=FT5JTAG1`) | {spread(alone)} |")
    print(f"| {FIXTURES} runs at once, to the last exit | {spread(together)} |")
    print(f"| ratio, paired by round | {spread(ratios)} |")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Side-by-side cost of identifying the emulated STB02500: this tool (emulated
build and Linux hardware build) against OpenOCD and UrJTAG, all on the same
emulated FT232H, with the stand-in libusb's bus model on (every transfer takes
its bus time; a bulk IN the chip has nothing for is held for its latency
timer), so that round trips cost what they cost on a real bus.

Every run is one spawn of the tool itself by a small native launcher
(timed_run): the wall time comes from the monotonic clock around it, CPU time
and peak RSS from the kernel's accounting of that very process (wait4).
Contenders alternate: each round runs every contender once, the order rotated
from round to round, so slow drift of the machine (other work, frequency
changes) spreads over all of them alike instead of landing on whichever would
have run last.

Every tool goes through a build of the stand-in with the C++ runtime linked
in, which costs a tool written in C no more than it costs ours; reference rows
through the usual build, which loads the shared C++ runtime, show what that
would change.

Writes a Markdown report on stdout and the raw figures as JSON.
"""

import argparse
import json
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import textwrap

import listing_tree

EXPECTED_IDCODE = "0x12955049"
# The program's fixed settle waits: 50 + 20 + 50 + 20 + 20 ms of Sleep.
SETTLE_FLOOR_S = 0.160
# A silent adapter is given up on after 5000 idle polls of 1 ms, which follow
# the first 140 ms of settle waits (the first reply is the synchronisation echo).
SILENT_FLOOR_S = 0.140 + 5.0
SILENT_SCENARIO = "fault reply=1 withhold"
# Set by main: the scenario item of the bus model ("" when it is off).
BUS_ITEM = ""
PEER_CUTOFF_S = 30
# A run that has not ended by then is killed and reported as failed.
RUN_DEADLINE_S = 60
# Runs that count the traffic; they also warm the page cache before timing.
TRAFFIC_RUNS = 3

TIMED_RUN = None  # the native launcher (timed_run.cpp), set by main


class contender:
    def __init__(self, name, argv, env, identified, standin=None, reference=False, peer=False, cwd=None,
                 traffic_only=False):
        self.name = name
        self.argv = argv
        self.env = env                # added to the environment of every run
        self.identified = identified  # (status, stdout, stderr) -> bool
        self.standin = standin        # the stand-in libusb, when the tool goes through it
        self.reference = reference    # a yardstick row, not a way to identify the chip
        self.peer = peer              # another tool, not ours
        self.cwd = cwd                # where it runs (None: here)
        self.traffic_only = traffic_only  # counted for its transfers only, not timed


def run_once(argv, env, deadline_s, cwd=None):
    """Runs argv once; returns wall/user/sys seconds, peak RSS, status and output."""
    full_env = dict(os.environ)
    full_env.update(env)
    with tempfile.NamedTemporaryFile() as out, tempfile.NamedTemporaryFile() as err:
        launcher = subprocess.run([TIMED_RUN, str(deadline_s), out.name, err.name] + argv, env=full_env,
                                  stdin=subprocess.DEVNULL, capture_output=True, text=True, cwd=cwd)
        if launcher.returncode != 0:
            sys.stderr.write("bench: cannot run %s: %s" % (argv[0], launcher.stderr))
            sys.exit(1)
        wall_ns, user_us, sys_us, maxrss, status = (int(v) for v in launcher.stdout.split())
        return {
            "wall_s": wall_ns / 1e9,
            "user_s": user_us / 1e6,
            "sys_s": sys_us / 1e6,
            "maxrss_kib": maxrss,
            "status": status,
            "stdout": out.read().decode(errors="replace"),
            "stderr": err.read().decode(errors="replace"),
        }


def check(c, result, what):
    if not c.identified(result["status"], result["stdout"], result["stderr"]):
        sys.stderr.write(
            "bench: %s did not identify the target (%s, status %d)\n--- stdout\n%s--- stderr\n%s"
            % (c.name, what, result["status"], result["stdout"], result["stderr"])
        )
        sys.exit(1)


def slug(name):
    return re.sub(r"[^A-Za-z0-9]+", "_", name).strip("_")


# ---------------------------------------------------------------------------
# Traffic: USB transfers through the stand-in, driver calls in the emulated build
# ---------------------------------------------------------------------------

def read_key_values(path):
    """Sums `key value` lines (one block per process that wrote one)."""
    figures = {}
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) == 2 and parts[1].isdigit():
                figures[parts[0]] = figures.get(parts[0], 0) + int(parts[1])
    return figures


def read_driver_trace(path):
    """D2XX calls from the emulator's call trace: writes and reads with their bytes."""
    figures = {"driver_calls": 0, "writes": 0, "write_bytes": 0, "reads": 0, "read_bytes": 0, "sleeps_1ms": 0}
    with open(path) as f:
        for line in f:
            words = line.split()
            if not words:
                continue
            if words[0] == "Sleep":
                if words[1:] == ["1"]:
                    figures["sleeps_1ms"] += 1
                continue
            figures["driver_calls"] += 1
            if words[0] == "FT_Write":
                figures["writes"] += 1
                m = re.search(r"written=(\d+)", line)
                figures["write_bytes"] += int(m.group(1)) if m else 0
            elif words[0] == "FT_Read":
                figures["reads"] += 1
                m = re.search(r"returned=(\d+)", line)
                figures["read_bytes"] += int(m.group(1)) if m else 0
    return figures


def on_bus(scenario, standin):
    """The scenario with the bus model, for a contender on the stand-in libusb;
    the emulated D2XX library has no USB bus and refuses the item."""
    return "\n".join(item for item in (scenario, BUS_ITEM if standin else "") if item)


# A second FT232H on the bus: what each tool's transfers grow by per listed device.
TWO_DEVICES = "device\ndevice"


def count_run(c, counter, workdir, tag, scenario):
    """One counting run: the counter's figures and the stand-in's own, merged
    (the stand-in's prefixed bus_), or the emulator's driver trace."""
    path = os.path.abspath(os.path.join(workdir, "traffic-%s-%s.txt" % (slug(c.name), tag)))
    bus_path = path + ".bus"
    for p in (path, bus_path):
        if os.path.exists(p):
            os.remove(p)
    env = dict(c.env)
    env["FT232H_EMU_SCENARIO"] = on_bus(scenario, c.standin)
    if c.standin:
        env["LD_PRELOAD"] = counter + ":" + c.standin
        env["FT232H_EMU_USB_STATS"] = path
        env["FT232H_EMU_TRANSFER_COUNTS"] = bus_path
    else:
        env["FT232H_EMU_TRACE"] = path
    check(c, run_once(c.argv, env, RUN_DEADLINE_S, c.cwd), "counting run %s" % tag)
    if not c.standin:
        return read_driver_trace(path)
    figures = read_key_values(path)
    figures.update({"bus_" + k: v for k, v in read_key_values(bus_path).items()})
    return figures


def sysfs_view(workdir):
    """A folder whose usb-devices tree shows the stand-in's FT232H devices (at
    addresses 2 and 3 of bus 1, on ports 1 and 2) as the kernel's sysfs does."""
    folder = os.path.abspath(os.path.join(workdir, "sysfs-view"))
    for n in (1, 2):
        listing_tree.write_device_folder(os.path.join(folder, "usb-devices", "1-%d" % n), 1, 1 + n,
                                         "Single RS232-HS", "FT5JTAG%d" % n)
    return folder


def measure_traffic(contenders, counter, workdir):
    traffic = {}
    for c in contenders:
        if c.reference:
            continue
        counted = [count_run(c, counter, workdir, str(k), "") for k in range(TRAFFIC_RUNS)]
        figures = {key: statistics.median(run.get(key, 0) for run in counted) for key in counted[0]}
        figures["varies"] = any(run != counted[0] for run in counted)
        figures["kind"] = "usb" if c.standin else "d2xx"
        if c.standin:
            two = count_run(c, counter, workdir, "two-devices", TWO_DEVICES)
            figures["per_device"] = {key: two.get(key, 0) - counted[0].get(key, 0) for key in two}
        traffic[c.name] = figures
    return traffic


# ---------------------------------------------------------------------------
# Time to verdict, CPU, peak RSS
# ---------------------------------------------------------------------------

def quartiles(values):
    ordered = sorted(values)
    if len(ordered) < 2:
        return ordered[0], ordered[0], ordered[0]
    q = statistics.quantiles(ordered, n=4, method="inclusive")
    return q[0], q[1], q[2]


def summarise(runs):
    walls = [r["wall_s"] for r in runs]
    q1, median, q3 = quartiles(walls)
    return {
        "runs": len(runs),
        "wall_median_s": median,
        "wall_q1_s": q1,
        "wall_q3_s": q3,
        "wall_min_s": min(walls),
        "wall_max_s": max(walls),
        "cpu_median_s": statistics.median(r["user_s"] + r["sys_s"] for r in runs),
        "maxrss_median_kib": statistics.median(r["maxrss_kib"] for r in runs),
        "walls_s": walls,
    }


def with_bus(c):
    full = dict(c.env)
    if BUS_ITEM and c.standin:
        full["FT232H_EMU_SCENARIO"] = on_bus(full.get("FT232H_EMU_SCENARIO", ""), c.standin)
    return full


def cpu_s(run):
    return run["user_s"] + run["sys_s"]


def paired(per, name, against, figure=lambda run: run["wall_s"]):
    """Runs of `name` against those of `against` made in the same rounds: the
    median of the per-round differences of `figure` (wall time unless told),
    in per cent of `against`."""
    pairs = [(figure(a), figure(b)) for a, b in zip(per.get(name, []), per.get(against, []))]
    pairs = [(a, b) for a, b in pairs if b > 0]
    if not pairs:
        return None
    differences = [100.0 * (a - b) / b for a, b in pairs]
    return {"rounds": len(pairs), "median_pct": statistics.median(differences),
            "min_pct": min(differences), "max_pct": max(differences)}


def paired_difference_s(per, name, against, figure=lambda run: run["wall_s"]):
    """The median of the per-round differences of `figure` (wall time unless
    told), `name`'s run less `against`'s of the same round, in seconds."""
    differences = [figure(a) - figure(b) for a, b in zip(per.get(name, []), per.get(against, []))]
    return statistics.median(differences) if differences else None


def measure_identification(contenders, rounds):
    contenders = [c for c in contenders if not c.traffic_only]
    per = {c.name: [] for c in contenders}
    for r in range(rounds):
        shift = r % len(contenders)
        for c in contenders[shift:] + contenders[:shift]:
            result = run_once(c.argv, with_bus(c), RUN_DEADLINE_S)
            check(c, result, "round %d" % (r + 1))
            per[c.name].append(result)
    return {name: summarise(runs) for name, runs in per.items()}, per


# ---------------------------------------------------------------------------
# The listing, per device
# ---------------------------------------------------------------------------

def strace_calls(argv, env, cwd):
    """The system calls of one run, its threads included, as `strace -f -c`
    counts them; None without strace."""
    if shutil.which("strace") is None:
        return None
    with tempfile.NamedTemporaryFile() as counts:
        command = ["strace", "-f", "-c", "-o", counts.name]
        for key, value in sorted(env.items()):
            command += ["-E", "%s=%s" % (key, value)]
        subprocess.run(command + argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=RUN_DEADLINE_S)
        for line in counts.read().decode(errors="replace").splitlines():
            fields = line.split()
            if fields and fields[-1] == "total":
                return int(fields[3])
    return None


def measure_listing(program, standin, workdir, rounds, devices):
    """What each listed device adds: the libftdi1 build with its sysfs root at
    ./usb-devices, beside a tree of `devices` FT232H and beside a tree of one,
    in alternating pairs; the median of the per-pair differences divided by
    the devices added. Every run also identifies the chip on device 0."""
    benches = {}
    for count in (1, devices):
        folder = os.path.abspath(os.path.join(workdir, "listing-%d" % count))
        scenario = listing_tree.write_bench(folder, count, BUS_ITEM)
        benches[count] = (folder, {"LD_PRELOAD": standin, "FT232H_EMU_SCENARIO": scenario})
    argv = [os.path.abspath(program)]
    per = {1: [], devices: []}
    for r in range(rounds + 1):  # the first pair warms the page cache
        order = (1, devices) if r % 2 == 0 else (devices, 1)
        for count in order:
            folder, env = benches[count]
            result = run_once(argv, env, RUN_DEADLINE_S, folder)
            if result["status"] != 0:
                sys.stderr.write("bench: the listing of %d devices failed (status %d)\n%s" % (
                    count, result["status"], result["stderr"]))
                sys.exit(1)
            if r > 0:
                per[count].append(result)
    added = devices - 1
    wall = [(b["wall_s"] - a["wall_s"]) / added for a, b in zip(per[1], per[devices])]
    cpu = [(cpu_s(b) - cpu_s(a)) / added for a, b in zip(per[1], per[devices])]
    calls = {count: strace_calls(argv, env, folder) for count, (folder, env) in benches.items()}
    return {
        "devices": devices,
        "rounds": rounds,
        "wall_per_device_median_s": statistics.median(wall),
        "cpu_per_device_median_s": statistics.median(cpu),
        "cpu_per_device_min_s": min(cpu),
        "cpu_per_device_max_s": max(cpu),
        "syscalls": calls,
        "syscalls_per_device": (None if None in calls.values() else (calls[devices] - calls[1]) / added),
    }


# ---------------------------------------------------------------------------
# The silent adapter
# ---------------------------------------------------------------------------

def measure_silent(contenders, rounds, peer_rounds):
    """Time to give up on an adapter that never answers; peers, which wait for
    ever, are cut off, and run in the first `peer_rounds` rounds only. The
    launcher itself cuts a run off (SIGKILL at PEER_CUTOFF_S) and reaps it, so
    that the CPU time of a cut-off run is the tool's own."""
    contenders = [c for c in contenders if not c.reference and not c.traffic_only]
    per = {c.name: [] for c in contenders}
    for r in range(rounds):
        shift = r % len(contenders)
        for c in contenders[shift:] + contenders[:shift]:
            if c.peer and r >= peer_rounds:
                continue
            env = dict(c.env)
            env["FT232H_EMU_SCENARIO"] = on_bus(SILENT_SCENARIO, c.standin)
            per[c.name].append(run_once(c.argv, env, PEER_CUTOFF_S))
    summary = {}
    for name, runs in per.items():
        walls = [r["wall_s"] for r in runs]
        summary[name] = {
            "runs": len(runs),
            "wall_median_s": statistics.median(walls),
            "wall_min_s": min(walls),
            "wall_max_s": max(walls),
            "cpu_median_s": statistics.median(r["user_s"] + r["sys_s"] for r in runs),
            "statuses": sorted(set(r["status"] for r in runs)),
            # The launcher's SIGKILL at the cut-off.
            "cut_off": sum(1 for r in runs if r["status"] == -9),
            "last_stderr_line": (runs[-1]["stderr"].strip().splitlines() or [""])[-1],
        }
    return summary, per


# ---------------------------------------------------------------------------
# Instructions (callgrind)
# ---------------------------------------------------------------------------

def callgrind_costs(path, emulator_object):
    """Total instructions, those of the dynamic loader, those of the emulator.

    Each instruction counts once, where it executes (self cost). The emulator's
    own code is the stand-in libusb object when the tool goes through it; in
    the statically linked emulated build, the model and the D2XX face over
    it (functions in emu:: and the FT_* entry points). What the emulator asks
    of the C and C++ runtime counts with those libraries, on the tool's side.
    """
    names = {}
    total = 0
    emulated = 0
    loader = 0
    ob = fn = ""
    skip_next_cost = False

    def name_of(kind, text):
        m = re.match(r"\((\d+)\)\s*(.*)", text)
        if not m:
            return text
        key = (kind, m.group(1))
        if m.group(2):
            names[key] = m.group(2)
        return names.get(key, "")

    with open(path, errors="replace") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line:
                continue
            head = line[0]
            if head.isdigit() or head in "+-*":
                if skip_next_cost:
                    # The cost line after calls= is the callee's inclusive cost.
                    skip_next_cost = False
                    continue
                parts = line.split()
                if len(parts) < 2:
                    continue
                cost = int(parts[1])
                total += cost
                if "/ld-linux" in ob:
                    loader += cost
                if emulator_object:
                    if ob.endswith("/" + emulator_object):
                        emulated += cost
                elif fn.startswith("emu::") or fn.startswith("FT_"):
                    emulated += cost
                continue
            key, _, value = line.partition("=")
            if key == "ob":
                ob = name_of("ob", value)
            elif key == "fn":
                fn = name_of("fn", value)
            elif key == "cob":
                name_of("ob", value)
            elif key == "cfn":
                name_of("fn", value)
            elif key in ("fl", "fi", "fe", "cfi", "cfl"):
                name_of("fl", value)
            elif key == "calls":
                skip_next_cost = True
    return total, emulated, loader


def measure_instructions(contenders, runs, workdir):
    figures = {}
    for c in contenders:
        # Of the yardsticks, those of the stand-ins' cost: /bin/true and the
        # tools through the usual stand-in.
        if c.traffic_only or (c.reference and not c.standin and c.argv[0] != "/bin/true"):
            continue
        totals = []
        emulated = []
        loader = []
        for k in range(runs):
            out = os.path.join(workdir, "callgrind-%s-%d.out" % (slug(c.name), k))
            argv = ["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out] + c.argv
            result = run_once(argv, with_bus(c), RUN_DEADLINE_S * 3)
            check(c, result, "under callgrind")
            total, emu, ld = callgrind_costs(out, os.path.basename(c.standin) if c.standin else None)
            totals.append(total)
            emulated.append(emu)
            loader.append(ld)
        figures[c.name] = {
            "runs": runs,
            "total_median": statistics.median(totals),
            "total_min": min(totals),
            "total_max": max(totals),
            "emulated_median": statistics.median(emulated),
            "loader_median": statistics.median(loader),
            "tool_median": statistics.median(t - e - ld for t, e, ld in zip(totals, emulated, loader)),
        }
    return figures


# ---------------------------------------------------------------------------
# Machine and report
# ---------------------------------------------------------------------------

def machine():
    model = "unknown"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    os_name = platform.system()
    try:
        with open("/etc/os-release") as f:
            for line in f:
                if line.startswith("PRETTY_NAME="):
                    os_name = line.split("=", 1)[1].strip().strip('"')
    except FileNotFoundError:
        pass
    virt = "unknown"
    try:
        with open("/proc/cpuinfo") as f:
            if " hypervisor" in f.read():
                virt = "virtual machine"
            else:
                virt = "bare metal"
    except OSError:
        pass
    return {
        "cpu": model,
        "cores": os.cpu_count(),
        "os": os_name,
        "kernel": platform.release(),
        "virtualisation": virt,
    }


def tool_version(argv, pattern):
    try:
        p = subprocess.run(argv, capture_output=True, text=True, timeout=10)
    except (OSError, subprocess.TimeoutExpired):
        return "unknown"
    for line in (p.stdout + p.stderr).splitlines():
        if re.search(pattern, line):
            return line.strip()
    return "unknown"


def tree_state():
    """The commit measured, and whether the measured sources differ from it."""
    here = os.path.dirname(os.path.abspath(__file__))
    try:
        commit = subprocess.run(["git", "-C", here, "rev-parse", "--short", "HEAD"], capture_output=True,
                                text=True, timeout=10).stdout.strip()
        changed = subprocess.run(["git", "-C", here, "status", "--porcelain", "--", "../src", "../drivers",
                                  "../emulator"], capture_output=True, text=True, timeout=10).stdout.strip()
    except (OSError, subprocess.TimeoutExpired):
        return "unknown"
    if not commit:
        return "unknown"
    return commit + (" with uncommitted changes to the measured sources" if changed else "")


def ms(seconds):
    return "%.1f" % (seconds * 1000)


def ms2(seconds):
    return "%.2f" % (seconds * 1000)


def thousands(value):
    return "{:,}".format(int(round(value)))


def wrapped(text):
    """A paragraph of the report's text, or a bullet when it starts with "- ",
    wrapped as the rest of BENCHMARKS.md is."""
    bullet = text.startswith("- ")
    return textwrap.fill(text[2:] if bullet else text, width=78, initial_indent="- " if bullet else "",
                         subsequent_indent="  " if bullet else "", break_long_words=False, break_on_hyphens=False)


def below(c, whose, spread=True):
    """A paired CPU comparison in words: how far below (or above) `whose`."""
    if c["median_pct"] <= 0:
        text = "%.1f %% below %s" % (-c["median_pct"], whose)
    else:
        text = "%.1f %% above %s" % (c["median_pct"], whose)
    if spread and c["max_pct"] < 0:
        text += " (from %.1f to %.1f %% below in every one of the %d rounds)" % (-c["max_pct"], -c["min_pct"],
                                                                                 c["rounds"])
    return text


def summary(ident, traffic, silent, instructions, comparisons, names, cpu_comparisons, listing, syscalls, overheads):
    """What the figures mean for a user, every figure taken from this run's."""
    lines = []

    def add(text):
        lines.append(wrapped(text))

    need = [names["emulated"], names["hardware"], names["hardware_sysfs"], "OpenOCD", "UrJTAG"]
    if not all(n in traffic for n in need) or not all(n in ident for n in need if n != names["hardware_sysfs"]):
        return lines
    emulated, hardware = ident[names["emulated"]], ident[names["hardware"]]
    openocd, urjtag = ident["OpenOCD"], ident["UrJTAG"]
    t_hw, t_sysfs = traffic[names["hardware"]], traffic[names["hardware_sysfs"]]
    t_oo, t_uj = traffic["OpenOCD"], traffic["UrJTAG"]
    floor = ident.get(names["floor"])
    bus_us = int(BUS_ITEM.split("=")[1]) if BUS_ITEM else 0

    add("## What the figures mean for a user")
    add("")
    if floor and overheads.get("over_floor_s") is not None:
        add("- **160 ms is the floor, and it is the chip's, not overhead.** The program waits a fixed 50 + 20 + 50 + "
            "20 + 20 ms: after the port reset, after each of the two bit-mode changes, after the synchronisation "
            "byte and after the clock and pin set-up, so that the FT232H and the target have settled before the "
            "next step. A process that only sleeps those waits the same way takes %s ms here; what the emulated "
            "build adds over it is %s ms (%.1f %%), broken down under the first table." % (
                ms(floor["wall_median_s"]), ms2(overheads["over_floor_s"]),
                100 * overheads["over_floor_s"] / floor["wall_median_s"]))
    verdict = comparisons.get("time to verdict")
    if verdict and overheads.get("hardware_over_emulated_s") is not None:
        control, bulk_out = t_hw.get("control_transfers", 0), t_hw.get("bulk_out_transfers", 0)
        setup = t_sysfs.get("control_transfers", 0)
        longer = overheads["hardware_over_emulated_s"]
        text = ("- **The libftdi1 build takes %s ms %s than the emulated build (%+.2f %%, paired by round).** " % (
            ms2(abs(longer)), "longer" if longer >= 0 else "less", verdict["median_pct"]))
        if bus_us:
            text += ("%s ms of it is bus time the program's own calls ask for, which the emulated build does not "
                     "pay: %g control transfers (%g configuration requests and the listing's %g string reads: the "
                     "language list, the serial number, the description) and %g bulk OUT (its writes), %d µs "
                     "each. " % (ms2((control + bulk_out) * bus_us * 1e-6), control, setup, control - setup,
                                 bulk_out, bus_us))
        text += ("The rest is loading libftdi1, libusb-1.0, libudev and the stand-in (the stand-in's share of it is "
                 "not there on hardware). It makes no transfer beyond those: the queue queries answer from memory "
                 "and the open asks nothing of the chip.")
        add(text)
    text = ("- **OpenOCD reaches its verdict in about %.0f ms and UrJTAG in about %.0f ms**, because neither waits "
            "out fixed settle times" % (1000 * openocd["wall_median_s"], 1000 * urjtag["wall_median_s"]))
    uj_out, uj_in = t_uj.get("bulk_out_transfers", 0), t_uj.get("bulk_in_transfers", 0)
    if bus_us:
        text += ("; UrJTAG's %g writes and %g reads, each a round trip it waits for, cost it about %.0f ms of bus "
                 "time" % (uj_out, uj_in, (uj_out + uj_in) * bus_us / 1000))
    text += (". For a single check at a bench the difference is below what a person notices; a production station "
             "that identifies thousands of boards saves about %.2f s per board with OpenOCD." % (
                 hardware["wall_median_s"] - openocd["wall_median_s"]))
    add(text)
    per_device = t_hw.get("per_device", {})
    add("- **Transfers.** Ours: %g control, %g bulk OUT (%g bytes: exactly the program's MPSSE commands) and no "
        "bulk IN that anybody waits on: its receive transfers stay on the bus from the open to the close and are "
        "put back after each completion it reaps. %g of them complete in a run, %g with the chip's status alone: an "
        "idle FT232H ends a transfer with its status once per latency period, and during the program's fixed "
        "waits the layer leaves those that ended to wait, reaping them and putting them back once, 2 ms before "
        "each wait's end, so that a reply the chip holds by then is on its way. The %g data bytes are the "
        "program's replies. OpenOCD: %g, %g and %g, asynchronous too. UrJTAG: %g, %g and %g, all synchronous. "
        "**Per listed device** ours adds no transfer where sysfs has the device, as on a user's machine: the "
        "description and serial number come from the kernel's copy, and the device is not opened. Where it has "
        "not (the stand-in's devices, a system without sysfs), ours adds %g control transfers (the language list "
        "once, then the serial number and description strings), and the %g control transfers of an identification "
        "are %g without them. OpenOCD and UrJTAG read nothing of a device they do not open." % (
            t_hw.get("control_transfers", 0), t_hw.get("bulk_out_transfers", 0), t_hw.get("bulk_out_bytes", 0),
            t_hw.get("bulk_in_transfers", 0), t_hw.get("bulk_in_empty", 0), t_hw.get("bulk_in_data_bytes", 0),
            t_oo.get("control_transfers", 0), t_oo.get("bulk_out_transfers", 0), t_oo.get("bulk_in_transfers", 0),
            t_uj.get("control_transfers", 0), t_uj.get("bulk_out_transfers", 0), t_uj.get("bulk_in_transfers", 0),
            per_device.get("control_transfers", 0), t_hw.get("control_transfers", 0),
            t_sysfs.get("control_transfers", 0)))
    if silent and names["emulated"] in silent and names["hardware"] in silent:
        se, sh = silent[names["emulated"]], silent[names["hardware"]]
        lo = min(se["wall_min_s"], sh["wall_min_s"])
        hi = max(se["wall_max_s"], sh["wall_max_s"])
        text = ("- **A silent adapter ends our run with exit status %s after %.2f to %.2f s** in both builds" % (
            ", ".join(str(st) for st in sorted(set(se["statuses"]) | set(sh["statuses"]))), lo, hi))
        paired_silent = comparisons.get("silent adapter")
        if paired_silent:
            text += " (the libftdi1 build %.2f %% %s, paired by round)" % (
                abs(paired_silent["median_pct"]), "sooner" if paired_silent["median_pct"] < 0 else "later")
        text += (", and the line `%s`, %.1f %% over its floor of 5.14 s (the first 140 ms of settle waits, then "
                 "5000 idle polls of 1 ms); no idle poll waits on the bus." % (
                     sh["last_stderr_line"], 100 * (sh["wall_median_s"] / SILENT_FLOOR_S - 1)))
        peers = [(n, silent[n]) for n in ("OpenOCD", "UrJTAG") if n in silent]
        if peers and all(p["cut_off"] == p["runs"] for _, p in peers):
            text += (" OpenOCD and UrJTAG never give up: both were still waiting when cut off at %d s, having "
                     "used %s of CPU by then (OpenOCD only warns that `mpsse_flush()` makes no progress; UrJTAG "
                     "prints nothing). A script that runs either of them needs its own time-out." % (
                         PEER_CUTOFF_S, " and ".join("%.3f s (%s)" % (p["cpu_median_s"], n) for n, p in peers)))
        add(text)
    cpu = cpu_comparisons or {}
    if cpu.get("OpenOCD") and cpu.get("UrJTAG"):
        text = ("- **CPU and memory are small for all four.** Ours needs %s ms (emulated) and %s ms (libftdi1 "
                "build) of CPU and %.1f to %.1f MiB of peak RSS; OpenOCD %s ms and %.1f MiB; UrJTAG %s ms and "
                "%.1f MiB. Paired by round, the libftdi1 build's CPU time is %s and %s." % (
                    ms(emulated["cpu_median_s"]), ms(hardware["cpu_median_s"]),
                    emulated["maxrss_median_kib"] / 1024, hardware["maxrss_median_kib"] / 1024,
                    ms(openocd["cpu_median_s"]), openocd["maxrss_median_kib"] / 1024, ms(urjtag["cpu_median_s"]),
                    urjtag["maxrss_median_kib"] / 1024, below(cpu["OpenOCD"], "OpenOCD's"),
                    below(cpu["UrJTAG"], "UrJTAG's", spread=False)))
        shared = cpu.get("OpenOCD, both through the stand-in loading the shared C++ runtime")
        if shared and overheads.get("standin_cpu_s") is not None and overheads.get("shared_standin_cpu_s") is not None:
            text += (" Every tool here goes through the stand-in with the C++ runtime linked in: preloading one that "
                     "loads the shared runtime costs a process start %s ms of CPU (/bin/true, paired by round) "
                     "against %s ms for this one, a cost the libftdi1 build pays anyway and a peer written in C does "
                     "not; through it the libftdi1 build's CPU time would be %s." % (
                         ms2(overheads["shared_standin_cpu_s"]), ms2(overheads["standin_cpu_s"]),
                         below(shared, "OpenOCD's", spread=False)))
        counted = instructions or {}
        keys = (names["start"], names["start_standin"], names["start_shared_standin"], "OpenOCD",
                names["openocd_shared"])
        if all(k in counted for k in keys):
            alone, fair, usual, oo_fair, oo_usual = (counted[k]["total_median"] for k in keys)
            text += (" In instructions (callgrind), preloading this stand-in adds %s to /bin/true's %s, the usual "
                     "build %s, and OpenOCD runs %.1f million through this one against %.1f million through the "
                     "usual one." % (thousands(fair - alone), thousands(alone), thousands(usual - alone),
                                     oo_fair / 1e6, oo_usual / 1e6))
        if syscalls and all(syscalls.get(n) is not None for n in (names["hardware"], "OpenOCD", "UrJTAG")):
            text += (" It makes %d system calls an identification, the stand-in's own included, against OpenOCD's "
                     "%d and UrJTAG's %d." % (syscalls[names["hardware"]], syscalls["OpenOCD"], syscalls["UrJTAG"]))
        add(text)
    if instructions and all(n in instructions for n in (names["emulated"], names["hardware"], "OpenOCD", "UrJTAG")):
        ie, ih = instructions[names["emulated"]], instructions[names["hardware"]]
        io, iu = instructions["OpenOCD"], instructions["UrJTAG"]
        add("- **Instructions.** Of our %.1f to %.1f million instructions, %.1f to %.1f million are the dynamic "
            "loader's (mostly binding the C++ runtime the program's emulator and the libftdi1 layer are written in, "
            "and the libraries of the libftdi1 build); the emulated build's program, C library and runtime run "
            "%s, the libftdi1 build's layer and libraries %s with its event handling, and the stand-in %s serving "
            "the idle chip's few status packets. OpenOCD runs %.1f million of its own (mostly its Jim Tcl "
            "interpreter running its start-up and configuration scripts), UrJTAG %.1f million; UrJTAG's %.1f "
            "million in the emulator are the emulator serving its more than %s transfers." % (
                ie["total_median"] / 1e6, ih["total_median"] / 1e6, ie["loader_median"] / 1e6,
                ih["loader_median"] / 1e6, thousands(ie["tool_median"]), thousands(ih["tool_median"]),
                thousands(ih["emulated_median"]), io["tool_median"] / 1e6, iu["tool_median"] / 1e6,
                iu["emulated_median"] / 1e6, thousands(100 * int((uj_out + uj_in) / 100))))
    if listing and listing["syscalls_per_device"] is not None:
        add("- **Each listed device costs about %.0f µs** of CPU where its strings come from sysfs (the stand-in's "
            "bench, %d devices against one), nearly all of it in the kernel: %.0f system calls a device, the "
            "layer's sysfs reads (the device's folder opened once, then `uevent`, `serial` and `product` each opened "
            "relative to it, checked, read and closed, and the folder closed) and the program's own writes of the "
            "device's listing line (its standard output is unbuffered). For a listing of a few adapters it is well "
            "under a millisecond." % (1e6 * listing["cpu_per_device_median_s"], listing["devices"],
                                       listing["syscalls_per_device"]))
    add("")
    return lines


def report(info, ident, traffic, silent, instructions, comparisons, args, names, cpu_comparisons=None, listing=None,
           syscalls=None, overheads=None):
    lines = []
    add = lines.append
    add("Machine: %s, %d cores, %s, kernel %s (%s)." % (
        info["cpu"], info["cores"], info["os"], info["kernel"], info["virtualisation"]))
    add("Peers: %s; %s. Instruction counts: %s. Tree: %s." % (
        info["openocd"], info["urjtag"], info["valgrind"], info["tree"]))
    add("Bus model: %s." % ("`%s` (every transfer takes its bus time; an empty bulk IN is held for the chip's "
                             "latency timer)" % BUS_ITEM if BUS_ITEM else "off (the stand-in answers at once)"))
    add("")

    add("### Time to verdict (%d alternating rounds, after %d warm-up runs each)" % (args.rounds, TRAFFIC_RUNS))
    add("")
    floor = ident.get(names["floor"])
    floor_s = floor["wall_median_s"] if floor else SETTLE_FLOOR_S
    add("| contender | wall median ms | IQR ms | min-max ms | median / %s | user+sys ms | peak RSS KiB |" % (
        "floor" if floor else "160 ms"))
    add("|---|---:|---:|---:|---:|---:|---:|")
    for name, s in ident.items():
        add("| %s | %s | %s-%s | %s-%s | %.3f | %s | %s |" % (
            name, ms(s["wall_median_s"]), ms(s["wall_q1_s"]), ms(s["wall_q3_s"]),
            ms(s["wall_min_s"]), ms(s["wall_max_s"]), s["wall_median_s"] / floor_s,
            ms(s["cpu_median_s"]), thousands(s["maxrss_median_kib"])))
    add("")

    d2xx = traffic.get(names["emulated"])
    if floor and overheads and overheads["over_floor_s"] is not None and overheads["runtime_s"] is not None and d2xx:
        overhead = overheads["over_floor_s"]
        runtime = overheads["runtime_s"]
        polls = d2xx["sleeps_1ms"] * 0.001
        rest = overhead - runtime - polls
        add(wrapped("Over the floor measured beside it (%s ms: a process that only sleeps the 160 ms of settle waits the "
            "same way, its start and the kernel's lateness in ending each wait included), the emulated build spends "
            "%s ms (%.1f %%), the median of the per-round differences: %s ms loading the C++ runtime (paired against "
            "the build with it linked in), %d poll(s) of 1 ms waiting for the chip's 1 ms latency timer to release "
            "the IDCODE reply, and %s ms for the rest: the program's and the model's work, and the start of a larger "
            "executable." % (
                ms(floor_s), ms2(overhead), 100 * overhead / floor_s, ms2(runtime), d2xx["sleeps_1ms"], ms2(rest))))
        add("")

    def paired_table(title, first_column, pairs, digits):
        add(title)
        add("")
        add("| %s | rounds | median difference | min to max |" % first_column)
        add("|---|---:|---:|---:|")
        row = "| %%s | %%d | %%+.%df %%%% | %%+.%df to %%+.%df %%%% |" % (digits, digits, digits)
        for what, c in pairs.items():
            if c:
                add(row % (what, c["rounds"], c["median_pct"], c["min_pct"], c["max_pct"]))
        add("")

    if comparisons:
        paired_table("### The libftdi1 build against the emulated build, paired by round", "measurement",
                     comparisons, 2)

    if cpu_comparisons and any(cpu_comparisons.values()):
        paired_table("### CPU per identification (user+sys), the libftdi1 build against the peers, paired by round",
                     "against", cpu_comparisons, 1)
    if syscalls:
        add("System calls per identification (`strace -f -c`, one run each, the stand-in's own included): " +
            "; ".join("%s %d" % (name, n) for name, n in syscalls.items() if n is not None) + ".")
        add("")

    if listing:
        add("### The listing, per listed device (%d FT232H against 1, strings from sysfs, %d alternating pairs)" % (
            listing["devices"], listing["rounds"]))
        add("")
        add("| figure | per listed device |")
        add("|---|---:|")
        add("| wall time, median | %.1f µs |" % (1e6 * listing["wall_per_device_median_s"]))
        add("| CPU time (user+sys), median | %.1f µs (%.1f to %.1f) |" % (
            1e6 * listing["cpu_per_device_median_s"], 1e6 * listing["cpu_per_device_min_s"],
            1e6 * listing["cpu_per_device_max_s"]))
        if listing["syscalls_per_device"] is not None:
            add("| system calls (`strace -f -c`, %d against %d in all) | %.1f |" % (
                listing["syscalls"][listing["devices"]], listing["syscalls"][1], listing["syscalls_per_device"]))
        add("")

    usb = {n: t for n, t in traffic.items() if t["kind"] == "usb"}
    if usb:
        add("### USB transfers per identification (through the stand-in libusb, median of %d runs)" % TRAFFIC_RUNS)
        add("")
        add("| contender | control | bulk OUT | OUT bytes | bulk IN | IN bytes | of them data | IN with no data "
            "| of the IN, synchronous | asynchronous |")
        add("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
        for name, t in usb.items():
            add("| %s%s | %g | %g | %g | %g | %g | %g | %g | %g | %g |" % (
                name, " (varies)" if t["varies"] else "", t.get("control_transfers", 0),
                t.get("bulk_out_transfers", 0), t.get("bulk_out_bytes", 0), t.get("bulk_in_transfers", 0),
                t.get("bulk_in_bytes", 0), t.get("bulk_in_data_bytes", 0), t.get("bulk_in_empty", 0),
                t.get("bus_bulk_in_sync", 0), t.get("bus_bulk_in_async", 0)))
        add("")
        add("Per listed device (a second FT232H attached, one run each):")
        add("")
        add("| contender | control | bulk OUT | bulk IN |")
        add("|---|---:|---:|---:|")
        for name, t in usb.items():
            d = t.get("per_device", {})
            add("| %s | %+g | %+g | %+g |" % (name, d.get("control_transfers", 0), d.get("bulk_out_transfers", 0),
                                             d.get("bulk_in_transfers", 0)))
        add("")
    for name, t in traffic.items():
        if t["kind"] == "d2xx":
            add("%s: %g driver calls, of them %g writes (%g bytes) and %g reads (%g bytes), %g idle poll(s) "
                "of 1 ms." % (name, t["driver_calls"], t["writes"], t["write_bytes"], t["reads"],
                              t["read_bytes"], t["sleeps_1ms"]))
            add("")

    if silent:
        add("### Silent adapter (`%s`, %d rounds, the peers %d, cut off at %d s by the launcher's SIGKILL, then reaped)" % (
            SILENT_SCENARIO, args.silent_rounds, min(args.silent_rounds, args.peer_silent_rounds), PEER_CUTOFF_S))
        add("")
        add("| contender | time to exit median s | min-max s | median / 5.14 s | user+sys s | exit status | cut off | last line on stderr |")
        add("|---|---:|---:|---:|---:|---|---:|---|")
        for name, s in silent.items():
            statuses = ", ".join("killed" if st == -9 else str(st) for st in s["statuses"])
            add("| %s | %.3f | %.3f-%.3f | %.3f | %.3f | %s | %d of %d | %s |" % (
                name, s["wall_median_s"], s["wall_min_s"], s["wall_max_s"], s["wall_median_s"] / SILENT_FLOOR_S,
                s["cpu_median_s"], statuses, s["cut_off"], s["runs"],
                s["last_stderr_line"].replace("|", "\\|") or "(none)"))
        add("")

    if instructions:
        add("### Instructions per identification (callgrind, median of %d runs)" % args.callgrind_runs)
        add("")
        add("| contender | total | min-max | dynamic loader | emulator's own code | the tool and its libraries |")
        add("|---|---:|---:|---:|---:|---:|")
        for name, s in instructions.items():
            add("| %s | %s | %s-%s | %s | %s | %s |" % (
                name, thousands(s["total_median"]), thousands(s["total_min"]), thousands(s["total_max"]),
                thousands(s["loader_median"]), thousands(s["emulated_median"]), thousands(s["tool_median"])))
        add("")
    lines += summary(ident, traffic, silent, instructions, comparisons, names, cpu_comparisons, listing, syscalls,
                     overheads or {})
    return "\n".join(lines)


# The contenders' names, as the report shows them.
NAMES = {
    "emulated": "ours, emulated D2XX",
    "hardware": "ours, libftdi1 build",
    "hardware_sysfs": "ours, libftdi1 build, strings from sysfs",
    "virtual": "ours, emulated D2XX, virtual clock (reference)",
    "static": "ours, emulated D2XX, C++ runtime linked in (reference)",
    "start": "process start alone: /bin/true (reference)",
    "start_standin": "process start with the stand-in libusb preloaded: /bin/true (reference)",
    "floor": "a process that only sleeps the settle waits (reference)",
    "hardware_shared": "ours, libftdi1 build, stand-in loading the shared C++ runtime (reference)",
    "openocd_shared": "OpenOCD, stand-in loading the shared C++ runtime (reference)",
    "start_shared_standin": "/bin/true, stand-in loading the shared C++ runtime preloaded (reference)",
}


# The report's place in BENCHMARKS.md: everything between these two lines is
# the last run's report, tables and summary alike.
REPORT_BEGINS = "<!-- bench/run.sh writes from here to the end marker: one run's report, its text from its tables -->"
REPORT_ENDS = "<!-- end of bench/run.sh's report -->"


# The settings of a run that its report names.
REPORTED_ARGS = ("rounds", "silent_rounds", "peer_silent_rounds", "callgrind_runs")


def rendered(path):
    """The report of a run from its raw figures, as the run printed it."""
    global BUS_ITEM
    with open(path) as f:
        data = json.load(f)
    BUS_ITEM = data["bus"]
    listing = data["listing"]
    if listing:
        # JSON keeps the tree sizes as strings.
        listing["syscalls"] = {int(k): v for k, v in listing["syscalls"].items()}
    text = report(data["machine"], data["identification"], data["traffic"], data["silent"], data["instructions"],
                  data["paired"], argparse.Namespace(**data["args"]), NAMES, data["paired_cpu"], listing,
                  data["syscalls"], data["overheads"])
    return text


def report_section(page):
    """The report section of a page's text (between the markers), or None."""
    begin = page.find(REPORT_BEGINS)
    end = page.find(REPORT_ENDS)
    if begin < 0 or end < begin:
        return None
    return page[begin + len(REPORT_BEGINS):end].strip("\n")


def figures_of(page):
    """Where the raw figures of the report written into `page` are kept:
    beside bench/measure.py, so that the report can be rendered from them
    again (FILE.md: bench/FILE.json)."""
    return os.path.join(os.path.dirname(os.path.abspath(__file__)),
                        os.path.splitext(os.path.basename(page))[0] + ".json")


def write_into(path, text):
    with open(path) as f:
        page = f.read()
    begin = page.find(REPORT_BEGINS)
    end = page.find(REPORT_ENDS)
    if report_section(page) is None:
        sys.stderr.write("bench: %s has no report section (%s ... %s)\n" % (path, REPORT_BEGINS, REPORT_ENDS))
        sys.exit(1)
    page = page[:begin] + REPORT_BEGINS + "\n\n" + text.rstrip("\n") + "\n\n" + page[end:]
    with open(path, "w") as f:
        f.write(page)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--render", metavar="JSON",
                        help="print the report of the run whose raw figures JSON holds, measuring nothing")
    rendering = "--render" in sys.argv
    parser.add_argument("--timed-run", required=not rendering, help="the native launcher built from timed_run.cpp")
    parser.add_argument("--usb-count", required=not rendering, help="the transfer counter built from usb_count.cpp")
    parser.add_argument("--emulated", required=not rendering, help="the program linked with the emulated adapter")
    parser.add_argument("--emulated-static-runtime", required=not rendering,
                        help="the same, linked with the C++ runtime statically (a yardstick)")
    parser.add_argument("--hardware", required=not rendering, help="the Linux hardware build over libftdi1")
    parser.add_argument("--hardware-local-sysfs", required=not rendering,
                        help="the same build with its sysfs root at ./usb-devices")
    parser.add_argument("--standin", required=not rendering,
                        help="the stand-in libusb over the emulator, with the C++ runtime linked in")
    parser.add_argument("--standin-shared-runtime", required=not rendering,
                        help="the same, loading the shared C++ runtime (a yardstick)")
    parser.add_argument("--sleep-floor", required=not rendering,
                        help="the process that only sleeps the settle waits, built from sleep_floor.c")
    parser.add_argument("--rounds", type=int, default=25)
    parser.add_argument("--silent-rounds", type=int, default=5)
    parser.add_argument("--peer-silent-rounds", type=int, default=1,
                        help="silent-adapter rounds for OpenOCD and UrJTAG, which are cut off every time")
    parser.add_argument("--bus-transfer-us", type=int, default=125,
                        help="bus time per transfer of the stand-in's bus model; -1 turns the model off")
    parser.add_argument("--callgrind-runs", type=int, default=3)
    parser.add_argument("--listing-rounds", type=int, default=15,
                        help="pairs of runs for the figures per listed device")
    parser.add_argument("--listing-devices", type=int, default=60,
                        help="devices on the bench of the figures per listed device (2 to %d)" %
                        listing_tree.MOST_DEVICES)
    parser.add_argument("--into", help="a Markdown file whose report section is replaced by this run's report")
    parser.add_argument("--workdir", required=not rendering)
    parser.add_argument("--json", required=not rendering)
    args = parser.parse_args()
    if args.render:
        text = rendered(args.render)
        print(text)
        if args.into:
            write_into(args.into, text)
        return
    if not 2 <= args.listing_devices <= listing_tree.MOST_DEVICES:
        parser.error("--listing-devices: from 2 to %d" % listing_tree.MOST_DEVICES)

    global TIMED_RUN, BUS_ITEM
    TIMED_RUN = os.path.abspath(args.timed_run)
    BUS_ITEM = "" if args.bus_transfer_us < 0 else "bus transfer_us=%d" % args.bus_transfer_us
    os.makedirs(args.workdir, exist_ok=True)
    standin = os.path.abspath(args.standin)
    standin_env = {"LD_PRELOAD": standin}
    shared_standin = os.path.abspath(args.standin_shared_runtime)
    shared_standin_env = {"LD_PRELOAD": shared_standin}

    def ours(status, _out, _err):
        return status == 0

    def openocd_found(status, _out, err):
        return status == 0 and ("tap/device found: " + EXPECTED_IDCODE) in err

    def urjtag_found(status, out, err):
        return status == 0 and ("(" + EXPECTED_IDCODE + ")") in (out + err)

    def started(status, _out, _err):
        return status == 0

    urjtag_script = os.path.join(os.path.abspath(args.workdir), "urjtag-detect.cmd")
    with open(urjtag_script, "w") as f:
        f.write("cable FT2232 vid=0x0403 pid=0x6014\ndetect\nquit\n")

    names = NAMES
    openocd_argv = [
        "openocd", "-f", "interface/ftdi/um232h.cfg", "-c",
        "transport select jtag; adapter speed 1000; "
        "jtag newtap ppc cpu -irlen 4 -expected-id " + EXPECTED_IDCODE + "; init; shutdown",
    ]
    contenders = [
        contender(names["emulated"], [os.path.abspath(args.emulated)], {}, ours),
        contender(names["hardware"], [os.path.abspath(args.hardware)], standin_env, ours, standin),
        # The stand-in's devices have no sysfs entry: this build reads a tree
        # that shows them as the kernel would, where the listing takes its
        # strings from.
        contender(names["hardware_sysfs"], [os.path.abspath(args.hardware_local_sysfs)], standin_env, ours, standin,
                  cwd=sysfs_view(args.workdir), traffic_only=True),
        contender("OpenOCD", openocd_argv, standin_env, openocd_found, standin, peer=True),
        contender("UrJTAG", ["jtag", "-n", "-q", urjtag_script], standin_env, urjtag_found, standin, peer=True),
        # Yardsticks for the overhead: what any process start costs through the
        # same launcher, the emulated build without the dynamic loader's work
        # for the C++ runtime, and with every wait taken away.
        contender(names["static"], [os.path.abspath(args.emulated_static_runtime)], {}, ours, reference=True),
        contender(names["virtual"], [os.path.abspath(args.emulated)], {"FT232H_EMU_CLOCK": "virtual"}, ours,
                  reference=True),
        contender(names["start"], ["/bin/true"], {}, started, reference=True),
        # What loading the stand-in itself adds to every tool that goes through it.
        contender(names["start_standin"], ["/bin/true"], standin_env, started, reference=True),
        # The floor itself, measured: the settle waits slept the same way, and
        # nothing else.
        contender(names["floor"], [os.path.abspath(args.sleep_floor)], {}, started, reference=True),
        # The comparison as it would be through a stand-in that loads the
        # shared C++ runtime, which the libftdi1 build loads anyway and a
        # peer in C does not: what such a stand-in would favour us by.
        contender(names["hardware_shared"], [os.path.abspath(args.hardware)], shared_standin_env, ours,
                  shared_standin, reference=True),
        contender(names["openocd_shared"], openocd_argv, shared_standin_env, openocd_found, shared_standin,
                  reference=True),
        contender(names["start_shared_standin"], ["/bin/true"], shared_standin_env, started, reference=True),
    ]

    info = machine()
    info["openocd"] = tool_version(["openocd", "--version"], r"Open On-Chip Debugger")
    info["urjtag"] = tool_version(["jtag", "--version"], r"UrJTAG")
    info["valgrind"] = tool_version(["valgrind", "--version"], r"valgrind")
    info["tree"] = tree_state()

    traffic = measure_traffic(contenders, os.path.abspath(args.usb_count), args.workdir)
    ident, ident_runs = measure_identification(contenders, args.rounds)
    silent, silent_runs = (measure_silent(contenders, args.silent_rounds, args.peer_silent_rounds)
                           if args.silent_rounds > 0 else ({}, {}))
    instructions = measure_instructions(contenders, args.callgrind_runs, args.workdir) if args.callgrind_runs > 0 else {}
    comparisons = {
        "time to verdict": paired(ident_runs, names["hardware"], names["emulated"]),
        "silent adapter": paired(silent_runs, names["hardware"], names["emulated"]),
    }
    cpu_comparisons = {
        peer: paired(ident_runs, names["hardware"], peer, cpu_s) for peer in ("OpenOCD", "UrJTAG")
    }
    cpu_comparisons["OpenOCD, both through the stand-in loading the shared C++ runtime"] = paired(
        ident_runs, names["hardware_shared"], names["openocd_shared"], cpu_s)
    overheads = {
        "over_floor_s": paired_difference_s(ident_runs, names["emulated"], names["floor"]),
        "runtime_s": paired_difference_s(ident_runs, names["emulated"], names["static"]),
        "hardware_over_emulated_s": paired_difference_s(ident_runs, names["hardware"], names["emulated"]),
        "standin_cpu_s": paired_difference_s(ident_runs, names["start_standin"], names["start"], cpu_s),
        "shared_standin_cpu_s": paired_difference_s(ident_runs, names["start_shared_standin"], names["start"], cpu_s),
    }
    syscalls = {c.name: strace_calls(c.argv, with_bus(c), c.cwd)
                for c in contenders if not c.reference and not c.traffic_only}
    listing = (measure_listing(args.hardware_local_sysfs, standin, args.workdir, args.listing_rounds,
                               args.listing_devices) if args.listing_rounds > 0 else None)

    with open(args.json, "w") as f:
        json.dump({"machine": info, "bus": BUS_ITEM, "identification": ident, "traffic": traffic, "silent": silent,
                   "instructions": instructions, "paired": comparisons, "paired_cpu": cpu_comparisons,
                   "syscalls": syscalls, "listing": listing, "overheads": overheads,
                   "args": {key: getattr(args, key) for key in REPORTED_ARGS}}, f, indent=2)
    text = report(info, ident, traffic, silent, instructions, comparisons, args, names, cpu_comparisons, listing,
                  syscalls, overheads)
    print(text)
    if args.into:
        write_into(args.into, text)
        shutil.copyfile(args.json, figures_of(args.into))


if __name__ == "__main__":
    main()

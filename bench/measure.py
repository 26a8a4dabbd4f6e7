#!/usr/bin/env python3
"""Side-by-side cost of identifying the emulated STB02500: this tool (emulated
build and Linux hardware build) against OpenOCD and UrJTAG, all on the same
emulated FT232H.

Every run is one spawn of the tool itself by a small native launcher
(timed_run): the wall time comes from the monotonic clock around it, CPU time
and peak RSS from the kernel's accounting of that very process (wait4). Contenders alternate: each round runs every
contender once, the order rotated from round to round, so slow drift of the
machine (other work, frequency changes) spreads over all of them alike instead
of landing on whichever would have run last.

Writes a Markdown report on stdout and the raw figures as JSON.
"""

import argparse
import json
import os
import platform
import re
import statistics
import subprocess
import sys
import tempfile

EXPECTED_IDCODE = "0x12955049"
# The program's fixed settle waits: 50 + 20 + 50 + 20 + 20 ms of Sleep.
SETTLE_FLOOR_S = 0.160
# A silent adapter is given up on after 5000 idle polls of 1 ms.
SILENT_FLOOR_S = 5.0
SILENT_SCENARIO = "fault reply=1 withhold"
PEER_CUTOFF_S = 30
# A run that has not ended by then is killed and reported as failed.
RUN_DEADLINE_S = 60


class contender:
    def __init__(self, name, argv, env, identified, preload=None):
        self.name = name
        self.argv = argv
        self.env = env            # added to the environment of every run
        self.identified = identified  # (status, stdout, stderr) -> bool
        self.preload = preload    # the stand-in libusb, when the tool goes through it


TIMED_RUN = None  # the native launcher (timed_run.cpp), set by main


def run_once(argv, env, deadline_s, stats_path=None):
    """Runs argv once; returns wall/user/sys seconds, peak RSS, status and output."""
    full_env = dict(os.environ)
    full_env.update(env)
    if stats_path:
        full_env["FT232H_EMU_USB_STATS"] = stats_path
    with tempfile.NamedTemporaryFile() as out, tempfile.NamedTemporaryFile() as err:
        launcher = subprocess.run([TIMED_RUN, str(deadline_s), out.name, err.name] + argv, env=full_env,
                                  stdin=subprocess.DEVNULL, capture_output=True, text=True)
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


def read_usb_stats(path):
    """The stand-in's transfer counts: one `key value` pair a line."""
    figures = {}
    try:
        with open(path) as f:
            for line in f:
                parts = line.split()
                if len(parts) == 2 and re.fullmatch(r"\d+", parts[1]):
                    figures[parts[0]] = figures.get(parts[0], 0) + int(parts[1])
    except FileNotFoundError:
        return None
    return figures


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
        "user_median_s": statistics.median(r["user_s"] for r in runs),
        "sys_median_s": statistics.median(r["sys_s"] for r in runs),
        "maxrss_median_kib": statistics.median(r["maxrss_kib"] for r in runs),
    }


def check(c, result, what):
    if not c.identified(result["status"], result["stdout"], result["stderr"]):
        sys.stderr.write(
            "bench: %s did not identify the target (%s, status %d)\n--- stdout\n%s--- stderr\n%s"
            % (c.name, what, result["status"], result["stdout"], result["stderr"])
        )
        sys.exit(1)


def measure_identification(contenders, rounds, workdir):
    per = {c.name: [] for c in contenders}
    usb = {}
    # One discarded round first: page cache and dynamic loader caches warm.
    for c in contenders:
        check(c, run_once(c.argv, c.env, RUN_DEADLINE_S), "warm-up")
    for r in range(rounds):
        shift = r % len(contenders)
        for c in contenders[shift:] + contenders[:shift]:
            stats_path = None
            if c.preload:
                stats_path = os.path.join(workdir, "usb-%s-%d.txt" % (c.name.replace(" ", "_"), r))
            result = run_once(c.argv, c.env, RUN_DEADLINE_S, stats_path)
            check(c, result, "round %d" % (r + 1))
            if stats_path:
                result["usb"] = read_usb_stats(stats_path)
            per[c.name].append(result)
    for c in contenders:
        counted = [r["usb"] for r in per[c.name] if r.get("usb")]
        if counted:
            usb[c.name] = {key: statistics.median(s.get(key, 0) for s in counted) for key in counted[0]}
            usb[c.name]["_varies"] = any(s != counted[0] for s in counted)
    return {name: summarise(runs) for name, runs in per.items()}, usb


def measure_silent(contenders, rounds):
    """Time to give up on an adapter that never answers; peers cut off."""
    per = {c.name: [] for c in contenders}
    for r in range(rounds):
        shift = r % len(contenders)
        for c in contenders[shift:] + contenders[:shift]:
            env = dict(c.env)
            env["FT232H_EMU_SCENARIO"] = SILENT_SCENARIO
            argv = ["timeout", "-s", "KILL", str(PEER_CUTOFF_S)] + c.argv
            result = run_once(argv, env, PEER_CUTOFF_S + 30)
            per[c.name].append(result)
    summary = {}
    for name, runs in per.items():
        walls = [r["wall_s"] for r in runs]
        summary[name] = {
            "runs": len(runs),
            "wall_median_s": statistics.median(walls),
            "wall_min_s": min(walls),
            "wall_max_s": max(walls),
            "statuses": sorted(set(r["status"] for r in runs)),
            "cut_off": sum(1 for r in runs if r["status"] in (-9, 137)),
            "stderr_last": runs[-1]["stderr"].strip().splitlines()[-1:] if runs[-1]["stderr"].strip() else [],
        }
    return summary


def callgrind_costs(path, emulator_objects):
    """Self cost (instructions) by part: the emulated hardware or the host side.

    The emulated hardware is whatever the stand-in libusb object holds, or in the
    statically linked emulated build, the model and the D2XX surface over it
    (functions in emu:: and the FT_* entry points, and code from emulator/).
    """
    names = {}
    total = 0
    emulated = 0
    ob = fl = fn = ""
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
                    skip_next_cost = False
                    continue
                parts = line.split()
                if len(parts) < 2:
                    continue
                cost = int(parts[1])
                total += cost
                in_emulator = any(o in ob for o in emulator_objects) or (
                    not emulator_objects
                    and (fn.startswith("emu::") or fn.startswith("FT_") or "/emulator/" in fl)
                )
                if in_emulator:
                    emulated += cost
                continue
            key, _, value = line.partition("=")
            if key == "ob":
                ob = name_of("ob", value)
            elif key in ("fl", "fi", "fe"):
                fl = name_of("fl", value)
            elif key == "fn":
                fn = name_of("fn", value)
            elif key in ("cob", "cfi", "cfl"):
                name_of("ob" if key == "cob" else "fl", value)
            elif key == "cfn":
                name_of("fn", value)
            elif key == "calls":
                skip_next_cost = True
    return total, emulated


def measure_instructions(contenders, runs, workdir):
    figures = {}
    for c in contenders:
        totals = []
        emulated = []
        for k in range(runs):
            out = os.path.join(workdir, "callgrind-%s-%d.out" % (c.name.replace(" ", "_"), k))
            argv = ["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out] + c.argv
            env = dict(c.env)
            result = run_once(argv, env, RUN_DEADLINE_S * 3)
            check(c, result, "under callgrind")
            emulator_objects = [os.path.basename(c.preload)] if c.preload else []
            total, emu = callgrind_costs(out, emulator_objects)
            totals.append(total)
            emulated.append(emu)
        figures[c.name] = {
            "runs": runs,
            "total_median": statistics.median(totals),
            "total_min": min(totals),
            "total_max": max(totals),
            "emulated_median": statistics.median(emulated),
        }
    return figures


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
    virt = ""
    try:
        virt = subprocess.run(["systemd-detect-virt"], capture_output=True, text=True).stdout.strip()
    except FileNotFoundError:
        pass
    return {
        "cpu": model,
        "cores": os.cpu_count(),
        "os": os_name,
        "kernel": platform.release(),
        "virtualisation": virt or "unknown",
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


def ms(seconds):
    return "%.1f" % (seconds * 1000)


def report(info, ident, usb, silent, instructions, args):
    lines = []
    add = lines.append
    add("Machine: %s, %d cores, %s (kernel %s, virtualisation: %s)." % (
        info["cpu"], info["cores"], info["os"], info["kernel"], info["virtualisation"]))
    add("Peers: %s; %s. Callgrind: %s." % (info["openocd"], info["urjtag"], info["valgrind"]))
    add("")
    add("### Identifying the chip (%d alternating rounds, after one warm-up round)" % args.rounds)
    add("")
    add("| contender | wall median ms | IQR ms | min-max ms | median / 160 ms floor | user+sys ms | peak RSS KiB |")
    add("|---|---:|---:|---:|---:|---:|---:|")
    for name, s in ident.items():
        add("| %s | %s | %s-%s | %s-%s | %.3f | %s | %d |" % (
            name, ms(s["wall_median_s"]), ms(s["wall_q1_s"]), ms(s["wall_q3_s"]),
            ms(s["wall_min_s"]), ms(s["wall_max_s"]), s["wall_median_s"] / SETTLE_FLOOR_S,
            ms(s["cpu_median_s"]), s["maxrss_median_kib"]))
    add("")
    if usb:
        keys = []
        for figures in usb.values():
            for key in figures:
                if not key.startswith("_") and key not in keys:
                    keys.append(key)
        add("### USB traffic through the stand-in libusb (median per identification)")
        add("")
        add("| contender | " + " | ".join(k.replace("_", " ") for k in keys) + " |")
        add("|---|" + "---:|" * len(keys))
        for name, figures in usb.items():
            cells = ["%g" % figures.get(k, 0) for k in keys]
            add("| %s%s | %s |" % (name, " (varies)" if figures.get("_varies") else "", " | ".join(cells)))
        add("")
    if silent:
        add("### Silent adapter (`%s`; %d rounds, peers cut off at %d s)" % (
            SILENT_SCENARIO, args.silent_rounds, PEER_CUTOFF_S))
        add("")
        add("| contender | time to exit median s | min-max s | exit statuses | cut off |")
        add("|---|---:|---:|---|---:|")
        for name, s in silent.items():
            add("| %s | %.3f | %.3f-%.3f | %s | %d of %d |" % (
                name, s["wall_median_s"], s["wall_min_s"], s["wall_max_s"],
                ", ".join("killed" if st in (-9, 137) else str(st) for st in s["statuses"]),
                s["cut_off"], s["runs"]))
        add("")
    if instructions:
        add("### Instructions per identification (callgrind, %d runs each)" % args.callgrind_runs)
        add("")
        add("| contender | total median | min-max | in the emulated hardware | host side |")
        add("|---|---:|---:|---:|---:|")
        for name, s in instructions.items():
            add("| %s | %s | %s-%s | %s | %s |" % (
                name, "{:,}".format(int(s["total_median"])), "{:,}".format(s["total_min"]),
                "{:,}".format(s["total_max"]), "{:,}".format(int(s["emulated_median"])),
                "{:,}".format(int(s["total_median"] - s["emulated_median"]))))
        add("")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--timed-run", required=True, help="the native launcher built from timed_run.cpp")
    parser.add_argument("--emulated", required=True, help="the program linked with the emulated adapter")
    parser.add_argument("--hardware", required=True, help="the Linux hardware build over libftdi1")
    parser.add_argument("--standin", required=True, help="the stand-in libusb-1.0 over the emulator")
    parser.add_argument("--rounds", type=int, default=25)
    parser.add_argument("--silent-rounds", type=int, default=3)
    parser.add_argument("--callgrind-runs", type=int, default=3)
    parser.add_argument("--workdir", required=True)
    parser.add_argument("--json", required=True)
    args = parser.parse_args()

    global TIMED_RUN
    TIMED_RUN = os.path.abspath(args.timed_run)
    os.makedirs(args.workdir, exist_ok=True)
    standin_env = {"LD_PRELOAD": args.standin}

    def ours(status, _out, _err):
        return status == 0

    def openocd_found(status, _out, err):
        return status == 0 and ("tap/device found: " + EXPECTED_IDCODE) in err

    def urjtag_found(_status, out, err):
        return ("(" + EXPECTED_IDCODE + ")") in (out + err)

    urjtag_script = os.path.join(args.workdir, "urjtag-detect.cmd")
    with open(urjtag_script, "w") as f:
        f.write("cable FT2232 vid=0x0403 pid=0x6014\ndetect\nquit\n")

    contenders = [
        contender("ours, emulated D2XX", [args.emulated], {}, ours),
        contender("ours, libftdi1 build", [args.hardware], standin_env, ours, args.standin),
        contender("OpenOCD", [
            "openocd", "-f", "interface/ftdi/um232h.cfg", "-c",
            "transport select jtag; adapter speed 1000; "
            "jtag newtap ppc cpu -irlen 4 -expected-id " + EXPECTED_IDCODE + "; init; shutdown",
        ], standin_env, openocd_found, args.standin),
        contender("UrJTAG", ["jtag", "-n", "-q", urjtag_script], standin_env, urjtag_found, args.standin),
    ]

    info = machine()
    info["openocd"] = tool_version(["openocd", "--version"], r"Open On-Chip Debugger")
    info["urjtag"] = tool_version(["jtag", "--version"], r"UrJTAG")
    info["valgrind"] = tool_version(["valgrind", "--version"], r"valgrind")

    ident, usb = measure_identification(contenders, args.rounds, args.workdir)
    silent = measure_silent(contenders, args.silent_rounds) if args.silent_rounds > 0 else {}
    instructions = {}
    if args.callgrind_runs > 0:
        instructions = measure_instructions(contenders, args.callgrind_runs, args.workdir)

    with open(args.json, "w") as f:
        json.dump({"machine": info, "identification": ident, "usb": usb, "silent": silent,
                   "instructions": instructions}, f, indent=2)
    print(report(info, ident, usb, silent, instructions, args))


if __name__ == "__main__":
    main()

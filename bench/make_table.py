#!/usr/bin/env python3
"""Writes the Markdown table of one scripts/bench.sh run from the JSON files it left in one directory.

usage: make_table.py RUN_DIR COMMAND
The ratios are the figures: every pair was measured side by side in the same run.
"""
import glob
import json
import os
import platform
import sys
import time

TO_MS = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}


def entry_of(b):
    entry = {"ms": b["real_time"] * TO_MS[b["time_unit"]]}
    for counter in ("items", "repaints", "paints_after", "short"):
        if counter in b:
            entry[counter] = b[counter]
    return entry


def load(path):
    """{run name: {"ms": median wall time, "items": counter}} of one benchmark JSON file."""
    if not os.path.exists(path):
        return {}
    with open(path) as f:
        data = json.load(f)
    runs, medians, short_means = {}, {}, {}
    for b in data.get("benchmarks", []):
        name = b["run_name"].replace("/real_time", "")
        if b.get("error_occurred"):
            runs[name] = {"ms": None, "error": b.get("error_message", "failed")}
            continue
        if b["run_type"] == "aggregate":
            if b.get("aggregate_name") == "median":
                medians[name] = entry_of(b)
            elif b.get("aggregate_name") == "mean" and b.get("short"):
                # Any short run among the repetitions shows in the mean, not always in the median.
                short_means[name] = b["short"]
            elif b.get("aggregate_name") == "BigO":
                runs[name + "/BigO"] = {"coefficient": b["real_coefficient"], "unit": b["time_unit"],
                                        "big_o": b["big_o"]}
            elif b.get("aggregate_name") == "RMS":
                runs[name + "/RMS"] = {"rms": b["rms"]}
        else:
            runs.setdefault(name, entry_of(b))
    runs.update(medians)
    for name, short in short_means.items():
        runs.setdefault(name, {})["short"] = short
    return runs


def ms(value):
    if value is None:
        return "failed"
    return f"{value:,.1f}" if value >= 10 else f"{value:,.2f}"


def ratio_cell(mine, theirs, target):
    if mine is None or theirs is None or theirs <= 0:
        return "–", "–"
    r = mine / theirs
    if target is None:
        return f"{r:.2f}×", ""
    return f"{r:.2f}×", ("met" if r <= target else "**missed**") + f" (≤ {target:g}×)"


def sizes(runs, prefix):
    found = set()
    for name in runs:
        if name.startswith(prefix + "/"):
            tail = name[len(prefix) + 1:]
            if tail.isdigit():
                found.add(int(tail))
    return sorted(found)


def get_ms(runs, name):
    return runs.get(name, {}).get("ms")


def timed(runs, name):
    """The median time of a run, marked when some of its runs listed less than the whole queue."""
    if name not in runs:
        return "not built"
    text = ms(runs[name].get("ms"))
    if runs[name].get("short"):
        text += " (some runs short)"
    return text


def listing_rows(out, title, runs, family, largest, bare_target, user_target, user_name):
    lines = [f"### {title}", "",
             f"| Size | Through the program (ms) | Bare request (ms) | `{user_name}` (ms) "
             f"| Program ÷ bare | Target | Program ÷ `{user_name}` | Target |",
             "|---:|---:|---:|---:|---:|---|---:|---|"]
    for n in sizes(runs, f"{family}/bare"):
        layer = get_ms(runs, f"{family}/layer/{n}")
        bare = get_ms(runs, f"{family}/bare/{n}")
        user = get_ms(runs, f"{family}/lpstat/{n}")
        judged = n == largest
        r1, t1 = ratio_cell(layer, bare, bare_target if judged else None)
        r2, t2 = ratio_cell(layer, user, user_target if judged else None)
        lines.append(f"| {n:,} | {timed(runs, f'{family}/layer/{n}')} | {timed(runs, f'{family}/bare/{n}')} "
                     f"| {timed(runs, f'{family}/lpstat/{n}')} | {r1} | {t1} | {r2} | {t2} |")
    out.extend(lines + [""])


def main():
    run_dir, command = sys.argv[1], sys.argv[2]
    jobs = load(os.path.join(run_dir, "jobs.json"))
    printers = {}
    for path in sorted(glob.glob(os.path.join(run_dir, "printers-*.json"))):
        printers.update(load(path))
    window = load(os.path.join(run_dir, "window.json"))
    module = load(os.path.join(run_dir, "module.json"))
    idle = {}
    idle_path = os.path.join(run_dir, "idle.json")
    if os.path.exists(idle_path):
        with open(idle_path) as f:
            idle = json.load(f)

    out = ["# Benchmarks", "",
           f"Made by `{command}` on {time.strftime('%Y-%m-%d %H:%M')} ({platform.node()}, "
           f"{os.cpu_count()} cores). Medians of wall time; every pair in a row was measured side by side in "
           "this one run against the same private CUPS server, so the ratios are the figures, not the "
           "absolute times.", ""]

    job_sizes = sizes(jobs, "GetJobs/bare")
    printer_sizes = sizes(printers, "GetPrinters/bare")
    listing_rows(out, "GetJobs: held jobs of one queue, into a list", jobs, "GetJobs",
                 job_sizes[-1] if job_sizes else None, 1.15, 1.0, "lpstat -o PRINTER")
    listing_rows(out, "GetPrinters: the server's queues, into a list", printers, "GetPrinters",
                 printer_sizes[-1] if printer_sizes else None, 1.15, 0.5, "lpstat -e")

    out += ["### The window: one tick against the listing alone", "",
            "| Jobs | Tick (ms) | Listing alone (ms) | Tick ÷ listing | Target | Paints of the job list during a rebuild "
            "| after it |",
            "|---:|---:|---:|---:|---|---:|---:|"]
    tick_sizes = sizes(window, "Tick/window")
    for n in tick_sizes:
        tick = get_ms(window, f"Tick/window/{n}")
        alone = get_ms(window, f"Tick/listing/{n}")
        r, t = ratio_cell(tick, alone, 1.2 if n == tick_sizes[-1] else None)
        tick_run = window.get(f"Tick/window/{n}", {})
        during, after = tick_run.get("repaints"), tick_run.get("paints_after")
        out.append(f"| {n:,} | {timed(window, f'Tick/window/{n}')} | {timed(window, f'Tick/listing/{n}')} | {r} | {t} "
                   f"| {during if during is not None else '–'} | {after if after is not None else '–'} |")
    if not tick_sizes:
        out.append("| – | not built | | | | | |")
    out.append("")

    out += ["### The idle program", "", "| Figure | Value | Target |", "|---|---:|---|"]
    if idle:
        cpu = idle["idle_cpu_percent"]
        out.append(f"| CPU with a remembered printer of {idle['idle_jobs']} jobs, over {idle['idle_seconds']} s "
                   f"| {cpu:.2f} % of one core | {'met' if cpu <= 1.0 else '**missed**'} (≤ 1 %) |")
        if idle.get("cupsd_cpu_percent", -1) >= 0:
            out.append(f"| The server's CPU answering those ticks (not the program's) | "
                       f"{idle['cupsd_cpu_percent']:.2f} % of one core | |")
        out.append(f"| Resident memory, {idle['idle_jobs']} jobs listed | {idle['rss_idle_mb']:.1f} MB | |")
        big = idle["rss_largest_mb"]
        out.append(f"| Resident memory, {idle['largest_jobs']:,} jobs listed (peak {idle['hwm_largest_mb']:.1f} MB) "
                   f"| {big:.1f} MB | {'met' if big <= 80 else '**missed**'} (≤ 80 MB) |")
        start_path = os.path.join(run_dir, "start.json")
        if os.path.exists(start_path):
            with open(start_path) as f:
                start = json.load(f)
            out.append(f"| Resident memory of `printqueue` itself at start, nothing remembered | "
                       f"{start['rss_start_mb']:.1f} MB | |")
    else:
        out.append("| – | not built | |")
    out.append("")

    out += ["### The module's own cost over the scripted spooler", "",
            "| Listing | Size | Time (ms) | Per item (µs) |", "|---|---:|---:|---:|"]
    for family, label in (("BM_ModuleGetJobs", "GetJobs"), ("BM_ModuleGetPrinters", "GetPrinters")):
        for n in sizes(module, family):
            t = get_ms(module, f"{family}/{n}")
            out.append(f"| {label} | {n:,} | {ms(t)} | {t * 1000 / n:.2f} |")
        big_o = module.get(f"{family}/BigO")
        rms = module.get(f"{family}/RMS")
        if big_o and rms:
            out.append(f"| {label}: fit | O({big_o['big_o']}) | {big_o['coefficient']:.4g} {big_o['unit']} × N "
                       f"| RMS {rms['rms'] * 100:.0f} % |")
    out.append("")
    print("\n".join(out))


if __name__ == "__main__":
    main()

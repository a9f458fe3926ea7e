#!/usr/bin/env python3
"""Writes the Markdown table of one scripts/bench.sh run from the JSON files it left in one directory.

usage: make_table.py RUN_DIR COMMAND
The ratios are the figures: every pair was measured side by side in the same run.
"""
import glob
import json
import os
import platform
import re
import sys
import time

TO_MS = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}


def entry_of(b):
    entry = {"ms": b["real_time"] * TO_MS[b["time_unit"]]}
    for counter in ("items", "repaints", "paints_after", "short", "ticks", "bytes"):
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
        name = re.sub(r"/(real_time|manual_time|iterations:\d+)", "", b["run_name"])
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
    return f"{r:.2f}×", ("met" if r <= target else "**not met**") + f" (≤ {target:g}×)"


def sizes(runs, prefix):
    found = set()
    for name in runs:
        if name.startswith(prefix + "/"):
            tail = name[len(prefix) + 1:]
            if tail.isdigit():
                found.add(int(tail))
    return sorted(found)


def server_sizes(windows, prefix):
    """(server, runs, size, whether it is the server's largest) for each size of each server's runs."""
    for server, window in windows:
        found = sizes(window, prefix)
        for n in found:
            yield server, window, n, n == found[-1]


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


def load_all(run_dir, pattern):
    runs = {}
    for path in sorted(glob.glob(os.path.join(run_dir, pattern))):
        runs.update(load(path))
    return runs


def load_json(run_dir, name):
    path = os.path.join(run_dir, name)
    if not os.path.exists(path):
        return {}
    with open(path) as f:
        return json.load(f)


def judged(value, target, unit=""):
    if value is None:
        return "–"
    return ("met" if value <= target else "**not met**") + f" (≤ {target:g}{unit})"


def job_rows(out, jobs, first):
    """GetJobs: the first listing of a queue, the ones after it (copies from memory), the floor and lpstat."""
    out += ["### GetJobs: held jobs of one queue, into a list (stock policy)", "",
            "The first listing of a queue waits for the queue's first answer only briefly (the layer's "
            "`kFirstJobsWait`); when that answer takes longer it lists nothing, and the listings after it list "
            "the queue once the answer is in. "
            "\"First whole listing\" runs from the start of the first listing to the end of the first listing "
            "that held every job (one sample per size). Later listings copy the layer's last answer from memory "
            "and ask the server nothing.", "",
            "| Size | First listing (ms) | its lines | First whole listing (ms) | Later listings, from memory (ms) "
            "| Bare request (ms) | `lpstat -o PRINTER` (ms) | First whole ÷ bare | Target | Later ÷ bare "
            "| Later ÷ `lpstat` | Target |",
            "|---:|---:|---:|---:|---:|---:|---:|---:|---|---:|---:|---|"]
    job_sizes = sizes(jobs, "GetJobs/bare")
    for n in job_sizes:
        f = first.get(str(n), {})
        later = get_ms(jobs, f"GetJobs/layer/{n}")
        bare = get_ms(jobs, f"GetJobs/bare/{n}")
        user = get_ms(jobs, f"GetJobs/lpstat/{n}")
        whole = f.get("whole_ms")
        whole = whole if whole is not None and whole >= 0 else None
        largest = n == job_sizes[-1]
        r1, t1 = ratio_cell(whole, bare, 1.15 if largest else None)
        r2, _ = ratio_cell(later, bare, None)
        r3, t3 = ratio_cell(later, user, 1.0 if largest else None)
        first_cell = ms(f["first_ms"]) if "first_ms" in f else "–"
        lines = f"{f['first_items']:,} of {n:,}" if "first_items" in f else "–"
        out.append(f"| {n:,} | {first_cell} | {lines} | {ms(whole) if whole is not None else 'never'} "
                   f"| {timed(jobs, f'GetJobs/layer/{n}')} | {timed(jobs, f'GetJobs/bare/{n}')} "
                   f"| {timed(jobs, f'GetJobs/lpstat/{n}')} | {r1} | {t1} | {r2} | {r3} | {t3} |")
    out.append("")


def listing_rows(out, title, runs, family, largest, bare_target, user_target, user_name):
    lines = [f"### {title}", "",
             f"| Size | Through the program (ms) | Bare request (ms) | `{user_name}` (ms) "
             f"| Program ÷ bare | Target | Program ÷ `{user_name}` | Target |",
             "|---:|---:|---:|---:|---:|---|---:|---|"]
    for n in sizes(runs, f"{family}/bare"):
        layer = get_ms(runs, f"{family}/layer/{n}")
        bare = get_ms(runs, f"{family}/bare/{n}")
        user = get_ms(runs, f"{family}/lpstat/{n}")
        judged_here = n == largest
        r1, t1 = ratio_cell(layer, bare, bare_target if judged_here else None)
        r2, t2 = ratio_cell(layer, user, user_target if judged_here else None)
        lines.append(f"| {n:,} | {timed(runs, f'{family}/layer/{n}')} | {timed(runs, f'{family}/bare/{n}')} "
                     f"| {timed(runs, f'{family}/lpstat/{n}')} | {r1} | {t1} | {r2} | {t2} |")
    out.extend(lines + [""])


def kept_queue_rows(out, windows):
    """Ticks on a queue the layer keeps in memory, against what the server takes to send it."""
    targets = {"stock": 0.05, "open": 0.6}
    out += ["### Ticks on a queue kept in memory", "",
            "Unchanged queue: one tick of the window against the raw transfer of the queue's Get-Jobs answer "
            "(a plain HTTP POST of the layer's own request, the answer read to its end and never parsed). "
            "Changed queue: one job added (or the added one cancelled), timed from the server's answer to that "
            "request until a tick shows it, ticks following each other at once, against one whole Get-Jobs "
            "(the bare request, parsed by libcups).", "",
            "| Server | Jobs | Tick, unchanged (ms) | Raw transfer (ms) | Answer (MB) | Tick ÷ raw | Target "
            "| Tick after a change (ms) | Ticks it took | Whole Get-Jobs (ms) | Change ÷ whole | Target |",
            "|---|---:|---:|---:|---:|---:|---|---:|---:|---:|---:|---|"]
    rows = list(server_sizes(windows, "Tick/raw"))
    for server, window, n, largest in rows:
        r1, t1 = ratio_cell(get_ms(window, f"Tick/window/{n}"), get_ms(window, f"Tick/raw/{n}"),
                            targets[server] if largest else None)
        r2, t2 = ratio_cell(get_ms(window, f"Tick/changed/{n}"), get_ms(window, f"Tick/bare/{n}"),
                            1.2 if largest else None)
        raw_bytes = window.get(f"Tick/raw/{n}", {}).get("bytes")
        mb = f"{raw_bytes / 1e6:.2f}" if raw_bytes else "–"
        ticks = window.get(f"Tick/changed/{n}", {}).get("ticks")
        ticks_cell = f"{ticks:.1f}" if ticks is not None else "–"
        out.append(f"| {server} | {n:,} | {timed(window, f'Tick/window/{n}')} | {timed(window, f'Tick/raw/{n}')} "
                   f"| {mb} | {r1} | {t1} | {timed(window, f'Tick/changed/{n}')} | {ticks_cell} "
                   f"| {timed(window, f'Tick/bare/{n}')} | {r2} | {t2} |")
    if not rows:
        out.append("| – | – | not built | | | | | | | | | |")
    out.append("")


def window_rows(out, windows):
    """A tick against the listing alone, on each server."""
    out += ["### The window: one tick against the listing alone", "",
            "| Server | Jobs | Tick (ms) | Listing alone (ms) | Tick ÷ listing | Target "
            "| Paints of the job list during a rebuild | after it |",
            "|---|---:|---:|---:|---:|---|---:|---:|"]
    rows = list(server_sizes(windows, "Tick/window"))
    for server, window, n, largest in rows:
        tick = get_ms(window, f"Tick/window/{n}")
        alone = get_ms(window, f"Tick/listing/{n}")
        r, t = ratio_cell(tick, alone, 1.2 if largest and server == "stock" else None)
        run = window.get(f"Tick/window/{n}", {})
        during, after = run.get("repaints"), run.get("paints_after")
        out.append(f"| {server} | {n:,} | {timed(window, f'Tick/window/{n}')} "
                   f"| {timed(window, f'Tick/listing/{n}')} | {r} | {t} "
                   f"| {during if during is not None else '–'} | {after if after is not None else '–'} |")
    if not rows:
        out.append("| – | – | not built | | | | | |")
    out.append("")


def click_rows(out, run_dir):
    """A click in a fresh program until every line shows, against the raw transfer, per server and user."""
    out += ["### The window: a click until the lines show", "",
            "From a click on the printer in a fresh program (nothing of the queue kept yet; the window's "
            "timers and the layer as the user runs them) until the job list shows every line, against the raw "
            "transfer of the queue's Get-Jobs answer. Medians of samples taken in turn.", "",
            "| Server | User | Jobs | Click to lines (ms) | Raw transfer (ms) | Click ÷ raw | Target "
            "| Longest gap after the click (ms) |",
            "|---|---|---:|---:|---:|---:|---|---:|"]
    rows = 0
    for path in sorted(glob.glob(os.path.join(run_dir, "click-*-*.json"))):
        server, user = os.path.basename(path)[len("click-"):-len(".json")].split("-", 1)
        with open(path) as f:
            for line in f:
                line = line.strip()
                if not line:
                    continue
                row = json.loads(line)
                click, raw = row.get("click_to_lines_ms", -1), row.get("raw_ms", -1)
                r, t = ratio_cell(click if click >= 0 else None, raw if raw > 0 else None, 1.2)
                out.append(f"| {server} | {row.get('user', user)} | {row['jobs']:,} "
                           f"| {ms(click) if click >= 0 else 'failed'} | {ms(raw)} | {r} | {t} "
                           f"| {ms(row['longest_gap_ms']) if row.get('longest_gap_ms', -1) >= 0 else '–'} |")
                rows += 1
    if not rows:
        out.append("| – | – | – | not run | | | | |")
    out.append("")


def idle_rows(out, idle, alone, start):
    out += ["### The idle program (stock policy)", "", "| Figure | Value | Target |", "|---|---:|---|"]
    if not idle:
        out += ["| – | not built | |", ""]
        return
    guard = idle.get("guard_cupsd_percent", -1)
    if guard >= 0:
        span_note = "" if idle.get("guard_full_answers", 0) >= 1 else ", **no check came within the limit**"
        out.append(f"| The server's CPU for one idle program remembering a printer of {idle['guard_jobs']:,} jobs, "
                   f"over one span from a whole answer to the next ({idle['guard_span_s']:.1f} s{span_note}) "
                   f"| {guard:.2f} % of one core | {judged(guard, 1.0, ' %')} |")
        polls = idle.get("guard_polls_cupsd_percent", -1)
        if polls >= 0:
            out.append(f"| … of which the event polls between the two answers | {polls:.2f} % of one core | |")
        if alone:
            out.append(f"| The server alone, no program ({alone['seconds']} s, just before, after a restart) "
                       f"| {alone['cupsd_alone_percent']:.2f} % of one core | |")
        out.append(f"| The program's own CPU over that span | {idle['guard_program_percent']:.2f} % of one core | |")
    cpu = idle["idle_cpu_percent"]
    out.append(f"| The program's CPU with a remembered printer of {idle['idle_jobs']} jobs, over "
               f"{idle['idle_seconds']} s | {cpu:.2f} % of one core | {judged(cpu, 0.5, ' %')} |")
    if idle.get("cupsd_cpu_percent", -1) >= 0:
        out.append(f"| The server's CPU over that span (not the program's) | "
                   f"{idle['cupsd_cpu_percent']:.2f} % of one core | |")
    out.append(f"| Resident memory, {idle['idle_jobs']} jobs listed | {idle['rss_idle_mb']:.1f} MB | |")
    if idle.get("largest_gap_ms", -1) >= 0:
        out.append(f"| First listing of {idle['largest_jobs']:,} jobs in the window: all {idle['largest_jobs']:,} "
                   f"lines shown after | {idle['largest_listed_ms']:,.0f} ms | |")
        gap = idle["largest_gap_ms"]
        out.append(f"| … the window's longest frozen gap meanwhile (a 10 ms timer in its event loop) "
                   f"| {gap:,.0f} ms | {judged(gap, 100, ' ms')} |")
    big = idle["rss_largest_mb"]
    out.append(f"| Resident memory, {idle['largest_jobs']:,} jobs listed (peak {idle['hwm_largest_mb']:.1f} MB) "
               f"| {big:.1f} MB | {judged(big, 80, ' MB')} |")
    if start:
        out.append(f"| Resident memory of `printqueue` itself at start, nothing remembered | "
                   f"{start['rss_start_mb']:.1f} MB | |")
    out.append("")


def big_queue_rows(out, runs):
    jobs_runs = [r for r in runs if "jobs" in r and not r.get("name_marks")]
    printer_runs = [r for r in runs if "printers" in r]
    marked_runs = [r for r in runs if r.get("name_marks")]
    if jobs_runs:
        out += ["### The window on very large queues (a scripted server)", "",
                "The program's window and layer against a scripted print server in a process of its own, one "
                "printer of that many held jobs with short names. After every line shows, ticks pass on the "
                "unchanged list, then as many ticks each of which refills the list (a line is selected before "
                "each, as a changed queue refills it), then the printer is clicked again once a second (each "
                "click lists the whole queue). A 10 ms timer in the window's event loop gives the longest "
                "gap; a key posted to the job list every 25 ms, timed until the list receives it, gives the input "
                "delay.", "",
                "| Jobs | All listed (ms) | Longest gap, unchanged ticks (ms) | Input delay (ms) | Longest gap, "
                "refilling ticks (ms) | Input delay (ms) | Longest gap, clicks (ms) | Input delay (ms) | "
                "Resident (MB) | Peak (MB) | Targets |",
                "|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|"]
        for run in sorted(jobs_runs, key=lambda r: r["jobs"]):
            figures = [run["tick_gap_ms"], run["input_delay_ms"], run["refill_tick_gap_ms"],
                       run["refill_input_delay_ms"], run.get("click_gap_ms", 0), run.get("click_input_delay_ms", 0)]
            targets = [f"gaps and input {judged(max(figures), 100, ' ms')}"]
            if run["jobs"] == 100000:
                targets.append(f"memory {judged(run['rss_mb'], 150, ' MB')}")
            out.append(f"| {run['jobs']:,} | {run['listed_ms']:,} | {run['tick_gap_ms']} | {run['input_delay_ms']} | "
                       f"{run['refill_tick_gap_ms']} | {run['refill_input_delay_ms']} | {run.get('click_gap_ms', '')} | "
                       f"{run.get('click_input_delay_ms', '')} | {run['rss_mb']:.0f} | {run['hwm_mb']:.0f} | "
                       f"{'; '.join(targets)} |")
        out.append("")
    if printer_runs:
        out += ["Refresh on a printer list of that many local queues (the same scripted server, no jobs), "
                "clicked once a second: the longest Refresh and the event loop's longest gap.", "",
                "| Printers | Longest Refresh (ms) | Longest gap (ms) | Resident (MB) | Target |",
                "|---:|---:|---:|---:|---|"]
        for run in sorted(printer_runs, key=lambda r: r["printers"]):
            out.append(f"| {run['printers']:,} | {run['refresh_ms']} | {run['refresh_gap_ms']} | {run['rss_mb']:.0f} | "
                       f"gap {judged(run['refresh_gap_ms'], 100, ' ms')} |")
        out.append("")
    if marked_runs:
        out += ["A queue whose first job is titled with one letter and that many combining marks: the same "
                "phases, and the time from a click on that job until its details box shows.", "",
                "| Jobs | Marks | Longest gap, any phase (ms) | Input delay (ms) | Details box (ms) | Target |",
                "|---:|---:|---:|---:|---:|---|"]
        for run in marked_runs:
            gap = max(run["tick_gap_ms"], run["refill_tick_gap_ms"], run["click_gap_ms"])
            delay = max(run["input_delay_ms"], run["refill_input_delay_ms"], run["click_input_delay_ms"])
            out.append(f"| {run['jobs']:,} | {run['name_marks']:,} | {gap} | {delay} | {run['details_open_ms']} | "
                       f"details box {judged(run['details_open_ms'], 100, ' ms')}; gaps {judged(gap, 100, ' ms')} |")
        out.append("")


def count_rows(out, parallel, serial, xargs, behind, behind_serial, late_serial):
    """The page counter: uncounted jobs of mixed formats until all are listed, and a good job behind looping ones."""
    if not parallel:
        return
    out += ["### Page counts: held jobs the server has no page total for (stock policy)", "",
            "Jobs of mixed formats (4 in 10 PDF, 3 text, 2 PostScript without structuring comments, 1 JPEG), each "
            "fetched and counted in a sandbox of its own, timed from the first listing until every job is listed "
            "with its pages; against the same counter one job at a time, and against `xargs -P` of the page-count "
            "helper on the same documents (no server, no sandbox). Then one good PDF job queued after five whose "
            "PostScript never ends (each stopped by its budget: 20 s of CPU).", "",
            "| Figure | Value | Against | Ratio |", "|---|---:|---:|---:|"]
    jobs = parallel["jobs"]
    par = parallel["listed_ms"]
    out.append(f"| {jobs:,} jobs fully listed, {parallel['workers']} counts side by side | {par:,.0f} ms | "
               f"one at a time: {serial['listed_ms']:,.0f} ms | {par / serial['listed_ms']:.2f}× |" if serial else
               f"| {jobs:,} jobs fully listed | {par:,.0f} ms | | |")
    if xargs:
        out.append(f"| … against `xargs -P {xargs['processes']}` of the helper alone | {par:,.0f} ms | "
                   f"{xargs['xargs_ms']:,.0f} ms | {par / xargs['xargs_ms']:.2f}× |")
    out.append(f"| … the first line shown after | {parallel['first_line_ms']:,.0f} ms | | |")
    for run, label in ((behind, "side by side"), (behind_serial, "one count at a time")):
        if run:
            out.append(f"| A good job behind five looping ones, {label} ({run['workers']} worker{'' if run['workers'] == 1 else 's'}): its line after "
                       f"| {run['good_line_ms']:,.0f} ms | budget 30,000 ms | {judged(run['good_line_ms'], 30000, ' ms')} |")
    if late_serial:
        out.append(f"| … one count at a time, the good job submitted while a looping one is counted: its line after "
                   f"| {late_serial['good_line_ms']:,.0f} ms | budget 30,000 ms "
                   f"| {judged(late_serial['good_line_ms'], 30000, ' ms')} |")
    out.append("")


def main():
    run_dir, command = sys.argv[1], sys.argv[2]
    jobs = load_all(run_dir, "jobs-*.json")
    first = load_json(run_dir, "first.json")
    printers = load_all(run_dir, "printers-*.json")
    window_stock = load_all(run_dir, "window-stock-*.json")
    window_open = load_all(run_dir, "window-open.json")
    module = load(os.path.join(run_dir, "module.json"))
    idle = load_json(run_dir, "idle.json")
    alone = load_json(run_dir, "alone.json")
    start = load_json(run_dir, "start.json")

    out = ["# Benchmarks", "",
           f"Made by `{command}` on {time.strftime('%Y-%m-%d %H:%M')} ({platform.node()}, "
           f"{os.cpu_count()} cores). Medians of wall time; every pair in a row was measured side by side in "
           "this one run against the same private CUPS server, so the ratios are the figures, not the "
           "absolute times. Rows name the server's policy: Debian's stock one (a privacy check per job, so a "
           "Get-Jobs of 10,000 jobs costs it seconds) or an open one.", ""]

    printer_sizes = sizes(printers, "GetPrinters/bare")
    job_rows(out, jobs, first)
    listing_rows(out, "GetPrinters: the server's queues, into a list (stock policy)", printers, "GetPrinters",
                 printer_sizes[-1] if printer_sizes else None, 1.15, 0.5, "lpstat -e")
    windows = [("stock", window_stock), ("open", window_open)]
    kept_queue_rows(out, windows)
    window_rows(out, windows)
    click_rows(out, run_dir)
    idle_rows(out, idle, alone, start)
    big_queue_rows(out, [r for r in (load_json(run_dir, os.path.basename(p)) for p in
                                     sorted(glob.glob(os.path.join(run_dir, "big-*.json")))) if r])
    count_rows(out, load_json(run_dir, "count-parallel.json"), load_json(run_dir, "count-serial.json"),
               load_json(run_dir, "count-xargs.json"), load_json(run_dir, "count-behind.json"),
               load_json(run_dir, "count-behind-serial.json"), load_json(run_dir, "count-late-serial.json"))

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

#!/usr/bin/env python3
"""Writes the many-viewers table into bench/RESULTS.md from bench/many-viewers-before.json and, when present,
bench/many-viewers-after.json (bench/many-viewers.sh writes them), between the section's markers, with
bench/many-viewers-notes.md (what the figures show, written by hand after a run) below the table.

    python3 bench/many_viewers_table.py BENCH_DIR RESULTS_MD
"""
import json
import os
import sys
import time

BEGIN = "<!-- many-viewers: written by bench/many_viewers_table.py -->"
END = "<!-- many-viewers end -->"


def load(path):
    if not os.path.exists(path):
        return {}
    with open(path) as f:
        return {(row["kind"], row["viewers"]): row for row in json.load(f)}


def seconds(value):
    return "—" if value < 0 else f"{value:.2f}"


def shown(row, count_key, median_key, max_key):
    n = row["started"]
    if not row.get("added", True):
        return "not accepted"
    text = f"{seconds(row[median_key])}–{seconds(row[max_key])}"
    if row[count_key] < n:
        text += f" ({n - row[count_key]} of {n} never in 20 s)"
    return text


def first(row):
    n = row["started"]
    text = f"{seconds(row['first_listed_max_s'])}"
    if row["first_listed"] < n:
        text += f" ({n - row['first_listed']} of {n} not in 60 s)"
    return text


def lp(row):
    outcome = row.get("lp", "answered" if row["lp_seconds"] >= 0 else "no answer")
    if outcome == "answered":
        return f"{row['lp_seconds']:.3f}"
    if outcome == "no answer":
        return "no answer in 10 s"
    return f"failed after {row['lp_seconds']:.1f} s ({row.get('lp_said', '')})"


CELLS = [
    ("all listed after (s)", first),
    ("cupsd idle, % of a core", lambda r: f"{r['cupsd_idle_percent']:.2f}"),
    ("per viewer (%)", lambda r: f"{r['cupsd_idle_per_viewer_percent']:.3f}"),
    ("connections held (median, max)", lambda r: f"{r['connections_median']}, {r['connections_max']}"),
    ("new job shown (s, median–max)", lambda r: shown(r, "new_shown", "new_median_s", "new_max_s")),
    ("cancel shown (s, median–max)", lambda r: shown(r, "cancel_shown", "cancel_median_s", "cancel_max_s")),
    ("`lp` answered (s)", lp),
]


def verdict(row, before):
    """The targets, judged on one row's figures. The idle cost a viewer is the many viewers' target; one
    viewer's is judged against before (20 s of the server's clock ticks resolve 0.05 % of a core)."""
    n = row["started"]
    missed = []
    idle_bound = 0.05
    if n == 1 and before:
        idle_bound = max(idle_bound, before["cupsd_idle_per_viewer_percent"])
    if row.get("lp", "answered") != "answered" or row["lp_seconds"] < 0 or row["lp_seconds"] > 1:
        missed.append("lp ≤ 1 s")
    if row["new_shown"] < n or row["new_max_s"] > 3:
        missed.append("new job ≤ 3 s")
    if row["cupsd_idle_per_viewer_percent"] > idle_bound:
        missed.append("≤ 0.05 %/viewer" if idle_bound == 0.05 else "idle no worse than before")
    if row["connections_max"] > n / 4:
        missed.append("connections ≤ N/4")
    return "met" if not missed else "**not met**: " + ", ".join(missed)


def table(before, after):
    keys = sorted(set(before) | set(after), key=lambda k: (k[0] != "module", k[1]))
    header = "| Viewers | " + " | ".join(name for name, _ in CELLS) + " | Targets (after) |"
    lines = [header, "|---:|" + "---|" * len(CELLS) + "---|"]
    for key in keys:
        b, a = before.get(key), after.get(key)
        cells = []
        for _, make in CELLS:
            if b and a:
                cells.append(f"{make(b)} → {make(a)}")
            else:
                cells.append(make(b or a))
        name = f"{key[1]}" if key[0] == "module" else f"{key[1]} windows"
        lines.append(f"| {name} | " + " | ".join(cells) + f" | {verdict(a, b) if a else '(no after run)'} |")
    return "\n".join(lines)


def section(before, after):
    alone = [r["cupsd_alone_percent"] for r in list(before.values()) + list(after.values())]
    parts = [
        BEGIN,
        "### One office print server, many viewers (stock policy, default limits)",
        "",
        f"Made by `bash scripts/bench.sh --many-viewers` ({time.strftime('%Y-%m-%d %H:%M')}; "
        f"{os.cpu_count()} cores). One private cupsd with Debian's stock policy and its default limits "
        "(MaxClients 100, MaxSubscriptions 100; only MaxJobs lifted for the queue), one queue of 2,000 held jobs "
        "of 17 users, N viewer processes each running the listing module's GetJobs every second "
        "(`listing_viewer`), or N real windows of the program under a virtual display "
        "(`bench_window_viewer`, `xvfb-run -a`). The server is restarted before each row. "
        "Each cell is *before → after*: the layer as it was, and with the shared connection and the event "
        "patching merged.",
        "",
        "- all listed after: from the viewers' start until every one listed all 2,000 jobs (the slowest);",
        "- cupsd idle: the server's CPU over 20 s once all listed (from /proc/PID/stat), and per viewer after "
        "the server's own CPU with no viewer (5 s before, "
        + ", ".join(sorted({f"{a:.2f} %" for a in alone}))
        + ") is taken off;",
        "- connections held: client sockets cupsd holds (its sockets in /proc/PID/fd less those before any "
        "viewer), sampled every 250 ms over the idle span;",
        "- new job / cancel shown: from the server's answer to the Print-Job (a held job with its page total) or "
        "the Cancel-Job until each viewer's first listing that shows it, on the real-time clock;",
        "- `lp`: one held `lp` by a user (pqv-user1 where it exists) while the viewers run, until it exits.",
        "",
        "Targets: at 200 viewers `lp` answers within 1 s, every viewer shows a new job within 3 s, cupsd idle "
        "≤ 0.05 % of a core per viewer, connections held ≤ viewers/4; one viewer's figures no worse than before. "
        "The last column judges every row's after figures by them (one viewer's idle cost against before).",
        "",
        table(before, after),
    ]
    notes = os.path.join(BENCH_DIR, "many-viewers-notes.md")
    if os.path.exists(notes):
        parts += ["", open(notes).read().rstrip("\n")]
    parts += [END]
    return "\n".join(parts) + "\n"


BENCH_DIR = "."


def main():
    global BENCH_DIR
    bench_dir, results = sys.argv[1], sys.argv[2]
    BENCH_DIR = bench_dir
    before = load(os.path.join(bench_dir, "many-viewers-before.json"))
    after = load(os.path.join(bench_dir, "many-viewers-after.json"))
    text = open(results).read() if os.path.exists(results) else ""
    new = section(before, after)
    if BEGIN in text and END in text:
        start = text.index(BEGIN)
        end = text.index(END) + len(END) + 1
        text = text[:start] + new + text[end:]
    else:
        text = text.rstrip("\n") + "\n\n" + new
    with open(results, "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()

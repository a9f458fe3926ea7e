#!/usr/bin/env python3
"""Writes the many-viewers table into bench/RESULTS.md from bench/many-viewers-before.json and, when present,
bench/many-viewers-after.json (bench/many-viewers.sh writes them), between the section's markers, with
bench/many-viewers-notes.md (what the figures show, written by hand after a run) below the table.

    python3 bench/many_viewers_table.py BENCH_DIR RESULTS_MD
    python3 bench/many_viewers_table.py --log ERROR_LOG [SECONDS]

With --log, what a server of `bench/many-viewers.sh --diagnose` answered, span by span (10 s by default) from
its first request: for each operation how many requests and how long the server took over them (from the
request read to its answer; the server has one thread, so the sum is the share of its time they held), and
the share of the span it was busy. A Get-Jobs answer of more than 100,000 bytes is a whole queue ("big"); an
answer other than successful-ok is named after "!".
"""
import collections
import json
import os
import re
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


def first(row):
    n = row["started"]
    text = seconds(row["first_listed_max_s"])
    if row["first_listed"] < n:
        text += f" ({n - row['first_listed']} of {n} never)"
    return text


def change(row, key, done_key):
    if not row.get(done_key, False):
        return "not accepted" if done_key == "new_added" else "not cancelled"
    figures = row[key]
    bound = row.get("change_bound_s", 30)
    text = f"{seconds(figures['median_s'])}, {seconds(figures['max_s'])}"
    return text + f" ({figures['never']} never in {bound:.0f} s)" if figures["never"] else text


def lp_one(run):
    if run["outcome"] == "answered":
        return f"{run['seconds']:.2f}"
    if run["outcome"] == "no answer":
        return "no answer in 10 s"
    # lp says "The printer or class does not exist" when it cannot connect at all (the notes name it)
    return "refused at once" if run["seconds"] < 0.5 else f"refused after {run['seconds']:.1f} s"


def lp_runs(runs):
    return " / ".join(lp_one(run) for run in runs)


def lp_worst(runs):
    """Seconds of the slowest run; None when one was refused or not answered."""
    if any(run["outcome"] != "answered" for run in runs):
        return None
    return max(run["seconds"] for run in runs)


CELLS = [
    ("all listed after (s)", first),
    ("cupsd idle, % of a core (per viewer)",
     lambda r: f"{r['cupsd_idle_percent']:.2f} ({r['cupsd_idle_per_viewer_percent']:.3f})"),
    ("connections held (median, max; most waiting)",
     lambda r: f"{r['connections_row']['median']}, {r['connections_row']['max']}; "
               f"{r['connections_row'].get('waiting_max', '—')}"),
    ("`lp` while idle (s)", lambda r: lp_one(r["lp_idle"])),
    ("`lp` during the first listings (s)", lambda r: lp_runs(r["lp_first"])),
    ("`lp` after a restart (s)", lambda r: lp_runs(r["lp_restart"]) if r["restart"] == "restarted" else r["restart"]),
    ("new job shown (s, median, max)", lambda r: change(r, "new", "new_added")),
    ("its cancel shown (s, median, max)", lambda r: change(r, "cancel", "cancelled")),
]


def verdict(row):
    """The targets, judged on one row's figures (those of 200 unprivileged viewers; the same bounds for
    every row, so a row shows how near it comes)."""
    missed = []
    idle = lp_worst([row["lp_idle"]])
    if idle is None or idle > 1:
        missed.append("lp idle ≤ 1 s")
    for name, key in (("first listings", "lp_first"), ("restart", "lp_restart")):
        worst = lp_worst(row[key]) if row["restart"] == "restarted" or key == "lp_first" else None
        if worst is None or worst > 3:
            missed.append(f"lp ≤ 3 s ({name})")
    if row["cupsd_idle_per_viewer_percent"] > 0.05:
        missed.append("idle ≤ 0.05 %/viewer")
    if row["connections_row"]["max"] > 50:
        missed.append("connections ≤ 50")
    if not row.get("new_added") or row["new"]["never"] or row["new"]["max_s"] > 3:
        missed.append("new job ≤ 3 s")
    if not row.get("cancelled") or row["cancel"]["never"]:
        missed.append("cancel ≤ 30 s")
    return "met" if not missed else "**not met**: " + ", ".join(missed)


def name(key, row):
    who = "users" if key[0] == "user" and row.get("as") == "users" else ("root" if key[0] == "root" else "self")
    return f"{key[1]} {who}"


def table(before, after):
    keys = sorted(set(before) | set(after), key=lambda k: (k[0] != "user", k[1]))
    header = "| Viewers | " + " | ".join(title for title, _ in CELLS) + " | Targets |"
    lines = [header, "|---:|" + "---|" * len(CELLS) + "---|"]
    for key in keys:
        b, a = before.get(key), after.get(key)
        cells = []
        for _, make in CELLS:
            cells.append(f"{make(b)} → {make(a)}" if b and a else make(b or a))
        judged = a or b
        lines.append(f"| {name(key, judged)} | " + " | ".join(cells) + f" | {verdict(judged)} |")
    return "\n".join(lines)


def section(before, after):
    rows = list(before.values()) + list(after.values())
    alone = sorted({f"{r['cupsd_alone_percent']:.2f} %" for r in rows})
    settle = sorted({str(r.get("settle_s", 3)) for r in rows})
    labels = ("*before → after*: the layer as it was when the table was started, and as it is now"
              if before and after else "one run of the layer as it was when the table was started (*before*)")
    parts = [
        BEGIN,
        "### One office print server, many viewers as its users (stock policy, default limits)",
        "",
        f"Made by `bash scripts/bench.sh --many-viewers` ({time.strftime('%Y-%m-%d %H:%M')}; "
        f"{os.cpu_count()} cores). One private cupsd with Debian's stock policy and its default limits "
        "(MaxClients 100, MaxSubscriptions 100; only MaxJobs lifted for the queue), one queue of 2,000 held jobs "
        "of 17 users, N viewer processes each running the listing module's GetJobs every second "
        "(`listing_viewer`), started 0.05 s apart. In the *users* rows each viewer runs as one of five "
        "unprivileged users (pqv-viewer1 to pqv-viewer5 in turn, through `setpriv`), as an office runs them; "
        "the *root* row is the same harness with every viewer as root. `lp`, the new job and its cancel are "
        "pqv-viewer1's in every row. The server is restarted before each row. Cells: " + labels + ".",
        "",
        "- all listed after: from the first viewer's start until every one listed all 2,000 jobs (the slowest);",
        f"- cupsd idle: the server's CPU over 20 s from {', '.join(settle)} s after the last first listing "
        "(from /proc/PID/stat), and per viewer after the server's own CPU with no viewer (5 s before, "
        + ", ".join(alone) + ") is taken off;",
        "- connections held: client connections cupsd accepted (its sockets in /proc/PID/fd less those before "
        "any viewer) and those waiting in its socket's listening queue (Recv-Q of `ss -xl`; most waiting is "
        "the largest of those alone, 128 being a full queue), sampled every 250 ms from the viewers' start to "
        "their end, the restart's relisting included;",
        "- `lp`: a held `lp` of one page by pqv-viewer1 to a second queue no viewer watches, until it exits "
        "(at most 10 s): once while idle; twice during the "
        "first listings (as soon as the last viewer started, and 5 s after that one ended); twice after the "
        "server was stopped by its PID and started again (2 s after it answered, and 5 s after that one);",
        "- new job / its cancel: a held job of pqv-viewer1 with its page total (Print-Job), then `cancel` by "
        "pqv-viewer1: from the server's answer until each viewer's first listing with one line more or less "
        "(a user sees other users' jobs without their titles, so the line count tells), with how many "
        "viewers never showed it within 30 s.",
        "",
        "Targets, at 200 unprivileged viewers: `lp` ≤ 1 s while idle and ≤ 3 s during the first listings and "
        "after a restart, idle ≤ 0.05 % of a core a viewer, connections held ≤ 50, a new job within 3 s and its "
        "cancel within 30 s for every viewer. The last column judges every row by them.",
        "",
        table(before, after),
    ]
    notes = os.path.join(BENCH_DIR, "many-viewers-notes.md")
    if os.path.exists(notes):
        parts += ["", open(notes).read().rstrip("\n")]
    parts += [END]
    return "\n".join(parts) + "\n"


LOG_LINE = re.compile(r"^\w \[[^:]+:(\d+):(\d+):(\d+)\.(\d+) [^\]]*\] \[Client (\d+)\] (.*)$")


def log_requests(path):
    """(start, end, operation, status, answer bytes) of every request in a cupsd debug log with times in
    microseconds; seconds of the day."""
    begun, answering, requests = {}, {}, []
    with open(path, errors="replace") as log:
        for line in log:
            m = LOG_LINE.match(line)
            if not m:
                continue
            at = int(m[1]) * 3600 + int(m[2]) * 60 + int(m[3]) + int(m[4]) / 1e6
            client, text = m[5], m[6]
            request = re.match(r"^\d\.\d (\S+) \d+$", text)
            if request:
                begun[client] = (at, request[1])
                continue
            answer = re.match(r"^Returning IPP (\S+) for (\S+)", text)
            if answer and client in begun:
                start, operation = begun.pop(client)
                requests.append([start, at, operation, answer[1], -1])
                answering[client] = len(requests) - 1
                continue
            length = re.match(r"^Content-Length: (\d+)", text)
            if length and client in answering:
                requests[answering.pop(client)][4] = int(length[1])
    return requests


def log_timeline(path, span):
    requests = log_requests(path)
    if not requests:
        print("no requests with times in microseconds in", path)
        return
    first = min(r[0] for r in requests)
    spans = collections.defaultdict(lambda: collections.defaultdict(lambda: [0, 0.0]))
    for start, end, operation, status, size in requests:
        name = operation + (" (big)" if operation == "Get-Jobs" and size > 100000 else "")
        if not status.startswith("successful"):
            name += "!" + status
        figures = spans[int((start - first) // span)][name]
        figures[0] += 1
        figures[1] += end - start
    for index in sorted(spans):
        busy = sum(f[1] for f in spans[index].values())
        parts = ", ".join(f"{name} {f[0]}× {f[1] * 1000:.0f} ms"
                          for name, f in sorted(spans[index].items(), key=lambda item: -item[1][1]))
        print(f"{index * span:6.0f} s  busy {100 * busy / span:5.1f} %: {parts}")


BENCH_DIR = "."


def main():
    if sys.argv[1] == "--log":
        log_timeline(sys.argv[2], float(sys.argv[3]) if len(sys.argv) > 3 else 10.0)
        return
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

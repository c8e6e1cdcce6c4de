#!/usr/bin/env python3
"""Times vesk build against vesker on each corpus, in interleaved rounds, and reports.

Called by bench/run.sh after bench/measure.py, on the same corpora. In each round: vesker;
vesk build -j 1 and -j 2 from scratch (--no-cache); a rebuild with nothing changed; a rebuild
after one file (the middle line of the project) changed, its last byte flipped for the run and
restored afterwards. Every package vesk writes is compared with vesker's, byte for byte. Times
are medians over the rounds after a warm-up round; peak RSS is the largest seen.
"""

import argparse
import filecmp
import json
import os
import statistics
import sys
import time

from measure import MIB, run


def middle_file(folder):
    with open(os.path.join(folder, "files.txt")) as f:
        names = [line.strip() for line in f if line.strip()]
    return os.path.join(folder, names[len(names) // 2])


def change(path, edit):
    """Flips the file's last byte (for the run, then back); an empty file gets one and loses it."""
    with open(path, "r+b") as f:
        if os.path.getsize(path) == 0 or (not edit and getattr(change, "grown", False)):
            change.grown = edit
            f.truncate(0) if not edit else f.write(b"x")
            return
        f.seek(-1, os.SEEK_END)
        last = f.read(1)
        f.seek(-1, os.SEEK_END)
        f.write(bytes([last[0] ^ 1]))


def programs(args, corpus):
    """(name, argv, package written) in round order."""
    folder = os.path.join(args.root, corpus)
    project = os.path.join(folder, "project.hhp")
    out = os.path.join(args.out, corpus)
    vesk = [args.vesk, "build", project, out + "-build.vesk"]
    return [
        ("vesker", [args.vesker, project, out + "-vesker.vesk"], out + "-vesker.vesk"),
        ("vesk build -j 1", vesk + ["-j", "1", "--no-cache"], out + "-build.vesk"),
        ("vesk build -j 2", vesk + ["-j", "2", "--no-cache"], out + "-build.vesk"),
        ("rebuild, none changed", vesk + ["-j", "2"], out + "-build.vesk"),
        ("rebuild, one changed", vesk + ["-j", "2"], out + "-build.vesk"),
    ]


def measure(args, corpus):
    folder = os.path.join(args.root, corpus)
    changed = middle_file(folder)
    runs = {}
    for round_no in range(args.rounds + 1):
        for name, argv, package in programs(args, corpus):
            log = os.path.join(args.out, f"{corpus}-{name.split(',')[0].replace(' ', '-')}.log")
            one = name == "rebuild, one changed"
            if one:
                change(changed, True)
                # vesker's package of the changed project, for the comparison below
                run(args.spawn, [args.vesker, os.path.join(folder, "project.hhp"),
                                 os.path.join(args.out, corpus + "-vesker1.vesk")], folder, None,
                    log + ".ref")
            try:
                # The writes of the runs before go to disk first, not during this one: a rebuild
                # takes a tenth of a second, and the kernel's writing out of the packages before
                # it (tens of MiB) would otherwise share its cores. The pause lets the disk settle
                # (on a virtual machine the host's flush slows the guest for a while after).
                os.sync()
                time.sleep(1)
                wall, cpu, rss = run(args.spawn, argv, folder, None, log)
            finally:
                if one:
                    change(changed, False)
            reference = os.path.join(args.out, corpus + ("-vesker1.vesk" if one else "-vesker.vesk"))
            if name != "vesker" and not filecmp.cmp(package, reference, shallow=False):
                sys.exit(f"{corpus}: {name} wrote a package that is not vesker's")
            if round_no > 0:
                runs.setdefault(name, []).append((wall, cpu, rss, os.path.getsize(package)))
        print(f"  {corpus}: build round {round_no or 'warm-up'} done", file=sys.stderr, flush=True)
    return runs


def summarise(corpus, runs):
    rows = {name: {"wall": statistics.median(s[0] for s in samples),
                   "cpu": statistics.median(s[1] for s in samples),
                   "rss": max(s[2] for s in samples),
                   "size": samples[0][3],
                   "walls": [s[0] for s in samples]}
            for name, samples in runs.items()}
    ratio = lambda a, b: statistics.median(x[0] / y[0] for x, y in zip(runs[a], runs[b]))
    return {"corpus": corpus, "rows": rows,
            "speedup_j1": ratio("vesker", "vesk build -j 1"),
            "speedup_j2": ratio("vesker", "vesk build -j 2"),
            "one_of_full": ratio("rebuild, one changed", "vesk build -j 2"),
            "none_of_full": ratio("rebuild, none changed", "vesk build -j 2")}


def report(summaries):
    lines = ["| corpus | program | wall s | CPU s | peak RSS MiB |", "|---|---|---:|---:|---:|"]
    for s in summaries:
        for name, row in s["rows"].items():
            lines.append(f"| {s['corpus']} | {name} | {row['wall']:.3f} | {row['cpu']:.3f} | "
                         f"{row['rss'] / MIB:.1f} |")
    lines += ["", "| corpus | vesker / -j 1 | vesker / -j 2 | -j 2 ≥ 1.8 × | "
              "rebuild one / full -j 2 | rebuild none / full -j 2 |",
              "|---|---:|---:|---|---:|---:|"]
    for s in summaries:
        lines.append(f"| {s['corpus']} | {s['speedup_j1']:.2f} | {s['speedup_j2']:.2f} | "
                     f"{'yes' if s['speedup_j2'] >= 1.8 else 'no'} | {s['one_of_full']:.3f} | "
                     f"{s['none_of_full']:.3f} |")
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--root", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--vesker", required=True)
    parser.add_argument("--vesk", required=True)
    parser.add_argument("--spawn", required=True)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--corpora", default="text,web,binary,empty,tiny-quarter,tiny")
    args, _ = parser.parse_known_args()  # measure.py's other options are not ours
    for key in ("root", "out", "vesker", "vesk", "spawn"):
        setattr(args, key, os.path.abspath(getattr(args, key)))
    os.makedirs(args.out, exist_ok=True)
    summaries = []
    for corpus in args.corpora.split(","):
        summaries.append(summarise(corpus, measure(args, corpus)))
        print(report(summaries[-1:]), file=sys.stderr, flush=True)  # each corpus as it is done
    table = report(summaries)
    print(table)
    with open(os.path.join(args.out, "build-results.md"), "w") as f:
        f.write(table)
    with open(os.path.join(args.out, "build-results.json"), "w") as f:
        json.dump(summaries, f, indent=1)


if __name__ == "__main__":
    main()

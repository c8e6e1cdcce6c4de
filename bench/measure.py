#!/usr/bin/env python3
"""Runs the floor, vesker and the peers over each corpus in interleaved rounds and reports.

Called by bench/run.sh, which builds the programs and writes the corpora first. In each round
every program runs once, in the order floor, floor+index, vesker, zip, 7z, so that a slow spell of a shared
machine falls on all of them alike; with --vesk and --inflate-floor, the readers follow on what
vesker and zip wrote in that round: inflate-floor, vesk verify, vesk extract, unzip, 7z x; the figures are medians over the rounds (peak memory is the
largest seen). One round before the first is run and thrown away, so that every program finds
the files in the page cache.
"""

import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys

MIB = 1 << 20
MEMORY_SLACK = 4 * MIB
WALL_TARGET = 1.03
VERIFY_TARGET = 1.05


def run(spawn, argv, cwd, stdin_path, stdout_path):
    """Runs one program through vesk_spawn; returns wall and CPU seconds and peak RSS bytes."""
    done = subprocess.run([spawn, cwd, stdin_path or "-", stdout_path] + argv,
                          stdout=subprocess.PIPE, text=True, check=False)
    if done.returncode != 0:
        sys.exit(f"{argv[0]} failed with status {done.returncode}; see {stdout_path}")
    figures = dict(re.findall(r"(\w+) (\S+)", done.stdout))
    return float(figures["wall"]), float(figures["cpu"]), int(figures["rss"])


def programs(args, corpus):
    """(name, argv, cwd, stdin, output file) for each program, in round order."""
    folder = os.path.join(args.root, corpus)
    project = os.path.join(folder, "project.hhp")
    out = os.path.join(args.out, corpus)
    listed = [
        ("floor", [args.floor, project], folder, None, None),
        ("floor+index", [args.floor, "--index", project], folder, None, None),
        ("vesker", [args.vesker, project, out + ".vesk"], folder, None, out + ".vesk"),
        ("zip -9", ["zip", "-9", "-q", out + "-zip.zip", "-@"], folder,
         os.path.join(folder, "files.txt"), out + "-zip.zip"),
        ("7z -mx=9", ["7z", "a", "-tzip", "-mx=9", out + "-7z.zip", "@files.txt"], folder,
         None, out + "-7z.zip"),
    ]
    if args.vesk and args.inflate_floor:
        # Reading back what vesker and zip wrote in this round: verify against its floor,
        # extraction against the peers, each into a folder emptied before it runs.
        extracted = out + "-x"
        listed += [
            ("inflate-floor", [args.inflate_floor, out + ".vesk"], folder, None, None),
            ("vesk-verify", [args.vesk, "verify", out + ".vesk"], folder, None, None),
            ("vesk-extract", [args.vesk, "extract", out + ".vesk", "-C", extracted], folder,
             None, extracted),
            ("unzip", ["unzip", "-q", out + "-zip.zip", "-d", extracted], folder, None,
             extracted),
            ("7z-x", ["7z", "x", "-y", "-bd", "-o" + extracted, out + "-zip.zip"], folder, None,
             extracted),
        ]
    return [p for p in listed if p[0].split()[0] in args.programs]


def output_size(path):
    """Bytes of a file, or of every file under a folder."""
    if not os.path.isdir(path):
        return os.path.getsize(path)
    return sum(os.path.getsize(os.path.join(root, name))
               for root, _, names in os.walk(path) for name in names)


def measure(args, corpus):
    runs = {}
    floor_log = os.path.join(args.out, corpus + "-floor.log")
    for round_no in range(args.rounds + 1):
        for name, argv, cwd, stdin, output in programs(args, corpus):
            if output and os.path.isdir(output):
                shutil.rmtree(output)  # the extractors write into an empty folder
            elif output and os.path.exists(output):
                os.remove(output)  # zip adds to an archive that is there
            log = os.path.join(args.out, f"{corpus}-{name.split()[0]}.log")
            wall, cpu, rss = run(args.spawn, argv, cwd, stdin, log)
            size = output_size(output) if output else None
            if round_no > 0:
                runs.setdefault(name, []).append((wall, cpu, rss, size))
        print(f"  {corpus}: round {round_no or 'warm-up'} done", file=sys.stderr, flush=True)
    with open(floor_log) as f:
        facts = dict(re.findall(r"(\w+) (\d+)", f.read()))
    return runs, {k: int(v) for k, v in facts.items() if k != "checksums"}


def summarise(corpus, runs, facts):
    rows = []
    for name, samples in runs.items():
        rows.append({
            "corpus": corpus,
            "program": name,
            "wall": statistics.median(s[0] for s in samples),
            "cpu": statistics.median(s[1] for s in samples),
            "rss": max(s[2] for s in samples),
            "size": samples[0][3],
            "walls": [s[0] for s in samples],
        })
    summary = {"corpus": corpus, "facts": facts, "rows": rows}
    if "floor" in runs and "vesker" in runs:
        pairs = list(zip(runs["vesker"], runs["floor"]))
        summary["wall_ratio"] = statistics.median(v[0] / f[0] for v, f in pairs)
        summary["cpu_ratio"] = statistics.median(v[1] / f[1] if f[1] else 0 for v, f in pairs)
        if "floor+index" in runs:
            pairs = list(zip(runs["vesker"], runs["floor+index"]))
            summary["index_wall_ratio"] = statistics.median(v[0] / f[0] for v, f in pairs)
            summary["index_cpu_ratio"] = statistics.median(
                v[1] / f[1] if f[1] else 0 for v, f in pairs)
        summary["memory_bound"] = facts["largest"] + facts["largest_compressed"] + MEMORY_SLACK
    for program, base, key in (("vesk-verify", "inflate-floor", "verify_ratio"),
                               ("vesk-extract", "unzip", "extract_unzip_ratio"),
                               ("vesk-extract", "7z-x", "extract_7z_ratio")):
        if program in runs and base in runs:
            summary[key] = statistics.median(
                v[0] / b[0] for v, b in zip(runs[program], runs[base]))
    return summary


def mib(n):
    return f"{n / MIB:.1f}"


def report(summaries):
    lines = [
        "| corpus | files | input MiB | program | wall s | CPU s | peak RSS MiB | output MiB |",
        "|---|---:|---:|---|---:|---:|---:|---:|",
    ]
    for s in summaries:
        for row in s["rows"]:
            size = "-" if row["size"] is None else mib(row["size"])
            lines.append(
                f"| {s['corpus']} | {s['facts']['files']} | {mib(s['facts']['input'])} | "
                f"{row['program']} | {row['wall']:.3f} | {row['cpu']:.3f} | "
                f"{mib(row['rss'])} | {size} |")
    lines += [
        "",
        "| corpus | vesker/floor wall | vesker/floor CPU | wall ≤ 1.03 | "
        "vesker/(floor+index) wall | vesker/(floor+index) CPU | vesker RSS MiB | "
        "bound MiB | RSS ≤ bound | vesker µs/file | vesker s/MiB |",
        "|---|---:|---:|---|---:|---:|---:|---:|---|---:|---:|",
    ]
    for s in summaries:
        if "wall_ratio" not in s:
            continue
        vesker = next(r for r in s["rows"] if r["program"] == "vesker")
        per_mib = vesker["wall"] / (s["facts"]["input"] / MIB) if s["facts"]["input"] else 0
        lines.append(
            f"| {s['corpus']} | {s['wall_ratio']:.3f} | {s['cpu_ratio']:.3f} | "
            f"{'yes' if s['wall_ratio'] <= WALL_TARGET else 'no'} | "
            f"{s.get('index_wall_ratio', 0):.3f} | {s.get('index_cpu_ratio', 0):.3f} | "
            f"{mib(vesker['rss'])} | "
            f"{mib(s['memory_bound'])} | {'yes' if vesker['rss'] <= s['memory_bound'] else 'no'} | "
            f"{vesker['wall'] / max(1, s['facts']['files']) * 1e6:.1f} | {per_mib:.3f} |")
    reading = [s for s in summaries if "verify_ratio" in s or "extract_unzip_ratio" in s]
    if reading:
        lines += [
            "",
            "| corpus | verify/floor wall | verify ≤ 1.05 | extract/unzip wall | "
            "extract/7z x wall | extract faster than both |",
            "|---|---:|---|---:|---:|---|",
        ]
    for s in reading:
        verify = s.get("verify_ratio")
        unzip, sevenzip = s.get("extract_unzip_ratio"), s.get("extract_7z_ratio")
        faster = unzip is not None and sevenzip is not None and unzip < 1 and sevenzip < 1
        lines.append(
            f"| {s['corpus']} | {'-' if verify is None else f'{verify:.3f}'} | "
            f"{'-' if verify is None else ('yes' if verify <= VERIFY_TARGET else 'no')} | "
            f"{'-' if unzip is None else f'{unzip:.3f}'} | "
            f"{'-' if sevenzip is None else f'{sevenzip:.3f}'} | {'yes' if faster else 'no'} |")
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--root", required=True, help="folder holding the corpora")
    parser.add_argument("--out", required=True, help="folder for packages, archives and logs")
    parser.add_argument("--vesker", required=True)
    parser.add_argument("--floor", required=True)
    parser.add_argument("--spawn", required=True, help="the vesk_spawn launcher")
    parser.add_argument("--vesk", help="the vesk tool, to time verify and extract")
    parser.add_argument("--inflate-floor", help="vesk_inflate_floor, the floor of verify")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--corpora", default="text,web,binary,empty,tiny-quarter,tiny")
    parser.add_argument("--programs",
                        default="floor,floor+index,vesker,zip,7z,"
                                "inflate-floor,vesk-verify,vesk-extract,unzip,7z-x",
                        help="comma-separated subset of floor,floor+index,vesker,zip,7z and, "
                             "reading what vesker and zip wrote, inflate-floor,vesk-verify,"
                             "vesk-extract,unzip,7z-x")
    args = parser.parse_args()
    args.programs = set(args.programs.split(",")) | {"floor"}  # its log gives the corpus facts
    # The programs run in the corpus folder, as the archivers need.
    for key in ("root", "out", "vesker", "floor", "spawn", "vesk", "inflate_floor"):
        if getattr(args, key):
            setattr(args, key, os.path.abspath(getattr(args, key)))
    os.makedirs(args.out, exist_ok=True)

    summaries = []
    for corpus in args.corpora.split(","):
        runs, facts = measure(args, corpus)
        summaries.append(summarise(corpus, runs, facts))
    table = report(summaries)
    print(table)
    with open(os.path.join(args.out, "results.md"), "w") as f:
        f.write(table)
    with open(os.path.join(args.out, "results.json"), "w") as f:
        json.dump(summaries, f, indent=1)


if __name__ == "__main__":
    main()

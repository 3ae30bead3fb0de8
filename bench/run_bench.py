#!/usr/bin/python3
"""End-to-end benchmark of the merge, with the real executable.

For 10,000 / 100,000 / 1,000,000 input rows (the largest as 20 files of 50,000 rows that merge
into 90,000 records) it measures the merge's wall time and peak memory, and two floors: the
time `cat` takes to copy the same inputs into one file, and the time to read the inputs and
write (and flush) as many bytes as the run wrote, with no merging at all. It prints a table and
appends the figures, one JSON object per size, to a results file for comparison between commits.

    /usr/bin/python3 bench/run_bench.py [--bin build-release/bin] [--repeat 3]
                                        [--results bench-results.jsonl] [--sizes 10000,100000]
    /usr/bin/python3 bench/run_bench.py --callgrind [--bin build-release/bin]

With --growth it merges 40,000 records that share one taxpayer number (and differ only in their
dismissal dates), one file, with the same rows again in a second, and the same job with distinct
taxpayer numbers, and prints the ratio of their times: a merge that stays linear on any data keeps it small.

    /usr/bin/python3 bench/run_bench.py --growth [--bin build-release/bin]

With --callgrind it runs one merge of the 100,000-row set under valgrind's callgrind instead
and prints the instructions executed per input row: a figure that does not depend on how busy
the machine is.

Build in Release first: cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DZUVREX_BUILD_BENCH=ON
                        cmake --build build-release -j
"""
import argparse
import datetime
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile
import time

# rows -> (files, merged records)
SHAPES = {
    10_000: (1, 900),
    100_000: (2, 9_000),
    1_000_000: (20, 90_000),
}


def prepare_run(bin_dir, inputs, install, work):
    """An installation of the tool in `install` and a copy of the reports of `inputs` in `work`
    (None: `work` is made empty), as a user's run starts from."""
    os.makedirs(install)
    for name in ("Zuvrex5", "template.dbf", "sorted.DBF"):
        shutil.copy2(os.path.join(bin_dir, name), install)
    if inputs is None:
        os.makedirs(work)
    else:
        shutil.copytree(inputs, work)


def measure_child(command, cwd):
    """Runs `command` through a fresh Python child so that its peak memory is its own."""
    probe = (
        "import resource, subprocess, sys, time\n"
        "start = time.perf_counter()\n"
        "r = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)\n"
        "seconds = time.perf_counter() - start\n"
        "if r.returncode: sys.stderr.buffer.write(r.stderr); sys.exit(r.returncode)\n"
        "print(seconds, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss * 1024)\n"
    )
    completed = subprocess.run([sys.executable, "-c", probe, *command], cwd=cwd,
                               capture_output=True, text=True)
    if completed.returncode != 0:
        sys.exit(f"{command[0]} failed ({completed.returncode}): {completed.stderr[-2000:]}")
    seconds, peak = completed.stdout.split()
    return float(seconds), int(peak)


def io_floor(work, names, install):
    """Seconds to read the inputs and write as many bytes as the run wrote, flushed to disk as
    the run flushes them: what a merge costs before any merging. `cat` copies inside the
    kernel, without bringing the bytes into a program at all."""
    outputs = [os.path.join(install, n) for n in ("Zuvrex5.LOG", "ZuvrLOG.TXT", "sorted.DBF",
                                                  "template.dbf")]
    outputs.append(os.path.join(work, names[0]))  # the delivered report
    sizes = [os.path.getsize(p) for p in outputs]
    # The bytes to write exist beforehand: making them is the merge's work, not the floor's.
    payload = memoryview(b"x" * max(sizes))
    start = time.perf_counter()
    for name in names:
        with open(os.path.join(work, name), "rb") as f:
            f.read()
    for i, size in enumerate(sizes):
        with open(os.path.join(work, f"io-floor-{i}"), "wb") as f:
            f.write(payload[:size])
            f.flush()
            os.fsync(f.fileno())
    return time.perf_counter() - start


def git_commit():
    try:
        return subprocess.run(["git", "rev-parse", "--short", "HEAD"], capture_output=True,
                              text=True, check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return "unknown"


def bench_size(rows, bin_dir, repeat, scratch):
    files, records = SHAPES[rows]
    inputs_dir = os.path.join(scratch, f"inputs-{rows}")
    os.makedirs(inputs_dir)
    subprocess.run([os.path.join(bin_dir, "gen_reports"), "--rows", str(rows), "--files",
                    str(files), "--records", str(records), "--seed", "7", "--out", inputs_dir],
                   check=True)
    names = sorted(n for n in os.listdir(inputs_dir) if n.endswith(".DBF"))
    input_bytes = sum(os.path.getsize(os.path.join(inputs_dir, n)) for n in names)

    merge_times, floor_times, io_times, peaks = [], [], [], []
    for attempt in range(repeat):
        install = os.path.join(scratch, f"install-{rows}-{attempt}")
        work = os.path.join(scratch, f"work-{rows}-{attempt}")
        prepare_run(bin_dir, inputs_dir, install, work)

        # Each measurement starts with nothing left to write back: otherwise the copies just made
        # (or the merge's own output) are flushed during the next measurement, whose flushes
        # wait for them.
        os.sync()
        seconds, peak = measure_child([os.path.join(install, "Zuvrex5"), *names, "4"], work)
        merge_times.append(seconds)
        peaks.append(peak)

        os.sync()
        io_times.append(io_floor(work, names, install))

        floor_start = time.perf_counter()
        with open(os.path.join(work, "all.cat"), "wb") as out:
            subprocess.run(["cat", *names], cwd=work, stdout=out, check=True)
        floor_times.append(time.perf_counter() - floor_start)
        shutil.rmtree(install)
        shutil.rmtree(work)

    merge = sorted(merge_times)[len(merge_times) // 2]
    floor = sorted(floor_times)[len(floor_times) // 2]
    io = sorted(io_times)[len(io_times) // 2]
    return {
        "rows": rows,
        "files": files,
        "records": records,
        "input_mb": round(input_bytes / 1e6, 2),
        "merge_s": round(merge, 4),
        "cat_floor_s": round(floor, 4),
        "ratio_to_floor": round(merge / floor, 2) if floor > 0 else None,
        "io_floor_s": round(io, 4),
        "ratio_to_io_floor": round(merge / io, 2) if io > 0 else None,
        "peak_mb": round(max(peaks) / 1e6, 1),
        "peak_to_input": round(max(peaks) / input_bytes, 2),
    }


def growth_ratio(bin_dir, repeat, scratch, records=40_000):
    """Seconds of the one-TIN merge and of the distinct-TIN merge (medians), each of 2 files
    that hold every record once."""
    seconds = {}
    for shape, flags in (("one_tin", ["--one-tin"]), ("distinct", [])):
        inputs = os.path.join(scratch, f"growth-{shape}")
        os.makedirs(inputs)
        subprocess.run([os.path.join(bin_dir, "gen_reports"), "--rows", str(2 * records),
                        "--files", "2", "--records", str(records), "--seed", "7", "--in-order",
                        *flags,
                        "--out", inputs], check=True)
        names = sorted(n for n in os.listdir(inputs) if n.endswith(".DBF"))
        times = []
        for attempt in range(repeat):
            install = os.path.join(scratch, f"growth-install-{shape}-{attempt}")
            work = os.path.join(scratch, f"growth-work-{shape}-{attempt}")
            prepare_run(bin_dir, inputs, install, work)
            os.sync()
            times.append(measure_child([os.path.join(install, "Zuvrex5"), *names, "4"], work)[0])
            shutil.rmtree(install)
            shutil.rmtree(work)
        seconds[shape] = sorted(times)[len(times) // 2]
    return seconds


def callgrind_per_row(bin_dir, scratch, rows=100_000):
    """Instructions per input row of one merge of `rows` rows, counted by callgrind."""
    files, records = SHAPES[rows]
    work = os.path.join(scratch, "callgrind-work")
    install = os.path.join(scratch, "callgrind-install")
    prepare_run(bin_dir, None, install, work)
    subprocess.run([os.path.join(bin_dir, "gen_reports"), "--rows", str(rows), "--files",
                    str(files), "--records", str(records), "--seed", "7", "--out", work],
                   check=True)
    names = sorted(n for n in os.listdir(work) if n.endswith(".DBF"))
    out_file = os.path.join(scratch, "callgrind.out")
    completed = subprocess.run(
        ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out_file}",
         os.path.join(install, "Zuvrex5"), *names, "4"],
        cwd=work, capture_output=True, text=True)
    if completed.returncode != 0:
        sys.exit(f"the merge under callgrind failed: {completed.stderr[-2000:]}")
    with open(out_file, encoding="utf-8") as f:
        for line in f:
            if line.startswith("summary:") or line.startswith("totals:"):
                return int(line.split()[1]) / rows
    sys.exit("callgrind wrote no total")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--bin", default="build-release/bin",
                        help="directory with Zuvrex5, its tables and gen_reports")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--results", default="bench-results.jsonl")
    parser.add_argument("--sizes", default="10000,100000,1000000")
    parser.add_argument("--callgrind", action="store_true",
                        help="print instructions per input row at 100,000 rows (callgrind)")
    parser.add_argument("--growth", action="store_true",
                        help="time 40,000 records of one TIN merged twice against distinct TINs")
    args = parser.parse_args()
    if args.growth:
        with tempfile.TemporaryDirectory(prefix="zuvrex-growth-") as scratch:
            seconds = growth_ratio(os.path.abspath(args.bin), args.repeat, scratch)
        ratio = seconds["one_tin"] / seconds["distinct"]
        print(f"commit {git_commit()}: 40,000 records of one TIN merged twice "
              f"{seconds['one_tin']:.3f} s, distinct TINs {seconds['distinct']:.3f} s, "
              f"ratio {ratio:.2f} (median of {args.repeat})")
        return
    if args.callgrind:
        if shutil.which("valgrind") is None:
            sys.exit("valgrind is not installed (apt-get install valgrind)")
        with tempfile.TemporaryDirectory(prefix="zuvrex-callgrind-") as scratch:
            per_row = callgrind_per_row(os.path.abspath(args.bin), scratch)
        print(f"commit {git_commit()}: {per_row:,.0f} instructions per input row "
              f"(callgrind, 100,000 rows)")
        return
    sizes = [int(s) for s in args.sizes.split(",")]
    for size in sizes:
        if size not in SHAPES:
            sys.exit(f"unknown size {size}; known: {sorted(SHAPES)}")

    stamp = datetime.datetime.now().isoformat(timespec="seconds")
    commit = git_commit()
    results = []
    with tempfile.TemporaryDirectory(prefix="zuvrex-bench-") as scratch:
        for rows in sizes:
            results.append(bench_size(rows, os.path.abspath(args.bin), args.repeat, scratch))

    print(f"commit {commit}, {stamp}, median of {args.repeat}")
    print(f"{'rows':>9} {'files':>5} {'records':>7} {'input MB':>8} {'merge s':>8} "
          f"{'cat s':>7} {'ratio':>6} {'io s':>7} {'ratio':>6} {'peak MB':>8} {'peak/in':>7}")
    for r in results:
        print(f"{r['rows']:>9} {r['files']:>5} {r['records']:>7} {r['input_mb']:>8} "
              f"{r['merge_s']:>8.3f} {r['cat_floor_s']:>7.3f} {r['ratio_to_floor']:>6} "
              f"{r['io_floor_s']:>7.3f} {r['ratio_to_io_floor']:>6} "
              f"{r['peak_mb']:>8} {r['peak_to_input']:>7}")
    print("cat s: the inputs copied with cat into one file (inside the kernel); io s: the inputs "
          "read and the run's output bytes written and flushed, without merging")
    by_rows = {r["rows"]: r for r in results}
    if 100_000 in by_rows and 1_000_000 in by_rows:
        growth = by_rows[1_000_000]["merge_s"] / by_rows[100_000]["merge_s"]
        n_log_n = 10 * math.log(1e6) / math.log(1e5)
        print(f"growth 100,000 -> 1,000,000 rows: x{growth:.1f} (n log n would be x{n_log_n:.1f})")

    with open(args.results, "a", encoding="utf-8") as out:
        for r in results:
            out.write(json.dumps({"commit": commit, "time": stamp, **r}) + "\n")
    print(f"figures appended to {args.results}")


if __name__ == "__main__":
    main()

"""Prints one line per benchmark of Google Benchmark JSON reports: its time and its ratio to the
reference it is measured against in the same run. In each program a benchmark whose name starts with
"Reference" is the reference of the benchmarks registered before it (back to the previous reference),
and does the same work they do; benchmarks after the last reference have none, and their line gives
their own time alone. Ratio = reference time / benchmark time, so a ratio above 1 means the benchmark
is faster than its reference.

A benchmark's label (the unit of work both sides did) ends its line, followed by its reference's when
that differs. When a benchmark and its reference
both report a `peak_mib` counter, the line also gives the benchmark's peak memory as a multiple of the
reference's (above 1: the benchmark takes more). A benchmark named `.../workers:N` with N above 1 gets
a second line: its speed-up over the same benchmark with `workers:1`."""
import json
import re
import sys

# Suffixes Google Benchmark adds to names for its own settings.
RUN_SETTINGS = re.compile(r"/(iterations:\d+|repeats:\d+|manual_time|real_time|process_time)")
WORKERS = re.compile(r"/workers:(\d+)")


def short(seconds):
    for unit, scale in (("s", 1), ("ms", 1e-3), ("us", 1e-6)):
        if seconds >= scale:
            return f"{seconds / scale:.3g} {unit}"
    return f"{seconds / 1e-9:.3g} ns"


def seconds(run):
    scale = {"s": 1, "ms": 1e-3, "us": 1e-6, "ns": 1e-9}[run.get("time_unit", "ns")]
    return run["real_time"] * scale


def name(run):
    return RUN_SETTINGS.sub("", run["name"])


def unit(run):
    return f" [{run['label']}]" if run.get("label") else ""


def memory(run, reference):
    if "peak_mib" not in run or "peak_mib" not in reference:
        return ""
    return (f"; peak memory {run['peak_mib']:.3g} MiB vs {reference['peak_mib']:.3g} MiB: "
            f"{run['peak_mib'] / reference['peak_mib']:.2f}x the reference's")


def compared(program, run, reference):
    if reference is None:
        return f"{program}: {name(run)} {short(seconds(run))} (no reference){unit(run)}"
    ratio = seconds(reference) / seconds(run)
    reference_unit = f" vs{unit(reference)}" if unit(reference) != unit(run) else ""
    return (f"{program}: {name(run)} {short(seconds(run))} vs {name(reference)} {short(seconds(reference))}: "
            f"ratio {ratio:.2f}{memory(run, reference)}{unit(run)}{reference_unit}")


def scaling_lines(program, runs):
    by_name = {name(run): run for run in runs}
    out = []
    for run in runs:
        workers = WORKERS.search(name(run))
        if not workers or workers.group(1) == "1":
            continue
        one = by_name.get(WORKERS.sub("/workers:1", name(run)))
        if one is not None:
            out.append(f"{program}: {name(run)} {short(seconds(run))} vs {name(one)} {short(seconds(one))}: "
                       f"speed-up {seconds(one) / seconds(run):.2f}{unit(run)}")
    return out


def lines_for(program, runs):
    runs = [r for r in runs if r.get("run_type", "iteration") == "iteration" and "error_occurred" not in r]
    pending, out = [], []
    def flush(reference):
        out.extend(compared(program, run, reference) for run in pending)
        pending.clear()
    for run in runs:
        if run["name"].split("/")[0].startswith("Reference"):
            flush(run)
        else:
            pending.append(run)
    flush(None)
    return out + scaling_lines(program, runs)


def main(paths):
    for path in paths:
        with open(path) as f:
            report = json.load(f)
        program = path.rsplit("/", 1)[-1].removesuffix(".json")
        for line in lines_for(program, report.get("benchmarks", [])):
            print(line)


if __name__ == "__main__":
    main(sys.argv[1:])

"""Prints one line per benchmark of Google Benchmark JSON reports: its time and its ratio to the
reference it is measured against in the same run. In each program a benchmark whose name starts with
"Reference" is the reference of the benchmarks registered before it (back to the previous reference);
benchmarks after the last reference use that last one. Ratio = reference time / benchmark time, so a
ratio above 1 means the benchmark is faster than its reference."""
import json
import sys


def short(seconds):
    for unit, scale in (("s", 1), ("ms", 1e-3), ("us", 1e-6)):
        if seconds >= scale:
            return f"{seconds / scale:.3g} {unit}"
    return f"{seconds / 1e-9:.3g} ns"


def seconds(run):
    scale = {"s": 1, "ms": 1e-3, "us": 1e-6, "ns": 1e-9}[run.get("time_unit", "ns")]
    return run["real_time"] * scale


def lines_for(program, runs):
    runs = [r for r in runs if r.get("run_type", "iteration") == "iteration"]
    pending, last_reference, out = [], None, []
    def flush(reference):
        for run in pending:
            if reference is None:
                out.append(f"{program}: {run['name']} {short(seconds(run))} (no reference)")
            else:
                ratio = seconds(reference) / seconds(run)
                out.append(f"{program}: {run['name']} {short(seconds(run))} vs {reference['name']} "
                           f"{short(seconds(reference))}: ratio {ratio:.2f}")
        pending.clear()
    for run in runs:
        if run["name"].split("/")[0].startswith("Reference"):
            last_reference = run
            flush(run)
        else:
            pending.append(run)
    flush(last_reference)
    return out


def main(paths):
    for path in paths:
        with open(path) as f:
            report = json.load(f)
        program = path.rsplit("/", 1)[-1].removesuffix(".json")
        for line in lines_for(program, report.get("benchmarks", [])):
            print(line)


if __name__ == "__main__":
    main(sys.argv[1:])

#!/usr/bin/python3
"""Files per second of `id3v23scan --fix` over a folder of mislabelled files,
against the README's pipeline and against a plain scan of the same files.

    /usr/bin/python3 bench/fix_throughput.py [--quick] [--files N] [SCANNER FIXER]

Without SCANNER and FIXER, builds the release binaries (Release, linked
statically, no tests) into a build folder of its own outside the source
tree's presets, by default $TMPDIR/fixbench-build, which is kept so that the
next run only rebuilds what changed.

Makes a folder of 10,000 files (--quick: 1,000), each an ID3v2 tag laid out
as v2.3 but stamped 4, with a few text frames and a 2 KiB picture, then a
little audio (the tag generator of tests/scan_test.py), and checks that
`id3v23scan -r` calls every one `mislabelled`. Then times with hyperfine,
the folder stamped 4 again before every run (hyperfine --prepare, untimed):

    id3v23scan --fix -r DIR                            (output to /dev/null)
    id3v23scan -0 -r DIR | xargs -0 -n1 id3v23fix      (the README's pipeline)
    id3v23scan -r DIR                                  (output to /dev/null)

with a warm cache, in rounds that take turns over the three commands, so
that a drift of the machine's speed falls on all of them. Every run is
checked: the reset before the next run counts how many files the run left
relabelled 3 (all, for the two repairs; none, for the scan), and after the
last run of each round every file is compared with its expected bytes.

Prints a markdown table of medians and files per second, and the two ratios
the project has targets for: --fix's files per second over the pipeline's
(at least 20) and --fix's time over the plain scan's (at most 2). Only
figures: nothing here fails on a time. Needs hyperfine (Debian), cmake and
ninja to build; the standard library only.
"""

import argparse
import datetime
import json
import os
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests"))
sys.dont_write_bytecode = True  # leave no __pycache__ in the source tree
import scan_test  # noqa: E402  (the tag generator of the tests)

# A v2.3 layout stamped 4. The picture, of 128 bytes or more, is where the
# two layouts part, so that only the v2.3 reading holds: `mislabelled`.
FRAMES = [("TIT2", scan_test.text("Fix throughput")), ("TPE1", scan_test.text("Nobody")),
          ("TALB", scan_test.text("Figures")), ("TRCK", scan_test.text("7/12")),
          ("APIC", scan_test.picture(bytes(range(256)) * 8))]  # 2 KiB of picture
MISLABELLED = scan_test.tag(4, "2.3", FRAMES) + scan_test.AUDIO
REPAIRED = MISLABELLED[:3] + b"\x03" + MISLABELLED[4:]

TARGET_SPEEDUP = 20  # --fix files/s over the pipeline's: at least this
TARGET_OVERHEAD = 2  # --fix time over the plain scan's: at most this

# The reset, run by hyperfine before every run: byte 3 of every file back to
# 4, written whatever it holds, so that every command finds the same work
# done before it. It appends to a tally how many files it found not 4, that
# is, how many the run before it relabelled.
RESET = """\
import os, sys
changed = total = 0
for folder, _, names in os.walk(sys.argv[1]):
    for name in names:
        fd = os.open(os.path.join(folder, name), os.O_RDWR)
        try:
            changed += os.pread(fd, 4, 0)[3:] != b"\\x04"
            os.pwrite(fd, b"\\x04", 3)
        finally:
            os.close(fd)
        total += 1
with open(sys.argv[2], "a") as tally:
    tally.write(f"{changed} {total}\\n")
"""


def run(argv, **options):
    return subprocess.run(argv, check=True, **options)


def build(build_dir):
    """The release binaries, as the `release` preset makes them, but in a
    folder of their own and without the tests."""
    generator = ["-G", "Ninja"] if shutil.which("ninja") else []
    run(["cmake", "-S", ROOT, "-B", build_dir, *generator, "-DCMAKE_BUILD_TYPE=Release",
         "-DID3V23FIX_STATIC=ON", "-DID3V23FIX_TESTS=OFF"], stdout=subprocess.DEVNULL)
    run(["cmake", "--build", build_dir, "--target", "id3v23scan", "id3v23fix"],
        stdout=subprocess.DEVNULL)
    return os.path.join(build_dir, "id3v23scan"), os.path.join(build_dir, "id3v23fix")


def make_folder(folder, count):
    """`count` mislabelled files, 500 to a subfolder; their paths."""
    paths = []
    for i in range(count):
        sub = os.path.join(folder, f"{i // 500:03}")
        os.makedirs(sub, exist_ok=True)
        paths.append(os.path.join(sub, f"{i:05} song.mp3"))
        with open(paths[-1], "wb") as out:
            out.write(MISLABELLED)
    return paths


def check_files(paths, expected, after):
    """Every file holds exactly `expected`: else no figure is printed."""
    wrong = []
    for path in paths:
        with open(path, "rb") as song:
            if song.read() != expected:
                wrong.append(path)
    if wrong:
        sys.exit(f"after {after}: {len(wrong)} of {len(paths)} files are not as expected, "
                 f"first {wrong[0]}")


def check_scan_listing(scanner, folder, paths):
    """`id3v23scan -r` lists every file, each as mislabelled."""
    listed = run([scanner, "-r", folder], capture_output=True).stdout.decode().splitlines()
    expected = [f"mislabelled\t4\t2.3\t{path}" for path in sorted(paths)]
    if listed != expected:
        wrong = next((line for line in listed if not line.startswith("mislabelled\t")), "(count)")
        sys.exit(f"id3v23scan -r lists {len(listed)} lines for {len(paths)} files, "
                 f"not all mislabelled: {wrong}")


def check_fix_listing(scanner, folder, paths):
    """`id3v23scan --fix -r` says `repaired 4->3` for every file."""
    listed = run([scanner, "--fix", "-r", folder], capture_output=True).stdout.decode().splitlines()
    expected = [f"repaired\t4->3\t2.3\t{path}" for path in sorted(paths)]
    if listed != expected:
        sys.exit(f"id3v23scan --fix -r did not report every file repaired: {listed[:3]}")


class Bench:
    def __init__(self, scanner, fixer, folder, paths, scratch):
        self.folder, self.paths, self.scratch = folder, paths, scratch
        script = os.path.join(scratch, "reset.py")
        with open(script, "w") as out:
            out.write(RESET)
        self.tally = os.path.join(scratch, "tally")
        q = shlex.quote
        self.reset = f"/usr/bin/python3 {q(script)} {q(folder)} {q(self.tally)}"
        pipeline = '"$0" -0 -r "$1" | xargs -0 -n1 "$2"'
        # (name, command line for hyperfine -N, files relabelled by one run, bytes after it)
        self.commands = [
            ("`id3v23scan --fix -r`", f"{q(scanner)} --fix -r {q(folder)}", len(paths), REPAIRED),
            ("`id3v23scan -0 -r | xargs -0 -n1 id3v23fix`",
             f"sh -c {q(pipeline)} {q(scanner)} {q(folder)} {q(fixer)}", len(paths), REPAIRED),
            ("`id3v23scan -r` (plain scan)", f"{q(scanner)} -r {q(folder)}", 0, MISLABELLED),
        ]

    def reset_now(self):
        run(shlex.split(self.reset))

    def reset_seconds(self):
        start = time.perf_counter()
        self.reset_now()
        return time.perf_counter() - start

    def untimed_pass(self):
        """Each command once, from a reset folder, checked: also the warm-up."""
        for name, line, _, expected in self.commands:
            self.reset_now()
            run(shlex.split(line), stdout=subprocess.DEVNULL)
            check_files(self.paths, expected, name)

    def timed(self, name, line, relabelled, expected, runs):
        """Seconds of each of `runs` runs (after one warm-up run), each from
        a reset folder, each run checked."""
        export = os.path.join(self.scratch, "hyperfine.json")
        listing = os.path.join(self.scratch, "listing.txt")  # the last run's output
        open(self.tally, "w").close()
        try:
            run(["hyperfine", "-N", "--style", "none", "--output", listing, "--warmup", "1",
                 "--runs", str(runs), "--prepare", self.reset, "--export-json", export, line],
                stdout=subprocess.DEVNULL)
        except subprocess.CalledProcessError:
            with open(listing, errors="replace") as told:
                odd = [entry for entry in told if not entry.startswith(("repaired", "mislabelled"))]
            sys.exit(f"{name}: a run failed; what it said of files not repaired:\n"
                     + "".join(odd[:20]))
        # Line 1: the state before the warm-up; line k + 1: after run k (0 the warm-up).
        with open(self.tally) as tally:
            counts = [tuple(map(int, entry.split())) for entry in tally]
        if len(counts) != runs + 1 or any(c != (relabelled, len(self.paths)) for c in counts[1:]):
            sys.exit(f"{name}: a run did not relabel {relabelled} of {len(self.paths)} files: "
                     f"{counts[1:]}")
        check_files(self.paths, expected, f"the last run of {name}")  # the last, whole bytes
        with open(export) as results:
            return json.load(results)["results"][0]["times"]


def print_table(count, rows, per_command_runs):
    fix, pipeline, scan = (statistics.median(times) for _, times in rows)
    print(f"| over {count:,} mislabelled files | median (s) | min – max (s) | files per second | runs |")
    print("|---|---:|---:|---:|---:|")
    for (name, times), runs in zip(rows, per_command_runs):
        median = statistics.median(times)
        cell = name.replace("|", "\\|")  # a bar inside a cell ends it, code or not
        print(f"| {cell} | {median:.3f} | {min(times):.3f} – {max(times):.3f} | "
              f"{count / median:,.0f} | {runs} |")
    speedup = pipeline / fix  # = (count / fix) / (count / pipeline)
    overhead = fix / scan
    print()
    print("| ratio | value | target | met |")
    print("|---|---:|---:|---|")
    print(f"| `--fix` files/s ÷ pipeline files/s | {speedup:.1f} | ≥ {TARGET_SPEEDUP} | "
          f"{'yes' if speedup >= TARGET_SPEEDUP else 'NO'} |")
    print(f"| `--fix` time ÷ plain scan time | {overhead:.2f} | ≤ {TARGET_OVERHEAD} | "
          f"{'yes' if overhead <= TARGET_OVERHEAD else 'NO'} |")
    print()
    print(f"The repair adds {(fix - scan) / count * 1e6:.1f} µs a file to the scan's "
          f"{scan / count * 1e6:.1f} µs; the pipeline costs {pipeline / count * 1e6:.0f} µs a file.")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("scanner", nargs="?", help="id3v23scan (default: build it)")
    parser.add_argument("fixer", nargs="?", help="id3v23fix (default: build it)")
    parser.add_argument("--quick", action="store_true", help="1,000 files, fewer runs")
    parser.add_argument("--files", type=int, help="how many files (default 10,000; --quick 1,000)")
    parser.add_argument("--build-dir", default=os.path.join(tempfile.gettempdir(), "fixbench-build"),
                        help="where to build when no binaries are given (default: %(default)s)")
    options = parser.parse_args()
    if (options.scanner is None) != (options.fixer is None):
        parser.error("give both SCANNER and FIXER, or neither")
    if not shutil.which("hyperfine"):
        sys.exit("missing: hyperfine (sudo apt-get install hyperfine)")

    count = options.files or (1000 if options.quick else 10000)
    # Rounds take turns over the commands; runs per round for the fast
    # commands and for the pipeline, which takes seconds a run.
    rounds, fast_runs, slow_runs = (2, 3, 1) if options.quick else (5, 4, 1)

    if options.scanner:
        scanner, fixer = os.path.abspath(options.scanner), os.path.abspath(options.fixer)
    else:
        scanner, fixer = build(options.build_dir)

    load_before = os.getloadavg()
    scratch = tempfile.mkdtemp(prefix="fix-throughput-")
    try:
        folder = os.path.join(scratch, "Music")
        paths = make_folder(folder, count)
        check_scan_listing(scanner, folder, paths)
        check_fix_listing(scanner, folder, paths)
        check_files(paths, REPAIRED, "id3v23scan --fix -r")
        bench = Bench(scanner, fixer, folder, paths, scratch)
        bench.untimed_pass()
        reset = statistics.median(bench.reset_seconds() for _ in range(3))

        times = {name: [] for name, *_ in bench.commands}
        for r in range(rounds):
            order = bench.commands[r % 3:] + bench.commands[:r % 3]
            for name, line, relabelled, expected in order:
                runs = slow_runs if "xargs" in name else fast_runs
                times[name] += bench.timed(name, line, relabelled, expected, runs)
                print(f"  round {r + 1}/{rounds}  {name:48} median so far "
                      f"{statistics.median(times[name]):8.3f} s", file=sys.stderr, flush=True)
    finally:
        shutil.rmtree(scratch)
    load_after = os.getloadavg()

    print(f"{datetime.datetime.now().astimezone():%Y-%m-%d %H:%M %Z}, {os.cpu_count()} cores, "
          f"load average (1 min) {load_before[0]:.2f} before, {load_after[0]:.2f} after; "
          f"{rounds} rounds, warm cache; reset before each run (untimed) {reset * 1000:.0f} ms")
    print(f"scanner: {scanner}\nfixer:   {fixer}")
    print()
    rows = [(name, times[name]) for name, *_ in bench.commands]
    per_command_runs = [len(t) for _, t in rows]
    print_table(count, rows, per_command_runs)


if __name__ == "__main__":
    main()

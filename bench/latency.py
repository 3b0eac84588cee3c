#!/usr/bin/python3
"""id3v23scan where every request is a round trip, and on a local disk,
against a minimal walker of the project's own (bench/walker.c).

    /usr/bin/python3 bench/latency.py [--quick] [SCANNER]

Without SCANNER, builds the release binary into $TMPDIR/latency-build. Needs
root (a FUSE mount, and dropping the page cache for the cold runs),
hyperfine, cc, and Debian's libfuse3-dev and fuse3.

1. A share: bench/delayfs.c, built here, passes a folder of 2,000 tagged
   files in 20 folders through FUSE, each request answered after 1 ms, with
   no caching in the kernel (attributes, names, pages). The scanner at -j 1,
   its default and -j 64, against the walker with 64 files in hand taken
   from the folders in turn, and the serial walker.
2. A local disk, warm: 50,000 files (--quick: 10,000) in folders of 500,
   the scanner by default and at -j 1 against the serial walker; --fix
   against the walker that also writes the label (-w), the folder stamped 4
   again before every run.
3. A local disk, cold: 10,000 files, the page cache dropped before every
   run; the same commands.

Prints markdown tables of medians, files a second and each one's ratio to
its reference, and the targets: on the share at least 0.8 times the
64-in-hand walker's files a second; locally at most 1.2 times the serial
walker's time warm (and less cold), and 1.5 times for --fix. Only figures:
nothing here fails on a time.
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests"))
sys.dont_write_bytecode = True
import scan_test  # noqa: E402  (the tag generator of the tests)

KINDS = [scan_test.tag(4, "2.3", scan_test.LARGE), scan_test.tag(4, "2.4", scan_test.LARGE),
         scan_test.tag(3, "2.3", scan_test.SMALL, padding=256)]
MISLABELLED = scan_test.tag(4, "2.3", scan_test.LARGE) + scan_test.AUDIO


def run(argv, **kwargs):
    return subprocess.run(argv, check=True, **kwargs)


def build(scratch):
    build_dir = os.path.join(tempfile.gettempdir(), "latency-build")
    run(["cmake", "-S", ROOT, "-B", build_dir, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
         "-DID3V23FIX_STATIC=ON", "-DID3V23FIX_TESTS=OFF"], stdout=subprocess.DEVNULL)
    run(["cmake", "--build", build_dir, "--target", "id3v23scan"], stdout=subprocess.DEVNULL)
    return os.path.join(build_dir, "id3v23scan")


def build_tools(scratch):
    walker = os.path.join(scratch, "walker")
    run(["cc", "-O2", "-pthread", "-o", walker, os.path.join(ROOT, "bench", "walker.c")])
    delayfs = os.path.join(scratch, "delayfs")
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "fuse3"], check=True,
                           capture_output=True, text=True).stdout.split()
    run(["cc", "-O2", "-o", delayfs, os.path.join(ROOT, "bench", "delayfs.c"), *flags])
    return walker, delayfs


def make_library(root, files, per_folder, data=None):
    for i in range(files):
        folder = os.path.join(root, f"{i // per_folder:03}")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, f"{i:05}.mp3"), "wb") as out:
            out.write(data or KINDS[i % len(KINDS)] + scan_test.AUDIO)


def stamp_all(root, label):
    for folder, _, names in os.walk(root):
        for name in names:
            with open(os.path.join(folder, name), "r+b") as file:
                file.seek(3)
                file.write(bytes([label]))


class Mounted:
    """delayfs over `backing` at `mount_point` while it lives."""

    def __init__(self, delayfs, backing, mount_point, delay_us=1000):
        os.makedirs(mount_point, exist_ok=True)
        self.mount_point = mount_point
        self.process = subprocess.Popen(
            [delayfs, backing, mount_point, str(delay_us), "-o", "max_threads=1024",
             "-o", "max_idle_threads=1024"], stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while not os.path.ismount(mount_point):
            if time.monotonic() > deadline:
                raise RuntimeError("delayfs did not mount")
            time.sleep(0.05)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        subprocess.run(["fusermount3", "-u", self.mount_point])
        self.process.wait(timeout=30)


def hyperfine(commands, runs, prepare=None, warmup=1):
    """Median seconds of each of `commands` (label: shell command), taken in
    turns so that a drift of the machine's speed falls on all alike."""
    times = {label: [] for label in commands}
    with tempfile.TemporaryDirectory() as scratch:
        for _ in range(runs):
            for label, command in commands.items():
                export = os.path.join(scratch, "times.json")
                argv = ["hyperfine", "-N", "--runs", "1", "--warmup", str(warmup),
                        "--output", "null", "--export-json", export, "--style", "none"]
                if prepare:
                    argv += ["--prepare", prepare]
                run([*argv, command], stdout=subprocess.DEVNULL)
                with open(export) as exported:
                    times[label] += json.load(exported)["results"][0]["times"]
            warmup = 0
    return {label: statistics.median(values) for label, values in times.items()}


def table(title, medians, files, reference):
    print(f"\n{title}\n")
    print("| command | median (s) | files/s | × reference |")
    print("|---|---:|---:|---:|")
    for label, seconds in medians.items():
        print(f"| {label} | {seconds:.3f} | {files / seconds:,.0f} | "
              f"{seconds / medians[reference]:.2f} |")


def share(scanner, walker, delayfs, scratch, runs):
    backing = os.path.join(scratch, "share-backing")
    make_library(backing, 2000, 100)
    with Mounted(delayfs, backing, os.path.join(scratch, "share")) as mounted:
        music = mounted.mount_point
        medians = hyperfine({
            "walker, 64 in hand across folders": f"{walker} -j 64 {music}",
            "id3v23scan -r (default)": f"{scanner} -r {music}",
            "id3v23scan -j 64 -r": f"{scanner} -j 64 -r {music}",
            "id3v23scan -j 1 -r": f"{scanner} -j 1 -r {music}",
            "walker, serial": f"{walker} {music}",
        }, runs)
    table("A share: 2,000 files in 20 folders, 1 ms a request", medians, 2000,
          "walker, 64 in hand across folders")
    reference = medians["walker, 64 in hand across folders"]
    print(f"\nfiles a second of the default over the 64-in-hand walker's: "
          f"{reference / medians['id3v23scan -r (default)']:.2f} (target: at least 0.8)")


def local(scanner, walker, scratch, files, runs, cold):
    music = os.path.join(scratch, f"local-{files}")
    make_library(music, files, 500, MISLABELLED)
    # hyperfine -N runs these without a shell: scripts of their own.
    drop_caches = "sync; echo 3 > /proc/sys/vm/drop_caches\n" if cold else ""
    drop = os.path.join(scratch, "drop.sh")
    with open(drop, "w") as script:
        script.write(drop_caches)
    prepare = os.path.join(scratch, "reset.sh")
    with open(prepare, "w") as script:
        script.write(f'"{sys.executable}" -c \'import sys; sys.path.insert(0, "{ROOT}/bench"); '
                     f'import latency; latency.stamp_all("{music}", 4)\'\n' + drop_caches)
    drop = f"sh {drop}" if cold else None
    prepare = f"sh {prepare}"
    scans = hyperfine({
        "walker, serial": f"{walker} {music}",
        "id3v23scan -r (default)": f"{scanner} -r {music}",
        "id3v23scan -j 1 -r": f"{scanner} -j 1 -r {music}",
    }, runs, prepare=drop, warmup=0 if cold else 1)
    state = "cold" if cold else "warm"
    table(f"A local disk, {state}: {files:,} files, a plain scan", scans, files, "walker, serial")
    fixes = hyperfine({
        "walker -w, serial": f"{walker} -w {music}",
        "id3v23scan --fix -r (default)": f"{scanner} --fix -r {music}",
        "id3v23scan --fix -j 1 -r": f"{scanner} --fix -j 1 -r {music}",
    }, runs, prepare=prepare, warmup=0)
    table(f"A local disk, {state}: {files:,} files, --fix", fixes, files, "walker -w, serial")
    print(f"\ndefault over the serial walker: scan {scans['id3v23scan -r (default)'] / scans['walker, serial']:.2f} "
          f"(target: {'below 1' if cold else 'at most 1.2'}), --fix "
          f"{fixes['id3v23scan --fix -r (default)'] / fixes['walker -w, serial']:.2f} (target: at most 1.5)")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--only", choices=("share", "warm", "cold"),
                        help="run one of the three parts alone")
    parser.add_argument("scanner", nargs="?")
    arguments = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("needs root: a FUSE mount, and dropping the page cache")
    for tool in ("hyperfine", "cc", "pkg-config", "fusermount3"):
        if shutil.which(tool) is None:
            sys.exit(f"needs {tool}")
    runs = 3 if arguments.quick else 7
    with tempfile.TemporaryDirectory(prefix="latency-") as scratch:
        scanner = os.path.abspath(arguments.scanner) if arguments.scanner else build(scratch)
        walker, delayfs = build_tools(scratch)
        if arguments.only in (None, "share"):
            share(scanner, walker, delayfs, scratch, runs)
        if arguments.only in (None, "warm"):
            local(scanner, walker, scratch, 10000 if arguments.quick else 50000, runs, cold=False)
        if arguments.only in (None, "cold"):
            local(scanner, walker, scratch, 10000, runs, cold=True)


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Puts small, realistic bugs into a copy of the code, one at a time, and
runs the tests on each: a bug the tests let through shows where they are
blind. A tool to run by hand (see docs/deliberate-bugs.md), not a test.

Usage: tests/deliberate_bugs.py [-k TEXT]... [--list]

  -k TEXT  only the bugs whose name holds TEXT (any of them, if given more
           than once)
  --list   name the bugs and what each does, and run nothing

The copy is build/deliberate-bugs/tree, brought up to date with this
working tree (its uncommitted changes too) at every run. Each bug is a
find and replace in one file, whose text must be found there exactly once
(else the bug is "stale": the code has moved on, and the table wants
updating). The copy is then built and tested with the debug preset, and,
for a bug in Windows code, built with the Windows executables and tested
under Wine (the tests named windows.*); the file is put back after.

Each bug gets a line: "caught" with the tests that failed, "survived"
(every test passed), "stale", or "broken" (the bug does not build). The
exit status is 0 when every bug run was caught, 1 otherwise.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import typing

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TREE = os.path.join(ROOT, "build", "deliberate-bugs", "tree")
WINDOWS_BUILD = os.path.join(TREE, "build", "windows-tests")


class Bug(typing.NamedTuple):
    name: str
    what: str
    file: str
    find: str
    replace: str
    suites: tuple = ("debug",)  # "debug", and "windows" for the tests under Wine


BUGS = [
    # Caught before the tests of issue 17 too.
    Bug("short_file_grown", "a file of three bytes, \"ID3\", gets a fourth",
        "src/id3v23fix.cpp",
        "if (whole_header && starts_with_tag) {",
        "if (starts_with_tag) {"),
    Bug("lease_not_looked_at_before_the_write",
        "a lease another open has begun to break is written through",
        "rtl/classes-posix.cpp",
        "if (exclusive_can_end_ && fcntl(AsDescriptor(handle_), F_GETLEASE) != F_WRLCK) {",
        "if (exclusive_can_end_ && fcntl(AsDescriptor(handle_), F_GETLEASE) < 0) {"),
    Bug("label_2_taken_as_3", "a v2.3 layout labelled 2 is judged ok",
        "src/scan/judge/tag_layout.cpp",
        "return {label == 3 ? Verdict::kOk : Verdict::kMislabelled, label, \"2.3\"};",
        "return {label <= 3 ? Verdict::kOk : Verdict::kMislabelled, label, \"2.3\"};"),
    Bug("newlines_unescaped", "a newline in a name is listed as it is",
        "rtl/report.cpp",
        "return point < 0x20 ||",
        "return (point < 0x20 && point != '\\n') ||"),
    Bug("links_followed_in_a_walk", "a walk takes a link for what it leads to",
        "rtl/folders-posix.cpp",
        "    case DT_LNK:\n      entry.kind = EntryKind::kLink;\n      break;\n",
        "    case DT_LNK: {\n      struct stat target {};\n"
        "      entry.kind = fstatat(folder, found.d_name, &target, 0) == 0 ? KindOf(target.st_mode)\n"
        "                                                                  : EntryKind::kLink;\n"
        "      break;\n    }\n"),
    Bug("report_full_stop_lost", "the report's message ends without its full stop",
        "rtl/report.cpp",
        "message.back() != '.' ? \".\" : \"\";",
        "message.back() != '.' ? \"\" : \"\";"),
    Bug("failed_close_ignored", "a close that fails is not reported",
        "rtl/classes-posix.cpp",
        "if (close(AsDescriptor(handle_)) != 0) RaiseWriteError(name_, SystemReason(errno));",
        "close(AsDescriptor(handle_));"),

    # Let through before issue 17.
    Bug("repair_on_the_earlier_verdict",
        "--fix reads the tag again under the exclusive open, then writes what the look decided",
        "src/scan/look.cpp",
        "const std::optional<std::uint8_t> label = RepairedLabel(now.tag, either);",
        "const std::optional<std::uint8_t> label = RepairedLabel(looked.analysis.tag, either);"),
    Bug("windows_write_failure_ignored",
        "WriteFile's result and the short-write check are ignored",
        "rtl/classes-win32.cpp",
        "  if (!WriteFile(AsWin32Handle(handle_), buffer.data(), static_cast<DWORD>(buffer.size()), &count,\n"
        "                 nullptr)) {\n"
        "    RaiseWriteError(name_, LastSysErrorMessage());\n"
        "  }\n"
        "  if (count != buffer.size()) RaiseWriteError(name_, \"Short write\");\n",
        "  WriteFile(AsWin32Handle(handle_), buffer.data(), static_cast<DWORD>(buffer.size()), &count,\n"
        "            nullptr);\n",
        ("windows",)),
    Bug("windows_short_write_ignored", "a WriteFile that wrote less than asked is taken as done",
        "rtl/classes-win32.cpp",
        "  if (count != buffer.size()) RaiseWriteError(name_, \"Short write\");\n",
        "",
        ("windows",)),
    Bug("read_windows_of_8_mib", "the tag is read through windows of 8 MiB",
        "src/scan/judge/tag_layout.h",
        "kWindowSize = std::size_t{64} * 1024;",
        "kWindowSize = std::size_t{8} * 1024 * 1024;"),
    Bug("read_windows_ten_times_as_large", "the tag is read through windows of 640 KiB",
        "src/scan/judge/tag_layout.h",
        "kWindowSize = std::size_t{64} * 1024;",
        "kWindowSize = std::size_t{640} * 1024;"),
    Bug("sizes_read_two_ways_from_127", "a frame of 127 bytes is taken as one whose size reads two ways",
        "src/scan/judge/tag_layout.cpp",
        "kFirstSizeReadTwoWays = 0x80;",
        "kFirstSizeReadTwoWays = 0x7F;"),
    Bug("sizes_read_two_ways_from_129", "a frame of 128 bytes is taken as one whose size reads one way",
        "src/scan/judge/tag_layout.cpp",
        "kFirstSizeReadTwoWays = 0x80;",
        "kFirstSizeReadTwoWays = 0x81;"),
    Bug("other_label_agreeing_unclear",
        "a label other than 3 or 4 on frames that read alike both ways is unclear",
        "src/scan/judge/tag_layout.cpp",
        "      return {Verdict::kMislabelled, label, told};",
        "      return {Verdict::kUnclear, label, \"?\"};"),
    Bug("failed_listing_exit_status_0", "a listing that could not be written ends with status 0",
        "src/scan/listing.cpp",
        "    output_failed_ = true;\n    all_well_ = false;\n",
        "    output_failed_ = true;\n"),
    Bug("plain_scan_reads_devices", "a plain scan reads a device named as an argument",
        "rtl/classes-posix.cpp",
        "if (!S_ISREG(status.st_mode)) RaiseFOpenError",
        "if (needs_write_bit && !S_ISREG(status.st_mode)) RaiseFOpenError"),
    Bug("one_lock_for_every_file",
        "the lock is taken on one file for every run, so runs on different files refuse each other",
        "rtl/classes-posix.cpp",
        "if (flock(fd, LOCK_EX | LOCK_NB) == 0) return;",
        "if (flock(open(\"/tmp/id3v23fix.lock\", O_RDWR | O_CREAT | O_CLOEXEC, 0600),\n"
        "            LOCK_EX | LOCK_NB) == 0) return;"),
    Bug("lock_never_taken", "the exclusive open takes no lock",
        "rtl/classes-posix.cpp",
        "if (flock(fd, LOCK_EX | LOCK_NB) == 0) return;",
        "return;"),
    Bug("lease_never_taken", "the exclusive open takes no lease",
        "rtl/classes-posix.cpp",
        "if (fcntl(fd, F_SETLEASE, F_WRLCK) == 0) return true;",
        "return false;"),

    # Found worth trying while at it.
    Bug("windows_open_shared", "the Windows repair opens the file shared for reading",
        "rtl/classes-win32.cpp",
        "OpenOrRaise(file_name, GENERIC_READ | GENERIC_WRITE, 0, follow_link);",
        "OpenOrRaise(file_name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, follow_link);",
        ("windows",)),
    Bug("windows_links_followed_in_a_walk",
        "a Windows walk takes a junction or a link for what it leads to",
        "rtl/folders-win32.cpp",
        "  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return EntryKind::kLink;\n",
        "",
        ("windows",)),
    # Wine closes a file's Unix descriptor without looking at the result,
    # so no fault from outside reaches CloseHandle: this one is known to
    # survive (see docs/deliberate-bugs.md).
    Bug("windows_failed_close_ignored", "a CloseHandle that fails is not reported",
        "rtl/classes-win32.cpp",
        "if (!CloseHandle(AsWin32Handle(handle_))) RaiseWriteError(name_, LastSysErrorMessage());",
        "CloseHandle(AsWin32Handle(handle_));",
        ("windows",)),
]


def tracked_files():
    listed = subprocess.run(["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                            cwd=ROOT, capture_output=True, check=True).stdout
    return [name.decode() for name in listed.split(b"\0") if name]


def bring_the_copy_up_to_date():
    """Copies what differs, with a fresh time, so that the builds see it."""
    files = tracked_files()
    for name in files:
        source, copy = os.path.join(ROOT, name), os.path.join(TREE, name)
        if not os.path.isfile(source):
            continue  # deleted in the working tree, not yet in git's index
        with open(source, "rb") as original:
            data = original.read()
        if os.path.isfile(copy):
            with open(copy, "rb") as copied:
                if copied.read() == data:
                    continue
        os.makedirs(os.path.dirname(copy), exist_ok=True)
        with open(copy, "wb") as out:
            out.write(data)
        shutil.copymode(source, copy)
    kept = set(files)
    for folder, subfolders, names in os.walk(TREE):
        if folder == TREE:
            subfolders[:] = [sub for sub in subfolders if sub != "build"]
        for name in names:
            path = os.path.join(folder, name)
            if os.path.relpath(path, TREE) not in kept:
                os.remove(path)


def quietly(argv, **kwargs):
    return subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          errors="replace", **kwargs)


# How each suite is configured, built and run in the copy.
SUITES = {
    "debug": {
        "configure": ["cmake", "--preset", "debug"],
        "configured": os.path.join(TREE, "build", "debug", "CMakeCache.txt"),
        "build": ["cmake", "--build", "--preset", "debug"],
        "test": ["ctest", "--preset", "debug"],
    },
    "windows": {
        "configure": ["cmake", "-S", TREE, "-B", WINDOWS_BUILD, "-G", "Ninja",
                      "-DCMAKE_BUILD_TYPE=Debug", "-DID3V23FIX_WINDOWS=ON"],
        "configured": os.path.join(WINDOWS_BUILD, "CMakeCache.txt"),
        "build": ["cmake", "--build", WINDOWS_BUILD],
        "test": ["ctest", "--test-dir", WINDOWS_BUILD, "-R", r"^windows\."],
    },
}


def failed_tests(ctest_output):
    after = ctest_output.split("The following tests FAILED:", 1)
    if len(after) < 2:
        return []
    # A GoogleTest case's name is followed by its parameter: "  # GetParam() = ...".
    return [name.split("  # ")[0] for name in re.findall(r"^\s*\d+ - (.+?) \(", after[1], re.M)]


def run_suites(suites):
    """("broken", build output), ("caught", failed tests) or ("survived", [])."""
    caught = []
    for suite in suites:
        steps = SUITES[suite]
        if not os.path.exists(steps["configured"]):
            configured = quietly(steps["configure"], cwd=TREE)
            if configured.returncode != 0:
                sys.exit(f"the copy's {suite} build could not be configured:\n{configured.stdout}")
        built = quietly(steps["build"], cwd=TREE)
        if built.returncode != 0:
            return "broken", built.stdout
        tested = quietly(steps["test"], cwd=TREE)
        if tested.returncode != 0:
            caught += failed_tests(tested.stdout) or [f"{suite} (ctest failed: see its output)"]
    return ("caught", caught) if caught else ("survived", [])


def shown(tests, at_most=4):
    more = len(tests) - at_most
    listed = ", ".join(tests[:at_most])
    return listed + (f", and {more} more" if more > 0 else "")


def try_bug(bug):
    path = os.path.join(TREE, bug.file)
    with open(path) as source:
        original = source.read()
    found = original.count(bug.find)
    if found != 1:
        return "stale", f"its text is found {found} times in {bug.file}"
    with open(path, "w") as out:
        out.write(original.replace(bug.find, bug.replace))
    try:
        outcome, detail = run_suites(bug.suites)
    finally:
        with open(path, "w") as out:
            out.write(original)
    if outcome == "broken":
        return outcome, "it does not build:\n" + detail[-2000:]
    if outcome == "caught":
        return outcome, f"by {len(detail)} tests: {shown(detail)}"
    return outcome, "every test passed"


def main():
    parser = argparse.ArgumentParser(usage=__doc__.split("\n\n")[1])
    parser.add_argument("-k", action="append", default=[])
    parser.add_argument("--list", action="store_true")
    options = parser.parse_args()
    bugs = [bug for bug in BUGS if not options.k or any(text in bug.name for text in options.k)]
    if not bugs:
        sys.exit("no bug by that name: --list names them")
    width = max(len(bug.name) for bug in bugs)
    if options.list:
        for bug in bugs:
            print(f"{bug.name:{width}}  {'+'.join(bug.suites):13}  {bug.what}")
        return 0
    os.makedirs(TREE, exist_ok=True)
    bring_the_copy_up_to_date()
    all_caught = True
    for bug in bugs:
        outcome, detail = try_bug(bug)
        all_caught = all_caught and outcome == "caught"
        print(f"{outcome:8}  {bug.name:{width}}  {detail}", flush=True)
    return 0 if all_caught else 1


if __name__ == "__main__":
    sys.exit(main())

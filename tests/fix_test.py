#!/usr/bin/python3
"""id3v23scan --fix: verdicts on tags as python3-mutagen writes them, with
what real taggers add by hand; the repair, read back by mutagen and
id3lib; a mixed folder; the decision under the exclusive open; faults; and
what a terminal sees.

Usage: fix_test.py SCANNER GROUP...
Exit status 77: a group asked for needs a tool that is not installed, or
a test of it skipped (see unittest_groups.py).
"""

import os
import pty
import random
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import scan_test
import traced as traced_calls
import unittest_groups
from scan_test import run, synchsafe

SCANNER = None

try:
    import mutagen.id3
except ImportError:
    mutagen = None

# A 2 KiB picture: a PNG's signature, then bytes of every value.
PICTURE = b"\x89PNG\r\n\x1a\n" + random.Random(3).randbytes(2040)


def scan(*arguments, **kwargs):
    return run([SCANNER, *arguments], **kwargs)


# ---------------------------------------------------------------------------
# Tags as python3-mutagen writes them, taken apart into their frames so that
# oddities can be added by hand.

def mutagen_tag_frames(version, large):
    """The frames, raw, of the tag mutagen writes as v2.`version`: text
    frames, and with `large` a subtitle, a comment and a picture of 128
    bytes or more (mutagen puts those last)."""
    tags = mutagen.id3.ID3()
    tags.add(mutagen.id3.TIT2(encoding=3, text="Title"))
    tags.add(mutagen.id3.TPE1(encoding=3, text="Artist"))
    tags.add(mutagen.id3.TALB(encoding=3, text="Album"))
    if large:
        # 151 bytes: in v2.3 a size byte of 0x80 or more, no synchsafe number.
        tags.add(mutagen.id3.TIT3(encoding=0, text="s" * 150))
        tags.add(mutagen.id3.COMM(encoding=3, lang="eng", desc="", text="c" * 300))
        tags.add(mutagen.id3.APIC(encoding=0, mime="image/png", type=3, desc="Cover",
                                  data=PICTURE))
    with tempfile.TemporaryDirectory() as scratch:
        path = os.path.join(scratch, "written.mp3")
        open(path, "wb").close()
        tags.save(path, v2_version=version, padding=lambda info: 0)
        with open(path, "rb") as written:
            data = written.read()
    return frames_of(data, version)


def frames_of(data, version):
    """The frames, raw, of `data`, a tag of v2.`version` without padding
    or oddities, as mutagen writes one."""
    body = data[10:10 + int.from_bytes(data[6:10], "big")]  # sizes below 128 read alike
    frames = []
    while body and body[0] != 0:
        size_bytes = body[4:8]
        size = (int.from_bytes(size_bytes, "big") if version == 3 else
                sum(b << (7 * (3 - i)) for i, b in enumerate(size_bytes)))
        frames.append(body[:10 + size])
        body = body[10 + size:]
    return frames


def raw_frame(version, frame_id, payload):
    size = len(payload).to_bytes(4, "big") if version == 3 else synchsafe(len(payload))
    return frame_id + size + b"\x00\x00" + payload


def header(label, body):
    return b"ID3" + bytes([label, 0, 0]) + synchsafe(len(body)) + body


# What real taggers add, each put after the first frame: what good readers read past.
ODDITIES = {
    "plain": [],
    "zero_size_frame": [(b"TXXX", b"")],
    "itunes_ids_with_a_space": [(b"TST ", b"\x00Sort title"), (b"TSA ", b"\x00Sort album"),
                                (b"TSP ", b"\x00Sort artist")],
    "itunes_ids_with_a_nul": [(b"TP1\x00", b"\x00Artist 2"), (b"TAL\x00", b"\x00Album 2")],
    "printable_other_id": [(b"Date", b"\x002026-12-12")],
}
JUNK = scan_test.JUNK


def odd_tag(version, large, oddity, junk=None):
    """A mutagen tag of `version` with `oddity` added; with `junk`, junk
    where the padding would be: after a small last frame ("small") or
    after the large one mutagen writes last ("large")."""
    frames = mutagen_tag_frames(version, large)
    added = [raw_frame(version, frame_id, payload) for frame_id, payload in ODDITIES[oddity]]
    frames = frames[:1] + added + frames[1:]
    if junk == "small":
        frames.append(raw_frame(version, b"TXXX", b"\x00last\x00small"))
    padding = JUNK if junk else bytes(64)
    return b"".join(frames) + padding


def cases():
    """name: (version the frames are laid out as, label, body, verdict, layout, label after --fix)."""
    c = {}
    for oddity in ODDITIES:
        for junk in (None, "small"):
            name = oddity + ("_then_junk" if junk else "")
            v23 = odd_tag(3, True, oddity, junk)
            v24 = odd_tag(4, True, oddity, junk)
            c[f"v23_{name}_labelled_3"] = (3, 3, v23, "ok", "2.3", None)
            c[f"v23_{name}_stamped_4"] = (3, 4, v23, "mislabelled", "2.3", 3)
            c[f"v23_{name}_stamped_2"] = (3, 2, v23, "mislabelled", "2.3", 3)
            c[f"v24_{name}_labelled_4"] = (4, 4, v24, "ok", "2.4", None)
            c[f"v24_{name}_stamped_3"] = (4, 3, v24, "mislabelled", "2.4", 4)
            # No frame of 128 bytes or more: both readings give the same frames.
            small = odd_tag(3, False, oddity, junk)
            c[f"small_{name}_labelled_4"] = (3, 4, small, "either", "2.3/2.4", None)
    # Junk right after a large frame: just where a walk that read its size
    # the wrong way would land, so it tells nothing, either way.
    c["v23_junk_after_a_large_frame_stamped_4"] = (3, 4, odd_tag(3, True, "plain", "large"),
                                                   "unclear", "?", None)
    c["v24_junk_after_a_large_frame_labelled_4"] = (4, 4, odd_tag(4, True, "plain", "large"),
                                                    "unclear", "?", None)
    return c


def write(folder, name, data):
    return write_file(os.path.join(folder, name), data)


def write_file(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(data)
    return path


def read(path):
    with open(path, "rb") as back:
        return back.read()


def what_readers_see(path):
    """mutagen's frames and version, and id3lib's listing, of `path`."""
    try:
        tags = mutagen.id3.ID3(path)
        by_mutagen = (tags.version, sorted(tags.pprint().splitlines()))
    except mutagen.MutagenError as error:
        by_mutagen = ("no tag", str(error))
    listed = run(["id3v2", "-l", path]).stdout.decode("latin-1").splitlines()
    return by_mutagen, listed[1:]  # without the line that names the file


class RealTaggers(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="id3v23scan-fix-")
        self.addCleanup(shutil.rmtree, self.dir)

    def test_verdicts(self):
        for name, (_, label, body, verdict, layout, _) in cases().items():
            with self.subTest(name):
                path = write(self.dir, name + ".mp3", header(label, body) + scan_test.AUDIO)
                result = scan(path)
                self.assertEqual((result.returncode, result.stdout.decode()),
                                 (0, f"{verdict}\t{label}\t{layout}\t{path}\n"))

    def test_fix_gives_back_what_readers_read_before_the_stamp(self):
        for name, (version, label, body, verdict, layout, fixed) in cases().items():
            if verdict != "mislabelled":
                continue
            with self.subTest(name):
                path = write(self.dir, name + ".mp3", header(version, body) + scan_test.AUDIO)
                before = what_readers_see(path)
                stamped = header(label, body) + scan_test.AUDIO
                write(self.dir, name + ".mp3", stamped)

                result = scan("--fix", path)
                self.assertEqual((result.returncode, result.stdout.decode()),
                                 (0, f"repaired\t{label}->{fixed}\t{layout}\t{path}\n"))
                self.assertEqual(read(path), stamped[:3] + bytes([fixed]) + stamped[4:])
                self.assertEqual(what_readers_see(path), before)


# ---------------------------------------------------------------------------
# A folder as a user has it.

def mixed_folder(root):
    """Files of every kind; returns {path: (bytes, line --fix prints, bytes after)}
    in the order a walk of the folder meets them."""
    large = scan_test.LARGE
    made = {}

    def add(name, data, line, after=None):
        path = write(root, name, data)
        made[path] = (data, line.replace("PATH", path), data if after is None else after)

    def relabelled(data, label):
        return data[:3] + bytes([label]) + data[4:]

    audio = scan_test.AUDIO
    v23_stamped_4 = scan_test.tag(4, "2.3", large, padding=64) + audio
    v24_stamped_3 = scan_test.tag(3, "2.4", large) + audio
    v23_stamped_2 = scan_test.tag(2, "2.3", large) + audio
    add("a/v23 stamped 4.mp3", v23_stamped_4, "repaired\t4->3\t2.3\tPATH\n",
        relabelled(v23_stamped_4, 3))
    add("a/v24 stamped 3.mp3", v24_stamped_3, "repaired\t3->4\t2.4\tPATH\n",
        relabelled(v24_stamped_3, 4))
    add("b/v23 stamped 2.mp3", v23_stamped_2, "repaired\t2->3\t2.3\tPATH\n",
        relabelled(v23_stamped_2, 3))
    add("b/v23.mp3", scan_test.tag(3, "2.3", large) + audio, "ok\t3\t2.3\tPATH\n")
    add("b/v24.mp3", scan_test.tag(4, "2.4", large) + audio, "ok\t4\t2.4\tPATH\n")
    add("c/small.mp3", scan_test.tag(4, "2.3", scan_test.SMALL) + audio,
        "either\t4\t2.3/2.4\tPATH\n")
    add("c/truncated.mp3", v23_stamped_4[:300], "unclear\t4\t?\tPATH\n")
    add("c/no tag.mp3", audio, "no-tag\t-\t-\tPATH\n")
    return dict(sorted(made.items()))


class FixFolder(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="id3v23scan-folder-")
        self.addCleanup(shutil.rmtree, self.dir)

    def test_repairs_both_ways_and_leaves_everything_else(self):
        made = mixed_folder(self.dir)
        result = scan("--fix", "-r", self.dir)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, b"")  # not a terminal: no counts
        self.assertEqual(result.stdout.decode(), "".join(line for _, line, _ in made.values()))
        for path, (_, _, after) in made.items():
            self.assertEqual(read(path), after, path)

    def test_either_to_3_also_relabels_what_reads_alike_and_nothing_else(self):
        made = mixed_folder(self.dir)
        small = os.path.join(self.dir, "c", "small.mp3")
        data = made[small][0]
        made[small] = (data, f"repaired\t4->3\t2.3/2.4\t{small}\n", data[:3] + b"\x03" + data[4:])
        result = scan("--fix", "--either-to-3", "-r", self.dir)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.decode(), "".join(line for _, line, _ in made.values()))
        for path, (_, _, after) in made.items():
            self.assertEqual(read(path), after, path)
        again = scan("-r", self.dir)
        self.assertIn(f"ok\t3\t2.3/2.4\t{small}\n", again.stdout.decode())

    def test_a_file_held_open_elsewhere_is_refused_and_the_rest_repaired(self):
        made = mixed_folder(self.dir)
        held = os.path.join(self.dir, "a", "v23 stamped 4.mp3")
        with open(held, "rb"):  # another process: this one, the scanner's parent
            result = scan("--fix", "-r", self.dir)
        self.assertEqual(result.returncode, 1)
        expected = "".join(
            f"unrepaired\t4\tResource temporarily unavailable\t{path}\n" if path == held else line
            for path, (_, line, _) in made.items())
        self.assertEqual(result.stdout.decode(), expected)
        for path, (before, _, after) in made.items():
            self.assertEqual(read(path), before if path == held else after, path)

        again = scan("--fix", held)  # let go of, it is repaired
        self.assertEqual((again.returncode, again.stdout.decode()),
                         (0, f"repaired\t4->3\t2.3\t{held}\n"))

    def test_a_read_only_file_is_listed_with_the_reason(self):
        path = write(self.dir, "read only.mp3", scan_test.tag(4, "2.3", scan_test.LARGE))
        os.chmod(path, 0o444)
        result = scan("--fix", path)
        self.assertEqual((result.returncode, result.stdout.decode()),
                         (1, f"unrepaired\t4\tPermission denied\t{path}\n"))

    def test_nul_separated_list_is_still_what_id3v23fix_repairs(self):
        made = mixed_folder(self.dir)
        result = scan("-0", "-r", self.dir)
        self.assertEqual(result.returncode, 0, result.stderr)
        listed = [path.decode() for path in result.stdout.split(b"\0")[:-1]]
        self.assertEqual(listed, [path for path, (_, line, _) in made.items()
                                  if line.startswith("repaired") and "->3" in line])


# ---------------------------------------------------------------------------
# The system calls: the decision is taken under the exclusive open. Each
# run takes one file after another on one thread (-j1): strace counts each
# thread's calls on its own, and which worker takes a file is chance.

def traced(arguments, strace_options=()):
    """The scanner's run under strace, and its calls, on every thread
    (traced.Call: thread, name, arguments, result, note)."""
    return traced_calls.trace([SCANNER, *arguments], "%file,%desc", strace_options)


def on_descriptor(call, fd):
    """Whether `call` is on descriptor `fd` (its first argument)."""
    return call.arguments == fd or call.arguments.startswith(fd + ",")


def exclusive_opens(calls):
    """Where the repair opens a file: for reading and writing, whether it
    names the file whole or by name within a folder it holds open."""
    return [i for i, call in enumerate(calls) if call.name == "openat" and "O_RDWR" in call.arguments]


def calls_after_open(calls, opened):
    """The calls on the descriptor that calls[opened] returned, up to its close."""
    fd = calls[opened].result
    on_it = []
    for call in calls[opened + 1:]:
        if on_descriptor(call, fd):
            on_it.append(call)
            if call.name == "close":
                break
    return on_it


def repair_call(calls, syscall):
    """Where in `calls` the one repair made its own `syscall`: the exclusive
    open itself, the first read under it, its write, or the close of the
    descriptor it wrote through."""
    (opened,) = exclusive_opens(calls)
    if syscall == "openat":
        return opened
    fd = calls[opened].result
    after = opened
    if syscall == "close":
        after = repair_call(calls, "pwrite64")
    return next(i for i in range(after + 1, len(calls))
                if calls[i].name == syscall and on_descriptor(calls[i], fd))


def assert_fault_landed(test, calls, syscall, mark):
    """That strace's fault, marked `mark` ("INJECTED", "DELAYED"), befell the
    repair's own `syscall`, and nothing else: a fault aimed where no such
    call comes would pass unseen."""
    marked = [i for i, call in enumerate(calls) if f"({mark})" in call.note]
    test.assertEqual(marked, [repair_call(calls, syscall)], [calls[i] for i in marked])


# The number of openat on this machine, as /proc/PID/syscall gives it.
OPENAT = {"x86_64": 257, "aarch64": 56}.get(os.uname().machine)


def held_at_exclusive_open(pid, name):
    """Whether a thread of process `pid` stands at an openat for reading
    and writing of a path that ends in `name` (bytes), held there by strace."""
    try:
        threads = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return False
    for thread in threads:
        try:
            with open(f"/proc/{pid}/task/{thread}/syscall") as current:
                fields = current.read().split()
            if len(fields) < 4 or fields[0] != str(OPENAT):
                continue
            if int(fields[3], 16) & os.O_ACCMODE != os.O_RDWR:
                continue
            with open(f"/proc/{pid}/mem", "rb") as memory:
                memory.seek(int(fields[2], 16))
                if memory.read(4096).split(b"\0")[0].endswith(name):
                    return True
        except (OSError, ValueError):
            continue
    return False


def await_held_at_exclusive_open(tracer, name):
    """Whether the program that strace (`tracer`, a Popen) runs comes to be
    held at its exclusive open of `name` within a while."""
    children = f"/proc/{tracer.pid}/task/{tracer.pid}/children"
    for _ in range(2000):
        try:
            with open(children) as listed:
                pids = listed.read().split()
        except OSError:
            pids = []
        if any(held_at_exclusive_open(pid, name) for pid in pids):
            return True
        if tracer.poll() is not None:
            return False
        time.sleep(0.01)
    return False


class lease_break_time:
    """/proc/sys/fs/lease-break-time set to `seconds` for a while."""
    PATH = "/proc/sys/fs/lease-break-time"

    def __init__(self, seconds):
        self.seconds = seconds

    def __enter__(self):
        with open(self.PATH) as current:
            self.old = current.read()
        with open(self.PATH, "w") as setting:
            setting.write(str(self.seconds))

    def __exit__(self, *_):
        with open(self.PATH, "w") as setting:
            setting.write(self.old)


def await_lease(path):
    """Whether the kernel lists a lease on `path` within a few seconds."""
    inode = f":{os.stat(path).st_ino} "
    for _ in range(500):
        with open("/proc/locks") as locks:
            if any("LEASE" in line and inode in line for line in locks):
                return True
        time.sleep(0.01)
    return False


# What a file looked at as a v2.3 layout stamped 4 is rewritten to, in
# place, while the repair's exclusive open is held back: bytes written at
# an offset; the line --fix must print then, and the label the file must
# end with (None: as rewritten). Only the judgement made under the open
# may decide what is written.
REWRITTEN_BEFORE_THE_OPEN = [
    ("genuine_v24", 0, scan_test.tag(4, "2.4", scan_test.LARGE, padding=64), "ok\t4\t2.4", None),
    ("repaired_by_another_program", 3, b"\x03", "ok\t3\t2.3", None),
    ("v24_stamped_3", 0, scan_test.tag(3, "2.4", scan_test.LARGE, padding=64),
     "repaired\t3->4\t2.4", 4),
    ("tag_gone", 0, b"\xff\xfb\x90\x64", "no-tag\t-\t-", None),
    ("frames_overwritten", 10, b"\x01\x02\x03\x04", "unclear\t4\t?", None),
]


class StraceTest(unittest.TestCase):
    def setUp(self):
        if shutil.which("strace") is None:
            self.skipTest("strace is not installed")
        self.dir = tempfile.mkdtemp(prefix="id3v23scan-strace-")
        self.addCleanup(shutil.rmtree, self.dir)
        self.data = scan_test.tag(4, "2.3", scan_test.LARGE, padding=64) + bytes(4096)

    def aimed_at_the_repair(self, syscall, fault):
        """strace's injection of `fault` into the repair's own `syscall` (see
        repair_call), found on a probe: a file like the test's, as deep in
        the folder, so that the calls before come alike."""
        probe = write(self.dir, "probe/song.mp3", self.data)
        _, calls = traced(["-j1", "--fix", probe])
        return traced_calls.fault(calls, repair_call(calls, syscall), fault)


class FixUnderTheExclusiveOpen(StraceTest):
    def test_the_tag_is_read_again_after_the_lease_and_lock_and_one_byte_written(self):
        paths = [write(self.dir, f"{i}.mp3", self.data) for i in range(3)]
        result, calls = traced(["--fix", "-r", self.dir])
        self.assertEqual(result.returncode, 0, result.stdout)
        opens = exclusive_opens(calls)
        # Each file once, whether named whole or (as now) by name through
        # its folder's descriptor.
        self.assertEqual(sorted(os.path.basename(calls[i].arguments.split('"')[1]) for i in opens),
                         sorted(os.path.basename(path) for path in paths), calls)
        for opened in opens:
            on_it = calls_after_open(calls, opened)
            with self.subTest(calls[opened].arguments):
                names = [call.name for call in on_it]
                lease = next(i for i, call in enumerate(on_it)
                             if call.name == "fcntl" and "F_SETLEASE, F_WRLCK" in call.arguments)
                lock = names.index("flock")
                self.assertIn("LOCK_EX|LOCK_NB", on_it[lock].arguments)
                reads = [i for i, name in enumerate(names) if name == "pread64"]
                writes = [i for i, name in enumerate(names) if name == "pwrite64"]
                self.assertEqual(len(writes), 1, names)
                self.assertTrue(max(lease, lock) < reads[0] and reads[-1] < writes[0], names)
                # The header and the small tag in the first read, of 4 KiB.
                self.assertEqual(len(reads), 1, names)
                self.assertTrue(on_it[reads[0]].arguments.endswith(", 4096, 0"), on_it[reads[0]])
                self.assertTrue(on_it[writes[0]].arguments.endswith('"\\3", 1, 3'), on_it[writes[0]])
                self.assertEqual(names[-1], "close")
        for path in paths:
            self.assertEqual(read(path), self.data[:3] + b"\x03" + self.data[4:], path)

    def test_what_is_written_is_decided_under_the_exclusive_open(self):
        """The file changes, in place, after it was looked at and before the
        exclusive open: strace holds the open back meanwhile."""
        if OPENAT is None:
            self.skipTest(f"the number of openat on {os.uname().machine} is not known here")
        hold = self.aimed_at_the_repair("openat", "delay_enter=1500000")
        for name, offset, written, line, label in REWRITTEN_BEFORE_THE_OPEN:
            with self.subTest(name):
                path = write(self.dir, f"{name}/song.mp3", self.data)
                inode = os.stat(path).st_ino
                log = os.path.join(self.dir, f"{name}.trace")
                scanner = subprocess.Popen(["strace", "-f", "-qq", "-o", log, "-e", hold,
                                            SCANNER, "-j1", "--fix", path],
                                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                held = await_held_at_exclusive_open(scanner, b"song.mp3")
                if held:
                    with open(path, "r+b") as rewriting:
                        rewriting.seek(offset)
                        rewriting.write(written)
                out, err = scanner.communicate(timeout=60)
                self.assertTrue(held, "the scanner was never seen held at its exclusive open")
                self.assertEqual(os.stat(path).st_ino, inode, "rewritten in place")
                self.assertEqual((scanner.returncode, out.decode(), err),
                                 (0, f"{line}\t{path}\n", b""))
                rewritten = bytearray(self.data)
                rewritten[offset:offset + len(written)] = written
                if label is not None:
                    rewritten[3] = label
                self.assertEqual(read(path), rewritten)
                with open(log) as text:
                    assert_fault_landed(self, traced_calls.calls_in(text.read()), "openat",
                                        "DELAYED")

    def test_a_failed_write_or_close_is_reported_and_leaves_old_bytes_or_the_repair(self):
        for syscall, fault, reason, repaired in [
                ("pwrite64", "error=EIO", "Input/output error", False),
                ("pwrite64", "error=ENOSPC", "No space left on device", False),
                ("close", "error=EIO", "Input/output error", True)]:
            with self.subTest(syscall=syscall, fault=fault):
                path = write(self.dir, "song/song.mp3", self.data)
                injection = self.aimed_at_the_repair(syscall, fault)
                result, calls = traced(["-j1", "--fix", path], ["-e", injection])
                self.assertEqual((result.returncode, result.stdout.decode()),
                                 (1, f"unrepaired\t4\t{reason}\t{path}\n"))
                expected = self.data[:3] + b"\x03" + self.data[4:] if repaired else self.data
                self.assertEqual(read(path), expected)
                assert_fault_landed(self, calls, syscall, "INJECTED")

    def test_a_file_size_limit_is_a_failed_write_not_a_signal(self):
        if shutil.which("prlimit") is None:
            self.skipTest("prlimit (util-linux) is not installed")
        path = write(self.dir, "song.mp3", self.data)
        result = run(["prlimit", "--fsize=3", "--", SCANNER, "--fix", path])
        self.assertEqual((result.returncode, result.stdout.decode()),
                         (1, f"unrepaired\t4\tFile too large\t{path}\n"))
        self.assertEqual(read(path), self.data)


class FixStall(StraceTest):
    """A repair held up while another program opens the file; needs root,
    to shorten the kernel's lease-break time."""

    def test_a_stall_while_another_program_opens_the_file_writes_nothing(self):
        """The lease holds another program's open back only for the
        lease-break time; a repair stalled longer finds it broken."""
        if os.geteuid() != 0:
            self.skipTest("setting the lease-break time needs root")
        path = write(self.dir, "song/song.mp3", self.data)
        stall = self.aimed_at_the_repair("pread64", "delay_enter=4000000")
        log = os.path.join(self.dir, "trace")
        with lease_break_time(1):
            scanner = subprocess.Popen(
                ["strace", "-f", "-qq", "-o", log, "-e", stall, SCANNER, "-j1", "--fix", path],
                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            self.assertTrue(await_lease(path), "the scanner never took its lease")
            with open(path, "rb"):  # held back for a second, then let in
                pass
            out, err = scanner.communicate(timeout=60)
        self.assertEqual((scanner.returncode, out.decode(), err),
                         (1, f"unrepaired\t4\tResource temporarily unavailable\t{path}\n", b""))
        self.assertEqual(read(path), self.data)
        with open(log) as text:
            assert_fault_landed(self, traced_calls.calls_in(text.read()), "pread64", "DELAYED")


# ---------------------------------------------------------------------------
# Standard error on a terminal: a live count, and the counts at the end.

def with_error_on_a_terminal(argv):
    """Runs `argv` with standard error on a pseudo-terminal; returns its
    standard output, what the terminal got, and the seconds it took."""
    master, slave = pty.openpty()
    started = time.monotonic()
    process = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=slave,
                               stdin=subprocess.DEVNULL)
    os.close(slave)
    terminal = b""
    while True:
        ready, _, _ = select.select([master], [], [], 60)
        if not ready:
            break
        try:
            chunk = os.read(master, 4096)
        except OSError:  # the other side is closed
            break
        if not chunk:
            break
        terminal += chunk
    out = process.stdout.read()
    process.wait(timeout=60)
    os.close(master)
    # The terminal ends each line with CR LF.
    return process.returncode, out, terminal.decode().replace("\r\n", "\n"), time.monotonic() - started


class Terminal(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="id3v23scan-terminal-")
        self.addCleanup(shutil.rmtree, self.dir)
        made = mixed_folder(self.dir)
        self.lines = "".join(line for _, line, _ in made.values())

    def test_counts_at_the_end_and_the_listing_untouched(self):
        status, out, terminal, _ = with_error_on_a_terminal([SCANNER, "--fix", "-r", self.dir])
        self.assertEqual(status, 0)
        self.assertEqual(out.decode(), self.lines)
        self.assertEqual(terminal.splitlines()[-1].split("\r")[-1],
                         "id3v23scan: 8 files: 3 repaired, 2 ok, 1 either, 1 unclear, 1 no-tag")

    @unittest.skipIf(shutil.which("strace") is None, "strace is not installed")
    def test_a_live_count_a_few_times_a_second_at_most(self):
        # Each read held back a while, so that the run lasts a second or two.
        status, out, terminal, seconds = with_error_on_a_terminal(
            ["strace", "-f", "-qq", "-o", "/dev/null", "-e", "inject=pread64:delay_exit=40000",
             SCANNER, "-j1", "-r", self.dir])
        self.assertEqual(status, 0)
        updates = re.findall(r"\rid3v23scan: (\d+) files looked at *(?=\r)", terminal)
        self.assertGreaterEqual(len(updates), 2, terminal)
        self.assertLessEqual(len(updates), seconds * 4 + 1, terminal)
        self.assertEqual([int(n) for n in updates], sorted(int(n) for n in updates))
        # The count is blanked out before the closing line: nothing is left of it.
        cleared = re.search(r"\r( +)\rid3v23scan: 8 files: 3 mislabelled, 2 ok, 1 either, "
                            r"1 unclear, 1 no-tag\n$", terminal)
        self.assertIsNotNone(cleared, terminal)
        self.assertGreaterEqual(len(cleared.group(1)), len("id3v23scan: 8 files looked at"))


class Options(unittest.TestCase):
    def test_help_and_version(self):
        for option in ("-h", "--help"):
            with self.subTest(option):
                result = scan(option)
                self.assertEqual(result.returncode, 0)
                self.assertTrue(result.stdout.startswith(b"Usage: id3v23scan [OPTION]... PATH...\n"))
                self.assertIn(b"--fix", result.stdout)
        result = scan("--version")
        self.assertEqual(result.returncode, 0)
        self.assertRegex(result.stdout.decode(), r"^id3v23scan \(id3v23fix\) \d+(\.\d+)+\n"
                                                 r"Copyright \(C\) 2026 the id3v23fix developers\.\n"
                                                 r"License MIT: <https://opensource.org/license/mit>\.\n")


# What each group of tests needs beyond the scanner.
NEEDS = {
    "RealTaggers": ("python3-mutagen and id3lib's id3v2",
                    lambda: mutagen is not None and shutil.which("id3v2") is not None),
}

if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    SCANNER = os.path.abspath(sys.argv[1])
    groups = sys.argv[2:]
    unittest_groups.run(groups, NEEDS)

#!/usr/bin/python3
"""id3v23scan --fix writes only where it should, tried as an adversary
would: standard streams closed while another program repairs the file,
links planted in a folder others can write, a file or a folder swapped
for a link between two steps of the scanner, signals, names that would
show alike, and a tag of empty frames.

Usage: safety_test.py SCANNER FIXER GROUP...
Exit status 77: a group asked for needs a tool that is not installed, or
a test of it skipped (see unittest_groups.py).
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unicodedata
import unittest

import fix_test
import scan_test
import traced
import unittest_groups
from fix_test import read, write_file as write
from scan_test import run, synchsafe

SCANNER = FIXER = None

MISLABELLED = scan_test.tag(4, "2.3", scan_test.LARGE, padding=64) + scan_test.AUDIO


def relabelled(data, label):
    return data[:3] + bytes([label]) + data[4:]


def relabel_in_place(path, label):
    """What another program's repair does: the same file, one byte."""
    with open(path, "r+b") as file:
        file.seek(3)
        file.write(bytes([label]))


def exclusive_open(arguments):
    return "O_RDWR" in arguments


@unittest.skipIf(shutil.which("strace") is None, "strace is not installed")
class ClosedStreams(unittest.TestCase):
    """A closed standard stream is put on /dev/null at the start: the file
    opened for the repair never takes its descriptor, so no line lands in it."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="id3v23scan-streams-")
        self.addCleanup(shutil.rmtree, self.dir)

    def test_a_repair_elsewhere_meanwhile_with_standard_output_closed(self):
        path = write(os.path.join(self.dir, "song.mp3"), MISLABELLED)
        status, out, err, _ = traced.Held().run(
            ["sh", "-c", 'exec "$0" "$@" >&-', SCANNER, "--fix", path], "openat", exclusive_open,
            meanwhile=lambda: relabel_in_place(path, 3))
        # The other program's repair stands, and nothing else was written.
        self.assertEqual((status, out, err), (0, b"", b""))
        self.assertEqual(read(path), relabelled(MISLABELLED, 3))

    def test_every_stream_closed_while_a_folder_is_repaired(self):
        folder = os.path.join(self.dir, "music")
        made = {write(os.path.join(folder, f"{i}.mp3"), MISLABELLED): relabelled(MISLABELLED, 3)
                for i in range(5)}
        made[write(os.path.join(folder, "v24.mp3"), scan_test.tag(4, "2.4", scan_test.LARGE))] = \
            scan_test.tag(4, "2.4", scan_test.LARGE)
        held = os.path.join(folder, "2.mp3")
        with open(held, "rb"):  # refused: its line goes where standard output went
            result = run(["sh", "-c", 'exec "$0" "$@" <&- >&- 2>&-', SCANNER, "--fix", "-r", folder])
        self.assertEqual(result.returncode, 1)
        for path, after in made.items():
            self.assertEqual(read(path), MISLABELLED if path == held else after, path)

    def test_the_repair_tool_with_standard_error_closed_and_a_failed_read(self):
        path = write(os.path.join(self.dir, "song.mp3"), MISLABELLED)
        # The fixer's read of the header, not a read of the loader's.
        _, calls = traced.trace([FIXER, path], "pread64")
        header_read = next(i for i, call in enumerate(calls) if call.arguments.endswith(", 4, 0"))
        write(path, MISLABELLED)  # which that run repaired
        # strace's own log takes descriptor 2 for itself, not for the program.
        result, calls = traced.trace([FIXER, path], "pread64",
                                     ["-e", traced.fault(calls, header_read, "error=EIO")],
                                     preexec_fn=lambda: os.close(2))
        self.assertEqual([call.result for call in calls if call.arguments.endswith(", 4, 0")],
                         ["-1"])
        self.assertEqual(result.returncode, 1)  # the report went nowhere, but it was made
        self.assertEqual(read(path), MISLABELLED)


def as_other_user():
    """A user who is not the one running the test, for files of their own."""
    return 65534, 65534  # nobody, nogroup


@unittest.skipIf(os.geteuid() != 0, "files of another user need root to make")
class Links(unittest.TestCase):
    """Root repairs a folder that another user can write: a link planted
    there leads nowhere the listing does not name."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="id3v23scan-links-")
        self.addCleanup(shutil.rmtree, self.dir)
        os.chmod(self.dir, 0o755)
        self.private = write(os.path.join(self.dir, "third user", "private.mp3"), MISLABELLED)
        os.chmod(self.private, 0o600)
        os.chown(self.private, *as_other_user())
        self.shared = os.path.join(self.dir, "shared")
        self.own = write(os.path.join(self.shared, "own.mp3"), MISLABELLED)
        os.chmod(self.shared, 0o1777)

    def test_a_link_planted_in_the_folder_is_passed_over(self):
        planted = [("song.mp3", self.private), ("album", os.path.dirname(self.private)),
                   ("dangling.mp3", os.path.join(self.dir, "nowhere.mp3"))]
        for name, target in planted:
            os.symlink(target, os.path.join(self.shared, name))
        for options in (["-r"], ["--fix", "-r"]):
            with self.subTest(options):
                result = run([SCANNER, *options, self.shared])
                line = "repaired\t4->3" if "--fix" in options else "mislabelled\t4"
                self.assertEqual((result.returncode, result.stdout.decode()),
                                 (0, f"{line}\t2.3\t{self.own}\n"))
        self.assertEqual(read(self.private), MISLABELLED)

    def test_a_link_named_on_the_command_line_is_followed(self):
        link = os.path.join(self.shared, "named.mp3")
        os.symlink(self.own, link)
        result = run([SCANNER, "--fix", link])
        self.assertEqual((result.returncode, result.stdout.decode()),
                         (0, f"repaired\t4->3\t2.3\t{link}\n"))
        self.assertEqual(read(self.own), relabelled(MISLABELLED, 3))


@unittest.skipIf(shutil.which("strace") is None, "strace is not installed")
class Swaps(unittest.TestCase):
    """Between two steps of the scanner (the folder's listing and the
    subfolder's open; the look at a file and the open for its repair), what
    the folder holds is swapped: nothing is written outside what was listed."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="id3v23scan-swaps-")
        self.addCleanup(shutil.rmtree, self.dir)
        self.elsewhere = write(os.path.join(self.dir, "elsewhere", "victim.mp3"), MISLABELLED)
        self.music = os.path.join(self.dir, "music")

    def swap_for_link(self, path, target):
        os.rename(path, path + ".moved")
        os.symlink(target, path)

    def test_a_subfolder_swapped_for_a_link_after_the_listing(self):
        sub = os.path.join(self.music, "album")

        def reset():
            shutil.rmtree(self.music, ignore_errors=True)
            write(os.path.join(sub, "victim.mp3"), MISLABELLED)
            write(self.elsewhere, MISLABELLED)

        reset()
        status, out, _, _ = traced.Held().run(
            [SCANNER, "--fix", "-r", self.music], "openat",
            lambda arguments: '"album"' in arguments,
            meanwhile=lambda: self.swap_for_link(sub, os.path.dirname(self.elsewhere)))
        self.assertEqual((status, out.decode()),
                         (1, f"unreadable\t-\tIs a link, not followed\t{sub}\n"))
        self.assertEqual(read(self.elsewhere), MISLABELLED)

    def test_a_file_swapped_between_the_look_and_the_repair(self):
        song = os.path.join(self.music, "song.mp3")
        other = os.path.join(self.music, "other.mp3")

        def reset():
            shutil.rmtree(self.music, ignore_errors=True)
            write(song, MISLABELLED)
            write(self.elsewhere, MISLABELLED)

        def replaced_by_another_file():
            write(other, MISLABELLED)
            os.rename(other, song)

        for name, swap, reason in [
                ("link", lambda: self.swap_for_link(song, self.elsewhere), "Is a link, not followed"),
                ("other file", replaced_by_another_file, "Replaced by another file meanwhile")]:
            with self.subTest(name):
                for argv in ([SCANNER, "--fix", "-r", self.music], [SCANNER, "--fix", song]):
                    if name == "link" and song in argv:
                        continue  # named by the user, a link is followed: then the look was of it
                    reset()
                    status, out, _, _ = traced.Held().run(argv, "openat", exclusive_open,
                                                          meanwhile=swap)
                    self.assertEqual((status, out.decode()),
                                     (1, f"unrepaired\t4\t{reason}\t{song}\n"), argv)
                    self.assertEqual(read(self.elsewhere), MISLABELLED)
                    self.assertEqual(read(song), MISLABELLED)


class Interrupts(unittest.TestCase):
    """SIGINT, SIGTERM or SIGHUP during --fix over a large folder: the file
    in hand is finished, its line too, and the run stops with the counts and
    the shell's status for the signal. No file is relabelled without its line."""

    FILES = 4000

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="id3v23scan-signals-")
        cls.paths = [os.path.join(cls.dir, f"{i // 400:02}", f"{i:05}.mp3")
                     for i in range(cls.FILES)]
        for path in cls.paths:
            write(path, MISLABELLED)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def reset(self):
        for path in self.paths:
            relabel_in_place(path, 4)

    def interrupted(self, signal_number, after_lines):
        with subprocess.Popen([SCANNER, "--fix", "-r", self.dir], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE) as scanner:
            lines = [scanner.stdout.readline() for _ in range(after_lines)]
            scanner.send_signal(signal_number)
            lines += scanner.stdout.read().splitlines(keepends=True)
            err = scanner.stderr.read()
        return scanner.returncode, b"".join(lines).decode(), err.decode()

    def test_every_relabelled_file_is_listed(self):
        stopped_early = 0
        for signal_number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            for after_lines in (1, 50, 700, 2500):
                with self.subTest(signal=signal_number.name, after_lines=after_lines):
                    self.reset()
                    status, out, err = self.interrupted(signal_number, after_lines)
                    listed = [line.split("\t")[3] for line in out.splitlines()]
                    self.assertTrue(all(line.startswith("repaired\t4->3\t2.3\t")
                                        for line in out.splitlines()), out[-300:])
                    relabelled_files = [path for path in self.paths if read(path)[3] == 3]
                    self.assertEqual(listed, relabelled_files)
                    if len(listed) < self.FILES:
                        stopped_early += 1
                        self.assertEqual(status, 128 + signal_number, err)
                        self.assertEqual(err, "id3v23scan: stopped: every file listed was "
                                              "finished\n")
                    else:  # the signal came after the last file
                        self.assertIn(status, (0, 128 + signal_number))
        self.assertGreater(stopped_early, 0, "no signal arrived before the run's end")

    def test_a_signal_ignored_at_the_start_stays_ignored(self):
        self.reset()
        with subprocess.Popen(
                ["sh", "-c", 'trap "" INT; exec "$0" "$@"', SCANNER, "--fix", "-r", self.dir],
                stdout=subprocess.PIPE, stderr=subprocess.PIPE) as scanner:
            first = scanner.stdout.readline()
            scanner.send_signal(signal.SIGINT)
            out = first + scanner.stdout.read()  # through the buffer the first line went to
            err = scanner.stderr.read()
        self.assertEqual((scanner.returncode, err), (0, b""))
        self.assertEqual(len(out.splitlines()), self.FILES)


class Names(unittest.TestCase):
    """Names that differ only by a character that draws as nothing, or as
    a blank, are listed so that they do not show alike."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="id3v23scan-names-")
        self.addCleanup(shutil.rmtree, self.dir)

    def test_six_names_that_look_alike_are_listed_apart(self):
        table = [
            ("song.mp3", "song.mp3"),
            ("song.mp3 ", "song.mp3\\x20"),
            ("song\u200b.mp3", "song\\xe2\\x80\\x8b.mp3"),
            ("song\u2060.mp3", "song\\xe2\\x81\\xa0.mp3"),
            ("\ufeffsong.mp3", "\\xef\\xbb\\xbfsong.mp3"),
            ("so\u00adng.mp3", "so\\xc2\\xadng.mp3"),
            ("song\u00a0.mp3", "song\\xc2\\xa0.mp3"),
            (" song.mp3", " song.mp3"),  # after the folder's separator: plain to see
        ]
        folder = os.path.join(self.dir, "music")
        for name, _ in table:
            write(os.path.join(folder, name), MISLABELLED)
        result = run([SCANNER, "-r", folder])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(sorted(result.stdout.decode().splitlines()),
                         sorted(f"mislabelled\t4\t2.3\t{folder}/{shown}" for _, shown in table))

    def test_every_format_character_and_every_other_space_is_escaped(self):
        """Against Python's own table of Unicode's categories."""
        hidden = [chr(c) for c in range(0x110000)
                  if unicodedata.category(chr(c)) in ("Cf", "Zs") and c != 0x20]
        folder = os.path.join(self.dir, "hidden")
        os.makedirs(folder)
        for character in hidden:
            write(os.path.join(folder, f"a{character}b"), b"")
        result = run([SCANNER, "-r", folder])
        shown = {line.split("\t")[3][len(folder) + 1:] for line in result.stdout.decode().splitlines()}
        self.assertEqual(shown, {"a" + "".join(f"\\x{byte:02x}" for byte in c.encode()) + "b"
                                 for c in hidden})

    def test_the_repair_tools_report_shows_a_trailing_blank(self):
        result = run([FIXER, os.path.join(self.dir, "missing.mp3 ")])
        self.assertEqual(result.returncode, 1)
        self.assertIn(f"ファイル {self.dir}/missing.mp3\\x20 は開けません.", result.stderr.decode())


@unittest.skipIf(shutil.which("strace") is None, "strace is not installed")
class EmptyFrames(unittest.TestCase):
    """A tag of nothing but empty frames: a read for each window's worth of
    bytes, not for each ten-byte frame header, in the look and in the
    re-read under the exclusive open alike."""

    def test_reads_grow_with_the_tags_bytes_not_its_frames(self):
        with tempfile.TemporaryDirectory() as scratch:
            size = 4 << 20
            body = b"TXXX\x00\x00\x00\x00\x00\x00" * (size // 10)
            windows = len(body) // (64 << 10) + 1
            # The header, then each 64 KiB window once; the two walks step alike.
            most = 1 + windows + 2
            for label, options, line in [(4, [], "either\t4\t2.3/2.4"),
                                         (5, ["--fix"], "repaired\t5->3\t2.3/2.4")]:
                with self.subTest(options):
                    path = write(os.path.join(scratch, "empty frames.mp3"),
                                 b"ID3" + bytes([label, 0, 0]) + synchsafe(len(body)) + body +
                                 scan_test.AUDIO)
                    result, calls = traced.trace([SCANNER, *options, path], "pread64,openat")
                    self.assertEqual(result.stdout.decode(), f"{line}\t{path}\n")
                    opens = [i for i, call in enumerate(calls)
                             if call.name == "openat" and path in call.arguments] + [len(calls)]
                    reads = [sum(1 for call in calls[begin:end] if call.name == "pread64")
                             for begin, end in zip(opens, opens[1:])]
                    # A look, and for the repair the same reads once more under its open.
                    self.assertEqual(len(reads), 1 + len(options))
                    self.assertLessEqual(max(reads), most, reads)


NEEDS = {
    "ClosedStreams": ("strace", lambda: shutil.which("strace") is not None),
    "Swaps": ("strace", lambda: shutil.which("strace") is not None),
    "EmptyFrames": ("strace", lambda: shutil.which("strace") is not None),
}

if __name__ == "__main__":
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    SCANNER, FIXER = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    groups = sys.argv[3:]
    unittest_groups.run(groups, NEEDS)

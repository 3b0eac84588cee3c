#!/usr/bin/python3
"""id3v23scan with many files in hand at once: the listing of a tree, and
what --fix leaves in it, are byte for byte the same whatever the number,
with unreadable files and folders, links, a FIFO and empty folders among
the rest; and the option itself.

Usage: jobs_test.py SCANNER GROUP...
Exit status 77: a test of a group skipped (see unittest_groups.py).
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import scan_test
import unittest_groups

SCANNER = None

# Run as nobody where the tests run as root, who reads every file.
NOBODY = 65534


def as_user():
    if os.geteuid() != 0:
        return []
    return ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"]


def make_tree(root):
    """A library of every case, over nested folders of different sizes."""
    cases = scan_test.cases()
    names = sorted(cases)
    for i in range(600):
        name = names[i % len(names)]
        depth = ["disc %d" % (i % 7), "side %d" % (i % 3)][: i % 3]
        folder = os.path.join(root, f"artist {i % 11}", *depth)
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, f"{i:04} {name}.mp3"), "wb") as out:
            out.write(cases[name][0])
    os.makedirs(os.path.join(root, "empty", "emptier"))
    locked_folder = os.path.join(root, "artist 3", "locked folder")
    os.makedirs(locked_folder)
    with open(os.path.join(locked_folder, "hidden.mp3"), "wb") as out:
        out.write(cases["v23_large_labelled_4"][0])
    locked_file = os.path.join(root, "artist 5", "locked.mp3")
    with open(locked_file, "wb") as out:
        out.write(cases["v23_large_labelled_4"][0])
    os.symlink("../artist 1", os.path.join(root, "artist 2", "link to a folder"))
    os.mkfifo(os.path.join(root, "artist 4", "fifo.mp3"))
    if os.geteuid() == 0:
        for folder, _, files in os.walk(root):
            os.chown(folder, NOBODY, NOBODY)
            for name in files:
                os.chown(os.path.join(folder, name), NOBODY, NOBODY, follow_symlinks=False)
    os.chmod(locked_folder, 0)
    os.chmod(locked_file, 0)


def tree_bytes(root):
    contents = {}
    for folder, _, files in os.walk(root):
        for name in files:
            path = os.path.join(folder, name)
            if os.path.isfile(path) and os.access(path, os.R_OK):
                with open(path, "rb") as back:
                    contents[path] = back.read()
    return contents


@unittest.skipIf(os.geteuid() == 0 and shutil.which("setpriv") is None,
                 "needs setpriv to drop root")
class Jobs(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="id3v23scan-jobs-")
        os.chmod(self.dir, 0o755)
        self.addCleanup(self.remove)
        self.original = os.path.join(self.dir, "original")
        make_tree(self.original)
        self.tree = os.path.join(self.dir, "tree")

    def remove(self):
        for folder, subfolders, _ in os.walk(self.dir):
            for name in subfolders:
                os.chmod(os.path.join(folder, name), 0o755)
        shutil.rmtree(self.dir)

    def fresh_tree(self):
        """The same tree each time, under the same name."""
        if os.path.exists(self.tree):
            subprocess.run(["chmod", "-R", "u+rwx", self.tree], check=True)
            shutil.rmtree(self.tree)
        subprocess.run(["cp", "-a", self.original, self.tree], check=True)

    def scanned(self, *options):
        self.fresh_tree()
        result = subprocess.run([*as_user(), SCANNER, *options, "-r", self.tree],
                                capture_output=True, timeout=120)
        os.chmod(self.tree, 0o755)
        return result.returncode, result.stdout, result.stderr, tree_bytes(self.tree)

    def test_the_same_listing_and_the_same_repairs_at_any_number_in_hand(self):
        for fix in ([], ["--fix"]):
            with self.subTest(fix=fix):
                one_by_one = self.scanned("-j1", *fix)
                self.assertEqual(one_by_one[0], 1)  # the locked file and folder
                self.assertIn(b"unreadable\t-\tPermission denied\t", one_by_one[1])
                self.assertEqual(len(one_by_one[1].splitlines()), 600 + 2)
                for jobs in (["-j2"], ["-j64"], ["--jobs=256"], []):
                    with self.subTest(jobs=jobs):
                        self.assertEqual(self.scanned(*jobs, *fix), one_by_one)

    def test_nul_separated_paths_are_the_same_too(self):
        self.assertEqual(self.scanned("-0", "-j64"), self.scanned("-0", "-j1"))


class Options(unittest.TestCase):
    TRY_HELP = "Try 'id3v23scan --help' for more information.\n"

    def test_the_number_of_jobs(self):
        with tempfile.TemporaryDirectory() as scratch:
            path = os.path.join(scratch, "song.mp3")
            with open(path, "wb") as out:
                out.write(scan_test.tag(4, "2.3", scan_test.LARGE))
            line = f"mislabelled\t4\t2.3\t{path}\n"
            table = [
                (["-j", "3", path], 0, line, ""),
                (["-j3", path], 0, line, ""),
                (["-rj3", path], 0, line, ""),
                (["--jobs=256", path], 0, line, ""),
                (["--jobs", "1", path], 0, line, ""),
                (["-j0", path], 2, "", "id3v23scan: invalid number of jobs '0': from 1 to 256\n"),
                (["-j", "257", path], 2, "",
                 "id3v23scan: invalid number of jobs '257': from 1 to 256\n"),
                (["--jobs=x", path], 2, "",
                 "id3v23scan: invalid number of jobs 'x': from 1 to 256\n"),
                (["-j"], 2, "", "id3v23scan: option requires an argument -- 'j'\n"),
                (["--jobs"], 2, "", "id3v23scan: option '--jobs' requires an argument\n"),
            ]
            for arguments, status, out, err in table:
                with self.subTest(arguments):
                    result = subprocess.run([SCANNER, *arguments], capture_output=True, timeout=60)
                    self.assertEqual((result.returncode, result.stdout.decode(),
                                      result.stderr.decode()),
                                     (status, out, err + (self.TRY_HELP if status == 2 else "")))


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    SCANNER = os.path.abspath(sys.argv[1])
    unittest_groups.run(sys.argv[2:])

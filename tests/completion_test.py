#!/usr/bin/python3
"""The bash completion of both programs: each script loads in a plain
bash, as bash-completion loads it, and completes what the program takes.

Usage: completion_test.py COMPLETIONS_DIR
Exit status 77: a test skipped (see unittest_groups.py).
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import unittest_groups

FOLDER = None


def completions(program, words, cwd):
    """What bash offers for the last of `words`, and whether it falls back
    on file names, after loading `program`'s script alone."""
    script = (f'source "{os.path.join(FOLDER, program)}" || exit 3\n'
              'COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))\n'
              f'"$(complete -p {program} | sed -E "s/.*-F ([^ ]+).*/\\1/")" {program}\n'
              '((${#COMPREPLY[@]})) && printf "%s\\n" "${COMPREPLY[@]}"\n'
              f'complete -p {program}\n')
    result = subprocess.run(["bash", "--norc", "--noprofile", "-c", script, "bash", *words],
                            capture_output=True, text=True, cwd=cwd, timeout=30)
    if result.returncode != 0:
        raise AssertionError(result.stderr)
    lines = result.stdout.splitlines()
    return lines[:-1], "-o default" in lines[-1]


@unittest.skipIf(shutil.which("bash") is None, "bash is not installed")
class Completion(unittest.TestCase):
    def test_the_scanners_options_and_paths(self):
        with tempfile.TemporaryDirectory() as scratch:
            table = [
                (["id3v23scan", "--f"], ["--fix"]),
                (["id3v23scan", "--fix", "--e"], ["--either-to-3"]),
                (["id3v23scan", "--s"], ["--summary"]),
                (["id3v23scan", "--re"], ["--recursive"]),
                (["id3v23scan", "Music", "--j"], ["--jobs="]),
                (["id3v23scan", "-j", ""], ["1", "2", "4", "8", "16", "32", "64"]),
                (["id3v23scan", "--jobs", "6"], ["64"]),
                (["id3v23scan", "--", "--f"], []),  # a path now: the shell's own file names
                (["id3v23scan", "Mu"], []),
            ]
            for words, offered in table:
                with self.subTest(words):
                    got, falls_back_on_files = completions("id3v23scan", words, scratch)
                    self.assertEqual(got, offered)
                    self.assertTrue(falls_back_on_files)

    def test_the_repair_tool_takes_a_file(self):
        with tempfile.TemporaryDirectory() as scratch:
            got, falls_back_on_files = completions("id3v23fix", ["id3v23fix", "so"], scratch)
            self.assertEqual((got, falls_back_on_files), ([], True))


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    FOLDER = os.path.abspath(sys.argv[1])
    unittest_groups.run(["Completion"])

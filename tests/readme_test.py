#!/usr/bin/python3
"""The README and docs/ against what they describe: the demo's output shown
in the README is what the demo prints, and every relative link points at a
file that is there, and at a heading that is there.

    readme_test.py SCANNER SOURCE_DIR GROUP...
"""

import errno
import glob
import os
import pty
import re
import subprocess
import sys
import tempfile
import unittest

import unittest_groups

SCANNER = SOURCE = None
DEMO_COMMAND = "cmake --preset release && cmake --build --preset release --target demo"


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def on_a_terminal(argv, env):
    """What a user sees of argv's run in a terminal: its standard output and
    error on one pseudo-terminal, as the demo target (USES_TERMINAL) gives
    them, each line as the terminal leaves it."""
    try:
        leader, follower = pty.openpty()
    except OSError as error:
        raise unittest.SkipTest(f"no pseudo-terminal to be had: {error}")
    with subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=follower, stderr=follower,
                          env=env) as process:
        os.close(follower)
        chunks = []
        while True:
            try:
                chunk = os.read(leader, 65536)
            except OSError as error:  # the last writer gone: Linux says EIO
                if error.errno != errno.EIO:
                    raise
                break
            if not chunk:
                break
            chunks.append(chunk)
        os.close(leader)
        status = process.wait()
    text = b"".join(chunks).decode("utf-8").replace("\r\n", "\n")
    # A live count is drawn over with a carriage return: a line shows what
    # follows its last one.
    return status, "\n".join(line.rsplit("\r", 1)[-1] for line in text.split("\n"))


def readme_demo_output():
    """The lines the README shows after its first command, in the console
    block that starts with that command, from the first listing on."""
    readme = read(os.path.join(SOURCE, "README.md"))
    block = re.search(r"^```console\n\$ " + re.escape(DEMO_COMMAND) + r"\n(.*?)^```$",
                      readme, re.M | re.S)
    if not block:
        return None
    shown = block.group(1)
    return shown[shown.index("$ id3v23scan"):]


def normalised(text):
    return "\n".join(line.rstrip() for line in text.strip("\n").split("\n"))


class Demo(unittest.TestCase):
    """The README's first command shows what samples/demo.sh prints."""

    maxDiff = None

    def test_the_readme_shows_the_demos_output(self):
        shown = readme_demo_output()
        self.assertIsNotNone(shown, "no console block in the README starts with the first command")
        readme = read(os.path.join(SOURCE, "README.md"))
        self.assertIn("```sh\n" + DEMO_COMMAND + "\n", readme, "the first command is not first")
        env = {name: value for name, value in os.environ.items()
               if not name.startswith(("LC_", "LANG"))}
        env["LC_ALL"] = "C.UTF-8"  # the README's texts are the English ones
        with tempfile.TemporaryDirectory() as scratch:
            status, printed = on_a_terminal(
                ["sh", os.path.join(SOURCE, "samples", "demo.sh"), SCANNER,
                 os.path.join(scratch, "demo")], env)
        self.assertEqual(status, 0, printed)
        self.assertEqual(normalised(shown), normalised(printed))


def heading_anchors(markdown):
    """The anchors GitHub gives a file's headings: lower case, punctuation
    dropped, blanks made hyphens, a repeated one numbered."""
    anchors, seen = set(), {}
    for heading in re.findall(r"^#+ (.*)$", without_code(markdown), re.M):
        anchor = re.sub(r"[^\w\- ]", "", heading.strip().lower()).replace(" ", "-")
        count = seen.get(anchor, 0)
        seen[anchor] = count + 1
        anchors.add(anchor if count == 0 else f"{anchor}-{count}")
    return anchors


def without_code(markdown):
    return re.sub(r"^```.*?^```$", "", markdown, flags=re.M | re.S)


class Links(unittest.TestCase):
    """Every relative link of the README and docs/*.md leads somewhere."""

    def test_every_relative_link_leads_to_a_file_and_heading_that_are_there(self):
        pages = [os.path.join(SOURCE, "README.md")] + sorted(
            glob.glob(os.path.join(SOURCE, "docs", "*.md")))
        broken, checked = [], 0
        for page in pages:
            for target in re.findall(r"\]\(([^)\s]+)\)", without_code(read(page))):
                if re.match(r"[a-z]+:", target):
                    continue
                checked += 1
                path, _, anchor = target.partition("#")
                linked = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
                where = f"{os.path.relpath(page, SOURCE)}: {target}"
                if not os.path.exists(linked):
                    broken.append(f"{where}: no such file")
                elif anchor and linked.endswith(".md") and anchor not in heading_anchors(read(linked)):
                    broken.append(f"{where}: no such heading")
        self.assertGreater(checked, 0, "no link found: the pattern no longer matches")
        self.assertEqual(broken, [])


if __name__ == "__main__":
    SCANNER, SOURCE = sys.argv[1], sys.argv[2]
    unittest_groups.run(sys.argv[3:])

#!/usr/bin/env python3
"""Photographs id3v23scan.exe's window after a folder was dropped on it and
its question answered, under Wine on a Japanese system, for the README.

    python3 docs/screenshot_scan_window.py build/windows docs/scan-window.png

WINDOWS_BUILD is the shipped (i686) build's folder, which holds
id3v23scan.exe and the tests' launcher, tests/launch.exe. Needs what the
Windows tests need (Wine, Xvfb, a Japanese font) and xwd (Debian's
x11-apps). Starts its own session in a scratch folder, makes a small music
folder on Wine's drive C:, and has the launcher start the program as
Explorer starts it for a dropped folder: in a console window of its own,
the folder its one argument. The launcher answers y; once the prompt to
close the window shows and the screen is still, the window is written as a
PNG. Standard library only.
"""

import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))
import scan_test  # noqa: E402  (the tests' tag maker)
from screenshot_report_box import settled, write_png  # noqa: E402

SESSION = os.path.join(HERE, "..", "tests", "wine", "session.sh")
LOADER = "/usr/lib/wine/wine"
JAPANESE = "ja_JP.UTF-8"
CLOSE_PROMPT = "何かキーを押すと"


def music(drive_c):
    """A small library: two files mislabelled, the rest not."""
    mislabelled = scan_test.tag(4, "2.3", scan_test.LARGE, padding=64) + scan_test.AUDIO
    files = {
        ("アルバム", "01 はじまり.mp3"): mislabelled,
        ("アルバム", "02 まんなか.mp3"): mislabelled,
        ("アルバム", "03 おわり.mp3"): scan_test.tag(4, "2.4", scan_test.LARGE) + scan_test.AUDIO,
        ("Live", "encore.mp3"): scan_test.tag(3, "2.3", scan_test.LARGE) + scan_test.AUDIO,
        ("Live", "folder.jpg"): b"\xff\xd8\xff\xe0 not a tag",
    }
    for (folder, name), data in files.items():
        os.makedirs(os.path.join(drive_c, "Music", folder), exist_ok=True)
        with open(os.path.join(drive_c, "Music", folder, name), "wb") as out:
            out.write(data)
    return "C:\\Music"


def windows_path(path):
    """The name Wine gives a path of this machine's: its drive Z: is the root."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def wine(environment, *argv):
    subprocess.run([LOADER, *argv], env=environment, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def main(build, picture):
    launcher = os.path.abspath(os.path.join(build, "tests", "launch.exe"))
    # A user of the picture's own, whose profile the session makes.
    user = dict(os.environ, USER="yamada", LOGNAME="yamada")
    with tempfile.TemporaryDirectory() as state:
        subprocess.run(["sh", SESSION, "start", state, LOADER], check=True, env=user)
        try:
            with open(os.path.join(state, "display")) as number:
                display = ":" + number.read().strip()
            prefix = os.path.join(state, "prefix")
            environment = dict(user, DISPLAY=display, WINEPREFIX=prefix, WINELOADER=LOADER,
                               WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=",
                               LC_ALL=JAPANESE)
            environment.pop("LANGUAGE", None)
            # A console of 80 columns, its lines wrapped at the window's
            # edge, in a Japanese monospaced font. Wine gives every
            # character a full-width cell on a Japanese system (Windows
            # gives a Latin letter half of one), so the font is small
            # enough for 80 such cells to fit the screen.
            for name, kind, value in [("FaceName", "REG_SZ", "IPAGothic"),
                                      ("FontSize", "REG_DWORD", "0x000c0000"),
                                      ("WindowSize", "REG_DWORD", "0x00190050"),
                                      ("ScreenBufferSize", "REG_DWORD", "0x012c0050")]:
                wine(environment, "reg", "add", "HKCU\\Console", "/v", name, "/t", kind, "/d",
                     value, "/f")
            folder = music(os.path.join(prefix, "drive_c"))
            # Where a user keeps the unpacked zip: its path heads the window.
            os.makedirs(os.path.join(prefix, "drive_c", "id3v23fix"))
            shutil.copy2(os.path.join(build, "id3v23scan.exe"),
                         os.path.join(prefix, "drive_c", "id3v23fix"))
            scanner = "C:\\id3v23fix\\id3v23scan.exe"
            line_file = os.path.join(state, "line.txt")
            with open(line_file, "w", encoding="utf-8") as out:
                out.write(f'"{scanner}" "{folder}"')
            launched = subprocess.Popen(
                [LOADER, launcher, "--own-console", "--window", "--answer", "[y/N]", "y",
                 windows_path(line_file)],
                env=environment, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            place = None
            for line in launched.stdout:
                key, _, value = line.decode().rstrip("\n").partition(": ")
                if key == "console-window":
                    place = [int(number) for number in value.split()]
                if key == "answered":
                    break
            if place is None:
                sys.exit("the launcher made no window")
            left, top, right, bottom = place
            rows = settled(display, 60)
            if rows is None:
                sys.exit("the window did not settle")
            width, height = len(rows[0]), len(rows)
            write_png(picture, rows, (max(left, 0), max(top, 0), min(right, width) - 1,
                                      min(bottom, height) - 1))
        finally:
            subprocess.run(["sh", SESSION, "stop", state, LOADER], check=True)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])

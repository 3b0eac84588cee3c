#!/usr/bin/python3
"""id3v23scan.exe under Wine: the scanner's own table of tags and verdicts,
the same one the Linux build answers to, and tags kept in containers;
--fix on a folder with names in no code page, a link into another folder,
containers, and a file another Windows process holds open; what a console,
a file and -0 get; and the program in a console window of its own, as
Explorer starts it (double-clicked, a folder dropped on it), in English and
in Japanese.

Usage: wine_scan_test.py LOADER SCANNER_EXE LAUNCHER_EXE STATE_DIR GROUP...

LOADER is the Wine loader for the build (wine or wine64), STATE_DIR the
session that tests/wine/session.sh started. Exit status 77: no session, or
a test of the group skipped (see unittest_groups.py).
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import container_test
import fix_test
import scan_test
import unittest_groups

LOADER = SCANNER = LAUNCHER = STATE = None


def windows_path(path):
    """The name Wine gives a path of this machine's: its drive Z: is the root."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


# Wine takes the user's language, for the UI and the system's messages,
# from the locale: the tests name theirs, English unless they ask.
ENGLISH, JAPANESE = "C.UTF-8", "ja_JP.UTF-8"


def wine_environment(language=ENGLISH):
    with open(os.path.join(STATE, "display")) as display:
        number = display.read().strip()
    environment = dict(os.environ, DISPLAY=":" + number, WINEPREFIX=os.path.join(STATE, "prefix"),
                       WINELOADER=LOADER, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=",
                       LC_ALL=language)
    environment.pop("LANGUAGE", None)
    return environment


def scan(*arguments, stdout=subprocess.PIPE, language=ENGLISH):
    """The scanner's run under Wine, its output a pipe (or `stdout`)."""
    return subprocess.run([LOADER, SCANNER, *arguments], stdout=stdout, stderr=subprocess.PIPE,
                          env=wine_environment(language), timeout=120)


# The launcher's escapes: \\ \r \n.
UNESCAPED = {"r": "\r", "n": "\n"}


def launch(command_line, *options, language=ENGLISH):
    """The launcher's run of `command_line` (UTF-8, taken whole by
    CreateProcessW): its `key: value` lines, as (key, value) pairs."""
    # Its output goes through files, and its run is over when it ends: the
    # desktop process Wine starts for the program's windows keeps the
    # standard error it was started with until it quits, which may be long
    # after.
    with tempfile.TemporaryDirectory() as scratch, \
            tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        line_file = os.path.join(scratch, "line.txt")
        with open(line_file, "w", encoding="utf-8") as line:
            line.write(command_line)
        done = subprocess.run([LOADER, LAUNCHER, *options, windows_path(line_file)],
                              stdout=out, stderr=err, env=wine_environment(language), timeout=120)
        out.seek(0)
        err.seek(0)
        output, complaints = out.read(), err.read()
    if done.returncode != 0:
        raise AssertionError(f"the launcher failed: {complaints.decode(errors='replace')}")
    told = []
    for line in output.decode().splitlines():
        key, _, value = line.partition(": ")
        told.append((key, re.sub(r"\\(.)", lambda escape: UNESCAPED.get(escape[1], escape[1]), value)))
    return told


def quoted(text):
    return f'"{text}"'


def listing_of(made, folder):
    """The lines --fix prints for `made` (fix_test.mixed_folder), with
    Windows paths."""
    lines = []
    for path, (_, line, _) in made.items():
        lines.append(line.replace(path, windows_path(path)))
    return "".join(lines)


class Session(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="id3v23scan-wine-")
        self.addCleanup(shutil.rmtree, self.dir)

    def write(self, name, data):
        return fix_test.write(self.dir, name, data)


class Verdicts(Session):
    """Every case of the Linux build's tables, through the .exe."""

    def test_every_case_of_the_shared_tables(self):
        expected = {}
        for name, (data, verdict, label, layout, _) in scan_test.cases().items():
            expected[name + ".mp3"] = (data, f"{verdict}\t{label}\t{layout}")
        if fix_test.mutagen is not None:
            for name, (_, label, body, verdict, layout, _) in fix_test.cases().items():
                expected[name + ".mp3"] = (fix_test.header(label, body) + scan_test.AUDIO,
                                           f"{verdict}\t{label}\t{layout}")
        if shutil.which("sox") is not None:
            for name, (data, found, _, _) in container_test.samples().items():
                expected[name] = (data, found)
        for name, (data, _) in expected.items():
            self.write(os.path.join("tags", name), data)

        result = scan("-r", windows_path(os.path.join(self.dir, "tags")))
        folder = windows_path(os.path.join(self.dir, "tags"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.decode().splitlines(),
                         [f"{line}\t{folder}\\{name}" for name, (_, line) in sorted(expected.items())])
        for name, (data, _) in expected.items():
            self.assertEqual(fix_test.read(os.path.join(self.dir, "tags", name)), data, name)


# A name in no ANSI code page: only the wide API walks, reads and repairs it.
NO_CODE_PAGE = "🎵 노래.mp3"


class Fix(Session):
    def make(self):
        made = fix_test.mixed_folder(self.dir)
        data = scan_test.tag(4, "2.3", scan_test.LARGE)
        song = self.write(os.path.join("c", NO_CODE_PAGE), data)
        made[song] = (data, f"repaired\t4->3\t2.3\t{song}\n", data[:3] + b"\x03" + data[4:])
        # A link into a folder elsewhere, which Wine shows as a junction: never gone into.
        elsewhere = fix_test.write(tempfile.mkdtemp(prefix="id3v23scan-elsewhere-"), "far.mp3", data)
        self.addCleanup(shutil.rmtree, os.path.dirname(elsewhere))
        os.symlink(os.path.dirname(elsewhere), os.path.join(self.dir, "b", "link to elsewhere"))
        if shutil.which("sox") is not None:
            # Tags kept in containers: relabelled at their own offsets, or left.
            for name, (before, _, fixed, after) in container_test.samples().items():
                path = self.write(os.path.join("d", name), before)
                made[path] = (before, f"{fixed}\t{path}\n", after)
        return dict(sorted(made.items())), elsewhere, data

    def test_repairs_both_ways_names_in_no_code_page_and_goes_into_no_link(self):
        # One after another, and eight in hand on Windows' own threads: the
        # same listing, in the same order, and the same repairs.
        for jobs in ("-j1", "-j8"):
            with self.subTest(jobs):
                made, elsewhere, data = self.make()
                result = scan(jobs, "--fix", "-r", windows_path(self.dir))
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout.decode(), listing_of(made, self.dir))
                for path, (_, _, after) in made.items():
                    self.assertEqual(fix_test.read(path), after, path)
                self.assertEqual(fix_test.read(elsewhere), data)
                os.remove(os.path.join(self.dir, "b", "link to elsewhere"))

    def test_a_file_another_windows_process_holds_open_is_refused_and_the_rest_repaired(self):
        made, _, _ = self.make()
        held = os.path.join(self.dir, "a", "v23 stamped 4.mp3")
        capture = tempfile.mkdtemp(prefix="id3v23scan-capture-")
        self.addCleanup(shutil.rmtree, capture)
        told = dict(launch(f"{quoted(windows_path(SCANNER))} --fix -r {quoted(windows_path(self.dir))}",
                           "--hold", "r", windows_path(held), "--capture", windows_path(capture)))
        self.assertEqual(told.get("exit"), "1")
        out = fix_test.read(os.path.join(capture, "out")).decode()
        refused = next(line for line in out.splitlines() if line.endswith(windows_path(held)))
        self.assertTrue(refused.startswith("unrepaired\t4\t"), refused)
        self.assertEqual(out.replace(refused + "\n", ""),
                         listing_of({p: v for p, v in made.items() if p != held}, self.dir))
        for path, (before, _, after) in made.items():
            self.assertEqual(fix_test.read(path), before if path == held else after, path)


    def test_a_write_that_fails_is_listed_unrepaired_and_the_file_left_whole(self):
        """A limit on file sizes at the label's offset: Wine's write fails
        (with EFBIG, which Wine tells as a general failure). SIGXFSZ, which
        Windows does not have, is ignored, as Wine would let it end the run."""
        if shutil.which("prlimit") is None:
            self.skipTest("prlimit (util-linux) is not installed")
        data = scan_test.tag(4, "2.3", scan_test.LARGE)
        path = self.write("song.mp3", data)
        result = subprocess.run(["prlimit", "--fsize=3", "--", "env", "--ignore-signal=XFSZ",
                                 LOADER, SCANNER, "--fix", windows_path(path)],
                                capture_output=True, env=wine_environment(), timeout=120)
        self.assertEqual((result.returncode, result.stdout.decode()),
                         (1, f"unrepaired\t4\tGeneral failure.\t{windows_path(path)}\n"),
                         result.stderr)
        self.assertEqual(fix_test.read(path), data)


class Output(Session):
    """A console gets the listing as UTF-16 through its own call, whatever
    its code page; a file or a pipe gets UTF-8; -0 gives exact names."""

    def make(self):
        data = scan_test.tag(4, "2.3", scan_test.LARGE)
        for name in ("曲.mp3", NO_CODE_PAGE):
            self.write(os.path.join("music", name), data)
        return windows_path(os.path.join(self.dir, "music"))

    def expected(self, folder):
        return "".join(f"mislabelled\t4\t2.3\t{folder}\\{name}\n"
                       for name in sorted(["曲.mp3", NO_CODE_PAGE]))

    def test_a_console_shows_every_name(self):
        folder = self.make()
        told = launch(f"{quoted(windows_path(SCANNER))} -r {quoted(folder)}", "--console")
        self.assertIn(("exit", "0"), told)
        shown = [value for key, value in told if key == "console-line"]
        # Tabs are the console's to show: as blanks. Standard error is the
        # console too, where the counts close the run.
        expected = self.expected(folder).splitlines() + ["id3v23scan: 2 files: 2 mislabelled"]
        self.assertEqual([" ".join(line.split()) for line in shown],
                         [" ".join(line.split()) for line in expected])

    def test_a_file_gets_utf8_byte_for_byte(self):
        folder = self.make()
        listing = os.path.join(self.dir, "listing.txt")
        with open(listing, "wb") as out:
            result = scan("-r", folder, stdout=out)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(fix_test.read(listing), self.expected(folder).encode("utf-8"))

    def test_a_folder_without_r_and_options_after_the_paths(self):
        folder = self.make()
        for arguments in ([folder], [folder, "-r"], [folder, "--summary"]):
            with self.subTest(arguments):
                result = scan(*arguments)
                self.assertEqual((result.returncode, result.stdout.decode()),
                                 (0, self.expected(folder)), result.stderr)
        self.assertEqual(scan(folder, "--summary").stderr.decode(),
                         "id3v23scan: 2 files: 2 mislabelled\n")

    def test_nul_separated_names_are_exact(self):
        folder = self.make()
        result = scan("-0", "-r", folder)
        self.assertEqual(result.stdout.split(b"\0")[:-1],
                         [f"{folder}\\{name}".encode("utf-8")
                          for name in sorted(["曲.mp3", NO_CODE_PAGE])])


def plain_listing_of(made, folder):
    """The lines a scan without --fix prints for `made`: a repaired file is
    mislabelled, with the label it had."""
    return re.sub(r"^repaired\t(\d+)->\d+\t", "mislabelled\t\\1\t", listing_of(made, folder),
                  flags=re.MULTILINE)


def unix_path(windows):
    """The file of this machine that a path on Wine's drive C: is."""
    drive, _, rest = windows.partition(":\\")
    assert drive.upper() == "C", windows
    return os.path.join(STATE, "prefix", "drive_c", *rest.split("\\"))


class Window(Session):
    """The program in a console window of its own, as Explorer starts it
    when it is double-clicked or has a folder dropped on it: it asks before
    it writes, saves its listing where the user finds it, and waits for a
    key; and the same program from a console that stays, or with its output
    redirected, as from a command prompt: nothing asked."""

    QUESTION = "[y/N]"
    PRESS_KEY = "Press any key to close this window."
    SAVED_IN = "The whole listing is saved in %s"

    def converse(self, arguments, *steps, language=ENGLISH, options=()):
        """The program started in a console of its own with `arguments`
        (Windows paths, as Explorer passes them), and the launcher's steps:
        ("answer", TEXT, LINE) or ("press", TEXT). Returns what the
        launcher told, as {key: [values]}."""
        launcher_options = list(options)
        for step in steps:
            launcher_options += ["--" + step[0], *step[1:]]
        line = " ".join(quoted(part) for part in [windows_path(SCANNER), *arguments])
        told = {}
        for key, value in launch(line, "--own-console", *launcher_options, language=language):
            told.setdefault(key, []).append(value)
        return told

    def saved_log(self, screen, saved_in):
        """The log whose path the screen's line `saved_in` (a text with %s)
        gives, read and then removed: its text, once its UTF-8 mark and CR
        LF line ends are checked."""
        pattern = re.escape(saved_in).replace("%s", "(.+)")
        found = [re.fullmatch(pattern, line) for line in screen]
        paths = [match.group(1) for match in found if match]
        self.assertEqual(len(paths), 1, screen)
        log = unix_path(paths[0])
        data = fix_test.read(log)
        os.remove(log)
        self.assertTrue(data.startswith(b"\xef\xbb\xbf"), data[:16])
        text = data[3:].decode("utf-8")
        self.assertNotIn("\n", text.replace("\r\n", ""), "a line end other than CR LF")
        return text.replace("\r\n", "\n")

    def assert_left_and_logged(self, told, made):
        """Every file of `made` as it was, and the log the listing a scan
        without --fix gives."""
        for path, (before, _, _) in made.items():
            self.assertEqual(fix_test.read(path), before, path)
        self.assertEqual(self.saved_log(told["console-line"], self.SAVED_IN),
                         plain_listing_of(made, self.dir))

    def assert_repaired_and_logged(self, told, made, saved_in=SAVED_IN):
        """Every file of `made` as --fix leaves it, and the log the whole
        listing as --fix gives it: every file, each as it is now."""
        for path, (_, _, after) in made.items():
            self.assertEqual(fix_test.read(path), after, path)
        self.assertEqual(self.saved_log(told["console-line"], saved_in), listing_of(made, self.dir))

    def assert_waited(self, told, prompt):
        """The window stayed, its prompt shown, until a key was pressed."""
        self.assertEqual(told.get("pressed"), [prompt], told)
        self.assertEqual(told["console-line"][-1], prompt)

    def test_a_dropped_folder_answered_no_writes_nothing(self):
        made = fix_test.mixed_folder(self.dir)
        told = self.converse([windows_path(self.dir)], ("answer", self.QUESTION, "n"),
                             ("press", self.PRESS_KEY))
        self.assertEqual(told.get("exit"), ["0"])
        self.assertEqual(told.get("answered"), ["n"])
        self.assert_waited(told, self.PRESS_KEY)
        screen = [" ".join(line.split()) for line in told["console-line"]]
        mislabelled = [" ".join(line.split()) for line in
                       plain_listing_of(made, self.dir).splitlines() if line.startswith("mislabelled")]
        self.assertEqual(screen[:len(mislabelled)], mislabelled)
        self.assertEqual(screen[len(mislabelled):len(mislabelled) + 5], [
            "id3v23scan: 8 files: 3 mislabelled, 2 ok, 1 either, 1 unclear, 1 no-tag",
            "A repair relabels each file's tag with the version it is laid out as,",
            "and changes nothing else.",
            "Repair these 3 files? [y/N] n",
            "Nothing was written.",
        ])
        self.assert_left_and_logged(told, made)

    def test_a_dropped_folder_answered_yes_repairs_exactly_the_mislabelled_files(self):
        made = fix_test.mixed_folder(self.dir)
        told = self.converse([windows_path(self.dir)], ("answer", self.QUESTION, "y"),
                             ("press", self.PRESS_KEY))
        self.assertEqual(told.get("exit"), ["0"])
        self.assert_waited(told, self.PRESS_KEY)
        screen = [" ".join(line.split()) for line in told["console-line"]]
        question = screen.index("Repair these 3 files? [y/N] y")
        repaired = [" ".join(line.split()) for line in listing_of(made, self.dir).splitlines()
                    if line.startswith("repaired")]
        self.assertEqual(screen[question + 1:question + 5], repaired + ["3 files repaired."])
        self.assert_repaired_and_logged(told, made)

    def test_keys_pressed_before_the_question_do_not_answer_it(self):
        # A y and Enter typed while the program looked wait in the console's
        # input; the question drops them, and only what is typed after it
        # answers.
        made = fix_test.mixed_folder(self.dir)
        told = self.converse([windows_path(self.dir)], ("answer", self.QUESTION, "n"),
                             ("press", self.PRESS_KEY), options=["--type-ahead", "y"])
        self.assertEqual(told.get("exit"), ["0"])
        self.assert_waited(told, self.PRESS_KEY)
        self.assertIn("Repair these 3 files? [y/N] n", told["console-line"])
        self.assert_left_and_logged(told, made)

    def test_a_file_another_program_holds_is_told_with_its_reason_and_the_rest_repaired(self):
        made = fix_test.mixed_folder(self.dir)
        held = os.path.join(self.dir, "a", "v23 stamped 4.mp3")
        told = self.converse([windows_path(self.dir)], ("answer", self.QUESTION, "y"),
                             ("press", self.PRESS_KEY), options=["--hold", "r", windows_path(held)])
        self.assertEqual(told.get("exit"), ["1"])
        self.assert_waited(told, self.PRESS_KEY)
        screen = told["console-line"]
        self.assertIn("2 files repaired.", screen)
        self.assertIn("1 file could not be repaired, for the reason on its line.", screen)
        for path, (before, _, after) in made.items():
            self.assertEqual(fix_test.read(path), before if path == held else after, path)
        # Tabs are the console's to show; the log has the fields as they are.
        log = self.saved_log(screen, self.SAVED_IN).splitlines()
        refused = [line for line in log if line.startswith("unrepaired")]
        self.assertEqual(len(refused), 1, log)
        verdict, label, reason, path = refused[0].split("\t")
        self.assertEqual((verdict, label, path), ("unrepaired", "4", windows_path(held)))
        self.assertNotEqual(reason, "")
        self.assertIn(" ".join(refused[0].split()), [" ".join(line.split()) for line in screen])

    def test_double_clicked_it_asks_for_the_folder_with_the_systems_picker(self):
        made = fix_test.mixed_folder(self.dir)
        told = self.converse([], ("answer", self.QUESTION, "n"), ("press", self.PRESS_KEY),
                             options=["--pick-folder", windows_path(self.dir)])
        self.assertEqual(told.get("dialog-title"), ["Choose the folder to check"])
        self.assertEqual(told.get("exit"), ["0"])
        self.assertIn("Repair these 3 files? [y/N] n", told["console-line"])
        self.assert_left_and_logged(told, made)

    def test_double_clicked_and_the_picker_cancelled_it_does_nothing(self):
        told = self.converse([], ("press", self.PRESS_KEY), options=["--cancel-folder"])
        self.assertEqual(told.get("dialog-title"), ["Choose the folder to check"])
        self.assertEqual(told.get("exit"), ["0"])
        self.assertEqual(told["console-line"],
                         ["No folder was chosen: nothing was done.", self.PRESS_KEY])

    def test_a_shortcut_s_bad_option_is_told_and_waits_to_be_read(self):
        told = self.converse(["--fixes", windows_path(self.dir)], ("press", self.PRESS_KEY))
        self.assertEqual(told.get("exit"), ["2"])
        self.assertEqual(told["console-line"], [
            "id3v23scan: unrecognized option '--fixes'",
            "Try 'id3v23scan --help' for more information.",
            self.PRESS_KEY])

    def test_in_japanese_on_a_japanese_system_the_listing_s_words_as_they_are(self):
        made = fix_test.mixed_folder(self.dir)
        press_key = "何かキーを押すと、このウィンドウを閉じます。"
        told = self.converse([], ("answer", "[y/N]", "ｙ"), ("press", press_key),
                             language=JAPANESE, options=["--pick-folder", windows_path(self.dir)])
        self.assertEqual(told.get("dialog-title"), ["調べるフォルダーを選んでください"])
        self.assertEqual(told.get("exit"), ["0"])
        self.assert_waited(told, press_key)
        screen = [" ".join(line.split()) for line in told["console-line"]]
        for line in ["id3v23scan: ファイル 8 個: 3 mislabelled, 2 ok, 1 either, 1 unclear, 1 no-tag",
                     "修復では、各ファイルのタグに記されたバージョンを、",
                     "この 3 個のファイルを修復しますか? [y/N] ｙ",
                     "3 個のファイルを修復しました。"]:
            self.assertIn(line, screen)
        self.assert_repaired_and_logged(told, made, saved_in="一覧全体を %s に保存しました。")

    def test_from_a_console_that_stays_or_redirected_nothing_is_asked(self):
        # As from a command prompt: the console is shared, and the run is a
        # plain scan that ends at once; so is one whose output is a file.
        made = fix_test.mixed_folder(self.dir)
        line = f"{quoted(windows_path(SCANNER))} -r {quoted(windows_path(self.dir))}"
        told = launch(line, "--console")
        self.assertIn(("exit", "0"), told)
        shown = [" ".join(value.split()) for key, value in told if key == "console-line"]
        expected = plain_listing_of(made, self.dir).splitlines() + [
            "id3v23scan: 8 files: 3 mislabelled, 2 ok, 1 either, 1 unclear, 1 no-tag"]
        self.assertEqual(shown, [" ".join(line.split()) for line in expected])
        capture = tempfile.mkdtemp(prefix="id3v23scan-capture-")
        self.addCleanup(shutil.rmtree, capture)
        told = launch(line, "--own-console", "--capture", windows_path(capture))
        self.assertIn(("exit", "0"), told)
        self.assertEqual(fix_test.read(os.path.join(capture, "out")).decode(),
                         plain_listing_of(made, self.dir))
        self.assertEqual([value for key, value in told if key == "console-line"], [])
        for path, (before, _, _) in made.items():
            self.assertEqual(fix_test.read(path), before, path)


class Languages(Session):
    """The help, a usage error and the system's reasons in the user's UI
    language, from the program's own string tables; /? as Windows programs
    take it."""

    def test_help_by_slash_question_mark_in_english_and_japanese(self):
        english = scan("/?")
        self.assertEqual(english.returncode, 0, english.stderr)
        self.assertEqual(english.stdout, scan("--help").stdout)
        self.assertTrue(english.stdout.startswith(b"Usage: id3v23scan [OPTION]... PATH...\n"))
        japanese = scan("/?", language=JAPANESE)
        self.assertEqual(japanese.returncode, 0, japanese.stderr)
        self.assertTrue(japanese.stdout.decode().startswith(
            "使い方: id3v23scan [オプション]... パス...\n"), japanese.stdout)

    def test_usage_errors_and_reasons_in_japanese(self):
        result = scan("-x", language=JAPANESE)
        self.assertEqual(result.returncode, 2)
        self.assertEqual(result.stderr.decode(), "id3v23scan: 無効なオプションです -- 'x'\n"
                                                 "詳しくは 'id3v23scan --help' を実行してください。\n")
        missing = windows_path(os.path.join(self.dir, "missing.mp3"))
        english = scan(missing).stdout.decode()
        japanese = scan(missing, language=JAPANESE).stdout.decode()
        self.assertEqual(english, f"unreadable\t-\tFile not found.\t{missing}\n")
        verdict, label, reason, path = japanese.rstrip("\n").split("\t")
        self.assertEqual((verdict, label, path), ("unreadable", "-", missing))
        self.assertRegex(reason, "[\u3040-\u30ff]", "the system's reason, in Japanese")


if __name__ == "__main__":
    if len(sys.argv) < 6:
        sys.exit(__doc__)
    LOADER, SCANNER, LAUNCHER, STATE = sys.argv[1:5]
    groups = sys.argv[5:]
    if not os.path.isfile(os.path.join(STATE, "display")):
        unittest_groups.skip_group("no Wine session: the StartSession test tells why")
    if not os.path.isfile(SCANNER):
        unittest_groups.skip_group("no Windows build: mingw-w64 is not installed")
    unittest_groups.run(groups)

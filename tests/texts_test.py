#!/usr/bin/python3
"""The scanner's texts in the user's language: its help, usage errors,
counts and the system's reasons in Japanese under a Japanese locale and in
English otherwise, from gettext's catalog found beside the executable; the
catalog po/ja.po against the texts the code has; and the Windows string
tables that cmake/StringTables.cmake makes from it, against what gettext's
own tools read from the same catalog.

Usage: texts_test.py SCANNER SOURCE_DIR GROUP...

Exit status 77 (skipped), with the reason, where the machine lacks what a
group needs (the ja_JP.UTF-8 locale, gettext's tools).
"""

import gettext
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

SCANNER = SOURCE = None
JAPANESE, ENGLISH = "ja_JP.UTF-8", "C.UTF-8"
CMAKE = os.environ.get("ID3V23FIX_CMAKE", "cmake")
# The keywords the code wraps its texts in (rtl/messages.h).
KEYWORDS = ["--keyword=Tr", "--keyword=TrN:1,2"]


def run(argv, **kwargs):
    return subprocess.run(argv, capture_output=True, timeout=60, **kwargs)


def environment(**variables):
    """This environment with no locale of its own, and `variables` set."""
    cleared = {name: value for name, value in os.environ.items()
               if not name.startswith("LC_") and name not in ("LANG", "LANGUAGE")}
    return dict(cleared, **variables)


def scan(*arguments, scanner=None, **variables):
    return run([scanner or SCANNER, *arguments], env=environment(**variables))


def catalog_beside(scanner):
    """The Japanese catalog where the scanner looks for it."""
    folder = os.path.dirname(os.path.dirname(os.path.realpath(scanner)))
    return os.path.join(folder, "share", "locale", "ja", "LC_MESSAGES", "id3v23scan.mo")


class Languages(unittest.TestCase):
    """What the scanner says, in the language the locale names."""

    @classmethod
    def setUpClass(cls):
        locales = run(["locale", "-a"]).stdout.decode().lower().replace("-", "")
        if "ja_jp.utf8" not in locales.split():
            raise unittest.SkipTest("no ja_JP.UTF-8 locale: run tests/install-deps.sh")
        if not os.path.isfile(catalog_beside(SCANNER)):
            raise unittest.SkipTest("no catalog was built: msgfmt is missing")

    def test_help_usage_error_and_counts_in_japanese_and_english(self):
        help_ja = scan("--help", LANG=JAPANESE)
        self.assertEqual(help_ja.returncode, 0)
        self.assertTrue(help_ja.stdout.decode().startswith(
            "使い方: id3v23scan [オプション]... パス...\n"), help_ja.stdout)
        self.assertIn("  -h, --help        この使い方を表示して終了する\n", help_ja.stdout.decode())
        help_en = scan("--help", LANG=ENGLISH)
        self.assertTrue(help_en.stdout.decode().startswith("Usage: id3v23scan [OPTION]... PATH...\n"))

        for language, said in [
            (JAPANESE, "id3v23scan: パスが指定されていません\n"
                       "詳しくは 'id3v23scan --help' を実行してください。\n"),
            (ENGLISH, "id3v23scan: missing path\nTry 'id3v23scan --help' for more information.\n"),
        ]:
            with self.subTest(language):
                result = scan(LANG=language)
                self.assertEqual((result.returncode, result.stderr.decode()), (2, said))

    def test_the_systems_reason_in_japanese_the_listings_words_as_they_are(self):
        with tempfile.TemporaryDirectory() as scratch:
            missing = os.path.join(scratch, "missing.mp3")
            result = scan(missing, LANG=JAPANESE)
            self.assertEqual(result.stdout.decode(),
                             f"unreadable\t-\tそのようなファイルやディレクトリはありません\t{missing}\n")
            result = scan(missing, LANG=ENGLISH)
            self.assertEqual(result.stdout.decode(),
                             f"unreadable\t-\tNo such file or directory\t{missing}\n")

    def test_the_scanners_own_reasons_in_japanese(self):
        # No system has words for these; the scanner gives its own, in the
        # user's language as the system's.
        with tempfile.TemporaryDirectory() as scratch:
            # One by one: os.makedirs and shutil.rmtree recurse once a
            # level, past Python's limit.
            levels = [scratch]
            for _ in range(1001):
                levels.append(os.path.join(levels[-1], "d"))
                os.mkdir(levels[-1])
            try:
                for language, reason in [
                        (JAPANESE, "フォルダーの入れ子が深すぎます (1000 階層を超えています)"),
                        (ENGLISH, "Nested too deep: over 1000 folders")]:
                    with self.subTest(language):
                        result = scan(scratch, LANG=language)
                        self.assertEqual((result.returncode, result.stdout.decode()),
                                         (1, f"unreadable\t-\t{reason}\t{levels[1000]}\n"))
            finally:
                for level in reversed(levels[1:]):
                    os.rmdir(level)

    def test_lc_all_and_lc_messages_come_before_lang(self):
        for variables, japanese in [
            ({"LANG": JAPANESE, "LC_ALL": ENGLISH}, False),
            ({"LANG": ENGLISH, "LC_ALL": JAPANESE}, True),
            ({"LANG": ENGLISH, "LC_MESSAGES": JAPANESE}, True),
            ({"LANG": JAPANESE, "LC_MESSAGES": ENGLISH}, False),
            ({"LANG": "xx_XX.UTF-8"}, False),  # no such locale: as written
        ]:
            with self.subTest(**variables):
                said = scan("-x", **variables).stderr.decode()
                self.assertEqual(said.startswith("id3v23scan: 無効なオプションです -- 'x'\n"), japanese,
                                 said)

    def test_the_catalog_is_found_relative_to_the_executable(self):
        # As a prefix lays it out: bin/ and share/locale/ side by side. A
        # catalog anywhere else, beside the program itself among them, is
        # not looked at.
        with tempfile.TemporaryDirectory() as prefix:
            scanner = os.path.join(prefix, "bin", "id3v23scan")
            os.makedirs(os.path.dirname(scanner))
            shutil.copy2(os.path.realpath(SCANNER), scanner)
            planted = os.path.join(prefix, "bin", "ja", "LC_MESSAGES", "id3v23scan.mo")
            os.makedirs(os.path.dirname(planted))
            shutil.copy2(catalog_beside(SCANNER), planted)
            self.assertEqual(scan("-x", scanner=scanner, LANG=JAPANESE).stderr.decode().split("\n")[0],
                             "id3v23scan: invalid option -- 'x'")
            os.makedirs(os.path.dirname(catalog_beside(scanner)))
            shutil.copy2(catalog_beside(SCANNER), catalog_beside(scanner))
            self.assertEqual(scan("-x", scanner=scanner, LANG=JAPANESE).stderr.decode().split("\n")[0],
                             "id3v23scan: 無効なオプションです -- 'x'")


def needs(*tools):
    for tool in tools:
        if shutil.which(tool) is None:
            raise unittest.SkipTest(f"no {tool}: install gettext (tests/install-deps.sh)")


class Catalog(unittest.TestCase):
    """po/ja.po translates every text the code wraps, and only those."""

    def test_every_text_of_the_code_and_no_other_is_translated(self):
        needs("xgettext", "msgmerge", "msgattrib", "msgfmt")
        with tempfile.TemporaryDirectory() as scratch:
            template = os.path.join(scratch, "id3v23scan.pot")
            sources = sorted(os.path.join(SOURCE, "src", "scan", name)
                             for name in os.listdir(os.path.join(SOURCE, "src", "scan"))
                             if name.endswith(".cpp"))
            made = run(["xgettext", "--language=C++", "--from-code=UTF-8", "--keyword=", *KEYWORDS,
                        "--no-location", "-o", template, *sources])
            self.assertEqual(made.returncode, 0, made.stderr)
            catalog = os.path.join(SOURCE, "po", "ja.po")
            merged = os.path.join(scratch, "merged.po")
            result = run(["msgmerge", "--quiet", "--no-fuzzy-matching", "-o", merged, catalog,
                          template])
            self.assertEqual(result.returncode, 0, result.stderr)
            for what, option in [("untranslated", "--untranslated"), ("fuzzy", "--only-fuzzy"),
                                 ("no longer in the code", "--only-obsolete")]:
                with self.subTest(what):
                    found = run(["msgattrib", option, "--no-wrap", merged]).stdout.decode()
                    self.assertEqual(re.findall(r'^(?:#~ )?msgid "(.+)"$', found, re.MULTILINE), [],
                                     what)
            checked = run(["msgfmt", "--check", "-o", os.devnull, catalog])
            self.assertEqual(checked.returncode, 0, checked.stderr)


# Entries as a translator's tools leave them, each with what a reader of
# the catalog must make of it.
AWKWARD_CATALOG = r'''# Comments, flags and a reference before an entry.
msgid ""
msgstr ""
"Content-Type: text/plain; charset=UTF-8\n"
"Plural-Forms: nplurals=1; plural=0;\n"

#. a translator's comment
#: src/scan/somewhere.cpp:12
msgid "plain"
msgstr "素朴"

msgid ""
"continued "
"over lines; with [brackets] and a ; semicolon\n"
msgstr ""
"続き "
"[括弧]; と\n"

msgid "escapes \"quoted\" \\ back\tslash\\n not a line end"
msgstr "エスケープ \"引用\" \\ 逆\tスラッシュ\\n"

msgid "ends in a backslash \\"
msgstr "逆スラッシュで終わる \\"

#, fuzzy
msgid "fuzzy, so given as written"
msgstr "あいまい"

msgid "untranslated, so given as written"
msgstr ""

#, c-format
msgid "%s thing"
msgid_plural "%s things"
msgstr[0] "%s 個"

msgid "one-line msgstr"
msgstr "一行"

#~ msgid "obsolete"
#~ msgstr "廃止"
'''


def rc_tables(rc):
    """{language: {id: text}} of a resource script's string tables."""
    tables, language = {}, None
    for line in rc.splitlines():
        if line.startswith("LANGUAGE "):
            language = line[len("LANGUAGE "):]
            tables[language] = {}
        found = re.fullmatch(r'  (\d+), "(.*)"', line)
        if found:
            text = re.sub(r'\\(.)|""', lambda escape: {"n": "\n", "t": "\t"}.get(
                escape[1], escape[1]) if escape[1] else '"', found[2])
            tables[language][int(found[1])] = text
    return tables


def numbered_texts(include):
    """[(english, id, has_plural)] of the C++ table of numbers."""
    found = []
    for line in include.splitlines():
        entry = re.fullmatch(r'\{"(.*)", (\d+), (true|false)\},', line)
        if entry:
            english = re.sub(r"\\(.)", lambda escape: {"n": "\n", "t": "\t"}.get(
                escape[1], escape[1]), entry[1])
            found.append((english, int(entry[2]), entry[3] == "true"))
    return found


class StringTables(unittest.TestCase):
    """The Windows build's string tables say what gettext says the catalog
    says, for po/ja.po and for a catalog of awkward entries."""

    ENGLISH_BLOCK, JAPANESE_BLOCK = "0x09, 0x01", "0x11, 0x01"

    def check(self, catalog_text):
        needs("msgfmt")
        with tempfile.TemporaryDirectory() as scratch:
            folder = os.path.join(scratch, "po")
            os.mkdir(folder)
            with open(os.path.join(folder, "ja.po"), "w", encoding="utf-8") as out:
                out.write(catalog_text)
            rc, include = os.path.join(scratch, "texts.rc"), os.path.join(scratch, "numbers.inc")
            made = run([CMAKE, f"-DPO_DIR={folder}", f"-DRC_FILE={rc}", f"-DNUMBERS_FILE={include}",
                        "-P", os.path.join(SOURCE, "cmake", "StringTables.cmake")])
            self.assertEqual(made.returncode, 0, made.stderr)
            mo = os.path.join(scratch, "ja.mo")
            compiled = run(["msgfmt", "-o", mo, os.path.join(folder, "ja.po")])
            self.assertEqual(compiled.returncode, 0, compiled.stderr)
            with open(mo, "rb") as read:
                translations = gettext.GNUTranslations(read)
            with open(rc, encoding="utf-8") as read:
                script = read.read()
            with open(include, encoding="utf-8") as read:
                numbers = numbered_texts(read.read())
        self.assertIn("#pragma code_page(65001)", script)
        tables = rc_tables(script)
        self.assertEqual(list(tables), [self.ENGLISH_BLOCK, self.JAPANESE_BLOCK])
        english, japanese = tables[self.ENGLISH_BLOCK], tables[self.JAPANESE_BLOCK]
        for text, number, has_plural in numbers:
            with self.subTest(text):
                if has_plural:
                    plural = english[number + 1]
                    self.assertEqual(english[number], text)
                    for count in (1, 2):
                        self.assertEqual(japanese[number + count - 1],
                                         translations.ngettext(text, plural, count))
                else:
                    self.assertEqual((english[number], japanese[number]),
                                     (text, translations.gettext(text)))
        ids = [number for _, number, _ in numbers]
        self.assertEqual(len(set(ids)), len(ids))
        self.assertEqual(set(english), set(japanese))
        return {text for text, _, _ in numbers}, japanese

    def test_the_catalog_of_the_code(self):
        with open(os.path.join(SOURCE, "po", "ja.po"), encoding="utf-8") as read:
            texts, _ = self.check(read.read())
        self.assertIn("missing path", texts)

    def test_continued_lines_escapes_flags_and_obsolete_entries(self):
        texts, japanese = self.check(AWKWARD_CATALOG)
        self.assertEqual(texts, {
            "plain", "continued over lines; with [brackets] and a ; semicolon\n",
            'escapes "quoted" \\ back\tslash\\n not a line end', "ends in a backslash \\",
            "fuzzy, so given as written", "untranslated, so given as written", "%s thing",
            "one-line msgstr"})
        self.assertNotIn("あいまい", japanese.values())
        self.assertNotIn("廃止", japanese.values())

    def test_what_the_tables_cannot_hold_is_refused_not_misread(self):
        header = 'msgid ""\nmsgstr "Plural-Forms: nplurals=%d; plural=%s;\\n"\n\n'
        for name, catalog in [
            ("three plural forms", header % (3, "n%10==1 ? 0 : n ? 1 : 2") +
             'msgid "%s file"\nmsgid_plural "%s files"\nmsgstr[0] "a"\nmsgstr[1] "b"\n'
             'msgstr[2] "c"\n'),
            ("a context", header % (1, "0") + 'msgctxt "menu"\nmsgid "Open"\nmsgstr "開く"\n'),
            ("an escape gettext does not write", header % (1, "0") +
             'msgid "bell\\a"\nmsgstr "ベル"\n'),
        ]:
            with self.subTest(name), tempfile.TemporaryDirectory() as scratch:
                with open(os.path.join(scratch, "ja.po"), "w", encoding="utf-8") as out:
                    out.write(catalog)
                made = run([CMAKE, f"-DPO_DIR={scratch}", f"-DRC_FILE={scratch}/t.rc",
                            f"-DNUMBERS_FILE={scratch}/t.inc", "-P",
                            os.path.join(SOURCE, "cmake", "StringTables.cmake")])
                self.assertNotEqual(made.returncode, 0, name)
                self.assertIn(b"ja.po", made.stderr)
                self.assertFalse(os.path.exists(os.path.join(scratch, "t.rc")))


if __name__ == "__main__":
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    SCANNER, SOURCE = sys.argv[1:3]
    del sys.argv[1:3]
    result = unittest.main(exit=False, verbosity=2).result
    if not result.wasSuccessful():
        sys.exit(1)
    if result.skipped and len(result.skipped) == result.testsRun:
        print("skipped:", result.skipped[0][1])
        sys.exit(77)

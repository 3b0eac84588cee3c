#!/usr/bin/python3
"""The packages a user installs, read back and used as a user would: the
.deb with dpkg-deb, dpkg, man and lintian, the Windows zip unpacked.

Usage: package_test.py VERSION PACKAGES WINDOWS_DIR [GROUP...]

VERSION is the project's version, which the packages' names and contents
must carry. PACKAGES holds deb/ and zip/, where the tests' fixtures made the
packages; WINDOWS_DIR is the shipped Windows build the zip was made from,
empty where there is none.
Exit status 77: a group asked for cannot run here, and says why, or a test
of it skipped (see unittest_groups.py).
"""

import glob
import gzip
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest
import zipfile

import unittest_groups

VERSION = PACKAGES = WINDOWS_DIR = None
SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SAMPLE = os.path.join(SOURCE, "samples", "mislabelled.mp3")
TESTING = os.path.join(SOURCE, "docs", "testing.md")
PACKAGE = "id3v23fix"


def run(argv, **kwargs):
    return subprocess.run(argv, capture_output=True, timeout=300, **kwargs)


def architecture():
    return run(["dpkg", "--print-architecture"], check=True).stdout.decode().strip()


def deb_path():
    return os.path.join(PACKAGES, "deb", f"{PACKAGE}_{VERSION}_{architecture()}.deb")


def zip_path():
    return os.path.join(PACKAGES, "zip", f"{PACKAGE}-{VERSION}-win32.zip")


def flowing(text):
    """The words of a text wrapped over lines, one blank apart."""
    return " ".join(text.split())


# ---------------------------------------------------------------------------
# The .deb

# Each entry of the .deb: its mode as dpkg-deb lists it, and its path.
# Nothing else may be in it, and everything is root's.
DEB_CONTENTS = {
    "./usr/": "drwxr-xr-x",
    "./usr/bin/": "drwxr-xr-x",
    "./usr/bin/id3v23fix": "-rwxr-xr-x",
    "./usr/bin/id3v23scan": "-rwxr-xr-x",
    "./usr/share/": "drwxr-xr-x",
    "./usr/share/bash-completion/": "drwxr-xr-x",
    "./usr/share/bash-completion/completions/": "drwxr-xr-x",
    "./usr/share/bash-completion/completions/id3v23fix": "-rw-r--r--",
    "./usr/share/bash-completion/completions/id3v23scan": "-rw-r--r--",
    "./usr/share/doc/": "drwxr-xr-x",
    "./usr/share/doc/id3v23fix/": "drwxr-xr-x",
    "./usr/share/doc/id3v23fix/changelog.gz": "-rw-r--r--",
    "./usr/share/doc/id3v23fix/copyright": "-rw-r--r--",
    "./usr/share/lintian/": "drwxr-xr-x",
    "./usr/share/lintian/overrides/": "drwxr-xr-x",
    "./usr/share/lintian/overrides/id3v23fix": "-rw-r--r--",
    "./usr/share/locale/": "drwxr-xr-x",
    "./usr/share/locale/ja/": "drwxr-xr-x",
    "./usr/share/locale/ja/LC_MESSAGES/": "drwxr-xr-x",
    "./usr/share/locale/ja/LC_MESSAGES/id3v23scan.mo": "-rw-r--r--",
    "./usr/share/man/": "drwxr-xr-x",
    "./usr/share/man/man1/": "drwxr-xr-x",
    "./usr/share/man/man1/id3v23fix.1.gz": "-rw-r--r--",
    "./usr/share/man/man1/id3v23scan.1.gz": "-rw-r--r--",
}
# What the long description must tell a user deciding whether to install it.
DESCRIPTION_SAYS = [
    "laid out as version 2.3 but label it with another major version",
    "sets the tag's major version byte",
    "id3v23scan reads each tag's own bytes",
    "id3v23fix relabels any tag",
    "run it only on files known to be mislabelled",
    "use id3v23scan --fix, which decides from each tag's bytes",
]
# The man pages, each with the line its NAME section renders as.
MAN_PAGES = {
    "id3v23fix": "id3v23fix - relabel an ID3v2.3 tag that is stamped with the wrong version",
    "id3v23scan": "id3v23scan - find, and repair, the files whose ID3v2 tag is laid out",
}
# What Debian wants compressed, and compressed its way.
GZIPPED = ["./usr/share/doc/id3v23fix/changelog.gz", "./usr/share/man/man1/id3v23fix.1.gz",
           "./usr/share/man/man1/id3v23scan.1.gz"]


def control_fields(deb):
    """The control file's fields, a continued field's lines joined by newlines."""
    fields, name = {}, None
    for line in run(["dpkg-deb", "-f", deb], check=True).stdout.decode().splitlines():
        if line.startswith((" ", "\t")):
            fields[name] += "\n" + line
        else:
            name, _, value = line.partition(":")
            fields[name] = value.strip()
    return fields


def deb_listing(deb):
    """{path: (mode, owner)} as dpkg-deb -c lists the .deb."""
    listing = {}
    for line in run(["dpkg-deb", "-c", deb], check=True).stdout.decode().splitlines():
        mode, owner, _size, _date, _time, path = line.split(None, 5)
        listing[path] = (mode, owner)
    return listing


def unpack_deb(test):
    """The .deb unpacked into a scratch folder, as dpkg would lay it out."""
    root = tempfile.mkdtemp(prefix="id3v23fix-deb-")
    test.addCleanup(shutil.rmtree, root)
    run(["dpkg-deb", "-x", deb_path(), root], check=True)
    return root


class UsesTheTools:
    """What a user does with the installed tools, where `root` is what the
    package was unpacked or installed into."""

    def check_tools_and_pages(self, root, man_by_name=False):
        scratch = tempfile.mkdtemp(prefix="id3v23fix-use-")
        self.addCleanup(shutil.rmtree, scratch)
        fixer = os.path.join(root, "usr", "bin", "id3v23fix")
        scanner = os.path.join(root, "usr", "bin", "id3v23scan")

        with open(SAMPLE, "rb") as sample:
            original = sample.read()
        self.assertNotEqual(original[3], 3, "the sample must be mislabelled")
        song = os.path.join(scratch, "song.mp3")
        shutil.copyfile(SAMPLE, song)
        result = run([fixer, song])
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
        with open(song, "rb") as repaired:
            self.assertEqual(repaired.read(), original[:3] + b"\x03" + original[4:])

        no_tag = os.path.join(scratch, "cover.jpg")
        with open(no_tag, "wb") as out:
            out.write(b"\xff\xd8\xff\xe0 not a tag")
        result = run([scanner, song, no_tag])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.decode(), f"ok\t3\t2.3\t{song}\nno-tag\t-\t-\t{no_tag}\n")
        result = run([scanner, "--version"])
        self.assertTrue(result.stdout.decode().startswith(
            f"id3v23scan (id3v23fix) {VERSION}\nCopyright (C) 2026 the id3v23fix developers.\n"
            "License MIT: <https://opensource.org/license/mit>.\n"), result.stdout)
        # Its Japanese, from the catalog the package puts where the program
        # looks: ../share/locale from where it is. Where the machine has no
        # Japanese locale, the texts tests say so.
        if "ja_jp.utf8" in run(["locale", "-a"]).stdout.decode().lower().split():
            japanese = {name: value for name, value in os.environ.items()
                        if not name.startswith("LC_") and name not in ("LANG", "LANGUAGE")}
            result = run([scanner], env=dict(japanese, LANG="ja_JP.UTF-8"))
            self.assertEqual(result.stderr.decode().splitlines()[0],
                             "id3v23scan: パスが指定されていません")

        for page, name_line in MAN_PAGES.items():
            with self.subTest(page=page, by_name=man_by_name):
                path = os.path.join(root, "usr", "share", "man", "man1", f"{page}.1.gz")
                argv = ["man", page] if man_by_name else ["man", "-l", path]
                result = run(argv, env=dict(os.environ, MANWIDTH="80", MANPAGER="cat", PAGER="cat",
                                            LANG="C.UTF-8"))
                self.assertEqual(result.returncode, 0, result.stderr)
                # Words hyphenated at a line's end are joined again.
                rendered = flowing(result.stdout.decode()).replace("\u2010 ", "")
                self.assertIn(name_line, rendered)
                self.assertIn(f"id3v23fix {VERSION}", rendered)  # the footer


class Deb(unittest.TestCase):
    """The .deb read back: its name, control fields, files and their forms."""

    def test_name_carries_version_and_architecture(self):
        self.assertEqual(glob.glob(os.path.join(PACKAGES, "deb", "*.deb")), [deb_path()])

    def test_control_fields(self):
        fields = control_fields(deb_path())
        for name, value in {"Package": PACKAGE, "Version": VERSION, "Architecture": architecture(),
                            "Section": "sound", "Priority": "optional"}.items():
            with self.subTest(name):
                self.assertEqual(fields.get(name), value)
        self.assertRegex(fields["Maintainer"], r"^[^<>@]+ <[^<>@\s]+@[^<>@\s]+>$")
        # Linked statically, the programs depend on nothing.
        for relation in ("Depends", "Pre-Depends", "Recommends"):
            with self.subTest(relation):
                self.assertEqual(fields.get(relation, ""), "")

        synopsis, _, long = fields["Description"].partition("\n")
        self.assertLessEqual(len(synopsis), 80)
        self.assertFalse(synopsis.endswith("."))
        long_lines = long.splitlines()
        self.assertTrue(all(line.startswith(" ") and len(line) <= 80 for line in long_lines))
        said = flowing(" ".join(line for line in long_lines if line != " ."))
        for phrase in DESCRIPTION_SAYS:
            with self.subTest(phrase):
                self.assertIn(phrase, said)

    def test_files_modes_and_owners(self):
        listing = deb_listing(deb_path())
        self.assertEqual({path: mode for path, (mode, _) in listing.items()}, DEB_CONTENTS)
        self.assertEqual({owner for _, owner in listing.values()}, {"root/root"})

    def test_compressed_at_best_with_no_name_or_time(self):
        root = unpack_deb(self)
        for path in GZIPPED:
            with self.subTest(path):
                with open(os.path.join(root, path), "rb") as compressed:
                    header = compressed.read(10)
                self.assertEqual(header[:3], b"\x1f\x8b\x08")
                self.assertEqual(header[3] & 0x08, 0, "holds the file's name")
                self.assertEqual(header[4:8], bytes(4), "holds a time")
                self.assertEqual(header[8], 2, "not compressed at gzip's best")

    def test_changelog_names_this_version_and_the_maintainer(self):
        root = unpack_deb(self)
        with gzip.open(os.path.join(root, "usr/share/doc/id3v23fix/changelog.gz"), "rt") as log:
            changelog = log.read()
        self.assertRegex(changelog, rf"^{PACKAGE} \({re.escape(VERSION)}\) unstable; urgency=\w+\n")
        signature = re.search(r"^ -- (.+?)  (\w{3}, \d{1,2} \w{3} \d{4} [\d:]{8} [+-]\d{4})$",
                              changelog, re.M)
        self.assertIsNotNone(signature, changelog)
        self.assertEqual(signature.group(1), control_fields(deb_path())["Maintainer"])

    def test_copyright_grants_the_mit_license_in_debians_form(self):
        root = unpack_deb(self)
        with open(os.path.join(root, "usr/share/doc/id3v23fix/copyright"), encoding="utf-8") as f:
            paragraphs = f.read().rstrip("\n").split("\n\n")
        self.assertTrue(paragraphs[0].startswith(
            "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
        files = dict(re.findall(r"^([\w-]+): ?(.*)$", paragraphs[1], re.M))
        self.assertEqual(files["Files"], "*")
        self.assertEqual(files["Copyright"], "2026 the id3v23fix developers")
        self.assertEqual(files["License"], "Expat")
        # The stand-alone license paragraph holds the LICENSE file's terms, word for word.
        self.assertTrue(paragraphs[2].startswith("License: Expat\n"))
        terms = [line[1:] for line in paragraphs[2].splitlines()[1:]]
        with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "LICENSE")) as f:
            license_terms = f.read().split("\n\n", 2)[2]
        self.assertEqual(" ".join(" ".join(line for line in terms if line != ".").split()),
                         " ".join(license_terms.split()))


class DebUnpacked(UsesTheTools, unittest.TestCase):
    """The tools and man pages as the .deb holds them, unpacked anywhere."""

    def test_tools_repair_and_scan_and_pages_render(self):
        self.check_tools_and_pages(unpack_deb(self))


def package_status():
    result = run(["dpkg-query", "-W", "-f", "${Status}", PACKAGE])
    return result.stdout.decode() if result.returncode == 0 else "not known"


class DebInstalled(UsesTheTools, unittest.TestCase):
    """Installed with dpkg, used, and removed without a trace. As root only;
    whatever happens, what this test installed is removed again."""

    def test_install_use_and_remove(self):
        listing = deb_listing(deb_path())
        paths = {path[1:].rstrip("/") for path in listing}
        folders = {path[1:].rstrip("/") for path, (mode, _) in listing.items()
                   if mode.startswith("d")}
        folders_before = {folder for folder in folders if os.path.isdir(folder)}

        def remove_if_installed():
            if package_status() == "install ok installed":
                run(["dpkg", "-r", PACKAGE])
        self.addCleanup(remove_if_installed)
        result = run(["dpkg", "-i", deb_path()])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(package_status(), "install ok installed")

        listed = run(["dpkg", "-L", PACKAGE], check=True).stdout.decode().split()
        self.assertEqual(set(listed), paths)
        for path, (mode, _) in listing.items():
            with self.subTest(path):
                info = os.lstat(path[1:])
                self.assertEqual(stat.filemode(info.st_mode), mode)
                self.assertEqual((info.st_uid, info.st_gid), (0, 0))

        self.check_tools_and_pages("/", man_by_name=True)

        result = run(["dpkg", "-r", PACKAGE])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertNotIn(package_status(), ("install ok installed", "deinstall ok config-files"))
        self.assertEqual(run(["dpkg", "-s", PACKAGE]).returncode, 1)
        left = {path for path in paths - folders if os.path.lexists(path)}
        left |= {folder for folder in folders - folders_before if os.path.lexists(folder)}
        self.assertEqual(left, set())


def explained_lintian_tags():
    """The lintian tags docs/testing.md explains, from its list under its heading."""
    with open(TESTING, encoding="utf-8") as f:
        testing = f.read()
    section = re.search(r"^#+ What lintian says\n(.*?)(?=^#|\Z)", testing, re.M | re.S)
    return set(re.findall(r"^- `([a-z0-9-]+)`", section.group(1), re.M)) if section else set()


class Lintian(unittest.TestCase):
    """lintian finds no error, and says nothing docs/testing.md does not explain."""

    def test_no_error_and_nothing_unexplained(self):
        # As a user runs it: its exit status is what says "no error".
        plain = run(["lintian", deb_path()])
        self.assertEqual(plain.returncode, 0, plain.stdout.decode() + plain.stderr.decode())
        # Shown overridden, an error makes lintian fail, so this run's status
        # says nothing.
        shown = run(["lintian", "--show-overrides", deb_path()]).stdout.decode()
        said = re.findall(rf"^([A-Z]): {PACKAGE}(?: [a-z]+)?: (\S+)", shown, re.M)
        self.assertEqual([tag for kind, tag in said if kind == "E"], [], shown)
        # The warnings and what the package overrides are exactly what the
        # docs explain, so that their list cannot go stale either.
        self.assertEqual({tag for kind, tag in said if kind in "WO"}, explained_lintian_tags(), shown)


class Zip(unittest.TestCase):
    """The Windows zip unpacked: what it holds, and the readme's form."""

    @classmethod
    def setUpClass(cls):
        with zipfile.ZipFile(zip_path()) as archive:
            cls.entries = {info.filename: archive.read(info) for info in archive.infolist()}
        cls.programs = sorted(os.path.basename(exe)
                              for exe in glob.glob(os.path.join(WINDOWS_DIR, "*.exe")))

    def test_name_carries_the_version(self):
        self.assertEqual(glob.glob(os.path.join(PACKAGES, "zip", "*.zip")), [zip_path()])

    def test_holds_each_program_with_its_map_and_the_readme(self):
        self.assertIn("id3v23fix.exe", self.programs)
        expected = {"readme.txt", "LICENSE.txt"}
        for program in self.programs:
            expected |= {program, program[:-len(".exe")] + ".map"}
        self.assertEqual(set(self.entries), expected)

    def test_programs_and_maps_are_the_builds_own(self):
        for name, data in self.entries.items():
            if name.endswith((".exe", ".map")):
                with self.subTest(name):
                    with open(os.path.join(WINDOWS_DIR, name), "rb") as built:
                        self.assertTrue(data == built.read(), f"{name} differs from the build's")

    def test_license_is_the_projects_with_crlf(self):
        with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "LICENSE"),
                  "rb") as license_file:
            self.assertEqual(self.entries["LICENSE.txt"],
                             license_file.read().replace(b"\n", b"\r\n"))

    def test_readme_is_utf8_with_its_mark_and_crlf(self):
        readme = self.entries["readme.txt"]
        self.assertTrue(readme.startswith(b"\xef\xbb\xbf"))
        self.assertTrue(readme.endswith(b"\r\n"))
        self.assertEqual(readme.count(b"\n"), readme.count(b"\r\n"), "a bare LF")
        self.assertEqual(readme.count(b"\r"), readme.count(b"\r\n"), "a bare CR")
        readme.decode("utf-8")

    def test_readme_tells_how_to_use_each_program(self):
        readme = flowing(self.entries["readme.txt"].decode("utf-8-sig"))
        said = [f"id3v23fix {VERSION} for Windows", "Drag the file onto id3v23fix.exe",
                "type shell:sendto", 'id3v23fix.exe "D:\\Music\\my song.mp3"',
                "run it only on files known to be mislabelled", "It relabels any tag",
                "EFOpenError がモジュール id3v23fix.exe"]
        scanner = "id3v23scan.exe" in self.programs
        if scanner:
            said.append('id3v23scan.exe --fix -r "D:\\Music"')
        for phrase in said:
            with self.subTest(phrase):
                self.assertIn(phrase, readme)
        if not scanner:
            self.assertNotIn("id3v23scan.exe", readme, "tells of a program the zip lacks")


def debs_files_here():
    """The package's files that this machine has already, from elsewhere."""
    listing = deb_listing(deb_path())
    return [path[1:] for path, (mode, _) in listing.items()
            if not mode.startswith("d") and os.path.lexists(path[1:])]


def dpkg_leaves_files_out():
    configs = ["/etc/dpkg/dpkg.cfg"] + glob.glob("/etc/dpkg/dpkg.cfg.d/*")
    for config in configs:
        with open(config, encoding="utf-8", errors="replace") as f:
            if re.search(r"^\s*path-exclude", f.read(), re.M):
                return config
    return None


def why_not_installed():
    """Why the .deb cannot be installed and removed here without harm, or None."""
    if os.geteuid() != 0:
        return "installing needs root"
    if not package_status().endswith(("not known", "not-installed")):
        return f"{PACKAGE} is on this machine already ({package_status()}): dpkg -r {PACKAGE} first"
    if debs_files_here():
        return f"not installing over files it did not install: {', '.join(debs_files_here())}"
    if dpkg_leaves_files_out():
        return f"dpkg leaves files out here ({dpkg_leaves_files_out()})"
    return None


# Why each group cannot run here, or None where it can.
WHY_NOT = {
    "DebInstalled": why_not_installed,
    "Lintian": lambda: None if shutil.which("lintian") else "lintian is not installed",
    "Zip": lambda: None if WINDOWS_DIR else "no Windows build: mingw-w64 is not installed",
}

if __name__ == "__main__":
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    VERSION, PACKAGES, WINDOWS_DIR = sys.argv[1:4]
    groups = sys.argv[4:]
    for group, why_not in WHY_NOT.items():
        if group in groups and why_not():
            unittest_groups.skip_group(f"{group}: {why_not()}")
    unittest_groups.run(groups)

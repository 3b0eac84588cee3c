"""A Windows executable, read back from the built file with python3-pefile.

    /usr/bin/python3 tests/pe_test.py EXE ICO VERSION

EXE is id3v23fix.exe or id3v23scan.exe; ICO is the icon file it was built
with, VERSION the project's version, which its version record must carry.

Exit status 77 (skipped) where there is no executable or no pefile.
"""

import os
import sys
import unittest

import unittest_groups

try:
    import pefile
except ImportError:
    pefile = None

EXE = sys.argv[1] if len(sys.argv) > 1 else ""
ICO = sys.argv[2] if len(sys.argv) > 2 else ""
VERSION = sys.argv[3] if len(sys.argv) > 3 else ""

RT_ICON, RT_STRING, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 6, 14, 16, 24
ENGLISH, JAPANESE = 0x0409, 0x0411

# What each program is: the repair tool shows its report in a message box
# and opens no window; the scanner is a console program, whose texts are
# string tables read with user32's LoadStringW, the system choosing the
# user's UI language, and which, started from Explorer, asks for a folder
# with the shell's picker (a COM object: ole32) and keeps its logs in the
# folder the shell names (shell32). All three are among the DLLs Windows
# loads from its own folder only (KnownDLLs).
PROGRAMS = {
    "id3v23fix.exe": {
        "subsystem": "IMAGE_SUBSYSTEM_WINDOWS_GUI",
        "dlls": {"kernel32.dll", "user32.dll", "msvcrt.dll"},
        "wide_calls": {"kernel32.dll": {"GetCommandLineW", "CreateFileW", "ReadFile",
                                        "SetFilePointerEx", "WriteFile", "CloseHandle",
                                        "GetModuleFileNameW"},
                       "user32.dll": {"MessageBoxW"}},
        "user32": {"MessageBoxW"},
        "description": "ID3 v2.3のバージョン間違いの修正",
    },
    "id3v23scan.exe": {
        "subsystem": "IMAGE_SUBSYSTEM_WINDOWS_CUI",
        "dlls": {"kernel32.dll", "msvcrt.dll", "user32.dll", "ole32.dll", "shell32.dll"},
        "wide_calls": {"kernel32.dll": {"GetCommandLineW", "CreateFileW", "ReadFile",
                                        "SetFilePointerEx", "WriteFile", "CloseHandle",
                                        "GetFileInformationByHandleEx", "WriteConsoleW",
                                        "FormatMessageW", "SetConsoleCtrlHandler",
                                        "GetConsoleProcessList", "ReadConsoleW",
                                        "ReadConsoleInputW", "CreateDirectoryW"},
                       "ole32.dll": {"CoCreateInstance"},
                       "shell32.dll": {"SHGetKnownFolderPath"}},
        "user32": {"LoadStringW"},
        "description": "ID3 v2.3とv2.4のバージョン間違いの検出と一括修正",
        # A text of each table, as the catalog has it in po/ja.po.
        "texts": {ENGLISH: "missing path", JAPANESE: "パスが指定されていません"},
    },
}
PROGRAM = PROGRAMS.get(os.path.basename(EXE), {})
ANSI_CALLS = ("GetCommandLineA", "CreateFileA", "GetModuleFileNameA", "MessageBoxA",
              "FindFirstFileA", "FindFirstFileExA", "FormatMessageA", "WriteConsoleA",
              "LoadStringA", "ReadConsoleA", "CreateDirectoryA")


def resources(pe, kind):
    """(id, language, bytes) of each resource of `kind`."""
    found = []
    for entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if entry.id != kind:
            continue
        for named in entry.directory.entries:
            for language in named.directory.entries:
                data = language.data.struct
                found.append((named.id, language.id, pe.get_data(data.OffsetToData, data.Size)))
    return found


class PortableExecutable(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pe = pefile.PE(EXE)

    def test_is_a_32_bit_program_for_i386_of_its_subsystem(self):
        self.assertEqual(self.pe.FILE_HEADER.Machine, pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_I386"])
        self.assertEqual(self.pe.OPTIONAL_HEADER.Magic, 0x10B)  # PE32
        self.assertEqual(self.pe.OPTIONAL_HEADER.Subsystem,
                         pefile.SUBSYSTEM_TYPE[PROGRAM["subsystem"]])

    def test_takes_address_randomisation_and_no_execute_data(self):
        flags = self.pe.OPTIONAL_HEADER.DllCharacteristics
        for name in ("IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE", "IMAGE_DLLCHARACTERISTICS_NX_COMPAT"):
            self.assertTrue(flags & pefile.DLL_CHARACTERISTICS[name], name)

    def test_imports_system_dlls_only_and_their_wide_calls(self):
        imports = {entry.dll.decode().lower(): {i.name.decode() for i in entry.imports}
                   for entry in self.pe.DIRECTORY_ENTRY_IMPORT}
        self.assertEqual(set(imports), PROGRAM["dlls"])
        for dll, calls in PROGRAM["wide_calls"].items():
            self.assertLessEqual(calls, imports[dll], dll)
        if PROGRAM["user32"] is not None:
            self.assertEqual(imports["user32.dll"], PROGRAM["user32"])
        for ansi in ANSI_CALLS:
            self.assertNotIn(ansi, set().union(*imports.values()))

    def test_version_record(self):
        # Four 16-bit numbers; the product's version text is the original's
        # form, MAJOR.MINOR with two digits of minor (1.00 for 1.0.0.1).
        major, minor, patch, tweak = (VERSION.split(".") + ["0"] * 4)[:4]
        numbers = (int(major) << 16 | int(minor), int(patch) << 16 | int(tweak))
        fixed = self.pe.VS_FIXEDFILEINFO[0]
        self.assertEqual((fixed.FileVersionMS, fixed.FileVersionLS), numbers)
        self.assertEqual((fixed.ProductVersionMS, fixed.ProductVersionLS), numbers)
        self.assertEqual(fixed.FileOS, 0x4)  # VOS__WINDOWS32
        self.assertEqual(fixed.FileType, 0x1)  # VFT_APP
        self.assertEqual(fixed.FileFlags, 0)
        tables, translations = [], []
        for info in self.pe.FileInfo[0]:
            tables += getattr(info, "StringTable", [])
            translations += [var.entry for var in getattr(info, "Var", [])]
        self.assertEqual([table.LangID for table in tables], [b"041103A4"])
        texts = {key.decode(): value.decode() for key, value in tables[0].entries.items()}
        self.assertEqual(texts, {
            "FileDescription": PROGRAM["description"],
            "FileVersion": VERSION,
            "ProductVersion": f"{int(major)}.{int(minor):02}",
        })
        self.assertEqual(translations, [{b"Translation": "0x0411 0x03a4"}])
        self.assertEqual([language for _, language, _ in resources(self.pe, RT_VERSION)], [JAPANESE])

    def test_one_icon_32_by_32_in_16_colours(self):
        groups = resources(self.pe, RT_GROUP_ICON)
        self.assertEqual(len(groups), 1)
        group = groups[0][2]
        count = int.from_bytes(group[4:6], "little")
        self.assertEqual(count, 1)
        width, height, colours, _, planes, bits = group[6], group[7], group[8], group[9], \
            int.from_bytes(group[10:12], "little"), int.from_bytes(group[12:14], "little")
        self.assertEqual((width, height, colours, planes, bits), (32, 32, 16, 1, 4))
        icons = resources(self.pe, RT_ICON)
        self.assertEqual(len(icons), 1)
        bitmap = icons[0][2]
        self.assertEqual(int.from_bytes(bitmap[4:8], "little"), 32)  # width
        self.assertEqual(int.from_bytes(bitmap[8:12], "little"), 64)  # colour rows and mask rows
        self.assertEqual(int.from_bytes(bitmap[14:16], "little"), 4)  # bits a pixel
        with open(ICO, "rb") as drawn:
            self.assertEqual(bitmap, drawn.read()[6 + 16:])  # past its header and one entry

    def test_string_tables_in_english_and_japanese_alike(self):
        # A block of 16 strings, each its length in UTF-16 units and the
        # units; block N holds the strings numbered 16 (N - 1) on.
        tables = {}
        for block, language, data in resources(self.pe, RT_STRING):
            at = 0
            for number in range(16 * (block - 1), 16 * block):
                length = int.from_bytes(data[at:at + 2], "little")
                if length:
                    tables.setdefault(language, {})[number] = \
                        data[at + 2:at + 2 + 2 * length].decode("utf-16-le")
                at += 2 + 2 * length
        texts = PROGRAM.get("texts", {})
        self.assertEqual(set(tables), set(texts))
        if not texts:
            return
        self.assertEqual(set(tables[ENGLISH]), set(tables[JAPANESE]))
        for language, text in texts.items():
            self.assertIn(text, tables[language].values(), hex(language))

    def test_manifest_asks_for_no_elevation(self):
        manifests = resources(self.pe, RT_MANIFEST)
        self.assertEqual([(name, language) for name, language, _ in manifests], [(1, JAPANESE)])
        self.assertIn(b'requestedExecutionLevel level="asInvoker"', manifests[0][2])


if __name__ == "__main__":
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    if not EXE:
        unittest_groups.skip_group("no Windows build: mingw-w64 is not installed")
    if not PROGRAM:
        sys.exit(f"no expectations for {EXE}")
    if pefile is None:
        unittest_groups.skip_group("python3-pefile is not installed")
    unittest_groups.run(["PortableExecutable"])

#!/usr/bin/python3
"""id3v23scan on generated tags, checked against python3-mutagen as an
independent reader, and the folder pipeline that feeds id3v23fix.

Usage: scan_test.py SCANNER FIXER GROUP...
Exit status 77: a group asked for needs a reader that is not installed, or
a test of it skipped (see unittest_groups.py).
"""

import os
import shutil
import socket
import stat
import struct
import subprocess
import sys
import tempfile
import unittest

import traced
import unittest_groups

SCANNER = FIXER = None

try:
    import mutagen.id3
except ImportError:
    mutagen = None


# ---------------------------------------------------------------------------
# Writing tags, each layout by its own rules.

def synchsafe(n):
    return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])


def unsynchronise(data):
    """0xFF followed by 0x00 or by 0xE0 and above gets a 0x00 after it."""
    out = bytearray()
    for i, byte in enumerate(data):
        out.append(byte)
        following = data[i + 1] if i + 1 < len(data) else 0x00
        if byte == 0xFF and (following == 0x00 or following >= 0xE0):
            out.append(0x00)
    return bytes(out)


def text(value):
    return b"\x00" + value.encode("latin-1")


def comment(value):
    return b"\x00eng\x00" + value.encode("latin-1")


def picture(data):
    return b"\x00image/png\x00\x03\x00" + data


SMALL = [("TIT2", text("Small title")), ("TPE1", text("Artist"))]
# Frames of 128 bytes or more are where the two layouts part; the picture
# holds 0xFF 0xE0 patterns that unsynchronisation must escape.
LARGE = [("TIT2", text("Large title")), ("COMM", comment("c" * 300)),
         ("APIC", picture(bytes(range(256)) * 3 + b"\xff\xe0\xff\x00\xff")),
         ("TALB", text("Album"))]
V22 = [("TT2", text("Old title")), ("TP1", text("Old artist"))]

# A PNG as the format has it: its last chunk, IEND, ends the picture.
PNG = (b"\x89PNG\r\n\x1a\n" + struct.pack(">I", 13) + b"IHDR" + bytes(13) + b"\x00" * 4
       + struct.pack(">I", 200) + b"IDAT" + bytes(range(200)) + b"\x00" * 4
       + bytes(4) + b"IEND\xae\x42\x60\x82")

AUDIO = b"".join(b"\xff\xfb\x90\x64" + bytes(413) for _ in range(3))
# Where the padding should be: an audio frame's header, then text.
JUNK = b"\xff\xfb\x90\x64" + b"left over " * 20


def frames(layout, frame_list, unsync_frames=False):
    out = b""
    for frame_id, payload in frame_list:
        if layout == "2.2":
            out += frame_id.encode() + struct.pack(">I", len(payload))[1:] + payload
        elif layout == "2.3":
            out += frame_id.encode() + struct.pack(">I", len(payload)) + b"\x00\x00" + payload
        else:
            flags = b"\x00\x00"
            if unsync_frames:
                payload, flags = unsynchronise(payload), b"\x00\x02"
            out += frame_id.encode() + synchsafe(len(payload)) + flags + payload
    return out


def tag(label, layout, frame_list, padding=0, extended=False, unsync=False, footer=False,
        after=b""):
    """A tag whose frames follow `layout`, stamped with major version `label`;
    `after` is put between the frames and the padding, as it is."""
    flags = 0
    body = frames(layout, frame_list, unsync_frames=unsync and layout == "2.4")
    if extended and layout == "2.3":
        body = struct.pack(">IHI", 6, 0, padding) + body
        flags |= 0x40
    if extended and layout == "2.4":
        body = synchsafe(6) + b"\x01\x00" + body
        flags |= 0x40
    body += after + bytes(padding)
    if unsync:
        flags |= 0x80
        if layout != "2.4":
            body = unsynchronise(body)
    if footer:
        flags |= 0x10
    header = b"ID3" + bytes([label, 0, flags]) + synchsafe(len(body))
    return header + body + ((b"3DI" + header[3:]) if footer else b"")


# mutagen names v2.2 frames by their v2.3 successors.
V23_NAMES = {"TT2": "TIT2", "TP1": "TPE1"}


def describe(frame_list):
    """What a reader should find: each frame's ID and its payload's content.
    Readers pass over a frame whose ID is not the standard's kind."""
    return sorted((V23_NAMES.get(frame_id, frame_id), payload) for frame_id, payload in frame_list
                  if frame_id.isalnum() and frame_id.isupper())


# The cases: bytes, the scanner's line, and the frames a right reading gives.
def cases():
    c = {}

    def add(name, data, verdict, label, layout, frame_list=None):
        c[name] = (data + AUDIO, verdict, label, layout, frame_list)

    add("v23_small_labelled_3", tag(3, "2.3", SMALL), "ok", "3", "2.3/2.4", SMALL)
    add("v23_large_labelled_3", tag(3, "2.3", LARGE, padding=100), "ok", "3", "2.3", LARGE)
    add("v23_large_labelled_4", tag(4, "2.3", LARGE), "mislabelled", "4", "2.3", LARGE)
    add("v23_large_padded_labelled_4", tag(4, "2.3", LARGE, padding=512), "mislabelled", "4",
        "2.3", LARGE)
    add("v23_large_extended_labelled_4", tag(4, "2.3", LARGE, padding=64, extended=True),
        "mislabelled", "4", "2.3", LARGE)
    add("v23_large_unsynchronised_labelled_4", tag(4, "2.3", LARGE, unsync=True), "mislabelled",
        "4", "2.3", LARGE)
    add("v23_large_labelled_5", tag(5, "2.3", LARGE), "mislabelled", "5", "2.3", LARGE)
    add("v23_small_labelled_4", tag(4, "2.3", SMALL, padding=32), "either", "4", "2.3/2.4", SMALL)
    add("padding_only_labelled_4", tag(4, "2.3", [], padding=64), "either", "4", "2.3/2.4", [])
    add("v24_large", tag(4, "2.4", LARGE, padding=200), "ok", "4", "2.4", LARGE)
    add("v24_small", tag(4, "2.4", SMALL), "either", "4", "2.3/2.4", SMALL)
    add("v24_large_extended", tag(4, "2.4", LARGE, extended=True), "ok", "4", "2.4", LARGE)
    add("v24_large_unsynchronised", tag(4, "2.4", LARGE, unsync=True), "ok", "4", "2.4", LARGE)
    add("v24_large_footer", tag(4, "2.4", LARGE, footer=True), "ok", "4", "2.4", LARGE)
    add("v24_small_footer", tag(4, "2.4", SMALL, footer=True), "ok", "4", "2.4", SMALL)
    add("v24_large_labelled_3", tag(3, "2.4", LARGE), "mislabelled", "3", "2.4", LARGE)
    # A frame size with a byte of 0x80 or more is no synchsafe number: the
    # v2.4 reading stops there, right after a small frame, and is lost.
    not_synchsafe = SMALL + [("COMM", comment("n" * 195)), ("TALB", text("Album"))]
    add("v23_size_not_synchsafe_after_a_small_frame", tag(4, "2.3", not_synchsafe),
        "mislabelled", "4", "2.3", not_synchsafe)
    add("v22", tag(2, "2.2", V22, padding=20), "ok", "2", "2.2", V22)
    plain_v22 = tag(2, "2.2", V22, padding=20)
    add("v22_flagged_compressed", plain_v22[:5] + b"\x40" + plain_v22[6:], "unclear", "2", "?")

    # Where structure leaves two readings, or none cleanly, what the frames
    # hold decides. A genuine v2.4 tag with a frame of size 0 right after its
    # large last frame: read plain, that frame would take in the padding.
    v24_last_large = [("TIT2", text("Title")), ("COMM", comment("c" * 200))]
    add("v24_size_0_frame_after_a_large_last_frame",
        tag(4, "2.4", v24_last_large, after=b"TXXX" + bytes(6), padding=200),
        "ok", "4", "2.4", v24_last_large)
    add("v24_large_last_frame_taking_the_padding_in_labelled_3",
        tag(3, "2.4", v24_last_large, padding=300), "mislabelled", "3", "2.4", v24_last_large)
    # Junk right after a picture that ends with its own end marker.
    with_png = [("TIT2", text("Title")), ("APIC", picture(PNG))]
    add("v24_junk_after_a_png_labelled_4", tag(4, "2.4", with_png, after=b"left over " * 8),
        "ok", "4", "2.4", with_png)
    # Sizes read alike: an ID only one version has tells.
    with_year = [("TIT2", text("Title")), ("TYER", text("1999"))]
    add("v23_small_with_a_year_labelled_4", tag(4, "2.3", with_year, padding=20), "mislabelled",
        "4", "2.3", with_year)
    with_recording_time = [("TIT2", text("Title")), ("TDRC", text("2026"))]
    add("v24_small_with_a_recording_time", tag(4, "2.4", with_recording_time, padding=20), "ok",
        "4", "2.4", with_recording_time)

    whole = tag(4, "2.3", LARGE)
    c["truncated_mid_frame"] = (whole[:200], "unclear", "4", "?", None)
    c["size_claims_256_mib"] = (whole[:6] + synchsafe(0x0FFFFFFF) + whole[10:] + AUDIO,
                                "unclear", "4", "?", None)
    short_by_one = whole[:6] + synchsafe(len(whole) - 11) + whole[10:]
    add("size_short_of_its_frames", short_by_one, "unclear", "4", "?")
    # The audio where the padding should be, after a small last frame: read past.
    long_by_audio = whole[:6] + synchsafe(len(whole) - 10 + 417) + whole[10:]
    add("size_reaching_into_audio", long_by_audio, "mislabelled", "4", "2.3", LARGE)
    add("size_not_synchsafe", whole[:9] + b"\x80" + whole[10:], "unclear", "4", "?")
    # Printable but no standard ID: read past, as readers do.
    add("frame_id_lower_case", tag(4, "2.3", [("tit2", text("x" * 200))] + SMALL), "mislabelled",
        "4", "2.3", [("tit2", text("x" * 200))] + SMALL)
    add("frame_id_not_printable", tag(4, "2.3", [("TI\x012", text("x" * 200))]), "unclear", "4",
        "?")
    for name, (data, verdict, label, layout, frame_list) in edge_cases().items():
        add(name, data, verdict, label, layout, frame_list)
    c["mpeg_audio"] = (AUDIO, "no-tag", "-", "-", None)
    c["lower_case_id3"] = (b"id3" + whole[3:], "no-tag", "-", "-", None)
    c["empty"] = (b"", "no-tag", "-", "-", None)
    c["header_cut_short"] = (whole[:9], "no-tag", "-", "-", None)
    return c


# ---------------------------------------------------------------------------
# The verdict rules at their edges, as they stand: one line a case, to be
# changed with the rules.

# Where the two readings part: from 128 bytes on, a frame's size bytes read
# differently as a plain and as a synchsafe number. After a smaller last
# frame, what real taggers leave is read past; after one that large, junk is
# where a walk that took the size the wrong way lands, and decides nothing,
# while a frame of size 0 or of an odd ID is read past where the walk then
# reaches the padding.
AFTER_THE_LAST_FRAME = {
    "junk": JUNK,
    "zero_size_frame": b"TXXX" + bytes(6),
    "printable_id_frame": b"Date" + (11).to_bytes(4, "big") + b"\x00\x00" + text("2026-12-1"),
}
LAST_FRAME_BOUNDARY = [
    # size of the last frame, what follows it, verdict and layout when labelled 4
    (127, "junk", "either", "2.3/2.4"),
    (128, "junk", "unclear", "?"),
    (127, "zero_size_frame", "either", "2.3/2.4"),
    (128, "zero_size_frame", "mislabelled", "2.3"),
    (127, "printable_id_frame", "either", "2.3/2.4"),
    (128, "printable_id_frame", "mislabelled", "2.3"),
]

# Labels no reader takes for a v2.3 or v2.4 layout, on frames that read the
# same both ways: relabelled 3, the tag reads right.
OTHER_LABELS = [
    # label, verdict, layout
    (0, "mislabelled", "2.3/2.4"),
    (2, "mislabelled", "2.3/2.4"),
    (5, "mislabelled", "2.3/2.4"),
    (255, "mislabelled", "2.3/2.4"),
]


def edge_cases():
    """name: (tag, verdict, label, layout, frames), as cases() has them."""
    c = {}
    for size, after, verdict, layout in LAST_FRAME_BOUNDARY:
        frame_list = SMALL + [("TIT3", text("s" * (size - 1)))]
        c[f"last_frame_of_{size}_bytes_then_{after}"] = (
            tag(4, "2.3", frame_list, padding=32, after=AFTER_THE_LAST_FRAME[after]),
            verdict, "4", layout, frame_list)
    for label, verdict, layout in OTHER_LABELS:
        c[f"small_frames_labelled_{label}"] = (tag(label, "2.3", SMALL, padding=16), verdict,
                                                str(label), layout, SMALL)
    return c


TRY_HELP = "Try 'id3v23scan --help' for more information.\n"


def run(argv, **kwargs):
    return subprocess.run(argv, capture_output=True, timeout=60, **kwargs)


def scan(*arguments):
    return run([SCANNER, *arguments])


def mutagen_reads(path):
    """The frames python3-mutagen finds, or None when it finds no tag."""
    try:
        tags = mutagen.id3.ID3(path, translate=False)
    except mutagen.MutagenError:
        return None
    def payload(frame):
        """The frame's content, written back the way the generator writes it."""
        if frame.FrameID in ("APIC", "PIC"):
            return picture(frame.data)
        if frame.FrameID == "COMM":
            return comment(frame.text[0])
        return text(str(frame.text[0]))

    return sorted((frame.FrameID, payload(frame)) for frame in tags.values()), tags.version


class Scanner(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="id3v23scan-test-")
        self.addCleanup(shutil.rmtree, self.dir)

    def write(self, name, data):
        path = os.path.join(self.dir, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as out:
            out.write(data)
        return path

    def test_verdict_of_every_case(self):
        for name, (data, verdict, label, layout, _) in cases().items():
            with self.subTest(name):
                path = self.write(name + ".mp3", data)
                result = scan(path)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout.decode(),
                                 f"{verdict}\t{label}\t{layout}\t{path}\n")
                with open(path, "rb") as back:
                    self.assertEqual(back.read(), data, "the scanner wrote")


    def test_the_shipped_sample_is_mislabelled(self):
        sample = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "samples",
                              "mislabelled.mp3")
        result = scan(sample)
        self.assertEqual((result.returncode, result.stdout.decode()),
                         (0, f"mislabelled\t4\t2.3\t{sample}\n"))

    def test_reads_the_first_4_kib_then_the_tag_alone(self):
        """The header and a small tag in one read; the rest of a larger tag
        in one more; nothing past the tag beyond the first 4 KiB."""
        if shutil.which("strace") is None:
            self.skipTest("strace is not installed")
        big_picture = [("APIC", picture(bytes(range(256)) * 80))]
        for name, data, expected in [
                ("small", tag(4, "2.3", LARGE, padding=64), lambda size: [(4096, 0)]),
                ("large", tag(4, "2.3", LARGE + big_picture, padding=64),
                 lambda size: [(4096, 0), (size - 4096, 4096)])]:
            with self.subTest(name):
                path = self.write(name + ".mp3", data + bytes(1 << 20))
                result, calls = traced.trace([SCANNER, path], "read,pread64,openat,write,mmap")
                self.assertEqual(result.returncode, 0)
                # From the open of the file on: a sanitizer's run-time may
                # read files of its own before.
                opened = next(i for i, call in enumerate(calls)
                              if call.name == "openat" and path in call.arguments)
                self.assertIn("O_RDONLY", calls[opened].arguments)
                reads = [tuple(int(n) for n in call.arguments.split(", ")[-2:])
                         for call in calls[opened:] if call.name == "pread64"]
                self.assertEqual(reads, expected(len(data)))

    def test_nul_separated_lists_only_what_id3v23fix_repairs(self):
        every = cases()
        for name, (data, *_rest) in every.items():
            self.write(os.path.join("music", "a" if "small" in name else "b", name + ".mp3"), data)
        result = scan("-0", "-r", os.path.join(self.dir, "music"))
        self.assertEqual(result.returncode, 0, result.stderr)
        listed = result.stdout.split(b"\0")
        self.assertEqual(listed.pop(), b"")
        expected = sorted(os.path.join(self.dir, "music", "a" if "small" in name else "b",
                                       name + ".mp3").encode()
                          for name, (_, verdict, _, layout, _) in every.items()
                          if verdict == "mislabelled" and layout != "2.4")
        self.assertEqual(listed, expected)

    def test_a_folder_is_walked_with_or_without_r_and_links_passed_over_unless_named(self):
        data = tag(4, "2.3", LARGE)
        music = os.path.dirname(self.write("music/x.mp3", data))
        self.write("music/sub/z.mp3", data)
        self.write("elsewhere/y.mp3", data)
        os.symlink(os.path.join(self.dir, "elsewhere"), os.path.join(music, "folder-link"))
        os.symlink("x.mp3", os.path.join(music, "file-link.mp3"))
        os.symlink("nowhere.mp3", os.path.join(music, "dangling.mp3"))
        os.mkfifo(os.path.join(music, "fifo.mp3"))

        walked = (f"mislabelled\t4\t2.3\t{music}/sub/z.mp3\n"
                  f"mislabelled\t4\t2.3\t{music}/x.mp3\n")
        for arguments in ([music], ["-r", music], [music, "-r"], ["--recursive", music]):
            with self.subTest(arguments):
                result = scan(*arguments)
                self.assertEqual((result.returncode, result.stdout.decode(), result.stderr),
                                 (0, walked, b""))
        # Named, a link is followed, into a folder too.
        named = [os.path.join(music, "file-link.mp3"), os.path.join(music, "folder-link")]
        result = scan(*named)
        self.assertEqual(result.stdout.decode().splitlines(), [
            f"mislabelled\t4\t2.3\t{named[0]}",
            f"mislabelled\t4\t2.3\t{named[1]}/y.mp3",
        ])

    def test_exit_status_and_usage(self):
        good = self.write("good.mp3", tag(3, "2.3", SMALL))
        missing = os.path.join(self.dir, "missing.mp3")
        table = [
            ([good], 0, f"ok\t3\t2.3/2.4\t{good}\n", ""),
            ([good, missing], 1,
             f"ok\t3\t2.3/2.4\t{good}\nunreadable\t-\tNo such file or directory\t{missing}\n", ""),
            (["-0", missing], 1, "", f"id3v23scan: {missing}: No such file or directory\n"),
            ([], 2, "", "id3v23scan: missing path\n" + TRY_HELP),
            (["-x", good], 2, "", "id3v23scan: invalid option -- 'x'\n" + TRY_HELP),
            (["--fixes", good], 2, "", "id3v23scan: unrecognized option '--fixes'\n" + TRY_HELP),
            (["-0r"], 2, "", "id3v23scan: missing path\n" + TRY_HELP),
            (["-0", "--fix", good], 2, "", "id3v23scan: -0 lists what id3v23fix would repair; "
                                            "--fix repairs it: choose one\n" + TRY_HELP),
            (["--either-to-3", good], 2, "", "id3v23scan: --either-to-3 tells --fix what to "
                                             "relabel: use it with --fix\n" + TRY_HELP),
            (["--", "-0"], 1, "unreadable\t-\tNo such file or directory\t-0\n", ""),
            # Options after the paths, as GNU's tools take them; "--" ends them.
            ([good, "-0"], 0, "", ""),
            ([good, "--", "-0"], 1,
             f"ok\t3\t2.3/2.4\t{good}\nunreadable\t-\tNo such file or directory\t-0\n", ""),
            ([good, "--jobs", "2"], 0, f"ok\t3\t2.3/2.4\t{good}\n", ""),
            ([good, "--summary"], 0, f"ok\t3\t2.3/2.4\t{good}\n", "id3v23scan: 1 file: 1 ok\n"),
            ([good, missing, "--summary"], 1,
             f"ok\t3\t2.3/2.4\t{good}\nunreadable\t-\tNo such file or directory\t{missing}\n",
             "id3v23scan: 2 files: 1 ok, 1 unreadable\n"),
            (["-", "-0"], 1, "", "id3v23scan: -: No such file or directory\n"),
        ]
        for arguments, status, out, err in table:
            with self.subTest(arguments):
                result = run([SCANNER, *arguments], cwd=self.dir)
                self.assertEqual((result.returncode, result.stdout.decode(),
                                  result.stderr.decode()), (status, out, err))

    def test_unreadable_file_gives_the_system_reason(self):
        as_user = []
        if os.geteuid() == 0:  # root reads every file: look as nobody
            if shutil.which("setpriv") is None:
                self.skipTest("needs setpriv to drop root")
            as_user = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
            os.chmod(self.dir, 0o755)
        path = self.write("locked.mp3", tag(4, "2.3", LARGE))
        os.chmod(path, 0)
        result = run([*as_user, SCANNER, path])
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout.decode(), f"unreadable\t-\tPermission denied\t{path}\n")

    def test_what_is_no_regular_file_is_unreadable_and_never_waited_for(self):
        """A device, a FIFO with no writer, a socket: named as arguments,
        each is listed with the reason, with or without --fix."""
        fifo = os.path.join(self.dir, "fifo.mp3")
        os.mkfifo(fifo)
        socket_path = os.path.join(self.dir, "socket.mp3")
        listening = socket.socket(socket.AF_UNIX)
        self.addCleanup(listening.close)
        listening.bind(socket_path)
        table = [
            ("/dev/zero", "Not a regular file"),
            ("/dev/null", "Not a regular file"),
            (fifo, "Not a regular file"),
            (socket_path, "No such device or address"),
        ]
        for options in ([], ["--fix"]):
            for path, reason in table:
                with self.subTest(path=path, options=options):
                    result = scan(*options, path)
                    self.assertEqual((result.returncode, result.stdout.decode()),
                                     (1, f"unreadable\t-\t{reason}\t{path}\n"))

    def test_a_listing_that_cannot_be_written_ends_with_status_1(self):
        """Standard output on a full device: said once, and the exit
        status tells; a repair is made all the same."""
        data = tag(4, "2.3", LARGE)
        for options in ([], ["-0"], ["--fix"]):
            with self.subTest(options=options):
                path = self.write("song.mp3", data)
                with open("/dev/full", "wb") as full:
                    result = subprocess.run([SCANNER, *options, path], stdout=full,
                                            stderr=subprocess.PIPE, timeout=60)
                self.assertEqual((result.returncode, result.stderr.decode()),
                                 (1, "id3v23scan: standard output could not be written\n"))
                fixed = data[:3] + b"\x03" + data[4:]
                with open(path, "rb") as back:
                    self.assertEqual(back.read(), fixed if "--fix" in options else data)

    def test_names_are_listed_unambiguously_and_exact_with_nul(self):
        """A backslash, controls, line and paragraph separators, and the
        marks that reorder text are escaped; -0 gives every name exact."""
        table = [
            ("real newline\n.mp3".encode(), "real newline\\x0a.mp3"),
            ("real newline\\x0a.mp3".encode(), "real newline\\\\x0a.mp3"),
            ("tab\tand escape\x1b.mp3".encode(), "tab\\x09and escape\\x1b.mp3"),
            ("line\u2028separator.mp3".encode(), "line\\xe2\\x80\\xa8separator.mp3"),
            ("para\u2029graph.mp3".encode(), "para\\xe2\\x80\\xa9graph.mp3"),
            ("evil\u202e3pm.exe".encode(), "evil\\xe2\\x80\\xae3pm.exe"),
            ("isolate\u2067.mp3".encode(), "isolate\\xe2\\x81\\xa7.mp3"),
            (b"latin-1 \xe9.mp3", "latin-1 \\xe9.mp3"),
            ("曲 🎵.mp3".encode(), "曲 🎵.mp3"),
        ]
        folder = os.path.join(self.dir, "names")
        os.makedirs(folder)
        for name, _ in table:
            with open(os.path.join(folder.encode(), name), "wb") as out:
                out.write(tag(4, "2.3", LARGE))
        result = scan("-r", folder)
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.decode().splitlines()
        self.assertEqual(sorted(lines), sorted(f"mislabelled\t4\t2.3\t{folder}/{shown}"
                                               for _, shown in table))
        self.assertEqual(len(set(lines)), len(table))
        for line in lines:
            self.assertEqual(len(line.split("\t")), 4, line)
        exact = scan("-0", "-r", folder).stdout.split(b"\0")[:-1]
        self.assertEqual(sorted(exact), sorted(folder.encode() + b"/" + name for name, _ in table))

class MemoryTest(unittest.TestCase):
    """A 256 MiB tag, claimed by a header and held by a sparse file, plain
    and unsynchronised: read through the windows, never held."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="id3v23scan-memory-")
        self.addCleanup(shutil.rmtree, self.dir)

    def claiming_256_mib(self, name, unsync):
        small = tag(4, "2.3", LARGE, unsync=unsync)
        path = os.path.join(self.dir, name)
        with open(path, "wb") as out:
            out.write(small[:6] + synchsafe(0x0FFFFFFF) + small[10:])
        os.truncate(path, 10 + 0x0FFFFFFF)
        return path


class Memory(MemoryTest):
    """The scanner's own peak memory: what the helper peak_memory measures."""

    def setUp(self):
        if os.environ.get("ID3V23FIX_THREADS_SANITIZED") == "1":
            self.skipTest("ThreadSanitizer shadows each byte touched with several of its own")
        super().setUp()

    def peak_kib(self, path, runs=1):
        """The scanner's own peak resident memory on `path`, in KiB, the
        least of `runs` runs. Measured by a small static helper: a child of
        this interpreter would count the interpreter's 10 MB."""
        figure = os.path.join(self.dir, "peak")
        peaks = []
        for _ in range(runs):
            done = run([os.environ["ID3V23FIX_PEAK_MEMORY"], figure, SCANNER, path])
            self.assertEqual((done.returncode, done.stdout.decode().split("\t")[0]),
                             (0, "mislabelled"), done.stderr)
            with open(figure) as read_back:
                peaks.append(int(read_back.read()))
        return min(peaks)

    def test_a_claim_of_256_mib_costs_what_a_small_tag_does(self):
        """Two windows of 64 KiB: 128 KiB more than a tag read in one small
        read. Ten times that window, 1.25 MiB more, must fail; so must any
        read of the claim whole. The shipped build, linked statically, whose
        peak docs/judgement.md gives (about a megabyte), stays under 1.5 MiB."""
        small = os.path.join(self.dir, "small.mp3")
        with open(small, "wb") as out:
            out.write(tag(4, "2.3", LARGE) + AUDIO)
        # A dynamically linked build's own figure varies by a few pages with
        # where its libraries land: the least of a few runs.
        baseline = self.peak_kib(small, runs=3)
        for unsync in (False, True):
            with self.subTest(unsynchronised=unsync):
                path = self.claiming_256_mib(f"claims 256 MiB {unsync}.mp3", unsync)
                peak = self.peak_kib(path)
                self.assertLess(peak - baseline, 512, (peak, baseline))
                if os.environ.get("ID3V23FIX_STATIC") == "1":
                    self.assertLess(peak, 1536)
                os.remove(path)


class MemoryLimit(MemoryTest):
    """Where memory is short, the file it runs out on is one file not read."""

    def test_under_a_memory_limit_every_file_is_listed(self):
        if os.environ.get("ID3V23FIX_SANITIZED") == "1":
            self.skipTest("a sanitizer's run-time cannot start under an address-space limit")
        if shutil.which("prlimit") is None:
            self.skipTest("prlimit (util-linux) is not installed")
        folder = os.path.join(self.dir, "limited")
        os.makedirs(folder)
        for i in range(5):
            with open(os.path.join(folder, f"{i}.mp3"), "wb") as out:
                out.write(tag(4, "2.3", LARGE))
        self.claiming_256_mib(os.path.join("limited", "2 big.mp3"), unsync=True)
        result = run(["prlimit", f"--as={64 << 20}", "--", SCANNER, "-r", folder])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual([line.split("\t")[0] for line in result.stdout.decode().splitlines()],
                         ["mislabelled"] * 6)


class MutagenOracle(unittest.TestCase):
    """python3-mutagen, an independent reader, on every case the scanner
    gives a verdict about the frames for."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="id3v23scan-oracle-")
        self.addCleanup(shutil.rmtree, self.dir)

    def test_mutagen_reads_what_the_verdict_says(self):
        """mislabelled: right after the repair; ok: right as it is; either:
        right before and after. mutagen guesses the layout itself, so the
        frames it returns are compared, not only its version."""
        for name, (data, verdict, _, _, frame_list) in cases().items():
            if verdict not in ("mislabelled", "ok", "either"):
                continue
            with self.subTest(name):
                path = os.path.join(self.dir, name + ".mp3")
                with open(path, "wb") as out:
                    out.write(data)
                before = mutagen_reads(path)
                # The scanner's repair, which also relabels a v2.4 layout as 4,
                # and leaves the rest; for `either`, the blind one.
                repair = run([FIXER, path]) if verdict == "either" else scan("--fix", path)
                self.assertEqual(repair.returncode, 0, repair.stdout)
                after = mutagen_reads(path)
                intended = describe(frame_list)
                if verdict == "mislabelled":
                    version = (2, 4, 0) if cases()[name][3] == "2.4" else (2, 3, 0)
                    self.assertEqual(after, (intended, version))
                if verdict in ("ok", "either"):
                    self.assertIsNotNone(before)
                    self.assertEqual(before[0], intended)
                if verdict == "either":
                    self.assertEqual(after, (intended, (2, 3, 0)))
                if verdict == "ok" and name.startswith("v24_large"):
                    # Why such a file must not be relabelled 3: it would read wrong.
                    self.assertEqual(run([FIXER, path]).returncode, 0)
                    relabelled = mutagen_reads(path)
                    self.assertNotEqual(relabelled and relabelled[0], intended)


class Pipeline(unittest.TestCase):
    """The safe way to repair a folder: the scanner feeding the repair."""

    def test_repairs_every_mislabelled_file_and_leaves_the_rest(self):
        root = tempfile.mkdtemp(prefix="id3v23scan-pipeline-")
        self.addCleanup(shutil.rmtree, root)
        music = os.path.join(root, "Music")
        every = cases()
        paths = {}
        for i, (name, (data, *_rest)) in enumerate(every.items()):
            folder = os.path.join(music, f"disc {i % 3}", "with blank" if i % 2 else "")
            os.makedirs(folder, exist_ok=True)
            paths[name] = os.path.join(folder, f"{i:02} {name}.mp3")
            with open(paths[name], "wb") as out:
                out.write(data)

        pipeline = subprocess.run(
            ["sh", "-c", '"$0" -0 -r "$1" | xargs -0 -n1 "$2"', SCANNER, music, FIXER],
            capture_output=True, timeout=120)
        self.assertEqual(pipeline.returncode, 0, pipeline.stderr)

        for name, (data, verdict, _, layout, frame_list) in every.items():
            with self.subTest(name):
                with open(paths[name], "rb") as back:
                    now = back.read()
                if verdict != "mislabelled" or layout == "2.4":
                    self.assertEqual(now, data)
                    continue
                self.assertEqual(now, data[:3] + b"\x03" + data[4:])
                listed = run(["id3v2", "-l", paths[name]]).stdout.decode("latin-1")
                title = dict(frame_list)["TIT2"][1:].decode("latin-1")
                self.assertIn(f"TIT2 (Title/songname/content description): {title}", listed)


# What each group of tests needs beyond the two programs.
NEEDS = {
    "MutagenOracle": ("python3-mutagen", lambda: mutagen is not None),
    "Pipeline": ("id3lib's id3v2", lambda: shutil.which("id3v2") is not None),
}

if __name__ == "__main__":
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    SCANNER, FIXER = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    groups = sys.argv[3:]
    unittest_groups.run(groups, NEEDS)

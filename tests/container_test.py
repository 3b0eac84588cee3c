#!/usr/bin/python3
"""id3v23scan on tags kept in containers: AIFF and AIFF-C, WAV, RF64 and
BW64, DSF, DSDIFF. The audio is sox's where sox writes the format; DSF,
DSDIFF and RF64 files are built here from their published layouts, and
python3-mutagen reads each kind back (and writes tags into those it can),
a check on the builders. Tags with each real tagger's oddity, labelled
right and stamped both ways, in every container; --fix both ways, every
other byte kept; containers cut short, with lying sizes, pointers past the
end, odd chunks without padding and huge claims: unclear or no-tag, never
a write, in bounded memory and reads.

Usage: container_test.py SCANNER GROUP...
Exit status 77: a group asked for needs a tool that is not installed, or
a test of it skipped (see unittest_groups.py).
"""

import os
import shutil
import struct
import sys
import tempfile
import unittest

import fix_test
import scan_test
import traced
import unittest_groups
from scan_test import run

SCANNER = None

try:
    import mutagen.aiff
    import mutagen.dsdiff
    import mutagen.dsf
    import mutagen.id3
    import mutagen.wave
except ImportError:
    mutagen = None


def scan(*arguments):
    return run([SCANNER, *arguments])


# ---------------------------------------------------------------------------
# Containers, each by its own rules.

class Chunks:
    """How a container writes a chunk: an ID, a size of `size_bytes` bytes
    in the given order, the data, and a zero byte after data of odd size."""

    def __init__(self, size_bytes, big_endian):
        self.header_size = 4 + size_bytes
        self.size_format = (">" if big_endian else "<") + ("I" if size_bytes == 4 else "Q")

    def size(self, value):
        return struct.pack(self.size_format, value)

    def chunk(self, chunk_id, data, size=None, padding=b"\x00"):
        return (chunk_id + self.size(len(data) if size is None else size) + data +
                (padding if len(data) % 2 else b""))

    def parse(self, body):
        """The chunks of `body`, as (ID, data)."""
        chunks = []
        while len(body) >= self.header_size:
            size = struct.unpack(self.size_format, body[4:self.header_size])[0]
            end = self.header_size + size
            chunks.append((body[:4], body[self.header_size:end]))
            body = body[end + size % 2:]
        return chunks

    def join(self, chunks, tag_index):
        """The chunks one after another, and the offset of the data of the
        one at `tag_index` in what they make."""
        out, tag_at = b"", None
        for i, (chunk_id, data) in enumerate(chunks):
            if i == tag_index:
                tag_at = len(out) + self.header_size
            out += self.chunk(chunk_id, data)
        return out, tag_at


AIFF_CHUNKS = Chunks(4, big_endian=True)
RIFF_CHUNKS = Chunks(4, big_endian=False)
DSDIFF_CHUNKS = Chunks(8, big_endian=True)

SOX_AUDIO = {}


def sox_audio(kind, seconds="0.01"):
    """A stereo sine as sox writes it as `kind` (aiff, aifc, wav)."""
    if (kind, seconds) not in SOX_AUDIO:
        with tempfile.TemporaryDirectory() as scratch:
            path = os.path.join(scratch, "sine." + kind)
            made = run(["sox", "-n", "-r", "8000", "-c", "2", "-b", "16", path,
                        "synth", seconds, "sine", "440"])
            assert made.returncode == 0, made.stderr
            SOX_AUDIO[kind, seconds] = fix_test.read(path)
    return SOX_AUDIO[kind, seconds]


def iff_file(kind, tag, tag_id=None, first=False, audio_seconds="0.01"):
    """`tag` in a chunk of sox's AIFF, AIFF-C or WAV: last, as mutagen puts
    it, or first."""
    audio = sox_audio(SOX_KINDS[kind], audio_seconds)
    layout = RIFF_CHUNKS if kind == "WAV" else AIFF_CHUNKS
    tag_chunk = (tag_id or (b"id3 " if kind == "WAV" else b"ID3 "), tag)
    chunks = layout.parse(audio[12:])
    chunks = [tag_chunk, *chunks] if first else [*chunks, tag_chunk]
    body, tag_at = layout.join(chunks, 0 if first else len(chunks) - 1)
    return audio[:4] + layout.size(4 + len(body)) + audio[8:12] + body, 12 + tag_at


def rf64_file(tag, magic=b"RF64", audio_seconds="0.01"):
    """`tag` in an id3 chunk of an RF64 (or BW64) file: sox's WAV with its
    sizes moved to a ds64 chunk, as EBU Tech 3306 lays it out: the RIFF's
    size, the data chunk's, the samples', and a table of none."""
    chunks = RIFF_CHUNKS.parse(sox_audio("wav", audio_seconds)[12:])
    data_size = len(dict(chunks)[b"data"])
    body = b"".join(RIFF_CHUNKS.chunk(chunk_id, data, size=0xFFFFFFFF if chunk_id == b"data" else None)
                    for chunk_id, data in chunks)
    tag_at = len(body) + 8
    body += RIFF_CHUNKS.chunk(b"id3 ", tag)
    ds64_size = 8 + 28
    ds64 = RIFF_CHUNKS.chunk(b"ds64", struct.pack("<QQQI", 4 + ds64_size + len(body), data_size,
                                                 data_size // 4, 0))
    return magic + b"\xff\xff\xff\xff" + b"WAVE" + ds64 + body, 12 + ds64_size + tag_at


DSD_BLOCK = 4096  # bytes a channel, a block: DSF's only block size


def dsf_file(tag, blocks=1):
    """A stereo DSF file with `blocks` blocks of DSD silence a channel, and
    `tag` at its end where the metadata pointer says (0 without a tag)."""
    samples = bytes([0x69]) * (DSD_BLOCK * 2 * blocks)
    fmt = b"fmt " + struct.pack("<QIIIIIIQII", 52, 1, 0, 2, 2, 2822400, 1,
                                DSD_BLOCK * 8 * blocks, DSD_BLOCK, 0)
    data = b"data" + struct.pack("<Q", 12 + len(samples)) + samples
    tag_at = 28 + len(fmt) + len(data)
    pointer = tag_at if tag else 0
    return b"DSD " + struct.pack("<QQQ", 28, tag_at + len(tag), pointer) + fmt + data + tag, tag_at


def dsdiff_file(tag, prop_tag=None, chunk_id=b"ID3 ", audio_bytes=4096):
    """A stereo DSDIFF file of DSD silence, with `tag` (if any) in an ID3
    chunk of the FRM8's own, last, and `prop_tag` (if any) in one of the
    PROP chunk's (DSDIFF 1.5's layout). The offset is `tag`'s, or else
    `prop_tag`'s."""
    layout = DSDIFF_CHUNKS
    prop = [(b"FS  ", struct.pack(">I", 2822400)), (b"CHNL", struct.pack(">H", 2) + b"SLFTSRGT"),
            (b"CMPR", b"DSD " + bytes([14]) + b"not compressed" + b"\x00")]
    if prop_tag is not None:
        prop.append((chunk_id, prop_tag))
    prop_body, prop_tag_at = layout.join(prop, len(prop) - 1)
    chunks = [(b"FVER", struct.pack(">I", 0x01050000)), (b"PROP", b"SND " + prop_body),
              (b"DSD ", bytes([0x69]) * audio_bytes)]
    if tag is not None:
        chunks.append((chunk_id, tag))
    body, tag_at = layout.join(chunks, len(chunks) - 1)
    if tag is None:
        _, prop_at = layout.join(chunks, 1)
        tag_at = prop_at + 4 + prop_tag_at if prop_tag is not None else None
    return b"FRM8" + layout.size(4 + len(body)) + b"DSD " + body, 16 + (tag_at or 0)


def make(kind, tag):
    """`tag` kept in a file of `kind`, as taggers keep it: the bytes, and
    the tag's offset."""
    if kind in ("AIFF", "AIFF-C", "WAV"):
        return iff_file(kind, tag)
    if kind in ("RF64", "BW64"):
        return rf64_file(tag, kind.encode())
    if kind == "DSF":
        return dsf_file(tag)
    return dsdiff_file(tag)


EXTENSIONS = {"AIFF": ".aiff", "AIFF-C": ".aifc", "WAV": ".wav", "RF64": ".wav", "BW64": ".wav",
              "DSF": ".dsf", "DSDIFF": ".dff"}
SOX_KINDS = {"AIFF": "aiff", "AIFF-C": "aifc", "WAV": "wav"}

# The kinds mutagen reads a tag of from the file itself, where taggers put
# it; of the rest, the tag's own bytes are read, cut out of the file.
MUTAGEN_READS = ("AIFF", "AIFF-C", "WAV", "DSF", "DSDIFF")


def mutagen_class(kind):
    return {"AIFF": mutagen.aiff.AIFF, "AIFF-C": mutagen.aiff.AIFF, "WAV": mutagen.wave.WAVE,
            "DSF": mutagen.dsf.DSF, "DSDIFF": mutagen.dsdiff.DSDIFF}[kind]


def untagged(kind):
    """A file of `kind` without a tag, for mutagen to write one into."""
    if kind == "DSF":
        return dsf_file(b"")[0]
    if kind == "DSDIFF":
        return dsdiff_file(None)[0]
    return sox_audio(SOX_KINDS[kind])


def described(tags):
    return tags.version, sorted(tags.pprint().splitlines())


def what_mutagen_reads(path, kind, offset=None):
    """mutagen's version and frames of the tag of `path`: read through the
    container where mutagen knows it, else from the tag's bytes at `offset`."""
    try:
        if offset is None:
            tags = mutagen_class(kind)(path).tags
            return described(tags) if tags is not None else ("no tag",)
        with tempfile.TemporaryDirectory() as scratch:
            alone = fix_test.write(scratch, "tag.id3", fix_test.read(path)[offset:])
            return described(mutagen.id3.ID3(alone))
    except mutagen.MutagenError as error:
        return "no tag", str(error)


def tag_bytes(label, layout, large=True):
    """A tag of scan_test's frames laid out as `layout`, stamped `label`."""
    return scan_test.tag(label, layout, scan_test.LARGE if large else scan_test.SMALL, padding=64)


V23_STAMPED_4 = tag_bytes(4, "2.3")


# ---------------------------------------------------------------------------
# What a scan and a repair find.

def line(verdict, label, layout, kind, path):
    third = layout if verdict == "no-tag" else f"{layout} ({kind})"
    return f"{verdict}\t{label}\t{third}\t{path}\n"


def in_walk_order(lines):
    """The values of {path: line} in the order a walk meets the paths:
    folder by folder, each in name order."""
    return [lines[path] for path in sorted(lines, key=lambda path: path.split(os.sep))]


def every_kind_cases():
    """name: (kind, version the frames are laid out as, label, tag, verdict,
    layout, label after --fix): fix_test's table of real taggers' tags in
    each container taggers write, and a few in the others."""
    c = {}
    table = fix_test.cases()
    for kind in ("AIFF", "WAV", "DSF", "DSDIFF"):
        for name, (version, label, body, verdict, layout, fixed) in table.items():
            c[f"{kind}/{name}"] = (kind, version, label, fix_test.header(label, body), verdict,
                                   layout, fixed)
    some = ["v23_plain_stamped_4", "v24_plain_stamped_3", "v23_itunes_ids_with_a_space_stamped_4",
            "v23_plain_labelled_3", "small_plain_labelled_4",
            "v23_junk_after_a_large_frame_stamped_4"]
    for kind in ("AIFF-C", "RF64", "BW64"):
        for name in some:
            version, label, body, verdict, layout, fixed = table[name]
            c[f"{kind}/{name}"] = (kind, version, label, fix_test.header(label, body), verdict,
                                   layout, fixed)
    return c


class Verdicts(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="id3v23scan-containers-")
        self.addCleanup(shutil.rmtree, self.dir)

    def test_the_builders_make_files_mutagen_reads(self):
        for kind in ("AIFF", "AIFF-C", "WAV", "DSF", "DSDIFF"):
            with self.subTest(kind):
                data, _ = make(kind, tag_bytes(3, "2.3"))
                path = fix_test.write(self.dir, "built" + EXTENSIONS[kind], data)
                read_back = mutagen_class(kind)(path)
                self.assertEqual(read_back.tags.version, (2, 3, 0))
                self.assertGreater(read_back.info.length, 0)

    def test_every_tag_in_every_container(self):
        expected = {}
        for name, (kind, _, label, tag, verdict, layout, _) in every_kind_cases().items():
            data, _ = make(kind, tag)
            path = fix_test.write(self.dir, name + EXTENSIONS[kind], data)
            expected[path] = line(verdict, label, layout, kind, path)
        for jobs in ("1", "4"):
            with self.subTest(jobs=jobs):
                result = scan("-j", jobs, "-r", self.dir)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout.decode().splitlines(keepends=True),
                                 in_walk_order(expected))

    def test_where_else_tags_are_kept(self):
        """Places good readers find a tag too: an id3 chunk in AIFF (TagLib),
        an ID3 chunk in WAV, a tag chunk before the audio, odd chunks padded,
        DSDIFF's PROP chunk (TagLib), a container's size that overstates, as
        a file written while it streams has it, and bytes after a DSF file's
        end."""
        tag = V23_STAMPED_4
        wav, _ = iff_file("WAV", tag)
        aiff, aiff_tag_at = iff_file("AIFF", tag)
        odd_chunks = AIFF_CHUNKS.chunk(b"NAME", b"odd") + AIFF_CHUNKS.chunk(b"AUTH", b"a")
        aiff_with_odd_chunks = (b"FORM" + struct.pack(">I", len(aiff) - 8 + len(odd_chunks)) +
                                aiff[8:aiff_tag_at - 8] + odd_chunks + aiff[aiff_tag_at - 8:])
        dsf, _ = dsf_file(tag)
        dsdiff, _ = dsdiff_file(tag)
        table = {
            "aiff_id3_lower_case": (iff_file("AIFF", tag, tag_id=b"id3 ")[0], "AIFF"),
            "wav_ID3_upper_case": (iff_file("WAV", tag, tag_id=b"ID3 ")[0], "WAV"),
            "aiff_tag_before_the_audio": (iff_file("AIFF", tag, first=True)[0], "AIFF"),
            "wav_tag_before_the_audio": (iff_file("WAV", tag, first=True)[0], "WAV"),
            "aiff_odd_chunks_padded": (aiff_with_odd_chunks, "AIFF"),
            "dsdiff_tag_in_prop": (dsdiff_file(None, prop_tag=tag)[0], "DSDIFF"),
            "dsdiff_tag_in_prop_lower_case": (dsdiff_file(None, prop_tag=tag, chunk_id=b"id3 ")[0],
                                              "DSDIFF"),
            "wav_riff_size_streaming": (wav[:4] + b"\xff\xff\xff\xff" + wav[8:], "WAV"),
            "aiff_form_size_streaming": (aiff[:4] + b"\xff\xff\xff\xff" + aiff[8:], "AIFF"),
            "dsdiff_frm8_size_huge": (dsdiff[:4] + b"\xff" * 8 + dsdiff[12:], "DSDIFF"),
            "wav_bytes_after_the_riff": (wav + b"TAG" + bytes(125), "WAV"),
            "dsf_bytes_after_its_end": (dsf + b"left over", "DSF"),
        }
        for name, (data, kind) in table.items():
            with self.subTest(name):
                path = fix_test.write(self.dir, name, data)
                self.assertEqual(scan(path).stdout.decode(),
                                 line("mislabelled", 4, "2.3", kind, path))
                self.assertEqual(scan("--fix", path).returncode, 0)
                offset = data.index(tag)
                self.assertEqual(fix_test.read(path),
                                 data[:offset + 3] + b"\x03" + data[offset + 4:])

    def test_a_root_tag_wins_over_one_in_prop(self):
        """Both in one DSDIFF file: TagLib and mutagen read the FRM8's own,
        and only that one is relabelled."""
        data, offset = dsdiff_file(tag_bytes(4, "2.3"), prop_tag=tag_bytes(4, "2.4"))
        path = fix_test.write(self.dir, "both.dff", data)
        self.assertEqual(scan(path).stdout.decode(), line("mislabelled", 4, "2.3", "DSDIFF", path))
        self.assertEqual(scan("--fix", path).returncode, 0)
        self.assertEqual(fix_test.read(path), data[:offset + 3] + b"\x03" + data[offset + 4:])

    def test_nul_separated_list_is_only_what_id3v23fix_repairs(self):
        """id3v23fix relabels offset 3 alone: a tag anywhere else is not its."""
        mp3 = fix_test.write(self.dir, "a.mp3", V23_STAMPED_4 + scan_test.AUDIO)
        for kind in ("AIFF", "WAV", "DSF", "DSDIFF"):
            fix_test.write(self.dir, "b" + EXTENSIONS[kind], make(kind, V23_STAMPED_4)[0])
        result = scan("-0", "-r", self.dir)
        self.assertEqual((result.returncode, result.stdout), (0, mp3.encode() + b"\0"))


class Fix(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="id3v23scan-container-fix-")
        self.addCleanup(shutil.rmtree, self.dir)

    def test_fix_gives_back_the_file_as_written_and_what_mutagen_read(self):
        """Each mislabelled tag in each container: the file as it was before
        the stamp, byte for byte, and mutagen reads what it read then."""
        expected, originals = {}, {}
        for name, (kind, version, label, tag, verdict, layout, fixed) in every_kind_cases().items():
            if verdict != "mislabelled":
                continue
            self.assertEqual(fixed, version, name)
            original, offset = make(kind, tag[:3] + bytes([version]) + tag[4:])
            path = fix_test.write(self.dir, name + EXTENSIONS[kind], original)
            via = None if kind in MUTAGEN_READS else offset
            before = what_mutagen_reads(path, kind, via)
            self.assertNotEqual(before[0], "no tag", name)
            originals[path] = (original, kind, via, before)
            stamped, stamped_offset = make(kind, tag)
            self.assertEqual(stamped_offset, offset)
            self.assertEqual(stamped, original[:offset + 3] + bytes([label]) + original[offset + 4:])
            fix_test.write(self.dir, name + EXTENSIONS[kind], stamped)
            expected[path] = f"repaired\t{label}->{fixed}\t{layout} ({kind})\t{path}\n"

        result = scan("--fix", "-j", "4", "-r", self.dir)  # repaired on four threads
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.decode().splitlines(keepends=True), in_walk_order(expected))
        for path, (original, kind, via, before) in originals.items():
            with self.subTest(os.path.relpath(path, self.dir)):
                self.assertEqual(fix_test.read(path), original)
                self.assertEqual(what_mutagen_reads(path, kind, via), before)

    def test_tags_mutagen_writes_stamped_both_ways_and_repaired(self):
        """mutagen's own tag chunks and DSF metadata, padding and all."""
        for kind in MUTAGEN_READS:
            for version, stamp in ((3, 4), (4, 3)):
                with self.subTest(kind=kind, version=version):
                    path = fix_test.write(self.dir, f"{kind}-{version}" + EXTENSIONS[kind],
                                          untagged(kind))
                    tagged = mutagen_class(kind)(path)
                    tagged.add_tags()
                    tagged.tags.add(mutagen.id3.TIT2(encoding=3, text="Title"))
                    tagged.tags.add(mutagen.id3.COMM(encoding=3, lang="eng", desc="",
                                                     text="c" * 300))
                    tagged.tags.add(mutagen.id3.APIC(encoding=0, mime="image/png", type=3,
                                                     desc="Cover", data=fix_test.PICTURE))
                    tagged.save(v2_version=version)
                    written = fix_test.read(path)
                    before = what_mutagen_reads(path, kind)
                    offset = written.index(b"ID3" + bytes([version, 0]))
                    stamped = written[:offset + 3] + bytes([stamp]) + written[offset + 4:]
                    fix_test.write(self.dir, os.path.basename(path), stamped)
                    layout = f"2.{version}"
                    self.assertEqual(scan(path).stdout.decode(),
                                     line("mislabelled", stamp, layout, kind, path))
                    result = scan("--fix", path)
                    self.assertEqual((result.returncode, result.stdout.decode()),
                                     (0, f"repaired\t{stamp}->{version}\t{layout} ({kind})\t{path}\n"))
                    self.assertEqual(fix_test.read(path), written)
                    self.assertEqual(what_mutagen_reads(path, kind), before)

    @unittest.skipIf(shutil.which("strace") is None, "strace is not installed")
    def test_one_byte_written_at_the_tags_own_offset_plus_3(self):
        for kind in ("AIFF", "WAV", "RF64", "DSF", "DSDIFF"):
            with self.subTest(kind):
                data, offset = make(kind, V23_STAMPED_4)
                path = fix_test.write(self.dir, kind + EXTENSIONS[kind], data)
                result, calls = fix_test.traced(["--fix", path])
                self.assertEqual(result.returncode, 0, result.stdout)
                (opened,) = fix_test.exclusive_opens(calls)
                on_it = fix_test.calls_after_open(calls, opened)
                writes = [call.arguments for call in on_it if call.name == "pwrite64"]
                self.assertEqual(len(writes), 1, on_it)
                self.assertTrue(writes[0].endswith(f'"\\3", 1, {offset + 3}'), writes[0])
                self.assertEqual(fix_test.read(path), data[:offset + 3] + b"\x03" + data[offset + 4:])


# ---------------------------------------------------------------------------
# Containers that are not what they claim: unclear where a tag is found,
# no-tag where none can be, and never a write.

def with_size(data, at, size_format, size):
    width = struct.calcsize(size_format)
    return data[:at] + struct.pack(size_format, size) + data[at + width:]


def malformed_cases():
    """name: (bytes, kind, verdict, label, layout)."""
    tag = V23_STAMPED_4
    c = {}
    aiff, aiff_at = iff_file("AIFF", tag)
    aiff_tag_size_at = aiff_at - 4
    c["aiff_cut_inside_the_tag"] = (aiff[:aiff_at + 300], "AIFF", "unclear", "4", "?")
    c["aiff_cut_inside_the_audio"] = (aiff[:aiff_at - 200], "AIFF", "no-tag", "-", "-")
    c["aiff_tag_chunk_past_the_file_end"] = (
        with_size(aiff, aiff_tag_size_at, ">I", len(tag) + 1000), "AIFF", "unclear", "4", "?")
    c["aiff_tag_chunk_smaller_than_its_tag"] = (
        with_size(aiff, aiff_tag_size_at, ">I", len(tag) - 20), "AIFF", "unclear", "4", "?")
    c["aiff_form_size_leaves_the_tag_out"] = (
        with_size(aiff, 4, ">I", aiff_at - 8 - 8), "AIFF", "no-tag", "-", "-")
    c["aiff_form_size_zero"] = (with_size(aiff, 4, ">I", 0), "AIFF", "no-tag", "-", "-")
    c["aiff_form_of_no_audio_type"] = (aiff[:8] + b"ILBM" + aiff[12:], "AIFF", "no-tag", "-", "-")
    odd = AIFF_CHUNKS.chunk(b"NAME", b"odd", padding=b"")
    c["aiff_odd_chunk_without_padding"] = (
        with_size(aiff[:aiff_at - 8] + odd + aiff[aiff_at - 8:], 4, ">I", len(aiff) - 8 + len(odd)),
        "AIFF", "no-tag", "-", "-")
    odd = AIFF_CHUNKS.chunk(b"NAME", b"odd", padding=b"x")
    c["aiff_padding_not_zero"] = (
        with_size(aiff[:aiff_at - 8] + odd + aiff[aiff_at - 8:], 4, ">I", len(aiff) - 8 + len(odd)),
        "AIFF", "no-tag", "-", "-")
    second = AIFF_CHUNKS.chunk(b"id3 ", tag_bytes(3, "2.3"))
    c["aiff_two_tag_chunks"] = (with_size(aiff + second, 4, ">I", len(aiff) - 8 + len(second)),
                                "AIFF", "unclear", "4", "?")
    c["aiff_tag_chunk_holds_no_tag"] = (iff_file("AIFF", b"not a tag at all")[0], "AIFF",
                                        "no-tag", "-", "-")
    c["aiff_empty_tag_chunk"] = (iff_file("AIFF", b"")[0], "AIFF", "no-tag", "-", "-")
    c["aiff_chunk_id_not_printable"] = (aiff[:12] + b"\x01" + aiff[13:], "AIFF", "no-tag", "-", "-")

    wav, wav_at = iff_file("WAV", tag)
    data_size_at = wav.index(b"data") + 4
    c["wav_data_chunk_past_the_file_end"] = (
        with_size(wav, data_size_at, "<I", 0x7FFFFFFF), "WAV", "no-tag", "-", "-")
    c["wav_data_chunk_short_by_two"] = (
        with_size(wav, data_size_at, "<I", struct.unpack("<I", wav[data_size_at:data_size_at + 4])[0] - 2),
        "WAV", "no-tag", "-", "-")
    c["wav_tag_chunk_claims_4_gib"] = (with_size(wav, wav_at - 4, "<I", 0xFFFFFFFF), "WAV",
                                       "unclear", "4", "?")
    c["wav_riff_size_zero"] = (with_size(wav, 4, "<I", 0), "WAV", "no-tag", "-", "-")

    rf64, rf64_at = rf64_file(tag)
    c["rf64_without_ds64"] = (rf64[:12] + b"junk" + rf64[16:], "RF64", "no-tag", "-", "-")
    c["rf64_ds64_data_size_past_the_end"] = (with_size(rf64, 28, "<Q", 1 << 40), "RF64",
                                             "no-tag", "-", "-")
    c["rf64_riff_size_leaves_the_tag_out"] = (with_size(rf64, 20, "<Q", rf64_at - 8 - 8),
                                              "RF64", "no-tag", "-", "-")

    dsf, dsf_at = dsf_file(tag)
    c["dsf_pointer_past_the_end"] = (with_size(dsf, 20, "<Q", len(dsf) + 1000), "DSF",
                                     "unclear", "-", "?")
    c["dsf_pointer_the_largest"] = (with_size(dsf, 20, "<Q", (1 << 64) - 1), "DSF",
                                    "unclear", "-", "?")
    c["dsf_pointer_into_the_audio"] = (with_size(dsf, 20, "<Q", dsf_at - 100), "DSF",
                                       "unclear", "-", "?")
    # The audio holds a tag's bytes, and the pointer points at them: a
    # write there would change the sound.
    audio_with_a_tag = dsf[:100] + tag + dsf[100 + len(tag):dsf_at]
    audio_with_a_tag = with_size(with_size(audio_with_a_tag, 20, "<Q", 100), 12, "<Q", dsf_at)
    c["dsf_pointer_at_a_tag_inside_the_audio"] = (audio_with_a_tag, "DSF", "unclear", "4", "?")
    c["dsf_pointer_zero"] = (with_size(dsf, 20, "<Q", 0), "DSF", "no-tag", "-", "-")
    c["dsf_cut_short"] = (dsf[:-100], "DSF", "unclear", "4", "?")
    c["dsf_file_size_short_of_the_tag"] = (with_size(dsf, 12, "<Q", len(dsf) - 100), "DSF",
                                           "unclear", "4", "?")
    c["dsf_dsd_chunk_size_wrong"] = (with_size(dsf, 4, "<Q", 27), "DSF", "no-tag", "-", "-")
    c["dsf_fmt_chunk_size_huge"] = (with_size(dsf, 32, "<Q", 1 << 62), "DSF", "unclear", "4", "?")
    c["dsf_no_data_chunk"] = (dsf[:80] + b"atad" + dsf[84:], "DSF", "unclear", "4", "?")

    dsdiff, dsdiff_at = dsdiff_file(tag)
    dsd_size_at = dsdiff.index(b"DSD \x00") + 4
    c["dsdiff_dsd_chunk_claims_everything"] = (with_size(dsdiff, dsd_size_at, ">Q", (1 << 64) - 1),
                                               "DSDIFF", "no-tag", "-", "-")
    c["dsdiff_tag_chunk_claims_2_to_the_63"] = (
        with_size(dsdiff, dsdiff_at - 8, ">Q", 1 << 63), "DSDIFF", "unclear", "4", "?")
    c["dsdiff_cut_inside_the_audio"] = (dsdiff[:dsd_size_at + 100], "DSDIFF", "no-tag", "-", "-")
    c["dsdiff_cut_inside_the_tag"] = (dsdiff[:dsdiff_at + 50], "DSDIFF", "unclear", "4", "?")
    in_prop, _ = dsdiff_file(None, prop_tag=tag)
    prop_tag = in_prop.index(b"ID3 \x00")
    second = DSDIFF_CHUNKS.chunk(b"id3 ", tag_bytes(3, "2.3"))
    prop_size_at = in_prop.index(b"PROP") + 4
    two_in_prop = in_prop[:prop_tag] + second + in_prop[prop_tag:]
    prop_size = struct.unpack(">Q", in_prop[prop_size_at:prop_size_at + 8])[0]
    two_in_prop = with_size(two_in_prop, prop_size_at, ">Q", prop_size + len(second))
    two_in_prop = with_size(two_in_prop, 4, ">Q", len(two_in_prop) - 12)
    c["dsdiff_two_tag_chunks_in_prop"] = (two_in_prop, "DSDIFF", "unclear", "3", "?")
    return c


class Malformed(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="id3v23scan-malformed-")
        self.addCleanup(shutil.rmtree, self.dir)

    def test_unclear_or_no_tag_and_never_a_write(self):
        for name, (data, kind, verdict, label, layout) in malformed_cases().items():
            with self.subTest(name):
                path = fix_test.write(self.dir, name + EXTENSIONS[kind], data)
                expected = line(verdict, label, layout, kind, path)
                self.assertEqual(scan(path).stdout.decode(), expected)
                result = scan("--fix", path)
                self.assertEqual((result.returncode, result.stdout.decode()), (0, expected))
                self.assertEqual(fix_test.read(path), data)


class HugeClaims(unittest.TestCase):
    """Apart from Malformed: a sanitizer's run-time cannot start under the
    limit, so this group skips there, and Malformed still runs."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="id3v23scan-huge-")
        self.addCleanup(shutil.rmtree, self.dir)

    def test_huge_claims_over_sparse_files_are_read_through_the_windows(self):
        """Tags that claim 256 MiB in chunks as large, held by sparse files,
        judged under an address-space limit a quarter of that: never held
        whole."""
        if os.environ.get("ID3V23FIX_SANITIZED") == "1":
            self.skipTest("a sanitizer's run-time cannot start under an address-space limit")
        if shutil.which("prlimit") is None:
            self.skipTest("prlimit (util-linux) is not installed")
        claimed = 0x0FFFFFFF
        small = tag_bytes(4, "2.3")
        big = small[:6] + scan_test.synchsafe(claimed) + small[10:]
        tag_size = claimed + 10
        wav, wav_at = iff_file("WAV", big)
        wav = with_size(with_size(wav, wav_at - 4, "<I", tag_size), 4, "<I", wav_at + tag_size - 8)
        dsf, dsf_at = dsf_file(big)
        dsf = with_size(dsf, 12, "<Q", dsf_at + tag_size)
        dsdiff, dsdiff_at = dsdiff_file(big)
        dsdiff = with_size(with_size(dsdiff, dsdiff_at - 8, ">Q", tag_size), 4, ">Q",
                           dsdiff_at + tag_size - 12)
        for name, data, offset, kind in (("big.wav", wav, wav_at, "WAV"),
                                         ("big.dsf", dsf, dsf_at, "DSF"),
                                         ("big.dff", dsdiff, dsdiff_at, "DSDIFF")):
            with self.subTest(name):
                path = fix_test.write(self.dir, name, data)
                os.truncate(path, offset + tag_size)
                result = run(["prlimit", f"--as={64 << 20}", "--", SCANNER, path])
                self.assertEqual((result.returncode, result.stdout.decode()),
                                 (0, line("mislabelled", 4, "2.3", kind, path)))
                os.remove(path)


# ---------------------------------------------------------------------------
# What is read: chunk headers and the tag, never the audio.

def reads_of(path, arguments=()):
    """The scanner's reads of `path`, on any of its threads: (offset, bytes
    asked, bytes got)."""
    result, calls = traced.trace([SCANNER, *arguments, path], "openat,pread64", ["-s", "0"])
    # From the open of the file on: the loader and a sanitizer's run-time
    # read files of their own before, with the same descriptor.
    opened = next(i for i, call in enumerate(calls)
                  if call.name == "openat" and f'"{path}"' in call.arguments)
    fd = calls[opened].result
    reads = []
    for call in calls[opened:]:
        if call.name == "pread64" and call.arguments.startswith(fd + ","):
            asked, offset = (int(n) for n in call.arguments.rsplit(", ", 2)[1:])
            reads.append((offset, asked, int(call.result)))
    return result, reads


@unittest.skipIf(shutil.which("strace") is None, "strace is not installed")
class Reads(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="id3v23scan-reads-")
        self.addCleanup(shutil.rmtree, self.dir)

    def test_the_first_4_kib_then_chunk_headers_and_the_tag_alone(self):
        """A second of audio, a tag after it: the first 4 KiB, as of any
        file, then the headers on the way, then the tag in one read."""
        tag = V23_STAMPED_4
        table = {
            "AIFF": iff_file("AIFF", tag, audio_seconds="1"),
            "WAV": iff_file("WAV", tag, audio_seconds="1"),
            "RF64": rf64_file(tag, audio_seconds="1"),
            "DSF": dsf_file(tag, blocks=64),
            "DSDIFF": dsdiff_file(tag, audio_bytes=1 << 20),
        }
        for kind, (data, offset) in table.items():
            with self.subTest(kind):
                path = fix_test.write(self.dir, kind + EXTENSIONS[kind], data)
                result, reads = reads_of(path)
                self.assertEqual(result.stdout.decode(), line("mislabelled", 4, "2.3", kind, path))
                self.assertGreater(offset, 32000)
                first, *then = reads
                self.assertEqual(first, (0, 4096, 4096))
                self.assertEqual(then[-1], (offset, len(tag), len(tag)), reads)
                headers = then[:-1]
                self.assertTrue(all(got <= 13 for _, _, got in headers), reads)
                self.assertLessEqual(len(headers), 2, reads)

    def test_a_million_small_chunks_cost_a_read_a_window(self):
        """1,000,000 empty chunks before the tag: found, in windows' reads."""
        tag = V23_STAMPED_4
        wav, offset = iff_file("WAV", tag)
        many = RIFF_CHUNKS.chunk(b"junk", b"") * 1_000_000
        data = with_size(wav[:12] + many + wav[12:], 4, "<I", len(wav) - 8 + len(many))
        path = fix_test.write(self.dir, "many.wav", data)
        result, reads = reads_of(path)
        self.assertEqual(result.stdout.decode(), line("mislabelled", 4, "2.3", "WAV", path))
        self.assertLess(len(reads), 200)

    def test_past_the_chunks_a_walk_takes_no_tag_is_found(self):
        """A walk stops after 2**20 chunks: a file of nothing but empty
        chunks ends it, and a tag past them is not found."""
        tag = V23_STAMPED_4
        wav, _ = iff_file("WAV", tag)
        many = RIFF_CHUNKS.chunk(b"junk", b"") * ((1 << 20) + 1)
        data = with_size(wav[:12] + many + wav[12:], 4, "<I", len(wav) - 8 + len(many))
        path = fix_test.write(self.dir, "too many.wav", data)
        self.assertEqual(scan(path).stdout.decode(), f"no-tag\t-\t-\t{path}\n")


def samples():
    """A few files of each kind for the Windows build: name: (bytes, the
    scan's line and --fix's, without the path, and the file after --fix)."""
    c = {}
    for kind in ("AIFF", "WAV", "RF64", "DSF", "DSDIFF"):
        data, offset = make(kind, V23_STAMPED_4)
        fixed = data[:offset + 3] + b"\x03" + data[offset + 4:]
        c[f"{kind} stamped 4{EXTENSIONS[kind]}"] = (data, f"mislabelled\t4\t2.3 ({kind})",
                                                    f"repaired\t4->3\t2.3 ({kind})", fixed)
    for name, (data, kind, verdict, label, layout) in malformed_cases().items():
        if name in ("aiff_tag_chunk_past_the_file_end", "dsf_pointer_past_the_end",
                    "wav_data_chunk_past_the_file_end", "dsdiff_tag_chunk_claims_2_to_the_63"):
            found = line(verdict, label, layout, kind, "")[:-2]
            c[name + EXTENSIONS[kind]] = (data, found, found, data)
    return c


# What each group of tests needs beyond the scanner.
NEEDS = {
    "Verdicts": ("sox and python3-mutagen",
                 lambda: shutil.which("sox") is not None and mutagen is not None),
    "Fix": ("sox and python3-mutagen",
            lambda: shutil.which("sox") is not None and mutagen is not None),
    "Malformed": ("sox", lambda: shutil.which("sox") is not None),
    "HugeClaims": ("sox", lambda: shutil.which("sox") is not None),
    "Reads": ("sox", lambda: shutil.which("sox") is not None),
}

if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    SCANNER = fix_test.SCANNER = os.path.abspath(sys.argv[1])
    groups = sys.argv[2:]
    unittest_groups.run(groups, NEEDS)

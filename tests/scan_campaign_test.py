#!/usr/bin/python3
"""A campaign: thousands of tags whose truth is known, through id3v23scan --fix.

python3-mutagen writes v2.3 and v2.4 tags of text frames, comments,
lyrics, pictures (JPEG and PNG, small and large), private frames and user
text; each gets a real tagger's oddity at some place (first, middle, last,
right after a large frame, junk where the padding is), some padding, and a
stamp: as written, or 4, 3, 2 or another value. All of them go into one
folder, which one `id3v23scan --fix -r` repairs. Then:

- no wrong write: a file the scan wrote holds a label under which it reads
  as written (its own version; 3 also for a v2.4 tag whose sizes read
  alike and that holds nothing of v2.4's), checked byte for byte and by
  python3-mutagen, and by id3lib's id3v2 on a sample;
- the verdict expected, for every tag whose truth its bytes tell: no large
  frame (what the frames hold tells, or nothing does: `either`); large
  frames and no oddity right after one (the layout tells); an oddity right
  after a picture that ends with its own end marker;
- a second scan finds nothing left to repair.

The rest is counted: what stays `unclear`, what is `either`, what is left
reading wrong. The seed is random each run and printed; set
ID3V23FIX_CAMPAIGN_SEED to replay one, ID3V23FIX_CAMPAIGN_TAGS for another
number of tags (default 20000).

Usage: scan_campaign_test.py SCANNER
Exit status 77: python3-mutagen or id3lib's id3v2 is not installed.
"""

import collections
import io
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import unittest_groups
from fix_test import frames_of, raw_frame
from scan_test import synchsafe, unsynchronise

try:
    import mutagen.id3
except ImportError:
    mutagen = None

SCANNER = None
SAMPLE_FOR_ID3LIB = 60
AUDIO = b"\xff\xfb\x90\x64" + bytes(400)


# ---------------------------------------------------------------------------
# Pictures as their formats have them: the start and end markers right, the
# bytes between random.

def jpeg(rng, size):
    body = bytes(b if b != 0xFF else 0xFE for b in rng.randbytes(max(size - 22, 0)))
    return b"\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00" + body + b"\xff\xd9"


def png(rng, size):
    import zlib

    def chunk(kind, data):
        return (len(data).to_bytes(4, "big") + kind + data
                + zlib.crc32(kind + data).to_bytes(4, "big"))

    header = chunk(b"IHDR", (16).to_bytes(4, "big") * 2 + b"\x08\x02\x00\x00\x00")
    return (b"\x89PNG\r\n\x1a\n" + header + chunk(b"IDAT", rng.randbytes(max(size - 57, 1)))
            + chunk(b"IEND", b""))


WORDS = ["love", "night", "road", "blue", "song", "heart", "rain", "fire", "Ünïcödé", "曲", "노래",
         "dance", "ß", "moon", "time", "é"]


def words(rng, count):
    return " ".join(rng.choice(WORDS) for _ in range(count))


# ---------------------------------------------------------------------------
# A tag's recipe: what mutagen writes, then what is done to it by hand.

def mutagen_frames(rng, version):
    """The frames, raw, of a tag mutagen writes as v2.`version`, and
    whether any holds 128 bytes or more (where the two readings part)."""
    tags = mutagen.id3.ID3()
    encoding = (lambda: rng.choice([0, 1])) if version == 3 else (lambda: rng.choice([0, 1, 3]))

    def text_encoding(value):
        chosen = encoding()
        if chosen == 0 and not all(ord(c) < 256 for c in value):
            chosen = 1
        return chosen

    def add_text(frame_id, value):
        tags.add(getattr(mutagen.id3, frame_id)(encoding=text_encoding(value), text=value))

    add_text("TIT2", words(rng, rng.randint(1, 4)))
    if rng.random() < 0.8:
        add_text("TPE1", words(rng, rng.randint(1, 3)))
    if rng.random() < 0.5:
        add_text("TALB", words(rng, rng.randint(1, 4)))
    if rng.random() < 0.4:
        tags.add(mutagen.id3.TDRC(encoding=0, text=str(rng.randint(1950, 2030))))
    if rng.random() < 0.3:
        add_text("TRCK", f"{rng.randint(1, 20)}/{rng.randint(20, 30)}")
    if rng.random() < 0.15:
        add_text("TIT3", words(rng, rng.randint(20, 60)))  # 128 bytes or more
    if rng.random() < 0.4:
        value = words(rng, rng.choice([2, 3, 40, 120]))
        tags.add(mutagen.id3.COMM(encoding=text_encoding(value), lang="eng", desc="", text=value))
    if rng.random() < 0.2:
        value = "\n".join(words(rng, 6) for _ in range(rng.randint(10, 60)))
        tags.add(mutagen.id3.USLT(encoding=text_encoding(value), lang="eng", desc="", text=value))
    if rng.random() < 0.2:
        tags.add(mutagen.id3.TXXX(encoding=encoding(), desc="MusicBrainz Album Id",
                                  text="%08x-feed-beef" % rng.getrandbits(32)))
    if rng.random() < 0.2:
        tags.add(mutagen.id3.PRIV(owner="WM/MediaClassPrimaryID",
                                  data=rng.randbytes(rng.choice([16, 40, 300, 2000]))))
    if rng.random() < 0.45:
        size = rng.choice([60, 90, 700, 3000, 20000])
        picture, mime = (jpeg(rng, size), "image/jpeg") if rng.random() < 0.5 else (png(rng, size),
                                                                                   "image/png")
        tags.add(mutagen.id3.APIC(encoding=encoding(), mime=mime, type=3, desc="Cover",
                                  data=picture))
    if version == 3:
        tags.update_to_v23()
    out = io.BytesIO()
    tags.save(out, v2_version=version, padding=lambda info: 0)
    data = out.getvalue()
    return frames_of(data, version)


def payload_size(frame):
    return len(frame) - 10


def is_large(frame):
    return payload_size(frame) >= 128


# What real taggers add, which good readers read past.
ODDITIES = {
    "zero_size_frame": [(b"TXXX", b"")],
    "itunes_ids": [(b"TST ", b"\x00Sort title"), (b"TP1\x00", b"\x00Artist 2")],
    "printable_other_id": [(b"Date", b"\x002026-12-12")],
}
JUNK = b"\xff\xfb\x90\x64" + b"left over " * 20
PLACES = ["first", "middle", "last", "after_large"]
PADDINGS = [0, 0, 40, 300, 1024, 2100]


def picture_end_is_marked(frame):
    """Whether an APIC frame holds a JPEG or a PNG, whose end tells."""
    return frame[:4] == b"APIC" and (b"\xff\xd8\xff" in frame[:80] or b"\x89PNG" in frame[:80])


class Tag:
    """One tag of the campaign: its bytes as written (labelled with its own
    version), the stamp it gets, and what its bytes tell."""

    def __init__(self, rng):
        self.version = rng.choice([3, 4])
        frames = mutagen_frames(rng, self.version)
        if rng.random() < 0.5:
            rng.shuffle(frames)
        self.large = any(is_large(frame) for frame in frames)
        self.oddity = rng.choice(["none", "none", "junk"] + list(ODDITIES))
        self.place = rng.choice(PLACES)
        # Whether the oddity sits right after a large frame, where the
        # readings part and only content tells.
        self.after_large = False
        self.picture_before_oddity = False
        if self.oddity == "junk":
            self.add_junk(frames, rng)
        elif self.oddity != "none":
            self.add_frames(frames, rng)
        self.unsynchronised = self.version == 3 and self.large and rng.random() < 0.1
        padding = 0 if self.oddity == "junk" else rng.choice(PADDINGS)
        body = b"".join(frames) + (JUNK if self.oddity == "junk" else bytes(padding))
        flags = 0
        if self.unsynchronised:
            body, flags = unsynchronise(body), 0x80
        self.written = b"ID3" + bytes([self.version, 0, flags]) + synchsafe(len(body)) + body
        self.signs24 = self.version == 4 and self.holds_v24_content(frames)
        self.signs23 = self.version == 3 and any(f[:4] in (b"TYER", b"TDAT", b"TIME", b"TORY")
                                                 for f in frames)
        self.stamp = rng.choice([self.version] * 2 + [4 if self.version == 3 else 3] * 3
                                + [2, 5, 255])

    def add_junk(self, frames, rng):
        """Junk where the padding is: after a small last frame, or right
        after a large one."""
        if self.place == "after_large" and self.large:
            large = [f for f in frames if is_large(f)]
            last = rng.choice(large)
            frames.remove(last)
            frames.append(last)
        elif is_large(frames[-1]):
            frames.append(raw_frame(self.version, b"TXXX", b"\x00last\x00small"))
        self.note_place(frames, len(frames))

    def add_frames(self, frames, rng):
        added = [raw_frame(self.version, frame_id, payload)
                 for frame_id, payload in ODDITIES[self.oddity]]
        at = {"first": 0, "middle": len(frames) // 2, "last": len(frames)}.get(self.place)
        if at is None:  # right after a large frame
            large = [i for i, f in enumerate(frames) if is_large(f)]
            at = rng.choice(large) + 1 if large else len(frames)
        frames[at:at] = added
        # iTunes' IDs are frames of the kinds taggers write: a walk carries on.
        if self.oddity != "itunes_ids":
            self.note_place(frames, at)

    def note_place(self, frames, at):
        if at > 0 and is_large(frames[at - 1]):
            self.after_large = True
            self.picture_before_oddity = picture_end_is_marked(frames[at - 1])

    def holds_v24_content(self, frames):
        for frame in frames:
            if frame[:4] in (b"TDRC", b"TDRL", b"TSOP", b"TIPL"):
                return True
            if frame[:1] in (b"T", b"W") or frame[:4] in (b"COMM", b"USLT", b"APIC"):
                if frame[10:11] in (b"\x02", b"\x03"):
                    return True
            if frame[:1] == b"T" and frame[:4] != b"TXXX" and self.separated(frame):
                return True
        return False

    @staticmethod
    def separated(frame):
        text = frame[11:]
        if frame[10] in (1, 2):
            units = [text[i:i + 2] for i in range(0, len(text) - 1, 2)]
            return any(a == b"\0\0" and b != b"\0\0" for a, b in zip(units, units[1:]))
        return any(a == 0 and b != 0 for a, b in zip(text, text[1:]))

    def stamped(self):
        return self.written[:3] + bytes([self.stamp]) + self.written[4:]

    def readable_labels(self):
        """The labels under which every reader reads the tag as written."""
        if self.version == 4 and not self.large and not self.signs24:
            return {3, 4}
        return {self.version}

    def expected(self):
        """The line --fix should print (verdict, label field), or None
        where the bytes do not tell."""
        if self.after_large and not self.picture_before_oddity:
            return None
        if not self.large:
            return self.expected_alike()
        if self.stamp == self.version:
            return ("ok", str(self.stamp))
        if self.stamp == 2:
            return None  # walked as v2.2 first, which may hold by chance
        return ("repaired", f"{self.stamp}->{self.version}")

    def expected_alike(self):
        """Sizes read alike: what the frames hold tells, or nothing does."""
        stamp = self.stamp
        if stamp == 3:
            return ("ok", "3")
        if stamp == 4:
            if self.signs24:
                return ("ok", "4")
            return ("repaired", "4->3") if self.signs23 else ("either", "4")
        if stamp == 2:
            return None
        return ("repaired", f"{stamp}->{4 if self.signs24 else 3}")

    def describe(self):
        return (f"v2.{self.version} stamped {self.stamp}, oddity {self.oddity} at {self.place}"
                f"{' (right after a large frame)' if self.after_large else ''}, "
                f"{'large frames' if self.large else 'no large frame'}"
                f"{', unsynchronised' if self.unsynchronised else ''}")


def mutagen_frames_read(path):
    try:
        tags = mutagen.id3.ID3(path)
    except mutagen.MutagenError as error:
        return ("no tag", type(error).__name__)
    return sorted(frame.pprint() for frame in tags.values())


def id3lib_frames(path):
    """The frames id3lib's listing names, and whether it finds a tag.

    Only the head of each frame's line is taken, not the text: id3lib
    reads past the end of its buffer when it lists UTF-16 text (valgrind
    shows it in ID3_FieldImpl::Get), so what it prints there depends on
    what lies in memory and may differ between two runs on the same bytes.
    """
    listed = subprocess.run(["id3v2", "-l", path], capture_output=True, timeout=60)
    heads = []
    for line in listed.stdout.decode("latin-1").splitlines()[1:]:
        head = re.match(r"[A-Z0-9]{4} \([^)]*\):", line)
        if head:
            heads.append(head.group(0))
        elif "No ID3" in line:
            heads.append(line.replace(path, "FILE"))
    return heads


class Campaign(unittest.TestCase):
    def test_no_wrong_write_and_the_verdict_the_bytes_tell(self):
        seed = int(os.environ.get("ID3V23FIX_CAMPAIGN_SEED") or random.SystemRandom().getrandbits(32))
        count = int(os.environ.get("ID3V23FIX_CAMPAIGN_TAGS") or 20000)
        print(f"campaign seed {seed} ({count} tags): ID3V23FIX_CAMPAIGN_SEED={seed} replays it",
              flush=True)
        rng = random.Random(seed)
        folder = tempfile.mkdtemp(prefix="id3v23scan-campaign-")
        self.addCleanup(shutil.rmtree, folder)
        tags = {}
        for i in range(count):
            tag = Tag(rng)
            path = os.path.join(folder, f"{i // 1000:02}", f"{i:05}.mp3")
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as out:
                out.write(tag.stamped() + AUDIO)
            tags[path] = tag

        fixed = subprocess.run([SCANNER, "--fix", "-r", folder], capture_output=True, timeout=600)
        self.assertEqual(fixed.returncode, 0, fixed.stderr)
        lines = {}
        for line in fixed.stdout.decode().splitlines():
            verdict, label, layout, path = line.split("\t")
            lines[path] = (verdict, label, layout)
        self.assertEqual(sorted(lines), sorted(tags))

        counts = collections.Counter()
        failures = []
        for path, tag in tags.items():
            verdict, label, layout = lines[path]
            counts[verdict] += 1
            with open(path, "rb") as back:
                now = back.read()
            after = now[3]
            problem = self.judge_one(tag, path, now, (verdict, label, layout), counts)
            if problem:
                failures.append(f"{os.path.basename(path)}: {tag.describe()}: {problem}")
            if after not in tag.readable_labels():
                counts["left reading wrong"] += 1
                counts[f"left reading wrong, {verdict}"] += 1

        again = subprocess.run([SCANNER, "-r", folder], capture_output=True, timeout=600)
        left = [line for line in again.stdout.decode().splitlines()
                if line.startswith("mislabelled")]

        print("campaign counts: " + ", ".join(f"{key} {value}" for key, value in sorted(counts.items())),
              flush=True)
        self.assertEqual(left, [], f"seed {seed}: a second scan finds more to repair")
        self.assertEqual(failures, [], f"seed {seed}: {len(failures)} failures:\n"
                         + "\n".join(failures[:40]))
        self.check_sample_with_id3lib(tags, lines, rng)

    def judge_one(self, tag, path, now, line, counts):
        """What is wrong with one file after the run, if anything."""
        verdict, label, _ = line
        if now[3] != tag.stamp:
            counts["written"] += 1
            if now[3] not in tag.readable_labels():
                counts["wrong writes"] += 1
                return f"wrong write: {line}"
            if now[:3] + now[4:] != tag.written[:3] + tag.written[4:] + AUDIO:
                return "more than the label written"
            if now[3] != tag.version and mutagen_frames_read(path) != self.as_written(tag):
                counts["wrong writes"] += 1
                return f"mutagen reads other frames after {line}"
        elif tag.stamp not in tag.readable_labels() and verdict != "either":
            counts["missed repairs"] += 1
        expected = tag.expected()
        if expected is None:
            counts["truth not told by the bytes"] += 1
            return None
        if (verdict, label) != expected:
            return f"expected {expected}, got {line}"
        return None

    def as_written(self, tag):
        with tempfile.NamedTemporaryFile(suffix=".mp3") as scratch:
            scratch.write(tag.written + AUDIO)
            scratch.flush()
            return mutagen_frames_read(scratch.name)

    def check_sample_with_id3lib(self, tags, lines, rng):
        """id3lib, which reads v2.3 alone, finds in a v2.3 tag relabelled 3
        every frame it finds in the tag as written. (A v2.4 tag relabelled 3,
        whose sizes read alike, it could not read as written: mutagen checks
        those.)"""
        relabelled = sorted(path for path, (verdict, label, _) in lines.items()
                            if verdict == "repaired" and label.endswith("->3")
                            and tags[path].version == 3)
        for path in rng.sample(relabelled, min(SAMPLE_FOR_ID3LIB, len(relabelled))):
            tag = tags[path]
            with tempfile.NamedTemporaryFile(suffix=".mp3") as scratch:
                scratch.write(tag.written + AUDIO)
                scratch.flush()
                self.assertEqual(id3lib_frames(path), id3lib_frames(scratch.name),
                                 f"{path}: {tag.describe()}")


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    SCANNER = os.path.abspath(sys.argv[1])
    if mutagen is None or shutil.which("id3v2") is None:
        unittest_groups.skip_group("needs python3-mutagen and id3lib's id3v2")
    unittest_groups.run(["Campaign"])

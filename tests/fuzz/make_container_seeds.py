#!/usr/bin/python3
"""Writes the container fuzzer's seeds (tests/fuzz/corpus/container): small
files of each container with a tag in each place it is kept, and a few
that lie, as the container tests build them. Each seed's first byte picks
the fuzzer's small window; the rest is the file.

Usage: make_container_seeds.py FOLDER (needs sox)
"""

import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

import container_test as c  # noqa: E402


def seeds():
    v23_stamped_4 = c.tag_bytes(4, "2.3")
    v24_stamped_3 = c.tag_bytes(3, "2.4")
    small = c.tag_bytes(4, "2.3", large=False)
    aiff, aiff_at = c.iff_file("AIFF", v23_stamped_4)
    second = c.AIFF_CHUNKS.chunk(b"id3 ", small)
    odd = c.AIFF_CHUNKS.chunk(b"NAME", b"odd")
    yield "aiff_v23_stamped_4", aiff
    yield "aifc_v24_stamped_3", c.iff_file("AIFF-C", v24_stamped_3)[0]
    yield "aiff_two_tag_chunks", c.with_size(aiff + second, 4, ">I", len(aiff) - 8 + len(second))
    yield "aiff_odd_chunk_padded", c.with_size(aiff[:aiff_at - 8] + odd + aiff[aiff_at - 8:], 4,
                                                ">I", len(aiff) - 8 + len(odd))
    yield "wav_small_first", c.iff_file("WAV", small, first=True)[0]
    yield "wav_ID3_v23_stamped_4", c.iff_file("WAV", v23_stamped_4, tag_id=b"ID3 ")[0]
    yield "rf64_v23_stamped_4", c.rf64_file(v23_stamped_4)[0]
    yield "bw64_v24_stamped_3", c.rf64_file(v24_stamped_3, b"BW64")[0]
    dsf = c.dsf_file(v23_stamped_4, blocks=0)[0]
    yield "dsf_v23_stamped_4", dsf
    yield "dsf_pointer_past_the_end", c.with_size(dsf, 20, "<Q", len(dsf) + 1)
    yield "dsdiff_v23_stamped_4", c.dsdiff_file(v23_stamped_4, audio_bytes=64)[0]
    yield "dsdiff_prop_v24_stamped_3", c.dsdiff_file(None, prop_tag=v24_stamped_3,
                                                      audio_bytes=64)[0]


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    for i, (name, data) in enumerate(seeds()):
        with open(os.path.join(sys.argv[1], name), "wb") as out:
            out.write(bytes([i * 7 % 48]) + data)

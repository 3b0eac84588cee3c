// Deciding from an ID3v2 tag's own bytes how its frames are laid out.
//
// A v2.3 tag stores frame sizes as plain 32-bit numbers, a v2.4 tag as
// synchsafe ones (seven bits a byte). Walking the frames both ways tells
// which reading holds together: a clean walk steps from frame to frame on
// valid IDs and ends exactly at the padding or at the tag's end.
//
// Real taggers write oddities that good readers read past, and so does a
// walk: frames of size 0; three-letter v2.2 IDs padded to four with a
// space or a NUL (iTunes: "TST ", "TP1\0"); other printable IDs ("Date");
// and bytes other than zero where the padding should be, after a last
// frame smaller than 128 bytes, whose size reads the same either way. A
// walk that meets only such oddities is tolerant; one that meets junk
// right after a frame whose size the two readings take differently is
// parted, and counts only where that frame's content backs it; one that
// meets anything else (an ID that is not printable, a size past the tag's
// end) is lost. Where the walks leave two readings, or none cleanly, the
// frames' content decides (frame_content.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "src/scan/judge/tag_bytes.h"

namespace scan {

inline constexpr std::size_t kHeaderSize = 10;

// What a walk reads at once; two windows of it at most are held.
inline constexpr std::size_t kWindowSize = std::size_t{64} * 1024;

enum class Verdict {
  kMislabelled,  // laid out as one version, labelled otherwise: relabelling fixes it
  kOk,           // label and layout agree
  kEither,       // labelled 4, both readings give the same frames, and nothing in them tells
  kUnclear,      // no reading holds together, or two disagree and nothing tells
  kNoTag,        // no ID3v2 header at the start
};

std::string_view VerdictName(Verdict verdict);

struct Analysis {
  Verdict verdict = Verdict::kNoTag;
  std::optional<std::uint8_t> label;  // the major version byte, when there is a tag
  // "2.2", "2.3", "2.4", "2.3/2.4" (both readings agree), "?" or "-".
  std::string_view layout = "-";
};

// What a repair does with a tag labelled 4 that nothing tells apart.
enum class EitherTags {
  kLeft,           // left as it is: every reader that takes 4 reads it right
  kRelabelledTo3,  // relabelled 3, for players that read v2.3 alone
};

// The label that makes a mislabelled tag read right: 3 for a v2.3 layout
// (or one that reads the same both ways), as id3v23fix writes; 4 for a
// v2.4 layout. 3 for an `either` tag, where asked. Nothing for any other
// verdict.
std::optional<std::uint8_t> RepairedLabel(const Analysis& analysis,
                                          EitherTags either = EitherTags::kLeft);

// The verdict on the file whose bytes `file` reads.
Analysis AnalyseTag(TagBytes& file);

// The same for a file that starts with `file_start` (any bytes at all).
Analysis AnalyseTag(std::span<const std::uint8_t> file_start);

}  // namespace scan

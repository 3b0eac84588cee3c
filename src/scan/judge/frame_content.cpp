#include "src/scan/judge/frame_content.h"

#include "src/scan/judge/tag_numbers.h"

#include <algorithm>
#include <optional>
#include <string_view>

namespace scan {

namespace {

using Bytes = std::span<const std::uint8_t>;

bool IdIs(const FrameContent& frame, std::string_view id) {
  return std::equal(frame.id.begin(), frame.id.end(), id.begin(), id.end());
}

constexpr std::uint32_t Code(std::string_view id) {
  return std::uint32_t{static_cast<std::uint8_t>(id[0])} << 24 |
         std::uint32_t{static_cast<std::uint8_t>(id[1])} << 16 |
         std::uint32_t{static_cast<std::uint8_t>(id[2])} << 8 | static_cast<std::uint8_t>(id[3]);
}

// IDs that only one version has, as numbers, sorted.
constexpr std::array kOnlyIn23 = {Code("EQUA"), Code("IPLS"), Code("RVAD"),
                                  Code("TDAT"), Code("TIME"), Code("TORY"),
                                  Code("TRDA"), Code("TSIZ"), Code("TYER")};
constexpr std::array kOnlyIn24 = {
    Code("ASPI"), Code("EQU2"), Code("RVA2"), Code("SEEK"), Code("SIGN"), Code("TDEN"),
    Code("TDOR"), Code("TDRC"), Code("TDRL"), Code("TDTG"), Code("TIPL"), Code("TMCL"),
    Code("TMOO"), Code("TPRO"), Code("TSOA"), Code("TSOP"), Code("TSOT"), Code("TSST")};

static_assert(std::is_sorted(kOnlyIn23.begin(), kOnlyIn23.end()) &&
              std::is_sorted(kOnlyIn24.begin(), kOnlyIn24.end()));

template <std::size_t kCount>
bool IdIn(const FrameContent& frame, const std::array<std::uint32_t, kCount>& ids) {
  return std::binary_search(ids.begin(), ids.end(), PlainNumber(frame.id));
}

enum class Kind {
  kText,     // T***, TXXX among them
  kUrl,      // W***, but WXXX: a URL alone
  kUserUrl,  // WXXX: a description, then a URL
  kComment,  // COMM, USLT: a language and a description, then the text
  kPicture,  // APIC
  kOther,    // binary, or a kind whose content tells nothing here
};

Kind KindOf(const FrameContent& frame) {
  if (frame.id[0] == 'T') return Kind::kText;
  if (IdIs(frame, "WXXX")) return Kind::kUserUrl;
  if (frame.id[0] == 'W') return Kind::kUrl;
  if (IdIs(frame, "COMM") || IdIs(frame, "USLT")) return Kind::kComment;
  if (IdIs(frame, "APIC")) return Kind::kPicture;
  return Kind::kOther;
}

// The format flags that change the content's bytes (compression,
// encryption, grouping, unsynchronisation, a data length) in either
// version: such content is not looked into.
bool ContentIsTransformed(const FrameContent& frame) { return frame.flags[1] != 0; }

bool IsUtf16(std::uint8_t encoding) { return encoding == 1 || encoding == 2; }

// Where a string in `encoding` that starts at `from` ends: the offset just
// past its terminator, if the head holds one.
std::optional<std::size_t> PastTerminator(Bytes head, std::size_t from, std::uint8_t encoding) {
  const std::size_t step = IsUtf16(encoding) ? 2 : 1;
  for (std::size_t at = from; at + step <= head.size(); at += step) {
    if (head[at] == 0 && (step == 1 || head[at + 1] == 0)) return at + step;
  }
  return std::nullopt;
}

// How the text a frame ends with is stored.
struct TextLayout {
  std::size_t start = 0;  // where it starts in the content
  std::uint8_t encoding = 0;
  bool big_endian = false;  // for UTF-16
};

bool BigEndianAt(Bytes head, std::size_t at, std::uint8_t encoding) {
  if (encoding == 2) return true;
  return at + 1 < head.size() && head[at] == 0xFE && head[at + 1] == 0xFF;
}

// The text a text-like frame ends with, where the head tells where it starts.
std::optional<TextLayout> TextLayoutOf(const FrameContent& frame, Kind kind) {
  const Bytes head = frame.head.View();
  if (kind == Kind::kUrl) return TextLayout{};
  if (head.empty() || head[0] > 3) return std::nullopt;
  const std::uint8_t encoding = head[0];
  std::optional<std::size_t> start = 1;
  if (kind == Kind::kComment)
    start = head.size() >= 4 ? PastTerminator(head, 4, encoding) : std::nullopt;
  if (kind == Kind::kUserUrl) {
    start = PastTerminator(head, 1, encoding);
    return start ? std::optional(TextLayout{*start, 0, false}) : std::nullopt;
  }
  if (kind == Kind::kText && IdIs(frame, "TXXX")) start = PastTerminator(head, 1, encoding);
  if (!start) return std::nullopt;
  const std::size_t desc = kind == Kind::kComment ? 4 : 1;
  const bool big_endian = BigEndianAt(head, *start, encoding) || BigEndianAt(head, desc, encoding);
  return TextLayout{*start, encoding, big_endian};
}

// A character no tagger puts in a text: a control but tab, line feed and
// carriage return.
bool IsStrayControl(std::uint32_t unit) {
  return unit != 0 && unit < 0x20 && unit != '\t' && unit != '\n' && unit != '\r';
}

bool NeverInUtf8(std::uint8_t byte) { return byte == 0xC0 || byte == 0xC1 || byte >= 0xF5; }

// Whether text of one byte a character reads as the end of a text: no
// stray control, no run of terminators with text after it (the header of
// the next frame has both), and in UTF-8 no byte that UTF-8 never holds.
bool BytesReadAsText(Bytes text, bool utf8) {
  std::size_t zeros = 0;
  for (const std::uint8_t byte : text) {
    if (byte == 0) {
      ++zeros;
      continue;
    }
    if (zeros >= 2 || IsStrayControl(byte) || (utf8 && NeverInUtf8(byte))) return false;
    zeros = 0;
  }
  return true;
}

// The same for UTF-16, a unit at a time.
bool UnitsReadAsText(Bytes text, bool big_endian) {
  std::size_t zeros = 0;
  for (std::size_t at = 0; at + 2 <= text.size(); at += 2) {
    const std::uint32_t high = big_endian ? text[at] : text[at + 1];
    const std::uint32_t low = big_endian ? text[at + 1] : text[at];
    const std::uint32_t unit = high << 8 | low;
    if (unit == 0) {
      ++zeros;
      continue;
    }
    if (zeros >= 2 || IsStrayControl(unit)) return false;
    zeros = 0;
  }
  return true;
}

// Whether the stretch at `offset` of the content reads as the end of a
// text as `layout` stores it.
bool ReadsAsText(Bytes stretch, std::size_t offset, const TextLayout& layout) {
  const bool utf16 = IsUtf16(layout.encoding);
  std::size_t at = offset < layout.start ? layout.start - offset : 0;
  if (utf16 && (offset + at) % 2 != layout.start % 2) ++at;
  if (at >= stretch.size()) return true;
  return utf16 ? UnitsReadAsText(stretch.subspan(at), layout.big_endian)
               : BytesReadAsText(stretch.subspan(at), layout.encoding == 3);
}

// Whether the longer reading's content, where the shorter size ends it,
// begins with a frame header as the v2.4 walk reads one: a printable ID,
// a synchsafe size no larger than the frame's own, only flags that v2.4
// defines. (Text cannot pass for one: its size bytes would claim 64 MiB or
// more.)
bool TakesInFrameHeader(const FrameContent& frame) {
  constexpr std::uint8_t kUndefinedStatus = 0x8F;
  constexpr std::uint8_t kUndefinedFormat = 0xB0;
  const Bytes seam = frame.seam.View();
  if (seam.size() < 10 || seam[0] == ' ' ||
      !std::all_of(seam.begin(), seam.begin() + 4,
                   [](std::uint8_t byte) { return byte >= 0x20 && byte <= 0x7E; })) {
    return false;
  }
  const std::optional<std::uint32_t> size = SynchsafeNumber(seam.subspan(4, 4));
  return size && *size <= frame.size && (seam[8] & kUndefinedStatus) == 0 &&
         (seam[9] & kUndefinedFormat) == 0;
}

Fit TextFit(const FrameContent& frame, Kind kind) {
  if (TrailingZeros(frame) >= kZerosTakenIn) return Fit::kEndsWrong;
  const std::optional<TextLayout> layout = TextLayoutOf(frame, kind);
  if (!layout) return Fit::kPlausible;
  const bool seam_reads =
      frame.seam.count == 0 || ReadsAsText(frame.seam.View(), frame.shorter_size, *layout);
  const bool tail_reads = ReadsAsText(frame.Tail(), frame.size - frame.Tail().size(), *layout);
  return seam_reads && tail_reads ? Fit::kPlausible : Fit::kEndsWrong;
}

struct PictureFormat {
  Bytes start;
  Bytes end;
};

constexpr std::uint8_t kJpegStart[] = {0xFF, 0xD8, 0xFF};
constexpr std::uint8_t kJpegEnd[] = {0xFF, 0xD9};
constexpr std::uint8_t kPngStart[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
// The IEND chunk's type and its CRC, which never changes.
constexpr std::uint8_t kPngEnd[] = {'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
constexpr std::uint8_t kGif87Start[] = {'G', 'I', 'F', '8', '7', 'a'};
constexpr std::uint8_t kGif89Start[] = {'G', 'I', 'F', '8', '9', 'a'};
constexpr std::uint8_t kGifEnd[] = {0x3B};

constexpr PictureFormat kPictureFormats[] = {
    {kJpegStart, kJpegEnd}, {kPngStart, kPngEnd}, {kGif87Start, kGifEnd}, {kGif89Start, kGifEnd}};

// Where the picture's own bytes start: past the encoding, the MIME type,
// the picture type and the description.
std::optional<std::size_t> PictureStart(Bytes head) {
  if (head.empty() || head[0] > 3) return std::nullopt;
  const std::optional<std::size_t> past_mime = PastTerminator(head, 1, 0);
  if (!past_mime || *past_mime >= head.size() || head[*past_mime] > 20) return std::nullopt;
  return PastTerminator(head, *past_mime + 1, head[0]);
}

bool EndsWith(Bytes bytes, Bytes end) {
  return bytes.size() >= end.size() &&
         std::equal(end.begin(), end.end(), bytes.end() - static_cast<std::ptrdiff_t>(end.size()));
}

Fit PictureFit(const FrameContent& frame) {
  const Bytes head = frame.head.View();
  const std::optional<std::size_t> start = PictureStart(head);
  if (!start) return Fit::kPlausible;
  const Bytes picture = head.subspan(*start);
  for (const PictureFormat& format : kPictureFormats) {
    if (picture.size() < format.start.size() ||
        !std::equal(format.start.begin(), format.start.end(), picture.begin())) {
      continue;
    }
    return EndsWith(frame.Tail(), format.end) ? Fit::kEndsRight : Fit::kEndsWrong;
  }
  return Fit::kPlausible;
}

// Text frames whose values v2.4 separates with terminators, where v2.3
// has a single string.
bool HoldsSeparatedValues(const FrameContent& frame) {
  const Bytes head = frame.head.View();
  if (frame.id[0] != 'T' || IdIs(frame, "TXXX") || head.empty() || head[0] > 3) return false;
  const bool utf16 = IsUtf16(head[0]);
  const std::size_t step = utf16 ? 2 : 1;
  bool after_terminator = false;
  for (std::size_t at = 1; at + step <= head.size(); at += step) {
    const bool zero = head[at] == 0 && (!utf16 || head[at + 1] == 0);
    if (!zero && after_terminator) return true;
    after_terminator = zero;
  }
  return false;
}

bool HasEncodingFirst(const FrameContent& frame) {
  const Kind kind = KindOf(frame);
  return kind == Kind::kText || kind == Kind::kUserUrl || kind == Kind::kComment ||
         kind == Kind::kPicture;
}

namespace frame_flag {
constexpr std::uint8_t kStatusOnlyIn23 = 0x80;         // tag alter preservation, in v2.3's place
constexpr std::uint8_t kStatusOnlyIn24 = 0x10;         // read only, in v2.4's place
constexpr std::uint8_t kFormatOnlyIn23 = 0x80 | 0x20;  // compression, grouping
constexpr std::uint8_t kFormatOnlyIn24 =
    0x0F;  // compression, encryption, unsynchronisation, length
}  // namespace frame_flag

}  // namespace

std::size_t TrailingZeros(const FrameContent& frame) {
  const Bytes tail = frame.Tail();
  const auto last_nonzero =
      std::find_if(tail.rbegin(), tail.rend(), [](std::uint8_t byte) { return byte != 0; });
  return static_cast<std::size_t>(last_nonzero - tail.rbegin());
}

Fit FitOf(const FrameContent& frame) {
  // Read the longer way, a frame that takes in the next frame's header just
  // where the shorter size ends it.
  if (TakesInFrameHeader(frame)) return Fit::kEndsWrong;
  if (ContentIsTransformed(frame)) return Fit::kPlausible;
  switch (const Kind kind = KindOf(frame)) {
    case Kind::kPicture:
      return PictureFit(frame);
    case Kind::kOther:
      return Fit::kPlausible;
    default:
      return TextFit(frame, kind);
  }
}

void VersionSigns::Add(const FrameContent& frame) {
  if (IdIn(frame, kOnlyIn23)) of23 = true;
  if (IdIn(frame, kOnlyIn24)) of24 = true;
  if ((frame.flags[0] & frame_flag::kStatusOnlyIn23) ||
      (frame.flags[1] & frame_flag::kFormatOnlyIn23)) {
    of23 = true;
  }
  if ((frame.flags[0] & frame_flag::kStatusOnlyIn24) ||
      (frame.flags[1] & frame_flag::kFormatOnlyIn24)) {
    of24 = true;
  }
  if (ContentIsTransformed(frame)) return;
  const Bytes head = frame.head.View();
  if (HasEncodingFirst(frame) && !head.empty() && (head[0] == 2 || head[0] == 3)) of24 = true;
  if (HoldsSeparatedValues(frame)) of24 = true;
}

}  // namespace scan

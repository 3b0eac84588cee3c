#include "src/scan/judge/tag_layout.h"

#include <algorithm>
#include <array>
#include <utility>

namespace scan {

namespace {

using Bytes = std::span<const std::uint8_t>;

namespace flag {
constexpr std::uint8_t kUnsynchronisation = 0x80;
constexpr std::uint8_t kExtendedHeader = 0x40;
constexpr std::uint8_t kCompressionIn22 = 0x40;
constexpr std::uint8_t kFooter = 0x10;  // v2.4 only
constexpr std::uint8_t kUndefinedIn23 = 0x1F;
constexpr std::uint8_t kUndefinedIn24 = 0x0F;
constexpr std::uint8_t kUndefinedIn22 = 0x3F;
}  // namespace flag

constexpr std::size_t kFooterSize = 10;
constexpr std::size_t kMaxFrameHeaderSize = 10;
// From this size on, a frame's size bytes read differently as plain and
// as synchsafe numbers: the two walks part there.
constexpr std::uint32_t kFirstSizeReadTwoWays = 0x80;

std::uint32_t PlainNumber(Bytes bytes) {
  std::uint32_t number = 0;
  for (const std::uint8_t byte : bytes) number = number << 8 | byte;
  return number;
}

std::optional<std::uint32_t> SynchsafeNumber(Bytes bytes) {
  std::uint32_t number = 0;
  for (const std::uint8_t byte : bytes) {
    if (byte & 0x80) return std::nullopt;
    number = number << 7 | byte;
  }
  return number;
}

bool AllZero(Bytes bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t byte) { return byte == 0; });
}

// The bytes of a stretch of the tag, one after another, as a walk reads
// them: with whole-tag unsynchronisation undone where the version has it
// (every 0xFF 0x00 stored stands for a 0xFF), through the file's windows.
class TagStream {
 public:
  TagStream(TagBytes& file, std::uint64_t begin, std::uint64_t end, bool resynchronise)
      : file_(&file), end_(end), resynchronise_(resynchronise), cursor_{begin, false} {}

  // Copies the next bytes into `out` without moving past them; returns how
  // many there were, fewer only at the end.
  std::size_t Peek(std::span<std::uint8_t> out) {
    Cursor ahead = cursor_;
    return static_cast<std::size_t>(Decode(ahead, out.size(), out.data()));
  }

  // Moves past `count` bytes; false, at the end, when fewer were left.
  bool Skip(std::uint64_t count) { return Decode(cursor_, count, nullptr) == count; }

  // Whether every byte left is zero; moves to the end. Undoing
  // unsynchronisation drops zeros after 0xFF only, so the stored bytes tell.
  bool RestIsZero() {
    while (cursor_.at < end_) {
      const Bytes chunk = Chunk(cursor_.at);
      if (chunk.empty() || !AllZero(chunk)) return false;
      cursor_.at += chunk.size();
    }
    return true;
  }

 private:
  struct Cursor {
    std::uint64_t at;  // the next stored byte
    bool drop_zero;    // a 0xFF came last: a 0x00 next is no byte of the tag's
  };

  // The stored bytes from `at` on that a window holds, up to the end.
  Bytes Chunk(std::uint64_t at) {
    const Bytes held = file_->From(at);
    return held.first(static_cast<std::size_t>(std::min<std::uint64_t>(held.size(), end_ - at)));
  }

  // Moves `cursor` past up to `count` bytes, copying them to `out` if
  // there is one; returns how many.
  std::uint64_t Decode(Cursor& cursor, std::uint64_t count, std::uint8_t* out) {
    std::uint64_t done = 0;
    if (!resynchronise_) {
      done = std::min(count, end_ - cursor.at);
      for (std::uint64_t copied = 0; out != nullptr && copied < done;) {
        const Bytes chunk = Chunk(cursor.at + copied);
        if (chunk.empty()) return copied;  // the file shrank meanwhile
        const std::size_t taken =
            static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), done - copied));
        std::copy_n(chunk.begin(), taken, out + copied);
        copied += taken;
      }
      cursor.at += done;
      return done;
    }
    while (done < count && cursor.at < end_) {
      const Bytes chunk = Chunk(cursor.at);
      if (chunk.empty()) break;
      for (std::size_t i = 0; i < chunk.size() && done < count; ++i) {
        const std::uint8_t byte = chunk[i];
        ++cursor.at;
        if (cursor.drop_zero && byte == 0x00) {
          cursor.drop_zero = false;
          continue;
        }
        cursor.drop_zero = byte == 0xFF;
        if (out != nullptr) out[done] = byte;
        ++done;
      }
    }
    return done;
  }

  TagBytes* file_;
  std::uint64_t end_;
  bool resynchronise_;
  Cursor cursor_;
};

struct FrameFormat {
  std::size_t id_size;
  std::size_t size_size;
  bool synchsafe_sizes;
  std::size_t HeaderSize() const { return id_size + size_size + (id_size == 4 ? 2 : 0); }
};

constexpr FrameFormat kFrames22{3, 3, false};
constexpr FrameFormat kFrames23{4, 4, false};
constexpr FrameFormat kFrames24{4, 4, true};

enum class IdForm {
  kStandard,   // capital letters and digits, as the standard has them
  kShortened,  // a v2.2 ID padded with a space or a NUL, as iTunes writes into v2.3 tags
  kPrintable,  // some other printable ID ("Date"), which readers pass over
  kNone,       // not an ID at all
};

IdForm FormOf(Bytes id) {
  const auto standard = [](std::uint8_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  };
  const auto printable = [](std::uint8_t c) { return c >= 0x20 && c <= 0x7E; };
  if (std::all_of(id.begin(), id.end(), standard)) return IdForm::kStandard;
  if (id.size() == 4 && std::all_of(id.begin(), id.end() - 1, standard) &&
      (id.back() == ' ' || id.back() == '\0')) {
    return IdForm::kShortened;
  }
  if (std::all_of(id.begin(), id.end(), printable)) return IdForm::kPrintable;
  return IdForm::kNone;
}

enum class Reading {
  kClean,     // frame to frame to the padding or the end, nothing odd
  kTolerant,  // the same, reading past what real taggers write
  kLost,      // no reading of this version's
};

struct Frame {
  std::array<std::uint8_t, 4> id{};
  std::uint32_t size = 0;
  bool operator==(const Frame&) const = default;
};

// Steps from frame to frame, one frame a call, and tells how the walk
// ended. Each step passes at least one frame header, so a walk ends.
class FrameWalker {
 public:
  static FrameWalker Lost() { return FrameWalker(); }
  FrameWalker(TagStream stream, const FrameFormat& format) : stream_(stream), format_(format) {}

  // The next frame, or nothing once the walk has ended.
  std::optional<Frame> Next() {
    if (!stream_) return std::nullopt;
    const std::size_t header_size = format_.HeaderSize();
    std::array<std::uint8_t, kMaxFrameHeaderSize> storage{};
    const Bytes header(storage.data(), stream_->Peek(std::span(storage).first(header_size)));
    if (header.size() < header_size) return Stop(AllZero(header) ? kAtEnd : kAtJunk);
    if (header[0] == 0) return Stop(stream_->RestIsZero() ? kAtEnd : kAtJunk);  // the padding

    const Bytes id = header.first(format_.id_size);
    const IdForm form = FormOf(id);
    if (form == IdForm::kNone) return Stop(kAtJunk);
    const Bytes size_bytes = header.subspan(format_.id_size, format_.size_size);
    const std::optional<std::uint32_t> size =
        format_.synchsafe_sizes ? SynchsafeNumber(size_bytes) : PlainNumber(size_bytes);
    // A frame of the kinds taggers write whose size this reading cannot
    // take, or that reaches past the tag's end, says the reading is wrong
    // (or the tag cut short); an odd printable ID with such a size is just
    // text where the padding should be.
    const Stopped unreadable = form == IdForm::kPrintable ? kAtJunk : kLost;
    if (!size) return Stop(unreadable);
    // Where the two readings part, a walk that took the last size the wrong
    // way lands inside a frame or past it, often on text: only a frame of
    // the kinds taggers write carries on from there.
    if (last_frame_read_two_ways_ && (form == IdForm::kPrintable || *size == 0)) {
      return Stop(kLost);
    }
    stream_->Skip(header_size);
    if (!stream_->Skip(*size)) return Stop(unreadable);

    if (*size == 0 || form != IdForm::kStandard) odd_ = true;
    last_frame_read_two_ways_ = *size >= kFirstSizeReadTwoWays;
    last_frame_reads_one_way_ =
        form != IdForm::kPrintable && *size > 0 && !last_frame_read_two_ways_;
    ++frames_;
    Frame frame;
    std::copy(id.begin(), id.end(), frame.id.begin());
    frame.size = *size;
    return frame;
  }

  // How the walk ended; once Next() has given nothing.
  Reading Outcome() const { return reading_; }

 private:
  enum Stopped {
    kAtEnd,   // exactly at the tag's end, or at padding that is all zeros
    kAtJunk,  // at bytes that are no frame, after the last one
    kLost,    // at a frame this reading cannot take
  };

  FrameWalker() = default;

  // Junk after the last frame is the tagger's: but not after a frame
  // whose size the two readings take differently, as that is just where
  // a walk that took it wrong lands.
  std::nullopt_t Stop(Stopped where) {
    stream_.reset();
    if (where == kAtEnd) {
      reading_ = odd_ ? Reading::kTolerant : Reading::kClean;
    } else if (where == kAtJunk && frames_ > 0 && last_frame_reads_one_way_) {
      reading_ = Reading::kTolerant;
    } else {
      reading_ = Reading::kLost;
    }
    return std::nullopt;
  }

  std::optional<TagStream> stream_;
  FrameFormat format_{};
  Reading reading_ = Reading::kLost;
  bool odd_ = false;
  bool last_frame_reads_one_way_ = false;
  bool last_frame_read_two_ways_ = false;
  std::size_t frames_ = 0;
};

// The walk as v2.3 reads the tag: whole-tag unsynchronisation, an extended
// header whose size leaves itself out, plain frame sizes.
FrameWalker WalkAs23(TagBytes& file, std::uint8_t flags, std::uint64_t body_end) {
  if (flags & flag::kUndefinedIn23) return FrameWalker::Lost();
  TagStream stream(file, kHeaderSize, body_end, (flags & flag::kUnsynchronisation) != 0);
  if (flags & flag::kExtendedHeader) {
    std::array<std::uint8_t, 4> size_bytes{};
    if (stream.Peek(size_bytes) < size_bytes.size()) return FrameWalker::Lost();
    const std::uint32_t size = PlainNumber(size_bytes);
    if ((size != 6 && size != 10) || !stream.Skip(size_bytes.size() + size)) {
      return FrameWalker::Lost();
    }
  }
  return {stream, kFrames23};
}

// The walk as v2.4 reads the tag: unsynchronisation is per frame and does
// not change sizes, the extended header's size counts itself, frame sizes
// are synchsafe, and a footer may follow the tag.
FrameWalker WalkAs24(TagBytes& file, std::uint8_t flags, std::uint64_t body_end) {
  if (flags & flag::kUndefinedIn24) return FrameWalker::Lost();
  if (flags & flag::kFooter) {
    const Bytes footer = file.At(body_end, kFooterSize);
    if (footer.size() < kFooterSize || footer[0] != '3' || footer[1] != 'D' || footer[2] != 'I') {
      return FrameWalker::Lost();
    }
  }
  TagStream stream(file, kHeaderSize, body_end, false);
  if (flags & flag::kExtendedHeader) {
    std::array<std::uint8_t, 4> size_bytes{};
    if (stream.Peek(size_bytes) < size_bytes.size()) return FrameWalker::Lost();
    const std::optional<std::uint32_t> size = SynchsafeNumber(size_bytes);
    if (!size || *size < 6 || !stream.Skip(*size)) return FrameWalker::Lost();
  }
  return {stream, kFrames24};
}

FrameWalker WalkAs22(TagBytes& file, std::uint8_t flags, std::uint64_t body_end) {
  // No compression scheme was ever defined: a compressed tag cannot be read.
  if (flags & (flag::kCompressionIn22 | flag::kUndefinedIn22)) return FrameWalker::Lost();
  return {TagStream(file, kHeaderSize, body_end, (flags & flag::kUnsynchronisation) != 0),
          kFrames22};
}

Reading WalkToTheEnd(FrameWalker walk) {
  while (walk.Next()) {
  }
  return walk.Outcome();
}

struct Readings {
  Reading as23;
  Reading as24;
  bool same_frames;
};

// Both walks side by side, frame for frame, so that telling whether they
// agree needs no list of frames, however many the tag holds.
Readings WalkBothWays(FrameWalker as23, FrameWalker as24) {
  bool same = true;
  for (;;) {
    const std::optional<Frame> a = as23.Next();
    const std::optional<Frame> b = as24.Next();
    if (a != b) {
      same = false;
      break;
    }
    if (!a) break;
  }
  return {WalkToTheEnd(as23), WalkToTheEnd(as24), same};
}

bool StartsWithTagHeader(Bytes file_start) {
  return file_start.size() >= kHeaderSize && file_start[0] == 'I' && file_start[1] == 'D' &&
         file_start[2] == '3';
}

Analysis Judge(std::uint8_t label, const Readings& walks) {
  const bool as23 = walks.as23 != Reading::kLost;
  const bool as24 = walks.as24 != Reading::kLost;
  const bool same = as23 && as24 && walks.same_frames;
  switch (label) {
    case 3:
      if (as23) return {Verdict::kOk, label, same ? "2.3/2.4" : "2.3"};
      if (as24) return {Verdict::kMislabelled, label, "2.4"};
      return {Verdict::kUnclear, label, "?"};
    case 4:
      if (same) return {Verdict::kEither, label, "2.3/2.4"};
      if (as24) return {Verdict::kOk, label, "2.4"};
      if (as23) return {Verdict::kMislabelled, label, "2.3"};
      return {Verdict::kUnclear, label, "?"};
    default:  // a label no reader takes for these layouts: relabelled, the layout reads right
      if (same) return {Verdict::kMislabelled, label, "2.3/2.4"};
      if (as23 && as24) return {Verdict::kUnclear, label, "?"};
      if (as23) return {Verdict::kMislabelled, label, "2.3"};
      if (as24) return {Verdict::kMislabelled, label, "2.4"};
      return {Verdict::kUnclear, label, "?"};
  }
}

}  // namespace

std::string_view VerdictName(Verdict verdict) {
  switch (verdict) {
    case Verdict::kMislabelled:
      return "mislabelled";
    case Verdict::kOk:
      return "ok";
    case Verdict::kEither:
      return "either";
    case Verdict::kUnclear:
      return "unclear";
    case Verdict::kNoTag:
      return "no-tag";
  }
  return "?";
}

std::optional<std::uint8_t> RepairedLabel(const Analysis& analysis) {
  if (analysis.verdict != Verdict::kMislabelled) return std::nullopt;
  return analysis.layout == "2.4" ? 4 : 3;
}

Analysis AnalyseTag(TagBytes& file) {
  std::array<std::uint8_t, kHeaderSize> header{};
  const Bytes start = file.At(0, kHeaderSize);
  if (!StartsWithTagHeader(start)) return {};
  std::copy(start.begin(), start.end(), header.begin());
  const std::uint8_t label = header[3];
  const std::uint8_t flags = header[5];
  const std::optional<std::uint32_t> size = SynchsafeNumber(std::span(header).subspan(6, 4));
  if (!size) return {Verdict::kUnclear, label, "?"};
  const std::uint64_t body_end = kHeaderSize + std::uint64_t{*size};
  file.ReadNoFurtherThan(body_end + ((flags & flag::kFooter) ? kFooterSize : 0));
  // What the first read left of the tag is read next, in one go where it
  // fits a window.
  const std::uint64_t first_read_end = kHeaderSize + file.From(kHeaderSize).size();
  if (first_read_end < body_end) file.At(first_read_end, 1);
  // A size the file cannot hold is no tag to walk: whatever a walk found in
  // it would be luck.
  if (*size > 0 && (file.At(kHeaderSize, 1).empty() || file.At(body_end - 1, 1).empty())) {
    return {Verdict::kUnclear, label, "?"};
  }
  if (label == 2 && WalkToTheEnd(WalkAs22(file, flags, body_end)) != Reading::kLost) {
    return {Verdict::kOk, label, "2.2"};
  }
  return Judge(label,
               WalkBothWays(WalkAs23(file, flags, body_end), WalkAs24(file, flags, body_end)));
}

Analysis AnalyseTag(std::span<const std::uint8_t> file_start) {
  TagBytes file = BytesInMemory(file_start, kWindowSize);
  return AnalyseTag(file);
}

}  // namespace scan

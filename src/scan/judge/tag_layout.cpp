#include "src/scan/judge/tag_layout.h"

#include "src/scan/judge/frame_content.h"
#include "src/scan/judge/tag_numbers.h"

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

  // Where the next stored byte is.
  std::uint64_t Position() const { return cursor_.at; }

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
  // Plain sizes, which read longer than synchsafe ones: a frame notes
  // what it takes in beyond the synchsafe reading's end.
  bool notes_seam;
  std::size_t HeaderSize() const { return id_size + size_size + (id_size == 4 ? 2 : 0); }
};

constexpr FrameFormat kFrames22{3, 3, false, false};
constexpr FrameFormat kFrames23{4, 4, false, true};
constexpr FrameFormat kFrames24{4, 4, true, false};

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
  kParted,    // on to junk right after a frame whose size the readings take differently
  kLost,      // no reading of this version's
};

bool SameFrame(const FrameContent& a, const FrameContent& b) {
  return a.id == b.id && a.size == b.size;
}

// How a walk ended, and what the frame it ended after holds.
struct WalkEnd {
  Reading reading = Reading::kLost;
  Fit last_frame = Fit::kPlausible;
  bool at_padding = false;          // at the padding or the tag's end
  bool at_junk = false;             // at bytes taken for the tagger's junk
  std::uint64_t stopped_at = 0;     // where the padding or the junk begins, as stored
  std::uint64_t last_frame_at = 0;  // where the last frame's header is, as stored
  std::size_t frames = 0;
};

// Steps from frame to frame, one frame a call, and tells how the walk
// ended. Each step passes at least one frame header, so a walk ends.
class FrameWalker {
 public:
  static FrameWalker Lost() { return FrameWalker(); }
  FrameWalker(TagStream stream, const FrameFormat& format) : stream_(stream), format_(format) {}

  // The next frame, valid until the next call, or nothing once the walk
  // has ended.
  const FrameContent* Next() {
    if (!stream_) return nullptr;
    end_.stopped_at = stream_->Position();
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
    if (OddityWhereReadingsPart(form, *size)) return Stop(kAtJunk);
    stream_->Skip(header_size);
    if (!ReadFrame(header, *size)) return Stop(unreadable);
    Note(form);
    return &Last();
  }

  // Walks on to the end, and tells how the walk ended.
  WalkEnd ToTheEnd() {
    while (Next() != nullptr) {
    }
    return end_;
  }

  std::size_t Frames() const { return frames_; }

  // Whether to read the content of frames smaller than those the readings
  // part at too, for the version signs: a walk needs only the larger ones'.
  void ReadSmallFrames(bool read) { reads_small_frames_ = read; }

 private:
  enum Stopped {
    kAtEnd,   // exactly at the tag's end, or at padding that is all zeros
    kAtJunk,  // at bytes that are no frame, after the last one
    kLost,    // at a frame this reading cannot take
  };

  FrameWalker() = default;

  // Where the two readings part, a walk that took the last size the wrong
  // way lands inside a frame or past it, often on text: only a frame of
  // the kinds taggers write carries on from there, or an oddity that the
  // walk reads past to the padding or the tag's end. Whether to stop.
  bool OddityWhereReadingsPart(IdForm form, std::uint32_t size) {
    if (!last_frame_read_two_ways_ || (form != IdForm::kPrintable && size > 0)) return false;
    // Text that ends in zeros is no frame of size 0 with a printable ID.
    if (form == IdForm::kPrintable && size == 0) return true;
    if (!parted_at_oddity_) parted_at_oddity_ = Ending(kAtJunk);
    return false;
  }

  // The frame whose header is `header`, its content read past the header.
  bool ReadFrame(Bytes header, std::uint32_t size) {
    FrameContent& frame = buffers_[1 - last_];
    frame.Clear();
    std::copy_n(header.begin(), format_.id_size, frame.id.begin());
    if (format_.id_size == 4) std::copy_n(header.begin() + 8, 2, frame.flags.begin());
    frame.size = size;
    const Bytes size_bytes = header.subspan(format_.id_size, format_.size_size);
    if (!ReadContent(frame, format_.notes_seam ? SynchsafeNumber(size_bytes) : std::nullopt)) {
      return false;
    }
    last_ = 1 - last_;
    return true;
  }

  // What the next step, or the walk's end, is judged by.
  void Note(IdForm form) {
    const std::uint32_t size = Last().size;
    if (size == 0 || form != IdForm::kStandard) odd_ = true;
    last_frame_read_two_ways_ = size >= kFirstSizeReadTwoWays;
    last_frame_reads_one_way_ =
        form != IdForm::kPrintable && size > 0 && !last_frame_read_two_ways_;
    last_frame_carries_on_ = form != IdForm::kPrintable;
    end_.last_frame_at = end_.stopped_at;
    ++frames_;
  }

  // Reads the content past the header: its head and its tail, and where
  // its size also reads as a smaller synchsafe number, what lies past that
  // smaller size. False when the tag ends first.
  bool ReadContent(FrameContent& frame, std::optional<std::uint32_t> shorter) {
    TagStream& stream = *stream_;
    if (frame.size < kFirstSizeReadTwoWays && !reads_small_frames_) return stream.Skip(frame.size);
    frame.head.count = stream.Peek(frame.head.Room(frame.size));
    if (frame.size <= frame.head.count) return stream.Skip(frame.size);
    std::uint32_t passed = 0;
    if (shorter && *shorter < frame.size) {
      if (!stream.Skip(*shorter)) return false;
      passed = frame.shorter_size = *shorter;
      frame.seam.count = stream.Peek(frame.seam.Room(frame.size - passed));
    }
    const std::uint32_t tail = std::min<std::uint32_t>(frame.size - passed, kTailSize);
    if (!stream.Skip(frame.size - passed - tail)) return false;
    frame.tail.count = stream.Peek(frame.tail.Room(tail));
    return stream.Skip(tail);
  }

  // Junk after the last frame is the tagger's after a frame whose size
  // both readings take alike. After one they take differently it is just
  // where a walk that took that size wrong lands, or the tagger's: that
  // frame's content must tell.
  WalkEnd Ending(Stopped where) const {
    WalkEnd end = end_;
    end.frames = frames_;
    end.at_padding = where == kAtEnd;
    if (where == kAtEnd) {
      end.reading = odd_ ? Reading::kTolerant : Reading::kClean;
    } else if (where == kAtJunk && frames_ > 0 && last_frame_reads_one_way_) {
      end.reading = Reading::kTolerant;
      end.at_junk = true;
    } else if (where == kAtJunk && frames_ > 0 && last_frame_read_two_ways_ &&
               last_frame_carries_on_) {
      end.reading = Reading::kParted;
      end.at_junk = true;
      end.last_frame = FitOf(Last());
    } else {
      end.reading = Reading::kLost;
    }
    return end;
  }

  // An oddity read past right after a frame read two ways counts only if
  // the walk then reaches the padding or the tag's end; else the walk
  // ends there.
  std::nullptr_t Stop(Stopped where) {
    stream_.reset();
    end_ = parted_at_oddity_ && where != kAtEnd ? *parted_at_oddity_ : Ending(where);
    return nullptr;
  }

  std::optional<TagStream> stream_;
  FrameFormat format_{};
  // The last frame read whole, and the one being read, which may turn out
  // unreadable: the last one is still what junk after it is judged by.
  std::array<FrameContent, 2> buffers_{};
  std::size_t last_ = 0;
  bool reads_small_frames_ = false;
  const FrameContent& Last() const { return buffers_[last_]; }
  WalkEnd end_;
  bool odd_ = false;
  bool last_frame_reads_one_way_ = false;
  bool last_frame_read_two_ways_ = false;
  bool last_frame_carries_on_ = false;
  std::optional<WalkEnd> parted_at_oddity_;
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

// Where the readings part: the first frame that both hold, with two sizes.
struct Parting {
  Fit as23 = Fit::kPlausible;  // the longer size
  Fit as24 = Fit::kPlausible;
};

struct Readings {
  WalkEnd as23;
  WalkEnd as24;
  bool same_frames = false;
  Parting parting;
  VersionSigns signs;  // of the frames both read alike
};

// A UTF-16 terminator after a character whose high byte is zero.
constexpr std::size_t kTerminatorZeros = 3;

// Whether the longer reading of the frame where the readings part, as its
// last frame, ends inside the padding: the frame ends in a run of zeros
// that goes on into the padding, or past where the v2.4 walk, having read
// on, found the padding. Not where the shorter reading's end is zeros too
// (a terminator aside), and the padding could have begun sooner.
bool TakesPaddingIn(TagBytes& file, const FrameContent& as23, const FrameContent& as24,
                    const WalkEnd& end23, std::size_t frames23, const WalkEnd& end24) {
  if (!end23.at_padding || end23.frames != frames23) return false;
  if (TrailingZeros(as23) >= kZerosTakenIn && TrailingZeros(as24) < 2) return true;
  if (!end24.at_padding || end24.stopped_at >= end23.stopped_at) return false;
  // The v2.4 walk reads the bytes as stored: the file tells what came just before.
  const Bytes before = file.At(end24.stopped_at - (kTerminatorZeros + 1), kTerminatorZeros + 1);
  return !AllZero(before);
}

// How each reading fits the frame where they part; looked into only where
// it can matter: for a reading not lost already, and for the other side of
// a parted one.
Parting PartingOf(TagBytes& file, const FrameContent& as23, const FrameContent& as24,
                  const WalkEnd& end23, std::size_t frames23, const WalkEnd& end24) {
  const auto matters = [](const WalkEnd& self, const WalkEnd& other) {
    return self.reading != Reading::kLost || other.reading == Reading::kParted;
  };
  Parting parting;
  if (matters(end23, end24)) {
    parting.as23 =
        TakesPaddingIn(file, as23, as24, end23, frames23, end24) ? Fit::kEndsWrong : FitOf(as23);
  }
  if (matters(end24, end23)) parting.as24 = FitOf(as24);
  return parting;
}

// Both walks side by side, frame for frame, so that telling whether they
// agree needs no list of frames, however many the tag holds.
Readings WalkBothWays(TagBytes& file, std::uint8_t flags, std::uint64_t body_end) {
  Readings walks;
  FrameWalker as23 = WalkAs23(file, flags, body_end);
  FrameWalker as24 = WalkAs24(file, flags, body_end);
  as23.ReadSmallFrames(true);  // while the walks step alike
  for (;;) {
    const FrameContent* a = as23.Next();
    const FrameContent* b = as24.Next();
    if (a == nullptr || b == nullptr || !SameFrame(*a, *b)) {
      walks.same_frames = a == nullptr && b == nullptr;
      as23.ReadSmallFrames(false);
      if (a == nullptr || b == nullptr || a->id != b->id) break;
      const FrameContent parted23 = *a;
      const FrameContent parted24 = *b;
      const std::size_t frames23 = as23.Frames();
      walks.as23 = as23.ToTheEnd();
      walks.as24 = as24.ToTheEnd();
      walks.parting = PartingOf(file, parted23, parted24, walks.as23, frames23, walks.as24);
      return walks;
    }
    walks.signs.Add(*a);
  }
  walks.as23 = as23.ToTheEnd();
  walks.as24 = as24.ToTheEnd();
  return walks;
}

bool StartsWithTagHeader(Bytes file_start) {
  return file_start.size() >= kHeaderSize && file_start[0] == 'I' && file_start[1] == 'D' &&
         file_start[2] == '3';
}

// How well a reading stands, worst first.
enum class Standing {
  kLost,    // lost; or its size where the readings part is plainly wrong; or on to junk
            // right after a frame whose content tells nothing
  kParted,  // on to junk, after a picture that ends right, or where the other size is wrong
  kTolerant,
  kClean,
};

Standing StandingOf(const WalkEnd& walk, Fit at_parting, Fit other_at_parting) {
  if (walk.reading == Reading::kLost || at_parting == Fit::kEndsWrong) return Standing::kLost;
  if (walk.reading == Reading::kClean) return Standing::kClean;
  if (walk.reading == Reading::kTolerant) return Standing::kTolerant;
  const bool told = walk.last_frame == Fit::kEndsRight ||
                    (walk.last_frame != Fit::kEndsWrong && other_at_parting == Fit::kEndsWrong);
  return told ? Standing::kParted : Standing::kLost;
}

enum class Pick { k23, k24, kEqual, kNeither };

// Clean over tolerant over parted; among equals, a frame whose content
// ends right where the readings part; both merely parted, neither.
Pick Rank(Standing as23, Standing as24, const Parting& parting) {
  if (as23 != as24) return as23 > as24 ? Pick::k23 : Pick::k24;
  if (as23 == Standing::kLost) return Pick::kNeither;
  if (parting.as23 != parting.as24) {
    return parting.as23 == Fit::kEndsRight ? Pick::k23 : Pick::k24;
  }
  return as23 == Standing::kParted ? Pick::kNeither : Pick::kEqual;
}

// Both readings give the same frames: what the frames hold tells the version.
Analysis JudgeAlike(std::uint8_t label, const VersionSigns& signs) {
  const std::string_view told = signs.of24 ? "2.4" : signs.of23 ? "2.3" : "2.3/2.4";
  switch (label) {
    case 3:
      return {Verdict::kOk, label, "2.3/2.4"};
    case 4:
      if (signs.of24) return {Verdict::kOk, label, "2.4"};
      if (signs.of23) return {Verdict::kMislabelled, label, "2.3"};
      return {Verdict::kEither, label, "2.3/2.4"};
    default:  // a label no reader takes for these layouts: relabelled, the layout reads right
      return {Verdict::kMislabelled, label, told};
  }
}

Analysis Picked(std::uint8_t label, Pick pick) {
  switch (pick) {
    case Pick::k23:
      return {label == 3 ? Verdict::kOk : Verdict::kMislabelled, label, "2.3"};
    case Pick::k24:
      return {label == 4 ? Verdict::kOk : Verdict::kMislabelled, label, "2.4"};
    case Pick::kEqual:
      if (label == 3) return {Verdict::kOk, label, "2.3"};
      if (label == 4) return {Verdict::kOk, label, "2.4"};
      return {Verdict::kUnclear, label, "?"};
    case Pick::kNeither:
      break;
  }
  return {Verdict::kUnclear, label, "?"};
}

// Junk where the other walk, not lost, reads frames on is no tagger's:
// this walk lost its way there (in a tag unsynchronised whole, the v2.4
// walk does at the first 0xFF a frame holds).
bool Outread(const WalkEnd& walk, const WalkEnd& other) {
  return walk.at_junk && other.reading != Reading::kLost && other.frames > 0 &&
         other.last_frame_at >= walk.stopped_at;
}

Analysis Judge(std::uint8_t label, const Readings& walks) {
  const Standing as23 = Outread(walks.as23, walks.as24)
                            ? Standing::kLost
                            : StandingOf(walks.as23, walks.parting.as23, walks.parting.as24);
  const Standing as24 = Outread(walks.as24, walks.as23)
                            ? Standing::kLost
                            : StandingOf(walks.as24, walks.parting.as24, walks.parting.as23);
  if (walks.same_frames && as23 != Standing::kLost && as24 != Standing::kLost) {
    return JudgeAlike(label, walks.signs);
  }
  const Pick pick = Rank(as23, as24, walks.parting);
  return Picked(label, pick);
}

bool Holds(const WalkEnd& walk) {
  return walk.reading == Reading::kClean || walk.reading == Reading::kTolerant;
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

std::optional<std::uint8_t> RepairedLabel(const Analysis& analysis, EitherTags either) {
  if (analysis.verdict == Verdict::kEither && either == EitherTags::kRelabelledTo3) return 3;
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
  if (label == 2 && Holds(WalkAs22(file, flags, body_end).ToTheEnd())) {
    return {Verdict::kOk, label, "2.2"};
  }
  return Judge(label, WalkBothWays(file, flags, body_end));
}

Analysis AnalyseTag(std::span<const std::uint8_t> file_start) {
  TagBytes file = BytesInMemory(file_start, kWindowSize);
  return AnalyseTag(file);
}

}  // namespace scan

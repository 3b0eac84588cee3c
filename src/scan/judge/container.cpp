#include "src/scan/judge/container.h"

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <optional>

namespace scan {

namespace {

using Bytes = std::span<const std::uint8_t>;
using FourCc = std::array<std::uint8_t, 4>;

// No music file reaches 1 TiB. A seek past the largest file a file system
// holds is refused (ext4's is just under 16 TiB, and Windows reads seek,
// under Wine too): a size that lies points no read past here, as nothing
// is read from here on.
constexpr std::uint64_t kPastEveryFile = std::uint64_t{1} << 40;

// Real files hold a few dozen chunks; a walk gives up after this many, so
// that a file of nothing but chunk headers ends it soon all the same.
constexpr std::size_t kMostChunks = std::size_t{1} << 20;

// A chunk header is read alone, so that the audio after it is not. After
// this many small chunks in a row, a header is read with a window's worth
// of what follows it: a file of many small chunks costs a read a window.
constexpr std::size_t kSmallChunksBeforeReadingAhead = 8;
constexpr std::uint64_t kSmallChunk = 4096;

bool Is(Bytes bytes, std::string_view id) {
  return bytes.size() >= id.size() &&
         std::equal(id.begin(), id.end(), bytes.begin(),
                    [](char c, std::uint8_t byte) { return static_cast<std::uint8_t>(c) == byte; });
}

std::uint64_t Number(Bytes bytes, bool big_endian) {
  std::uint64_t number = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    number = number << 8 | (big_endian ? bytes[i] : bytes[bytes.size() - 1 - i]);
  }
  return number;
}

// A lying size cannot make an offset wrap around, or one that a read
// refuses: the sum stops past every file, and never short of `offset`.
std::uint64_t Plus(std::uint64_t offset, std::uint64_t size) {
  if (offset >= kPastEveryFile || size >= kPastEveryFile - offset) {
    return std::max(offset, kPastEveryFile);
  }
  return offset + size;
}

// The file's bytes from `offset` on, as many as `out` holds, fewer only at
// the file's end, however small the windows; none past every file.
Bytes Copy(TagBytes& file, std::uint64_t offset, std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size() && offset < kPastEveryFile) {
    const Bytes got = file.At(offset + done, out.size() - done);
    if (got.empty()) break;
    std::copy(got.begin(), got.end(), out.begin() + static_cast<std::ptrdiff_t>(done));
    done += got.size();
  }
  return out.first(done);
}

// The most bytes a container's head or a chunk's header takes.
constexpr std::size_t kMostHeadBytes = 40;
using Head = std::array<std::uint8_t, kMostHeadBytes>;

// Four printable ASCII characters, as good readers want of a chunk's ID.
bool IsChunkId(Bytes id) {
  return std::all_of(id.begin(), id.end(),
                     [](std::uint8_t byte) { return byte >= 0x20 && byte <= 0x7E; });
}

struct ChunkFormat {
  std::size_t size_size;  // the bytes of the size after the ID
  bool big_endian;
  std::size_t HeaderSize() const { return 4 + size_size; }
};

constexpr ChunkFormat kAiffChunks{4, true};
constexpr ChunkFormat kRiffChunks{4, false};
constexpr ChunkFormat kDsdiffChunks{8, true};

// A stretch of the file: a chunk's data, padding left out, or a DSF tag.
// Its end may lie past the file's, when a size lies.
struct Stretch {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
};

struct Chunk {
  FourCc id{};
  Stretch data;
};

// Steps from chunk header to chunk header through a container's body,
// reading nothing in between. It ends at the body's end, or at bytes that
// begin no chunk: there good readers stop too.
class ChunkWalk {
 public:
  ChunkWalk(TagBytes& file, ChunkFormat format, std::uint64_t begin, std::uint64_t end)
      : file_(&file), format_(format), at_(begin), end_(std::min(end, kPastEveryFile)) {}

  // RF64 and BW64 keep the size of a data chunk too large for its header
  // in their ds64 chunk; the header says 0xFFFFFFFF.
  void TakeDataSizeFromDs64(std::uint64_t size) { data_size_from_ds64_ = size; }

  // The next chunk, or nothing once the walk has ended.
  std::optional<Chunk> Next();

 private:
  std::nullopt_t Stop() {
    at_ = end_;
    return std::nullopt;
  }

  TagBytes* file_;
  ChunkFormat format_;
  std::uint64_t at_;
  std::uint64_t end_;
  bool padded_ = false;  // the last chunk's size was odd: a padding byte follows it
  std::size_t chunks_ = 0;
  std::size_t small_in_a_row_ = 0;
  std::optional<std::uint64_t> data_size_from_ds64_;
};

std::optional<Chunk> ChunkWalk::Next() {
  const std::size_t header_size = format_.HeaderSize() + (padded_ ? 1 : 0);
  // Bytes too few for a header at the body's end are a writer's slack.
  if (chunks_ == kMostChunks || at_ >= end_ || end_ - at_ < header_size) return Stop();
  const bool read_ahead = small_in_a_row_ >= kSmallChunksBeforeReadingAhead;
  file_->ReadNoFurtherThan(read_ahead ? end_ : at_ + header_size);
  Head storage{};
  Bytes header = Copy(*file_, at_, std::span(storage).first(header_size));
  if (header.size() < header_size) return Stop();  // the file ends
  if (padded_) {
    // No chunk ID begins with a zero byte, so padding is never taken for
    // one. Any other byte is padding left out or spoilt, where readers
    // part: some step over it, some take it for the next ID.
    if (header[0] != 0) return Stop();
    header = header.subspan(1);
  }
  Chunk chunk;
  std::copy_n(header.begin(), chunk.id.size(), chunk.id.begin());
  if (!IsChunkId(chunk.id)) return Stop();
  std::uint64_t size = Number(header.subspan(4, format_.size_size), format_.big_endian);
  if (data_size_from_ds64_ && Is(chunk.id, "data") && size == 0xFFFFFFFF) {
    size = *data_size_from_ds64_;
  }
  chunk.data.begin = at_ + header_size;
  chunk.data.end = Plus(chunk.data.begin, size);
  small_in_a_row_ = chunk.data.end - at_ <= kSmallChunk ? small_in_a_row_ + 1 : 0;
  padded_ = size % 2 == 1;
  at_ = chunk.data.end;
  ++chunks_;
  return chunk;
}

// Where a container keeps its tag.
struct Located {
  Container container = Container::kNone;  // kNone: no container this knows
  std::optional<Stretch> tag;              // nothing: it keeps none
  bool doubtful = false;                   // readers would disagree on it, or read it wrong
};

struct TagChunks {
  std::optional<Chunk> first;
  bool another = false;
  std::optional<Chunk> prop;  // DSDIFF's first PROP chunk
};

bool IsTagChunk(const Chunk& chunk) { return Is(chunk.id, "ID3 ") || Is(chunk.id, "id3 "); }

TagChunks FindTagChunks(ChunkWalk walk) {
  TagChunks found;
  while (!found.another) {
    const std::optional<Chunk> chunk = walk.Next();
    if (!chunk) break;
    if (IsTagChunk(*chunk)) {
      // Readers take different ones of two: TagLib the first of either
      // ID, mutagen the first "ID3 ".
      found.another = found.first.has_value();
      if (!found.first) found.first = chunk;
    } else if (!found.prop && Is(chunk->id, "PROP")) {
      found.prop = chunk;
    }
  }
  return found;
}

Located FromChunks(Container container, const TagChunks& found) {
  Located located{container, std::nullopt, found.another};
  if (found.first) located.tag = found.first->data;
  return located;
}

// "FORM", its size, "AIFF" or "AIFC", then chunks with big-endian sizes.
Located InAiff(TagBytes& file) {
  Head storage{};
  const Bytes head = Copy(file, 0, std::span(storage).first(12 + kAiffChunks.HeaderSize()));
  if (head.size() < 12) return {};
  Container container = Container::kNone;
  if (Is(head.subspan(8), "AIFF")) container = Container::kAiff;
  if (Is(head.subspan(8), "AIFC")) container = Container::kAiffC;
  if (container == Container::kNone) return {};
  const std::uint64_t end = 8 + Number(head.subspan(4, 4), true);
  return FromChunks(container, FindTagChunks(ChunkWalk(file, kAiffChunks, 12, end)));
}

// "RIFF", its size, "WAVE", then chunks with little-endian sizes.
Located InWav(TagBytes& file) {
  Head storage{};
  const Bytes head = Copy(file, 0, std::span(storage).first(12 + kRiffChunks.HeaderSize()));
  if (head.size() < 12 || !Is(head.subspan(8), "WAVE")) return {};
  const std::uint64_t end = 8 + Number(head.subspan(4, 4), false);
  return FromChunks(Container::kWav, FindTagChunks(ChunkWalk(file, kRiffChunks, 12, end)));
}

// "RF64" or "BW64", a size that says "see ds64", "WAVE", then the ds64
// chunk: the RIFF's size and the data chunk's, 64-bit little-endian.
Located InRf64(TagBytes& file, Container container) {
  constexpr std::size_t kDs64FixedSize = 28;  // the two sizes, a sample count, a table's length
  Head storage{};
  const Bytes head = Copy(file, 0, std::span(storage).first(12 + kRiffChunks.HeaderSize() + 16));
  if (head.size() < 36 || !Is(head.subspan(8), "WAVE") || !Is(head.subspan(12), "ds64") ||
      Number(head.subspan(16, 4), false) < kDs64FixedSize) {
    return {};
  }
  const std::uint64_t riff_size = Number(head.subspan(20, 8), false);
  const std::uint64_t data_size = Number(head.subspan(28, 8), false);
  ChunkWalk walk(file, kRiffChunks, 12, Plus(8, riff_size));
  walk.TakeDataSizeFromDs64(data_size);
  return FromChunks(container, FindTagChunks(walk));
}

// "FRM8", its 64-bit size, "DSD ", then chunks with 64-bit big-endian
// sizes. The tag chunk belongs among the FRM8's own; some writers put it
// among the PROP chunk's, after its type ("SND "), where TagLib finds it
// when the FRM8 holds none.
Located InDsdiff(TagBytes& file) {
  Head storage{};
  const Bytes head = Copy(file, 0, std::span(storage).first(16 + kDsdiffChunks.HeaderSize()));
  if (head.size() < 16 || !Is(head.subspan(12), "DSD ")) return {};
  const std::uint64_t end = Plus(12, Number(head.subspan(4, 8), true));
  const TagChunks found = FindTagChunks(ChunkWalk(file, kDsdiffChunks, 16, end));
  if (found.first || !found.prop) return FromChunks(Container::kDsdiff, found);
  const Stretch prop = found.prop->data;
  if (prop.end - prop.begin < 4) return {Container::kDsdiff, std::nullopt};
  return FromChunks(Container::kDsdiff,
                    FindTagChunks(ChunkWalk(file, kDsdiffChunks, prop.begin + 4, prop.end)));
}

// Where a DSF file's audio ends: its fmt and data chunks follow the DSD
// chunk, each chunk's 64-bit little-endian size counting its header.
std::optional<std::uint64_t> DsfAudioEnd(TagBytes& file, Bytes head) {
  if (head.size() < 40 || !Is(head.subspan(28), "fmt ")) return std::nullopt;
  const std::uint64_t data_at = Plus(28, Number(head.subspan(32, 8), false));
  std::array<std::uint8_t, 12> storage{};
  const Bytes data = Copy(file, data_at, storage);
  if (data.size() < 12 || !Is(data, "data")) return std::nullopt;
  return Plus(data_at, Number(data.subspan(4, 8), false));
}

// "DSD ", the chunk's size (28), the file's size and the metadata pointer,
// 64-bit little-endian each. The tag runs from the pointer, after the
// audio, to that size; a pointer of 0, or at that size, says there is none.
Located InDsf(TagBytes& file) {
  constexpr std::uint64_t kDsdChunkSize = 28;
  Head storage{};
  const Bytes head = Copy(file, 0, std::span(storage).first(kDsdChunkSize + 12));
  if (head.size() < kDsdChunkSize || Number(head.subspan(4, 8), false) != kDsdChunkSize) return {};
  const std::uint64_t file_size = Number(head.subspan(12, 8), false);
  const std::uint64_t pointer = Number(head.subspan(20, 8), false);
  if (pointer == 0 || pointer == file_size) return {Container::kDsf, std::nullopt};
  const std::optional<std::uint64_t> audio_end = DsfAudioEnd(file, head);
  // Anywhere else, the pointer would have a byte of the audio or of the
  // headers relabelled.
  const bool after_the_audio = audio_end && *audio_end <= pointer && pointer <= file_size;
  return {Container::kDsf, Stretch{pointer, file_size}, !after_the_audio};
}

// What the file's first bytes say it is; nothing is read for a file that
// is no container.
Located Locate(TagBytes& file, Bytes start) {
  if (start.size() < 4) return {};
  if (Is(start, "FORM")) return InAiff(file);
  if (Is(start, "RIFF")) return InWav(file);
  if (Is(start, "RF64")) return InRf64(file, Container::kRf64);
  if (Is(start, "BW64")) return InRf64(file, Container::kBw64);
  if (Is(start, "FRM8")) return InDsdiff(file);
  if (Is(start, "DSD ")) return InDsf(file);
  return {};
}

std::uint64_t SizeOf(Stretch stretch) {
  const std::uint64_t end = std::min(stretch.end, kPastEveryFile);
  return end > stretch.begin ? end - stretch.begin : 0;
}

// The bytes of `stretch` of the file that `fetch` reads, as a file of their own.
TagBytes::Fetch View(const TagBytes::Fetch& fetch, Stretch stretch) {
  const std::uint64_t size = SizeOf(stretch);
  return [&fetch, begin = stretch.begin, size](std::uint64_t offset,
                                               std::span<std::uint8_t> into) -> std::size_t {
    if (offset >= size) return 0;
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), size - offset));
    return fetch(begin + offset, into.first(wanted));
  };
}

}  // namespace

std::string_view ContainerName(Container container) {
  switch (container) {
    case Container::kNone:
      return "";
    case Container::kAiff:
      return "AIFF";
    case Container::kAiffC:
      return "AIFF-C";
    case Container::kWav:
      return "WAV";
    case Container::kRf64:
      return "RF64";
    case Container::kBw64:
      return "BW64";
    case Container::kDsf:
      return "DSF";
    case Container::kDsdiff:
      return "DSDIFF";
  }
  return "";
}

FileAnalysis AnalyseFile(const TagBytes::Fetch& fetch, std::size_t window_size,
                         std::span<std::uint8_t> storage, std::size_t first_read) {
  Located located;
  {
    TagBytes file(fetch, window_size, storage, first_read);
    located = Locate(file, file.At(0, kHeaderSize));
    if (located.container == Container::kNone) return {AnalyseTag(file), {}};
  }  // the walk is done with the windows before the tag fills them
  if (!located.tag) return {};
  const Stretch stretch = *located.tag;
  TagBytes tag(View(fetch, stretch), window_size, storage, first_read);
  FileAnalysis found{AnalyseTag(tag), {located.container, stretch.begin}};
  const std::uint64_t size = SizeOf(stretch);
  // A chunk that runs past the file's end says the file is cut short, or
  // its size lies: whatever the tag's bytes say, its place is in doubt.
  if (located.doubtful || (size > 0 && tag.At(size - 1, 1).empty())) {
    found.tag = {Verdict::kUnclear, found.tag.label, "?"};
    return found;
  }
  if (found.tag.verdict == Verdict::kNoTag) return {};
  return found;
}

FileAnalysis AnalyseFile(std::span<const std::uint8_t> file, std::size_t window_size,
                         std::size_t first_read) {
  const auto storage = std::make_unique_for_overwrite<std::uint8_t[]>(2 * window_size);
  return AnalyseFile(FetchFromMemory(file), window_size, {storage.get(), 2 * window_size},
                     first_read);
}

}  // namespace scan

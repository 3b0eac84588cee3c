// Finding a file's ID3v2 tag where its container keeps it, and judging it.
//
// An MP3 file starts with its tag. AIFF and AIFF-C keep theirs in an "ID3 "
// chunk of the FORM, WAV in an "id3 " or "ID3 " chunk of the RIFF (or of
// an RF64 or BW64), DSDIFF in an "ID3 " chunk of the FRM8 or, failing that,
// of its PROP chunk, and DSF where its DSD chunk's metadata pointer says,
// up to the file's end. On the way only chunk headers are read, never the
// audio, through the same bounded windows; the tag found is judged as a
// tag at the file's start is, over a view of the file that begins with the
// tag and ends with its chunk.
//
// A tag chunk that runs past the file's end, a second tag chunk, or a DSF
// pointer that points anywhere but past the audio make the tag `unclear`:
// readers disagree on such files, or read them wrong. A walk ends at bytes
// that begin no chunk (an ID that is not printable, a padding byte that is
// not zero, a header cut short), as good readers' do; a tag past that point
// is one they do not find either, and none is found.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "src/scan/judge/tag_bytes.h"
#include "src/scan/judge/tag_layout.h"

namespace scan {

enum class Container {
  kNone,  // the tag, if any, starts the file
  kAiff,
  kAiffC,
  kWav,
  kRf64,
  kBw64,
  kDsf,
  kDsdiff,
};

// "AIFF", "AIFF-C", "WAV", "RF64", "BW64", "DSF", "DSDIFF"; empty for kNone.
std::string_view ContainerName(Container container);

// Where a tag is: the container that keeps it, and its header's offset.
struct TagPlace {
  Container container = Container::kNone;
  std::uint64_t offset = 0;
  bool operator==(const TagPlace&) const = default;
};

struct FileAnalysis {
  Analysis tag;
  TagPlace place;  // the default when no tag was found
};

// The verdict on the file whose bytes `fetch` gives, and where its tag is.
// It is read through two windows of `window_size` in `storage`, room for
// both, which a container's walk and then its tag use in turn; the first
// read from the file's start, and from the tag's, takes `first_read` bytes
// at least.
FileAnalysis AnalyseFile(const TagBytes::Fetch& fetch, std::size_t window_size,
                         std::span<std::uint8_t> storage, std::size_t first_read);

// The same for a file held in memory, through windows of its own.
FileAnalysis AnalyseFile(std::span<const std::uint8_t> file, std::size_t window_size = kWindowSize,
                         std::size_t first_read = 0);

}  // namespace scan

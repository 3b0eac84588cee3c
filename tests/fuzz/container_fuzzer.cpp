// Any bytes as a file through the scanner's search for its tag, in a
// container or at its start: no crash, no undefined behaviour; the same
// verdict and place whatever the size of the windows and of the first
// read, and whatever a window held before, so that every edge of a window
// is walked over; no read that begins past 1 TiB; a file that is no
// container judged as the tag walk alone judges it; and a tag whose label
// was read lies inside the file, "ID3" at its place and the label at the
// place plus 3, the byte a repair writes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "src/scan/judge/container.h"

namespace {

// Where a read may begin: short of 1 TiB, which no music file reaches;
// a file system may refuse a seek far past it.
constexpr std::uint64_t kPastEveryFile = std::uint64_t{1} << 40;

bool Same(const scan::FileAnalysis& a, const scan::FileAnalysis& b) {
  return a.tag.verdict == b.tag.verdict && a.tag.label == b.tag.label &&
         a.tag.layout == b.tag.layout && a.place == b.place;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the small window; the rest is the file.
  const std::size_t small_window = 16 + data[0] % 48;
  const std::span<const std::uint8_t> file(data + 1, size - 1);

  // However sizes lie, no read begins where a real file's cannot.
  const scan::TagBytes::Fetch from_memory = scan::FetchFromMemory(file);
  const scan::TagBytes::Fetch fetch = [&from_memory](std::uint64_t offset,
                                                     std::span<std::uint8_t> into) {
    if (offset >= kPastEveryFile) std::abort();
    return from_memory(offset, into);
  };
  // As the scanner reads, first reads of 4 KiB into room kept from file to
  // file, and through small windows whose first reads take what is asked.
  static std::vector<std::uint8_t> room(2 * scan::kWindowSize);
  static std::vector<std::uint8_t> small_room(2 * 64);
  const scan::FileAnalysis whole = scan::AnalyseFile(fetch, scan::kWindowSize, room, 4096);
  if (!Same(scan::AnalyseFile(fetch, small_window, small_room, 0), whole)) std::abort();

  const scan::TagPlace place = whole.place;
  if (place.container == scan::Container::kNone) {
    const scan::Analysis at_the_start = scan::AnalyseTag(file);
    if (place.offset != 0 || whole.tag.verdict != at_the_start.verdict ||
        whole.tag.label != at_the_start.label || whole.tag.layout != at_the_start.layout) {
      std::abort();
    }
  }
  if (whole.tag.verdict == scan::Verdict::kNoTag &&
      (whole.tag.label || place != scan::TagPlace{})) {
    std::abort();
  }
  if (whole.tag.label) {
    if (place.offset > file.size() || file.size() - place.offset < scan::kHeaderSize) std::abort();
    const std::span<const std::uint8_t> header =
        file.subspan(static_cast<std::size_t>(place.offset), scan::kHeaderSize);
    if (header[0] != 'I' || header[1] != 'D' || header[2] != '3' || header[3] != *whole.tag.label) {
      std::abort();
    }
  }
  // A repair has a label to change, at a place the file holds.
  if (scan::RepairedLabel(whole.tag).has_value() !=
          (whole.tag.verdict == scan::Verdict::kMislabelled) ||
      (scan::RepairedLabel(whole.tag) && !whole.tag.label)) {
    std::abort();
  }
  return 0;
}

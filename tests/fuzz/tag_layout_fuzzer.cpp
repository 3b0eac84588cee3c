// Any bytes as a file through the scanner's tag walk: no crash, no
// undefined behaviour, a verdict that agrees with the header, and the same
// verdict whatever the size of the windows the file is read through, so
// that every edge of a window is walked over.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "src/scan/judge/tag_layout.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the small window; the rest is the file.
  const std::size_t small_window = 16 + data[0] % 48;
  const std::span<const std::uint8_t> file(data + 1, size - 1);

  const scan::Analysis whole = scan::AnalyseTag(file);
  scan::TagBytes through_small_windows = scan::BytesInMemory(file, small_window);
  const scan::Analysis windowed = scan::AnalyseTag(through_small_windows);

  if (windowed.verdict != whole.verdict || windowed.label != whole.label ||
      windowed.layout != whole.layout) {
    std::abort();
  }
  const bool has_header = file.size() >= 10 && file[0] == 'I' && file[1] == 'D' && file[2] == '3';
  if ((whole.verdict == scan::Verdict::kNoTag) == has_header) std::abort();
  if (whole.verdict != scan::Verdict::kNoTag && whole.label != file[3]) std::abort();
  if (scan::RepairedLabel(whole).has_value() != (whole.verdict == scan::Verdict::kMislabelled)) {
    std::abort();
  }
  return 0;
}

// Any bytes as a file through the scanner's tag walk: no crash, no
// undefined behaviour, a verdict that agrees with the header, and the same
// verdict whatever the size of the windows the file is read through, so
// that every edge of a window is walked over.
//
// And relabelling as the verdict says never makes the tag read worse: the
// bytes relabelled are judged `ok` under their new label, by the same
// reading (the walks do not look at the label, so the same layout means
// the same frames), or by both alike where the relabelled tag's readings
// give the same frames. Asked of `either` tags relabelled 3 too.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <vector>

#include "src/scan/judge/tag_layout.h"

namespace {

void RelabellingReadsRight(std::span<const std::uint8_t> file, const scan::Analysis& before) {
  const std::optional<std::uint8_t> label =
      scan::RepairedLabel(before, scan::EitherTags::kRelabelledTo3);
  if (!label) return;
  std::vector<std::uint8_t> relabelled(file.begin(), file.end());
  relabelled[3] = *label;
  const scan::Analysis after = scan::AnalyseTag(relabelled);
  if (after.verdict != scan::Verdict::kOk || after.label != label) std::abort();
  if (after.layout != before.layout && after.layout != "2.3/2.4") std::abort();
  if (scan::RepairedLabel(after, scan::EitherTags::kRelabelledTo3)) std::abort();
}

}  // namespace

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
  RelabellingReadsRight(file, whole);
  return 0;
}

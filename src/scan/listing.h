// What the scanner tells: a line for each file on standard output, and,
// where standard error is a terminal, a live count of the files looked at
// and a closing line of counts.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/scan/judge/container.h"

namespace scan {

// What is told of one file, once it is closed again.
struct Finding {
  enum class Kind {
    kFound,       // `analysis`
    kRepaired,    // relabelled from `analysis.tag.label` to `label_after`
    kUnrepaired,  // mislabelled as `analysis`, not repaired, for `reason`
    kUnreadable,  // for `reason`
  };
  Kind kind = Kind::kFound;
  FileAnalysis analysis;
  std::uint8_t label_after = 0;
  std::string reason;
};

class Listing {
 public:
  enum class Form {
    kLines,            // verdict, label, layout, path: tab-separated, a path shown escaped
    kRepairablePaths,  // only what id3v23fix repairs, exact, each followed by a NUL
  };

  // With `summary`, the closing counts are told wherever standard error
  // goes; without, only where it is a terminal.
  Listing(Form form, bool summary);

  void List(const std::string& path, const Finding& finding);
  void File(const std::string& path, const FileAnalysis& analysis);
  // A file, as judged before the repair, relabelled `label_after`.
  void Repaired(const std::string& path, const FileAnalysis& before, std::uint8_t label_after);
  // A mislabelled file, as `scanned`, that could not be repaired.
  void Unrepaired(const std::string& path, const FileAnalysis& scanned, std::string_view reason);
  void Unreadable(const std::string& path, std::string_view reason);

  // Writes the lines not yet written. Lines go out in batches, but at
  // once where standard output is a terminal or a file was repaired, and
  // none waits longer than a few hundredths of a second for the next.
  void Flush();

  // Writes what is left, clears the live count and tells the counts, where
  // they are shown.
  void Finish();

  // Whether every file was read and every repair made, and all was told.
  bool AllWell() const { return all_well_; }

 private:
  static std::string Shown(std::string_view text);
  void Line(std::string_view verdict, std::string_view label, std::string_view third,
            const std::string& path);
  void Looked(std::string_view verdict);
  void Out(std::string_view text);
  void FlushIfDue();
  void Error(std::string_view text);
  void ClearProgress();

  Form form_;
  bool summary_;
  bool all_well_ = true;
  bool output_failed_ = false;
  bool show_progress_;
  bool output_is_terminal_;
  bool progress_shown_ = false;
  std::size_t progress_width_ = 0;
  std::chrono::steady_clock::time_point next_progress_;
  std::size_t files_ = 0;
  std::string pending_;  // lines not yet written
  std::chrono::steady_clock::time_point oldest_pending_;
  std::vector<std::pair<std::string_view, std::size_t>> counts_;
};

}  // namespace scan

// What the scanner tells: a line for each file on standard output, and,
// where standard error is a terminal, a live count of the files looked at
// and a closing line of counts.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/scan/judge/container.h"

namespace scan {

struct PutOffRepair;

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
  // A mislabelled file whose repair waits for the user's word (see
  // flow.h): what the repair needs, kept from the look.
  std::shared_ptr<const PutOffRepair> put_off;

  static Finding Unreadable(std::string reason) {
    return {Kind::kUnreadable, {}, 0, std::move(reason), {}};
  }
};

// The file's line: verdict, label, layout (or the reason), path, separated
// by tabs, and the line's end; the path shown escaped.
void AppendLine(std::string& out, const std::string& path, const Finding& finding);

class Listing {
 public:
  enum class Form {
    kLines,            // verdict, label, layout, path: tab-separated, a path shown escaped
    kRepairablePaths,  // only what id3v23fix repairs, exact, each followed by a NUL
    kKept,             // nothing written but the live count: kept for the caller
  };

  struct KeptFile {
    std::string path;
    Finding finding;
  };

  // With `summary`, the closing counts are told wherever standard error
  // goes; without, only where it is a terminal.
  Listing(Form form, bool summary);

  void List(const std::string& path, const Finding& finding);

  // Writes the lines not yet written. Lines go out in batches, but at
  // once where standard output is a terminal or a file was repaired, and
  // none waits longer than a few hundredths of a second for the next.
  void Flush();

  // Writes what is left, clears the live count and tells the counts, where
  // they are shown.
  void Finish();

  // Whether every file was read and every repair made, and all was told.
  bool AllWell() const { return all_well_; }

  // The closing counts, without a line end: "id3v23scan: 9 files: 3
  // mislabelled, 6 ok".
  std::string Counts() const;

  // With Form::kKept, every file listed, in the walk's order.
  std::vector<KeptFile>& Kept() { return kept_; }

 private:
  void ListRepairablePath(const std::string& path, const Finding& finding);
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
  std::vector<KeptFile> kept_;
};

}  // namespace scan

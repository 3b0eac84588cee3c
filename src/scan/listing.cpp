#include "src/scan/listing.h"

#include <algorithm>

#include "rtl/console.h"
#include "rtl/folders.h"
#include "rtl/messages.h"
#include "rtl/report.h"
#include "rtl/rtlconsts.h"
#include "rtl/sysutils.h"
#include "src/scan/program.h"

namespace scan {

namespace {

// Often enough to see it move, seldom enough to cost nothing.
constexpr std::chrono::milliseconds kProgressInterval{250};

// A batch of lines is written once it holds this much, or its first line
// has waited this long.
constexpr std::size_t kLargestBatch = std::size_t{16} * 1024;
constexpr std::chrono::milliseconds kLongestWait{20};

// The order the closing counts are told in.
constexpr std::string_view kVerdictOrder[] = {
    "mislabelled", "repaired", "unrepaired", "ok", "either", "unclear", "no-tag", "unreadable"};

// The label as listed: the major version byte, or "-" without a tag.
std::string LabelText(const Analysis& analysis) {
  return analysis.label ? std::to_string(*analysis.label) : "-";
}

// The layout as listed, and the container that keeps the tag, where the
// file does not start with it: "2.3 (AIFF)". The layout stays the field's
// first word, so that a script that matches it at the start still does.
std::string LayoutText(const FileAnalysis& analysis) {
  std::string text(analysis.tag.layout);
  if (analysis.place.container != Container::kNone) {
    text.append(" (").append(ContainerName(analysis.place.container)).append(1, ')');
  }
  return text;
}

// A path is shown escaped, so that one line is one file of four fields,
// shown in its own order, and no two names show alike; -0 gives it exact.
// Where a backslash separates a path's parts, it is kept as it is: no name
// there holds one, nor a control character.
bool EscapesBackslash() { return rtl::PathSeparator() != '\\'; }

std::string Shown(std::string_view text) {
  return rtl::EscapeForDisplay(text, /*escape_backslash=*/EscapesBackslash());
}

std::string_view VerdictOf(const Finding& finding) {
  switch (finding.kind) {
    case Finding::Kind::kFound:
      break;
    case Finding::Kind::kRepaired:
      return "repaired";
    case Finding::Kind::kUnrepaired:
      return "unrepaired";
    case Finding::Kind::kUnreadable:
      return "unreadable";
  }
  return VerdictName(finding.analysis.tag.verdict);
}

// A reason shown, the run-time's own ones (given where the system has no
// words) in the user's language as the system's reasons are.
std::string ShownReason(std::string_view reason) {
  if (reason == rtl::SLinkNotFollowed) return Shown(rtl::Tr("Is a link, not followed"));
  if (reason == rtl::SReplacedMeanwhile)
    return Shown(rtl::Tr("Replaced by another file meanwhile"));
  return Shown(reason);
}

}  // namespace

void AppendLine(std::string& out, const std::string& path, const Finding& finding) {
  const Analysis& tag = finding.analysis.tag;
  out.append(VerdictOf(finding)).append(1, '\t');
  switch (finding.kind) {
    case Finding::Kind::kFound:
      out.append(LabelText(tag)).append(1, '\t').append(LayoutText(finding.analysis));
      break;
    case Finding::Kind::kRepaired:
      // As judged before the repair, and the label it was given.
      out.append(LabelText(tag)).append("->").append(std::to_string(finding.label_after));
      out.append(1, '\t').append(LayoutText(finding.analysis));
      break;
    case Finding::Kind::kUnrepaired:
      out.append(LabelText(tag)).append(1, '\t').append(ShownReason(finding.reason));
      break;
    case Finding::Kind::kUnreadable:
      out.append("-\t").append(ShownReason(finding.reason));
      break;
  }
  out.append(1, '\t');
  rtl::AppendForDisplay(out, path, /*escape_backslash=*/EscapesBackslash());
  out.append(1, '\n');
}

Listing::Listing(Form form, bool summary)
    : form_(form),
      summary_(summary),
      show_progress_(rtl::IsTerminal(rtl::StandardStream::kError)),
      output_is_terminal_(rtl::IsTerminal(rtl::StandardStream::kOutput)),
      next_progress_(std::chrono::steady_clock::now() + kProgressInterval) {
  for (const std::string_view verdict : kVerdictOrder) counts_.emplace_back(verdict, 0);
}

void Listing::List(const std::string& path, const Finding& finding) {
  if (finding.kind == Finding::Kind::kUnrepaired || finding.kind == Finding::Kind::kUnreadable) {
    all_well_ = false;
  }
  Looked(VerdictOf(finding));
  switch (form_) {
    case Form::kKept:
      kept_.push_back({path, finding});
      return;
    case Form::kRepairablePaths:
      ListRepairablePath(path, finding);
      return;
    case Form::kLines:
      break;
  }
  if (pending_.empty()) oldest_pending_ = std::chrono::steady_clock::now();
  AppendLine(pending_, path, finding);
  // A file written to is told at once, whatever comes next.
  if (finding.kind == Finding::Kind::kRepaired) {
    Flush();
  } else {
    FlushIfDue();
  }
}

// -0 is never asked for together with --fix: a file is found or unreadable.
void Listing::ListRepairablePath(const std::string& path, const Finding& finding) {
  if (finding.kind == Finding::Kind::kUnreadable) {
    Error(ProgramMessage(Shown(path) + ": " + ShownReason(finding.reason)));
    return;
  }
  // id3v23fix relabels the byte at offset 3, whatever the file.
  const FileAnalysis& analysis = finding.analysis;
  const bool at_the_start = analysis.place.container == Container::kNone;
  if (RepairedLabel(analysis.tag) == 3 && at_the_start) Out(path + '\0');
}

void Listing::Looked(std::string_view verdict) {
  ++files_;
  for (auto& [name, count] : counts_) {
    if (name == verdict) ++count;
  }
  if (!show_progress_) return;
  const auto now = std::chrono::steady_clock::now();
  if (now < next_progress_) return;
  next_progress_ = now + kProgressInterval;
  // Carriage returns and blanks only: every terminal and console knows them.
  std::string progress("\r");
  progress.append(kProgram).append(": ").append(rtl::FormatText(
      rtl::TrN("%s file looked at", "%s files looked at", files_), {std::to_string(files_)}));
  progress_width_ = std::max(progress_width_, progress.size() - 1);
  progress.resize(progress_width_ + 1, ' ');
  rtl::WriteText(rtl::StandardStream::kError, progress);
  progress_shown_ = true;
}

void Listing::Out(std::string_view text) {
  if (pending_.empty()) oldest_pending_ = std::chrono::steady_clock::now();
  pending_.append(text);
  FlushIfDue();
}

// Lines are written a batch at a time, so that a fast scan costs few
// writes; but a person at a terminal sees each at once, and none waits
// long or grows large.
void Listing::FlushIfDue() {
  if (output_is_terminal_ || pending_.size() >= kLargestBatch ||
      std::chrono::steady_clock::now() - oldest_pending_ >= kLongestWait) {
    Flush();
  }
}

void Listing::Flush() {
  if (pending_.empty()) return;
  if (output_is_terminal_) ClearProgress();
  if (!rtl::WriteText(rtl::StandardStream::kOutput, pending_) && !output_failed_) {
    output_failed_ = true;
    all_well_ = false;
    Error(ProgramMessage(rtl::Tr("standard output could not be written")));
  }
  pending_.clear();
}

void Listing::Error(std::string_view text) {
  ClearProgress();
  rtl::WriteText(rtl::StandardStream::kError, text);
}

void Listing::ClearProgress() {
  if (!progress_shown_) return;
  std::string blanks(progress_width_ + 2, ' ');
  blanks.front() = blanks.back() = '\r';
  rtl::WriteText(rtl::StandardStream::kError, blanks);
  progress_shown_ = false;
}

// Kept, the files are the caller's to tell, and so are their counts.
void Listing::Finish() {
  Flush();
  if (!show_progress_ && !summary_) return;
  ClearProgress();
  if (form_ != Form::kKept) rtl::WriteText(rtl::StandardStream::kError, Counts() + "\n");
}

// The verdicts stay as the lines have them: they are the listing's words.
std::string Listing::Counts() const {
  std::string counts(kProgram);
  counts.append(": ").append(
      rtl::FormatText(rtl::TrN("%s file", "%s files", files_), {std::to_string(files_)}));
  const char* separator = ": ";
  for (const auto& [verdict, count] : counts_) {
    if (count == 0) continue;
    counts.append(separator).append(std::to_string(count)).append(1, ' ').append(verdict);
    separator = ", ";
  }
  return counts;
}

}  // namespace scan
